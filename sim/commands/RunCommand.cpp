#include "sim/commands/RunCommand.h"

#include "sim/loop/PlantWarnings.h"

#include "sim/engine/DeviceAnalysis.h"
#include "sim/engine/SettingsBusHelp.h"
#include "sim/loop/RunWarnings.h"
#include "sim/loop/Runner.h"
#include "sim/loop/Signals.h"
#include "sim/loop/Summary.h"
#include "sim/outputs/Hdf5TraceWriter.h"
#include "sim/outputs/OutputFolder.h"
#include "sim/outputs/PlotEnvelope.h"
#include "sim/outputs/PlotWriter.h"
#include "sim/outputs/ProgressBar.h"
#include "sim/outputs/TraceWriter.h"
#include "sim/scenario/ScenarioLoader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <variant>

namespace {

constexpr double traceSizeLimit = 1e9; // [bytes] above this a run says how large its trace gets

// Error texts may hold any byte (a configuration text's): written whole.
void printError(std::FILE* err, const std::string& prefix, const std::string& text) {
    std::fputs(prefix.c_str(), err);
    std::fwrite(text.data(), 1, text.size(), err);
    if (text.empty() || text.back() != '\n') {
        std::fputc('\n', err);
    }
}

bool writeSummary(const Summary& summary, const std::filesystem::path& directory,
                  std::FILE* err) {
    errno = 0;
    if (!summary.write(directory / "summary.json")) {
        std::fprintf(err, "veltrax run: cannot write summary.json: %s\n",
                     errno != 0 ? std::strerror(errno) : "write error");
        return false;
    }
    return true;
}

// Sends each trace row to the file and to the plots' envelope.
class TraceFanOut final : public TraceSink {
public:
    TraceFanOut(TraceSink& file, PlotEnvelope* envelope) : file_(file), envelope_(envelope) {}
    void writeRow(double time, std::span<const double> values) override {
        file_.writeRow(time, values);
        if (envelope_ != nullptr) {
            envelope_->writeRow(time, values);
        }
    }

private:
    TraceSink& file_;
    PlotEnvelope* envelope_;
};

// A figure of the scenario's may draw only what the trace has.
std::optional<ScenarioError> checkPlots(const Scenario& scenario,
                                        std::span<const TraceColumnInfo> columns) {
    for (std::size_t f = 0; f < scenario.plots.size(); ++f) {
        const PlotFigure& figure = scenario.plots[f];
        for (std::size_t p = 0; p < figure.panels.size(); ++p) {
            std::vector<std::string> names = figure.panels[p].solid;
            names.insert(names.end(), figure.panels[p].dashed.begin(),
                         figure.panels[p].dashed.end());
            for (const std::string& name : names) {
                const bool traced =
                    std::any_of(columns.begin(), columns.end(),
                                [&](const TraceColumnInfo& column) { return column.name == name; });
                if (!traced) {
                    return ScenarioError{scenario.file.string(), 0, 0,
                                         "plot[" + std::to_string(f) + "].panel[" +
                                             std::to_string(p) + "]: signal '" + name +
                                             "' is not traced; add it to simulation.trace"};
                }
            }
        }
    }
    return std::nullopt;
}

// Bytes the trace will take, from the format's size per value.
double expectedTraceBytes(const Scenario& scenario, std::size_t columns) {
    const double rows = std::floor(static_cast<double>(scenario.steps - 1) /
                                   static_cast<double>(scenario.traceEvery)) +
                        1.0;
    // A %.9g field with its separator takes about 14 bytes; HDF5 stores 8 before compression.
    const double perValue = scenario.traceFormat == TraceFormat::csv ? 14.0 : 8.0;
    return rows * static_cast<double>(columns + 1) * perValue;
}

// A trace estimated beyond the scenario's limit is refused before anything is written: a
// warning that scrolls by does not stop a run from filling the disk.
std::optional<ScenarioError> checkTraceSize(const Scenario& scenario, std::size_t columns) {
    const double bytes = expectedTraceBytes(scenario, columns);
    if (bytes <= scenario.maxTraceBytes) {
        return std::nullopt;
    }
    char text[384];
    std::snprintf(text, sizeof text,
                  ": the trace would take about %.1f GB, above the limit of %.4g GB; give a "
                  "longer simulation.trace_interval or fewer simulation.trace signals to shrink "
                  "it, or a larger simulation.max_trace_gb to have it written",
                  bytes / 1e9, scenario.maxTraceBytes / 1e9);
    const TraceRequest& at = scenario.traceLimitAt;
    return ScenarioError{scenario.file.string(), at.line, at.column, at.name + text};
}

void printWarnings(std::FILE* err, const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) {
        std::fprintf(err, "veltrax run: warning: %s\n", warning.c_str());
    }
}

