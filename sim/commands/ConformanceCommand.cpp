#include "sim/commands/ConformanceCommand.h"

#include "sim/conformance/ConformanceReport.h"
#include "sim/conformance/ConformanceRun.h"
#include "sim/conformance/ProcedureLoader.h"
#include "sim/outputs/OutputFolder.h"

#include "BuildInfo.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

namespace {

struct ConformanceRequest {
    std::filesystem::path procedures; // empty: the bundled procedures (bundledProcedures)
    std::filesystem::path output = "out/conformance";
    std::vector<std::string> only;
    bool list = false;
    unsigned jobs = 0; // 0: the number of cores
    DeviceChoice device;
    unsigned variant = 1;
    unsigned gridSet = 1;
    bool force = false; // replace what is at the output path even when this tool did not write it
};

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The bundled procedures, from any working folder: conformance/ in the working folder (a
// checkout), else installed beside the tool (share/veltrax/conformance next to its bin/), else
// the source tree the tool was built from.
std::filesystem::path bundledProcedures() {
    std::error_code fault;
    const std::filesystem::path here = "conformance";
    if (std::filesystem::is_directory(here, fault)) {
        return here;
    }
    const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", fault);
    if (!fault) {
        const std::filesystem::path installed =
            tool.parent_path().parent_path() / "share" / "veltrax" / "conformance";
        if (std::filesystem::is_directory(installed, fault)) {
            return installed;
        }
    }
    return std::filesystem::path(VELTRAX_SOURCE_DIR) / "conformance";
}

bool loadProcedures(const std::filesystem::path& folder, std::vector<Procedure>& procedures) {
    std::error_code fault;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, fault)) {
        if (entry.path().extension() == ".toml") {
            files.push_back(entry.path());
        }
    }
    if (fault) {
        std::fprintf(stderr, "veltrax conformance: cannot read '%s': %s\n", folder.c_str(),
                     fault.message().c_str());
        return false;
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        ProcedureLoader::Result loaded = ProcedureLoader::loadFile(file);
        if (const ScenarioError* error = std::get_if<ScenarioError>(&loaded)) {
            std::fprintf(stderr, "%s\n", error->text().c_str());
            return false;
        }
        procedures.push_back(std::get<Procedure>(std::move(loaded)));
    }
    return true;
}

// The first number of a result that is not finite, said as "what is value"; JSON has no such
// numbers, and a verdict on one means nothing. Values of a procedure's file that overflow (a
// tolerance of 1e308 % of S_nom) give them.
std::optional<std::string> nonFiniteNumber(const ProcedureResult& result) {
    const auto said = [](const std::string& what, double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return std::optional<std::string>(what + " is " + text);
    };
    for (const VerdictRow& row : result.verdicts.rows) {
        const std::string what = "step '" + row.step + "', " + row.quantity + ": the ";
        for (const auto& [name, value] : {std::pair{"expected value", row.expected},
                                          std::pair{"measured value", row.measured},
                                          std::pair{"tolerance", row.tolerance}}) {
            if (value && !std::isfinite(*value)) {
                return said(what + name, *value);
            }
        }
    }
    for (const ExpectedBand& band : result.verdicts.bands) {
        for (const double value :
             {band.window.from, band.window.to, band.expected, band.tolerance}) {
            if (!std::isfinite(value)) {
                char from[32];
                std::snprintf(from, sizeof from, "%g", band.window.from);
                return said("the expected band from t = " + std::string(from) + " s", value);
            }
        }
    }
    return std::nullopt;
}

// The procedure's own process: runs it and leaves result.json in its folder.
[[noreturn]] void runChild(const Procedure& procedure, const ConformanceRequest& request,
                           const BlockFactory& makeBlock) {
    const std::filesystem::path directory = request.output / procedure.name;
    ProcedureResult result = runProcedure(procedure, request.device, makeBlock, directory);
    // A procedure stopped before its run (a configuration fault) still leaves its result.
    std::error_code fault;
    std::filesystem::create_directories(directory, fault);
    if (const std::optional<std::string> number = nonFiniteNumber(result)) {
        result.error = "a number is not finite (" + *number +
                       "): the procedure's values are out of any meaningful range";
        result.verdicts = {};
    }
    std::ofstream(directory / "result.json", std::ios::binary)
        << resultToJson(result).dump(2) << "\n";
    std::fflush(nullptr);
    std::_Exit(0);
}

ProcedureResult collect(const Procedure& procedure, const ConformanceRequest& request,
                        int status) {
    std::ifstream stream(request.output / procedure.name / "result.json", std::ios::binary);
    if (stream && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        const nlohmann::ordered_json json = nlohmann::ordered_json::parse(stream, nullptr, false);
        if (std::optional<ProcedureResult> result = resultFromJson(json)) {
            return *result;
        }
    }
    ProcedureResult failed;
    failed.name = procedure.name;
    failed.title = procedure.title;
    failed.error = WIFSIGNALED(status)
                       ? "the procedure's process ended by signal " +
                             std::to_string(WTERMSIG(status))
                       : "the procedure's process left no result";
    return failed;
}

