#include "sim/commands/SweepCommand.h"

#include "sim/study/CaseList.h"
#include "sim/study/CaseRunner.h"
#include "sim/study/CaseScenario.h"
#include "sim/study/LocalExecutor.h"
#include "sim/study/ResultsTable.h"
#include "sim/study/SweepFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

// Marks a study folder as this tool's: a folder without it is someone else's and is not written.
constexpr const char* studyMark = ".veltrax-study";

// The study folder, made or (when it is this tool's) taken up again; empty on success.
std::string openStudyFolder(const std::filesystem::path& folder, bool resume) {
    std::error_code error;
    const std::filesystem::path table = folder / "results.csv";
    if (std::filesystem::exists(folder, error)) {
        if (!std::filesystem::exists(folder / studyMark, error) &&
            !std::filesystem::is_empty(folder, error)) {
            return "it exists and is no study folder of this tool's; give another -o";
        }
        if (!resume && std::filesystem::exists(table, error)) {
            return "it holds a study's results.csv; give --resume to run the cases it lacks, or "
                   "another -o";
        }
    } else if (!std::filesystem::create_directories(folder, error)) {
        return error.message();
    }
    std::ofstream mark(folder / studyMark);
    if (!(mark << "a study folder of veltrax sweep\n")) {
        return std::strerror(errno);
    }
    return {};
}

// Cases done, failed and the time left, on a terminal, at most ten times a second.
class StudyProgress {
public:
    StudyProgress(std::FILE* stream, bool enabled, std::size_t total)
        : stream_(stream), enabled_(enabled), total_(total), start_(Clock::now()) {}