void printSignal(std::string_view name, std::string_view unit) {
    std::printf("%.*s,%.*s\n", static_cast<int>(name.size()), name.data(),
                static_cast<int>(unit.size()), unit.data());
}

void printSignals() {
    std::printf("name,unit,meaning\n");
    for (const SignalDefinition& signal : signalDefinitions()) {
        const std::string_view meaning = signalMeaning(signal.name);
        std::printf("%.*s,%.*s,\"%.*s\"\n", static_cast<int>(signal.name.size()),
                    signal.name.data(), static_cast<int>(signal.unit.size()), signal.unit.data(),
                    static_cast<int>(meaning.size()), meaning.data());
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
    for (const ProbeInfo& probe : block->probes()) {
        printSignal(probe.name, probe.unit);
    }
    return exitOk;
}


} // namespace

int runScenario(const RunRequest& request, const BlockFactory& makeBlock, std::FILE* out,
                std::FILE* err) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    ScenarioLoader::Result loaded = ScenarioLoader::loadFile(request.scenario);
    if (const ScenarioError* fault = std::get_if<ScenarioError>(&loaded)) {
        printError(err, "", fault->text());
        return exitFailure;
    }
    const Scenario& scenario = std::get<Scenario>(loaded);
    const std::filesystem::path target =
        request.output ? *request.output : std::filesystem::path("out") / scenario.name;

    // What the inputs will do, from the device as this tool assembles it; the block's own error
    // path (a malformed text) is taken at its start below.
    const std::optional<DeviceAnalysis> device = scenarioDevice(scenario);
    std::vector<std::string> warnings = runStartWarnings(scenario, device);

    std::string whyNot;
    std::unique_ptr<SimulatedBlock> block = makeBlock(whyNot);
    if (!block) {
        printError(err, "veltrax run: no block to run: ", whyNot);
        return exitFailure;
    }
    Runner runner(scenario, *block);
    const bool started = runner.start();
    if (started) {
        std::optional<ScenarioError> fault = runner.resolveTrace();
        if (!fault) {
            fault = checkPlots(scenario, runner.columns());
        }
        if (!fault) {
            fault = checkTraceSize(scenario, runner.columns().size());
        }
        if (fault) {
            runner.terminate();
            printError(err, "", fault->text());
            return exitFailure;
        }
    }
    if (started) {
        for (std::string& warning : filterCapacitorWarnings(scenario, block->hardware())) {
            warnings.push_back(std::move(warning));
        }
    }
    printWarnings(err, warnings);

    std::string failure;
    std::optional<OutputFolder> folder = OutputFolder::create(
        target, failure,
        request.force ? OutputFolder::Replace::anything : OutputFolder::Replace::ownOutput);
    if (!folder) {
        runner.terminate();
        std::fprintf(err, "veltrax run: %s\n", failure.c_str());
        return exitFailure;
    }
    const std::filesystem::path& directory = folder->staging();

    if (!started) {
        const std::string text = runner.error();
        runner.terminate();
        printError(err, "veltrax run: the block failed to start: ", text);
        Summary summary(scenario.name, baseStep);
        // Each metric the scenario asks for is there, without figures.
        const double lastEvent = scenario.events.empty() ? 0.0 : scenario.events.back().at;
        for (const ResponseMetricRequest& metric : scenario.metrics) {
            summary.metrics.emplace_back(metric, metric.after.value_or(lastEvent));
        }
        summary.error = text;
        summary.warnings = warnings;
        summary.total = std::chrono::duration<double>(Clock::now() - begin).count();
        if (!writeSummary(summary, directory, err) || !folder->commit(failure)) {
            if (!failure.empty()) {
                std::fprintf(err, "veltrax run: %s\n", failure.c_str());
            }
            return exitFailure;
        }
        return exitFailure;
    }

    const double traceBytes = expectedTraceBytes(scenario, runner.columns().size());
    if (traceBytes > traceSizeLimit) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "the trace will take about %.1f GB; give a longer "
                      "simulation.trace_interval or fewer simulation.trace signals to shrink it",
                      traceBytes / 1e9);
        warnings.emplace_back(text);
        printWarnings(err, {warnings.back()});
    }

    std::unique_ptr<TraceFile> trace;
    if (scenario.traceFormat == TraceFormat::hdf5) {
        trace = std::make_unique<Hdf5TraceWriter>();
    } else {
        trace = std::make_unique<TraceWriter>();
    }
    const std::string traceName = scenario.traceFormat == TraceFormat::hdf5 ? "trace.h5" : "trace.csv";
    if (!trace->open(directory / traceName, runner.columns())) {
        runner.terminate();
        std::fprintf(err, "veltrax run: cannot write %s: %s\n", traceName.c_str(),
                     trace->failure().c_str());
        return exitFailure;
    }
    std::optional<PlotEnvelope> envelope;
    if (request.plots) {
        envelope.emplace(runner.columns().size(), scenario.duration);
    }
    TraceFanOut sink(*trace, envelope ? &*envelope : nullptr);
    ProgressBar progress = request.progress ? ProgressBar::forStderr() : ProgressBar(err, false);
    Summary summary = runner.run(&sink, &progress);
    runner.terminate();
    // The loop's time includes closing its trace: HDF5 compresses its last chunks there, and a
    // real-time factor without them would flatter that format.
    const Clock::time_point closing = Clock::now();
    const bool closed = trace->close();
    summary.wall += std::chrono::duration<double>(Clock::now() - closing).count();
    if (!closed) {
        std::fprintf(err, "veltrax run: cannot write %s: %s\n", traceName.c_str(),
                     trace->failure().c_str());
        return exitFailure;
    }
    if (summary.error) {
        std::fprintf(err,
                     "veltrax run: the block reported an error at t = %.4f s: ", summary.duration);
        printError(err, "", *summary.error);
    }
    const std::vector<std::string> atEnd =
        runEndWarnings(summary, scenario, device, block->probes());
    printWarnings(err, atEnd);
    warnings.insert(warnings.end(), atEnd.begin(), atEnd.end());
    summary.warnings = warnings;
    if (summary.harmonics && summary.ratedCurrent && summary.shortCircuitRatio &&
        !writeHarmonicsTable(directory / "harmonics.csv", *summary.harmonics, *summary.ratedCurrent,
                             *summary.shortCircuitRatio)) {
        std::fprintf(err, "veltrax run: cannot write harmonics.csv: %s\n", std::strerror(errno));
        return exitFailure;
    }

    if (envelope && trace->rows() >= 2) {
        const std::vector<PlotFigure>& figures =
            scenario.plots.empty() ? PlotWriter::defaultFigures() : scenario.plots;
        const PlotWriter::Result plots =
            PlotWriter().write(directory, runner.columns(), scenario.name, figures, *envelope);
        summary.plots = plots.files;
        if (plots.skipped) {
            std::fprintf(err, "veltrax run: plots skipped: %s\n", plots.skipped->c_str());
        }
    }
    summary.total = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!writeSummary(summary, directory, err)) {
        return exitFailure;
    }
    if (!folder->commit(failure)) {
        std::fprintf(err, "veltrax run: %s\n", failure.c_str());
        return exitFailure;
    }
    const std::optional<double> factor = summary.realtimeFactor();
    std::fprintf(out, "%s: %.4f s simulated in %.3f s", scenario.name.c_str(), summary.duration,
                 summary.wall);
    if (factor) {
        std::fprintf(out, " (%.1f x real time)", *factor);
    }
    std::fprintf(out, ", %.3f s in all; output in %s\n", *summary.total, target.c_str());
    return summary.error ? exitFailure : exitOk;
}

