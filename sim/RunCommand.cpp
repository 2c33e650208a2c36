/*
 * Turns a scenario file into a trace, a summary and plots, and registers the subcommands that do
 * this or list traceable names. runScenario() loads the scenario, makes and starts the block and
 * resolves the trace columns before it opens the trace; then it runs, closes the trace, plots from
 * it and writes the summary. Each return after runner.start() comes after terminate(). The
 * callbacks store the exit status through the command context.
 */
#include "sim/RunCommand.h"

#include "sim/PlotWriter.h"
#include "sim/ProgressBar.h"
#include "sim/Runner.h"
#include "sim/ScenarioLoader.h"
#include "sim/Signals.h"
#include "sim/Summary.h"
#include "sim/TraceWriter.h"

#include <string_view>
#include <system_error>
#include <variant>

namespace {

// Error texts may hold any byte (a configuration text's): written whole.
void printError(std::FILE* err, const std::string& prefix, const std::string& text) {
    std::fputs(prefix.c_str(), err);
    // fputs would stop at a zero byte, so the text goes out by its length. A line end is added
    // unless the text brings its own.
    std::fwrite(text.data(), 1, text.size(), err);
    if (text.empty() || text.back() != '\n') {
        std::fputc('\n', err);
    }
}

bool makeDirectory(const std::filesystem::path& directory, std::FILE* err) {
    std::error_code failure;
    std::filesystem::create_directories(directory, failure);
    if (failure) {
        std::fprintf(err, "veltrax run: cannot create '%s': %s\n", directory.c_str(),
                     failure.message().c_str());
        return false;
    }
    return true;
}

// The exit status follows the run as well as the write: a summary that records a block error is
// written and still gives exitFailure.
int writeSummary(const Summary& summary, const std::filesystem::path& directory, std::FILE* err) {
    if (!summary.write(directory / "summary.json")) {
        std::fprintf(err, "veltrax run: cannot write '%s'\n", (directory / "summary.json").c_str());
        return exitFailure;
    }
    return summary.error ? exitFailure : exitOk;
}

void printSignal(std::string_view name, std::string_view unit) {
    // A string_view need not end in a zero byte, so its length goes along as the precision.
    std::printf("%.*s,%.*s\n", static_cast<int>(name.size()), name.data(),
                static_cast<int>(unit.size()), unit.data());
}

void printSignals() {
    std::printf("name,unit\n");
    for (const SignalDefinition& signal : signalDefinitions()) {
        printSignal(signal.name, signal.unit);
    }
}

// The block's probes; exit status 1 when the block cannot be made.
int printProbes(const BlockFactory& makeBlock) {
    std::string whyNot;
    const std::unique_ptr<SimulatedBlock> block = makeBlock(whyNot);
    if (!block) {
        std::fprintf(stderr, "veltrax probes: %s\n", whyNot.c_str());
        return exitFailure;
    }
    std::printf("name,unit\n");
    // The probes are read without starting the block, so the list needs no scenario.
    for (const ProbeInfo& probe : block->probes()) {
        printSignal(probe.name, probe.unit);
    }
    return exitOk;
}

} // namespace