// Each procedure in its own process (the firmware keeps process-wide state), at most `jobs` at
// a time; the results in procedure order, so the report does not depend on the scheduling.
std::vector<ProcedureResult> runAll(const std::vector<Procedure>& procedures,
                                    const ConformanceRequest& request,
                                    const BlockFactory& makeBlock) {
    const unsigned jobs =
        request.jobs > 0 ? request.jobs : std::max(1u, std::thread::hardware_concurrency());
    std::map<pid_t, std::size_t> running;
    std::vector<int> status(procedures.size(), 0);
    std::size_t next = 0;
    while (next < procedures.size() || !running.empty()) {
        while (next < procedures.size() && running.size() < jobs) {
            std::fflush(nullptr);
            const pid_t parent = ::getpid();
            const pid_t pid = ::fork();
            if (pid == 0) {
                // A procedure outlives no killed command: its folder is the command's staging
                // folder, which the next run removes.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) {
                    std::_Exit(1);
                }
                runChild(procedures[next], request, makeBlock);
            }
            if (pid < 0) {
                status[next] = -1;
            } else {
                running[pid] = next;
            }
            ++next;
        }
        int childStatus = 0;
        const pid_t done = ::waitpid(-1, &childStatus, 0);
        if (done < 0) {
            break;
        }
        if (const auto found = running.find(done); found != running.end()) {
            status[found->second] = childStatus;
            running.erase(found);
        }
    }
    std::vector<ProcedureResult> results;
    for (std::size_t i = 0; i < procedures.size(); ++i) {
        results.push_back(collect(procedures[i], request, status[i]));
    }
    return results;
}

int runConformance(const ConformanceRequest& request, const BlockFactory& makeBlock) {
    std::vector<Procedure> procedures;
    if (!loadProcedures(request.procedures, procedures)) {
        return exitFailure;
    }
    if (request.list) {
        for (const Procedure& procedure : procedures) {
            std::printf("%s\t%s\n", procedure.name.c_str(), procedure.title.c_str());
        }
        return exitOk;
    }
    if (!request.only.empty()) {
        for (const std::string& name : request.only) {
            if (std::none_of(procedures.begin(), procedures.end(),
                             [&](const Procedure& p) { return p.name == name; })) {
                std::fprintf(stderr,
                             "veltrax conformance: no procedure '%s' in '%s' (see --list)\n",
                             name.c_str(), request.procedures.c_str());
                return exitFailure;
            }
        }
        std::erase_if(procedures, [&](const Procedure& p) {
            return std::find(request.only.begin(), request.only.end(), p.name) ==
                   request.only.end();
        });
    }
    // Written whole beside the output folder and put in its place at the end, as a run's is.
    std::string failure;
    std::optional<OutputFolder> folder = OutputFolder::create(
        request.output, failure,
        request.force ? OutputFolder::Replace::anything : OutputFolder::Replace::ownOutput);
    if (!folder) {
        std::fprintf(stderr, "veltrax conformance: %s\n", failure.c_str());
        return exitFailure;
    }
    ConformanceRequest staged = request;
    staged.output = folder->staging();
    const std::vector<ProcedureResult> results = runAll(procedures, staged, makeBlock);
    const ReportHeader header{request.device.variant.value_or(1),
                              request.device.gridSet.value_or(1),
                              request.device.config,
                              request.device.blockConfig,
                              VELTRAX_VERSION,
                              VELTRAX_COMMIT,
                              utcNow()};
    if (!writeReport(staged.output, header, results)) {
        std::fprintf(stderr, "veltrax conformance: cannot write the report into '%s'\n",
                     request.output.c_str());
        return exitFailure;
    }
    if (!folder->commit(failure)) {
        std::fprintf(stderr, "veltrax conformance: %s\n", failure.c_str());
        return exitFailure;
    }
    for (const ProcedureResult& result : results) {
        std::size_t failing = 0;
        for (const VerdictRow& row : result.verdicts.rows) {
            failing += passed(row) ? 0 : 1;
        }
        std::printf("%-5s %s (%zu checks", procedureStatus(result).c_str(), result.name.c_str(),
                    result.verdicts.rows.size());
        std::printf(failing > 0 ? ", %zu failed)" : ")", failing);
        std::printf("%s%s\n", result.error.empty() ? "" : ": ", result.error.c_str());
    }
    std::printf("report: %s\n", (request.output / "report.md").c_str());
    return allPassed(results) ? exitOk : exitFailure;
}

} // namespace

void addConformanceCommand(CommandContext context, BlockFactory makeBlock) {
    int& status = context.status;
    auto request = std::make_shared<ConformanceRequest>();
    CLI::App* command = context.app.add_subcommand(
        "conformance", "Run the grid-code procedures on the block and judge each step against "
                       "the configured characteristic; write report.md, report.json and plots");
    command->add_option("--procedures", request->procedures,
                        "Folder of procedure files (default: conformance/ here, else the bundled ones)");
    command->add_option("--procedure", request->only, "Run only this procedure (repeatable)");
    command->add_flag("--list", request->list, "List the procedures and their titles");
    CLI::Option* variant =
        command->add_option("--variant", request->variant, "Device variant (default 1)")
            ->check(CLI::Range(0u, 255u));
    CLI::Option* gridSet =
        command->add_option("--grid-set", request->gridSet, "Grid set (default 1)")
            ->check(CLI::Range(0u, 255u));
    command->add_option("--config", request->device.config,
                        "Configuration text for the block and the expectations alike");
    command->add_option("--block-config", request->device.blockConfig,
                        "Configuration text for the block only: the expectations stay those of "
                        "the unmodified configuration");
    command->add_option("-j,--jobs", request->jobs,
                        "Procedures run in parallel (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    command->add_option("-o,--output", request->output,
                        "Output folder (default out/conformance)");
    command->add_flag("--force", request->force,
                      "Replace what is at the output path even when it is no output folder of "
                      "this tool's (a symbolic link never)");
    auto factory = std::make_shared<BlockFactory>(std::move(makeBlock));
    command->callback([request, variant, gridSet, factory, &status] {
        if (request->procedures.empty()) {
            request->procedures = bundledProcedures();
        }
        if (variant->count() > 0) {
            request->device.variant = request->variant;
        }
        if (gridSet->count() > 0) {
            request->device.gridSet = request->gridSet;
        }
        status = runConformance(*request, *factory);
    });
}