    void update(std::size_t done, std::size_t failed) {
        const Clock::time_point now = Clock::now();
        if (!enabled_ || (now - last_ < std::chrono::milliseconds(100) && done < total_)) {
            return;
        }
        last_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double left = done > 0 ? elapsed / static_cast<double>(done) *
                                           static_cast<double>(total_ - done)
                                     : 0.0;
        std::fprintf(stream_, "\r%zu of %zu cases, %zu failed, ETA %.0f s   ", done, total_,
                     failed, left);
        std::fflush(stream_);
    }
    void finish() {
        if (enabled_) {
            std::fprintf(stream_, "\r%60s\r", "");
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    std::FILE* stream_;
    bool enabled_;
    std::size_t total_;
    Clock::time_point start_;
    Clock::time_point last_{};
};

void printCases(const SweepFile& sweep, const CaseList& cases, std::FILE* out) {
    std::vector<std::string> keys;
    for (const SweepAxis& axis : sweep.axes) {
        keys.push_back(axis.key);
    }
    std::string header = "case";
    for (const std::string& key : keys) {
        header += ',';
        header += key;
    }
    std::fprintf(out, "%s\n", header.c_str());
    for (std::size_t id = 0; id < cases.size(); ++id) {
        std::string line = std::to_string(id);
        for (const SweepValue& value : cases.values(id)) {
            line += ',';
            line += value.text();
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

} // namespace

int runSweep(const SweepRequest& request, const BlockFactory& makeBlock, std::FILE* out,
             std::FILE* err) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    const SweepFile::Result sweepRead = SweepFile::load(request.sweep);
    if (const ScenarioError* error = std::get_if<ScenarioError>(&sweepRead)) {
        std::fprintf(err, "%s\n", error->text().c_str());
        return exitFailure;
    }
    const SweepFile& sweep = std::get<SweepFile>(sweepRead);
    const CaseList::Result listMade = CaseList::make(sweep, request.yes);
    if (const ScenarioError* error = std::get_if<ScenarioError>(&listMade)) {
        std::fprintf(err, "%s\n", error->text().c_str());
        return exitFailure;
    }
    const CaseList& cases = std::get<CaseList>(listMade);
    const CaseScenario::Result scenarioRead = CaseScenario::load(sweep);
    if (const ScenarioError* error = std::get_if<ScenarioError>(&scenarioRead)) {
        std::fprintf(err, "%s\n", error->text().c_str());
        return exitFailure;
    }
    const CaseScenario& scenarios = std::get<CaseScenario>(scenarioRead);
    if (const std::optional<ScenarioError> error = scenarios.check(cases)) {
        std::fprintf(err, "%s\n", error->text().c_str());
        return exitFailure;
    }
    if (request.list) {
        printCases(sweep, cases, out);
        return exitOk;
    }

    std::vector<std::string> keys;
    for (const SweepAxis& axis : sweep.axes) {
        keys.push_back(axis.key);
    }
    const std::variant<Scenario, ScenarioError> base = scenarios.scenario(0, cases.values(0));
    const std::size_t metrics =
        std::holds_alternative<Scenario>(base) ? std::get<Scenario>(base).metrics.size() : 0;
    const ResultsTable table(keys, metrics);
    const CaseRunner runner(cases, scenarios, makeBlock);

    if (request.oneCase) {
        if (*request.oneCase >= cases.size()) {
            std::fprintf(err, "veltrax sweep: no case %zu; the study has cases 0 to %zu\n",
                         *request.oneCase, cases.size() - 1);
            return exitFailure;
        }
        const CaseResult result = runner.run(*request.oneCase);
        std::fputs(table.header().c_str(), out);
        std::fputs(table.row(result).c_str(), out);
        return result.status == 0 ? exitOk : exitFailure;
    }

    const std::filesystem::path folder =
        request.output ? *request.output : std::filesystem::path("out") / sweep.file.stem();
    if (const std::string failure = openStudyFolder(folder, request.resume); !failure.empty()) {
        std::fprintf(err, "veltrax sweep: cannot use '%s': %s\n", folder.c_str(), failure.c_str());
        return exitFailure;
    }
    const std::filesystem::path tablePath = folder / "results.csv";
    std::set<std::size_t> finished;
    std::error_code ignored;
    if (request.resume && std::filesystem::exists(tablePath, ignored)) {
        std::string failure;
        if (!table.readFinished(tablePath, finished, failure)) {
            std::fprintf(err, "veltrax sweep: cannot resume from '%s': %s\n", tablePath.c_str(),
                         failure.c_str());
            return exitFailure;
        }
    }
    std::FILE* file = std::fopen(tablePath.c_str(), "ab");
    if (file == nullptr) {
        std::fprintf(err, "veltrax sweep: cannot write '%s': %s\n", tablePath.c_str(),
                     std::strerror(errno));
        return exitFailure;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    if (std::ftell(file) == 0) {
        std::fputs(table.header().c_str(), file);
        std::fflush(file);
    }

    // The long cases first, so that no long one starts last while the other workers idle.
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t id = 0; id < cases.size(); ++id) {
        if (finished.count(id) == 0) {
            order.emplace_back(runner.duration(id), id);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::size_t> ids;
    for (const auto& [duration, id] : order) {
        ids.push_back(id);
    }

    const std::size_t workers =
        request.workers > 0 ? request.workers
                            : std::max<std::size_t>(1, std::thread::hardware_concurrency());
    StudyProgress progress(err, request.progress && ::isatty(STDERR_FILENO) == 1, ids.size());
    std::size_t done = 0;
    std::size_t failed = 0;
    std::string failure;
    const bool ran = LocalExecutor(workers).run(
        ids, [&](std::size_t id) { return table.row(runner.run(id)); },
        [&](std::size_t id, const std::string& row, int status) {
            std::string line = row;
            if (line.empty()) {
                CaseResult lost;
                lost.id = id;
                for (const SweepValue& value : cases.values(id)) {
                    lost.values.push_back(value.text());
                }
                lost.status = status;
                lost.error = "the case's process ended with status " + std::to_string(status);
                line = table.row(lost);
            }
            // The status is the row's field after the case id and the axis values.
            const std::size_t statusAt = [&] {
                std::size_t at = 0;
                for (std::size_t field = 0; field <= keys.size(); ++field) {
                    at = line.find(',', at) + 1;
                }
                return at;
            }();
            if (line.compare(statusAt, 2, "0,") != 0) {
                ++failed;
            }
            std::fwrite(line.data(), 1, line.size(), file);
            std::fflush(file);
            ++done;
            progress.update(done, failed);
        },
        failure);
    progress.finish();
    if (!ran) {
        std::fprintf(err, "veltrax sweep: cannot start a case's process: %s\n", failure.c_str());
        return exitFailure;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    std::fprintf(out, "%s: %zu cases run (%zu failed, %zu already done) on %zu processes in %.2f s "
                      "(%.1f cases/s); results in %s\n",
                 sweep.file.stem().c_str(), done, failed, finished.size(), workers, wall,
                 wall > 0.0 ? static_cast<double>(done) / wall : 0.0, tablePath.c_str());
    return failed == 0 ? exitOk : exitFailure;
}

void addSweepCommand(CommandContext context, BlockFactory makeBlock) {
    int& status = context.status;
    auto* sweep = context.app.add_subcommand(
        "sweep", "Run a study: the cases of a sweep file on every core, one results table");
    auto request = std::make_shared<SweepRequest>();
    auto output = std::make_shared<std::string>();
    auto oneCase = std::make_shared<std::size_t>(0);
    sweep->add_option("SWEEP", request->sweep, "Sweep file (TOML)")->required();
    CLI::Option* outputOption =
        sweep->add_option("-o,--output", *output, "Study folder (default out/<sweep name>/)");
    sweep->add_option("-j,--jobs", request->workers, "Processes at once (default: every core)");
    sweep->add_flag("--list", request->list, "Print the cases (id and axis values) as CSV");
    CLI::Option* caseOption =
        sweep->add_option("--case", *oneCase, "Run this case here and print its row");
    sweep->add_flag("--resume", request->resume, "Run only the cases results.csv lacks");
    sweep->add_flag("--yes", request->yes, "Run more cases than the file's max_cases");
    auto factory = std::make_shared<BlockFactory>(std::move(makeBlock));
    sweep->callback([request, output, outputOption, oneCase, caseOption, factory, &status] {
        if (outputOption->count() > 0) {
            request->output = *output;
        }
        if (caseOption->count() > 0) {
            request->oneCase = *oneCase;
        }
        status = runSweep(*request, *factory, stdout, stderr);
    });
}
