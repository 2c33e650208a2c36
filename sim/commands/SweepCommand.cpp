#include "sim/commands/SweepCommand.h"

#include "sim/study/CaseList.h"
#include "sim/study/CaseRunner.h"
#include "sim/study/CaseScenario.h"
#include "sim/study/LocalExecutor.h"
#include "sim/study/ResultsHdf5.h"
#include "sim/study/ResultsTable.h"
#include "sim/study/SlurmScript.h"
#include "sim/study/SweepFile.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sys/wait.h>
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
        const double left =
            done > 0 ? elapsed / static_cast<double>(done) * static_cast<double>(total_ - done)
                     : 0.0;
        std::fprintf(stream_, "\r%zu of %zu cases, %zu failed, ETA %.0f s   ", done, total_, failed,
                     left);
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

// Appends each finished case's row to `file` (a row made here for a case whose process died).
struct TableAppender {
    std::FILE* file;
    const ResultsTable& table;
    const CaseList& cases;
    std::size_t done = 0;
    std::size_t failed = 0;

    void add(std::size_t id, const std::string& row, int status) {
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
        failed += table.status(line) != 0 ? 1 : 0;
        std::fwrite(line.data(), 1, line.size(), file);
        std::fflush(file);
        ++done;
    }
};

// Opens a table to append to, with its header when it is new.
std::FILE* openTable(const std::filesystem::path& path, const ResultsTable& table, std::FILE* err) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        std::fprintf(err, "veltrax sweep: cannot write '%s': %s\n", path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    if (std::ftell(file) == 0) {
        std::fputs(table.header().c_str(), file);
        std::fflush(file);
    }
    return file;
}