void addRunCommand(CommandContext context, BlockFactory makeBlock) {
    int& status = context.status;
    auto* run = context.app.add_subcommand(
        "run", "Run the block against the plant model for a scenario; write the trace, "
               "summary.json and PNG plots");
    auto request = std::make_shared<RunRequest>();
    auto output = std::make_shared<std::string>();
    run->add_option("SCENARIO", request->scenario, "Scenario file (TOML)")->required();
    CLI::Option* outputOption =
        run->add_option("-o,--output", *output, "Output folder (default out/<scenario name>/)");
    CLI::Option* noPlots = run->add_flag("--no-plots")->description("Write no plots");
    run->add_flag("--force", request->force,
                  "Replace what is at the output path even when it is no output folder of this "
                  "tool's (a symbolic link never)");
    auto factory = std::make_shared<BlockFactory>(std::move(makeBlock));
    run->callback([request, output, outputOption, noPlots, factory, &status] {
        if (outputOption->count() > 0) {
            request->output = *output;
        }
        request->plots = noPlots->count() == 0;
        status = runScenario(*request, *factory, stdout, stderr);
    });

    auto* signals = context.app.add_subcommand(
        "signals", "List the traceable signals (besides the block's probes) as CSV "
                   "(name,unit,meaning); --settings: the settings bus elements");
    CLI::Option* settings =
        signals->add_flag("--settings")->description(
            "List the UserSettingsBus elements with type, unit, range, when the firmware reads "
            "them and meaning");
    CLI::Option* markdown = signals->add_flag("--markdown")
                                ->description("With --settings: the table as the README has it")
                                ->needs(settings);
    signals->callback([settings, markdown, &status] {
        if (settings->count() > 0) {
            const std::string table =
                markdown->count() > 0 ? settingsTableMarkdown() : settingsTableCsv();
            std::fputs(table.c_str(), stdout);
        } else {
            printSignals();
        }
        status = exitOk;
    });
    context.app.add_subcommand("probes", "List the block's probes as CSV (name,unit)")
        ->callback([factory, &status] { status = printProbes(*factory); });
}