int runScenario(const RunRequest& request, const BlockFactory& makeBlock, std::FILE* out,
                std::FILE* err) {
    ScenarioLoader::Result loaded = ScenarioLoader::loadFile(request.scenario);
    if (const ScenarioError* fault = std::get_if<ScenarioError>(&loaded)) {
        printError(err, "", fault->text());
        return exitFailure;
    }
    const Scenario& scenario = std::get<Scenario>(loaded);
    const std::filesystem::path directory =
        request.output ? *request.output : std::filesystem::path("out") / scenario.name;

    std::string whyNot;
    std::unique_ptr<SimulatedBlock> block = makeBlock(whyNot);
    if (!block) {
        printError(err, "veltrax run: no block to run: ", whyNot);
        return exitFailure;
    }
    Runner runner(scenario, *block);
    if (!runner.start()) {
        // The text is copied before terminate(), so that it does not depend on what the block
        // keeps after that.
        const std::string text = runner.error();
        runner.terminate();
        printError(err, "veltrax run: the block failed to start: ", text);
        Summary summary(scenario.name, baseStep);
        summary.error = text;
        // A failed start still leaves a summary.json with the error, but no trace.
        return makeDirectory(directory, err) ? writeSummary(summary, directory, err) : exitFailure;
    }
    // Checked before makeDirectory(), so an unknown trace name creates no output folder.
    if (const std::optional<ScenarioError> fault = runner.resolveTrace()) {
        runner.terminate();
        printError(err, "", fault->text());
        return exitFailure;
    }
    if (!makeDirectory(directory, err)) {
        runner.terminate();
        return exitFailure;
    }

    TraceWriter trace;
    if (!trace.open(directory / "trace.csv", runner.columns())) {
        runner.terminate();
        std::fprintf(err, "veltrax run: cannot write '%s'\n", (directory / "trace.csv").c_str());
        return exitFailure;
    }
    ProgressBar progress = request.progress ? ProgressBar::forStderr() : ProgressBar(err, false);
    Summary summary = runner.run(&trace, &progress);
    runner.terminate();
    // Closed before plotting, because gnuplot reads trace.csv from disk. If closing fails, the
    // command ends without plots or summary.
    if (!trace.close()) {
        std::fprintf(err, "veltrax run: cannot write '%s'\n", (directory / "trace.csv").c_str());
        return exitFailure;
    }
    // A block error during the run does not end the function: the rows before it are still plotted
    // and the summary records it. The duration printed is the time of the step that failed.
    if (summary.error) {
        std::fprintf(err,
                     "veltrax run: the block reported an error at t = %.4f s: ", summary.duration);
        printError(err, "", *summary.error);
    }

    // A curve needs at least two points. Skipped plots give a message and leave the exit status as
    // it is.
    if (trace.rows() >= 2) {
        const PlotWriter::Result plots =
            PlotWriter().write(directory, runner.columns(), scenario.name);
        summary.plots = plots.files;
        if (plots.skipped) {
            std::fprintf(err, "veltrax run: plots skipped: %s\n", plots.skipped->c_str());
        }
    }
    // Written after plotting, since the summary lists the plot files.
    const int status = writeSummary(summary, directory, err);
    const std::optional<double> factor = summary.realtimeFactor();
    std::fprintf(out, "%s: %.4f s simulated in %.3f s", scenario.name.c_str(), summary.duration,
                 summary.wall);
    if (factor) {
        std::fprintf(out, " (%.1f x real time)", *factor);
    }
    std::fprintf(out, "; output in %s\n", directory.c_str());
    return status;
}

void addRunCommand(CommandContext context, BlockFactory makeBlock) {
    int& status = context.status;
    auto* run = context.app.add_subcommand(
        "run", "Run the block against the plant model for a scenario; write trace.csv, "
               "summary.json and PNG plots");
    // The callbacks run when the command line is parsed, after this function has returned, so they
    // share ownership of the request, the output text and the factory.
    auto request = std::make_shared<RunRequest>();
    auto output = std::make_shared<std::string>();
    run->add_option("SCENARIO", request->scenario, "Scenario file (TOML)")->required();
    CLI::Option* outputOption =
        run->add_option("-o,--output", *output, "Output folder (default out/<scenario name>/)");
    auto factory = std::make_shared<BlockFactory>(std::move(makeBlock));
    run->callback([request, output, outputOption, factory, &status] {
        // Tells a given option from the empty default, so that runScenario() can fall back on the
        // scenario's name.
        if (outputOption->count() > 0) {
            request->output = *output;
        }
        status = runScenario(*request, *factory, stdout, stderr);
    });

    context.app
        .add_subcommand("signals", "List the traceable signals (besides the block's probes) "
                                   "as CSV (name,unit)")
        ->callback([&status] {
            printSignals();
            status = exitOk;
        });
    context.app.add_subcommand("probes", "List the block's probes as CSV (name,unit)")
        ->callback([factory, &status] { status = printProbes(*factory); });
}