// Runs sbatch on the script: an argument vector, no shell. Its exit status.
int submit(const std::filesystem::path& script, const std::filesystem::path& folder,
           std::FILE* err) {
    const std::string log = (folder / "slurm-%A_%a.out").string();
    const std::string scriptText = script.string();
    std::vector<const char*> argv{"sbatch",    "--parsable",       "--output",
                                  log.c_str(), scriptText.c_str(), nullptr};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(err, "veltrax sweep: cannot start sbatch: %s\n", std::strerror(errno));
        return exitFailure;
    }
    if (pid == 0) {
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        std::fprintf(stderr, "veltrax sweep: cannot run sbatch: %s\n", std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? exitOk : exitFailure;
}

// Merges the tasks' tables of a study folder into its results.csv (written whole, then put in
// place in one rename: a reader never sees half of it); safe while tasks still append.
int collect(const std::filesystem::path& folder, const ResultsTable& table, std::size_t cases,
            std::FILE* out, std::FILE* err) {
    std::error_code error;
    if (!std::filesystem::exists(folder / studyMark, error)) {
        std::fprintf(err,
                     "veltrax sweep: cannot collect into '%s': it is no study folder of this "
                     "tool's\n",
                     folder.c_str());
        return exitFailure;
    }
    std::map<std::size_t, std::string> rows;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "tasks", error)) {
        if (entry.path().extension() != ".csv") {
            continue;
        }
        std::string failure;
        if (!table.readRows(entry.path(), rows, failure)) {
            std::fprintf(err, "veltrax sweep: cannot read '%s': %s\n", entry.path().c_str(),
                         failure.c_str());
            return exitFailure;
        }
    }
    if (error) {
        std::fprintf(err, "veltrax sweep: cannot read '%s': %s\n", (folder / "tasks").c_str(),
                     error.message().c_str());
        return exitFailure;
    }
    const std::filesystem::path target = folder / "results.csv";
    const std::filesystem::path partial = folder / ".results.csv.partial";
    std::size_t failed = 0;
    {
        std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
        stream << table.header();
        for (const auto& [id, row] : rows) {
            stream << row;
            failed += table.status(row) != 0 ? 1 : 0;
        }
        if (!stream) {
            std::fprintf(err, "veltrax sweep: cannot write '%s'\n", partial.c_str());
            return exitFailure;
        }
    }
    std::filesystem::rename(partial, target, error);
    if (error) {
        std::fprintf(err, "veltrax sweep: cannot write '%s': %s\n", target.c_str(),
                     error.message().c_str());
        return exitFailure;
    }
    std::string failure;
    if (!ResultsHdf5::write(folder / "results.h5", table.columns(), rows, failure)) {
        std::fprintf(err, "veltrax sweep: cannot write '%s': %s\n", (folder / "results.h5").c_str(),
                     failure.c_str());
        return exitFailure;
    }
    std::string missing;
    std::size_t missingCount = 0;
    for (std::size_t id = 0; id < cases; ++id) {
        if (rows.count(id) == 0 && ++missingCount <= 20) {
            missing += (missing.empty() ? "" : " ") + std::to_string(id);
        }
    }
    std::fprintf(out, "%zu of %zu cases collected (%zu failed) into %s\n", rows.size(), cases,
                 failed, target.c_str());
    if (missingCount > 0) {
        std::fprintf(out, "missing %zu: %s%s\n", missingCount, missing.c_str(),
                     missingCount > 20 ? " ..." : "");
    }
    return missingCount == 0 && failed == 0 ? exitOk : exitFailure;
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
    if (request.collect) {
        return collect(*request.collect, table, cases.size(), out, err);
    }

    std::filesystem::path tablePath;
    std::set<std::size_t> finished;
    std::error_code ignored;
    std::vector<std::size_t> candidates;
    if (request.caseRange) {
        if (!request.table) {
            std::fprintf(err, "veltrax sweep: --cases needs --table FILE to append its rows to\n");
            return exitUsage;
        }
        tablePath = *request.table;
        std::filesystem::create_directories(tablePath.parent_path(), ignored);
        const std::size_t last = std::min(request.caseRange->second + 1, cases.size());
        for (std::size_t id = request.caseRange->first; id < last; ++id) {
            candidates.push_back(id);
        }
    } else {
        const std::filesystem::path folder =
            request.output ? *request.output : std::filesystem::path("out") / sweep.file.stem();
        if (const std::string failure = openStudyFolder(folder, request.resume || request.slurm);
            !failure.empty()) {
            std::fprintf(err, "veltrax sweep: cannot use '%s': %s\n", folder.c_str(),
                         failure.c_str());
            return exitFailure;
        }
        if (request.slurm) {
            SlurmArray array;
            array.tool = std::filesystem::read_symlink("/proc/self/exe", ignored);
            array.sweep = std::filesystem::absolute(request.sweep);
            array.folder = std::filesystem::absolute(folder);
            array.cases = cases.size();
            array.tasks = request.arraySize > 0 ? std::min(request.arraySize, cases.size())
                                                : std::min<std::size_t>(cases.size(), 1000);
            array.concurrency = request.concurrency;
            const std::filesystem::path script = folder / "sweep.sbatch";
            std::ofstream(script, std::ios::binary | std::ios::trunc) << array.script();
            std::filesystem::create_directories(folder / "tasks", ignored);
            std::fprintf(out, "%s: %zu cases in %zu tasks of %zu; sbatch --output '%s' %s\n",
                         script.c_str(), cases.size(), array.usedTasks(), array.chunk(),
                         (array.folder / "slurm-%A_%a.out").c_str(), script.c_str());
            return request.submit ? submit(script, array.folder, err) : exitOk;
        }
        tablePath = folder / "results.csv";
        for (std::size_t id = 0; id < cases.size(); ++id) {
            candidates.push_back(id);
        }
    }
    if (std::filesystem::exists(tablePath, ignored) && (request.resume || request.caseRange)) {
        std::string failure;
        if (!table.readFinished(tablePath, finished, failure)) {
            std::fprintf(err, "veltrax sweep: cannot resume from '%s': %s\n", tablePath.c_str(),
                         failure.c_str());
            return exitFailure;
        }
    }
    std::FILE* file = openTable(tablePath, table, err);
    if (file == nullptr) {
        return exitFailure;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);

    // The long cases first, so that no long one starts last while the other workers idle. Only
    // an axis of the simulated duration makes the cases' lengths differ (to the first order).
    std::optional<std::size_t> durationAxis;
    for (std::size_t a = 0; a < sweep.axes.size(); ++a) {
        if (sweep.axes[a].key == "simulation.duration") {
            durationAxis = a;
        }
    }
    std::vector<std::pair<double, std::size_t>> order;
    for (const std::size_t id : candidates) {
        if (finished.count(id) == 0) {
            double length = 0.0;
            if (durationAxis) {
                const SweepValue value = cases.values(id)[*durationAxis];
                if (const auto* number = std::get_if<double>(&value.value)) {
                    length = *number;
                } else if (const auto* integer = std::get_if<std::int64_t>(&value.value)) {
                    length = static_cast<double>(*integer);
                }
            }
            order.emplace_back(length, id);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::size_t> ids;
    for (const auto& [duration, id] : order) {
        ids.push_back(id);
    }

    const std::size_t workers = request.workers > 0 ? request.workers
                                : request.caseRange
                                    ? 1
                                    : std::max<std::size_t>(1, std::thread::hardware_concurrency());
    StudyProgress progress(err, request.progress && ::isatty(STDERR_FILENO) == 1, ids.size());
    TableAppender appender{file, table, cases};
    std::string failure;
    const bool ran = LocalExecutor(workers).run(
        ids, [&](std::size_t id) { return table.row(runner.run(id)); },
        [&](std::size_t id, const std::string& row, int status) {
            appender.add(id, row, status);
            progress.update(appender.done, appender.failed);
        },
        failure);
    progress.finish();
    if (!ran) {
        std::fprintf(err, "veltrax sweep: cannot start a case's process: %s\n", failure.c_str());
        return exitFailure;
    }
    if (!request.caseRange) {
        // The whole table once more, as HDF5, in case order.
        std::fflush(file);
        std::map<std::size_t, std::string> rows;
        const std::filesystem::path h5 = tablePath.parent_path() / "results.h5";
        if (!table.readRows(tablePath, rows, failure) ||
            !ResultsHdf5::write(h5, table.columns(), rows, failure)) {
            std::fprintf(err, "veltrax sweep: cannot write '%s': %s\n", h5.c_str(),
                         failure.c_str());
            return exitFailure;
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    std::fprintf(out,
                 "%s: %zu cases run (%zu failed, %zu already done) on %zu processes in %.2f s "
                 "(%.1f cases/s); results in %s\n",
                 sweep.file.stem().c_str(), appender.done, appender.failed, finished.size(),
                 workers, wall, wall > 0.0 ? static_cast<double>(appender.done) / wall : 0.0,
                 tablePath.c_str());
    return appender.failed == 0 ? exitOk : exitFailure;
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
    auto range = std::make_shared<std::string>();
    CLI::Option* rangeOption = sweep->add_option(
        "--cases", *range, "Run cases A-B (a job array's task) one at a time into --table");
    auto tableFile = std::make_shared<std::string>();
    CLI::Option* tableOption =
        sweep->add_option("--table", *tableFile, "The table --cases appends its rows to");
    sweep->add_flag("--slurm", request->slurm,
                    "Write <folder>/sweep.sbatch, a Slurm job array of the cases; run nothing");
    sweep->add_flag("--submit", request->submit,
                    "Write the job array as --slurm does and submit it with sbatch");
    sweep->add_option("--array-size", request->arraySize,
                      "With --slurm: the array's tasks (default one per case, at most 1000)");
    sweep->add_option("--concurrency", request->concurrency,
                      "With --slurm: the array's tasks at once (default: no limit)");
    auto collectFolder = std::make_shared<std::string>();
    CLI::Option* collectOption = sweep->add_option(
        "--collect", *collectFolder, "Merge the tasks' tables of a study folder into results.csv");
    auto factory = std::make_shared<BlockFactory>(std::move(makeBlock));
    sweep->callback([=, &status] {
        if (outputOption->count() > 0) {
            request->output = *output;
        }
        if (caseOption->count() > 0) {
            request->oneCase = *oneCase;
        }
        request->slurm = request->slurm || request->submit;
        if (tableOption->count() > 0) {
            request->table = *tableFile;
        }
        if (collectOption->count() > 0) {
            request->collect = *collectFolder;
        }
        if (rangeOption->count() > 0) {
            std::size_t first = 0;
            std::size_t last = 0;
            const char* text = range->c_str();
            const auto a = std::from_chars(text, text + range->size(), first);
            const auto b = a.ec == std::errc() && *a.ptr == '-'
                               ? std::from_chars(a.ptr + 1, text + range->size(), last)
                               : std::from_chars_result{a.ptr, std::errc::invalid_argument};
            if (b.ec != std::errc() || b.ptr != text + range->size() || last < first) {
                std::fprintf(stderr, "veltrax sweep: --cases: expected A-B with A <= B, got '%s'\n",
                             range->c_str());
                status = exitUsage;
                return;
            }
            request->caseRange = std::make_pair(first, last);
        }
        status = runSweep(*request, *factory, stdout, stderr);
    });
}
