#include "sim/commands/CompareCommand.h"

#include "sim/outputs/RunComparison.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct CompareRequest {
    std::vector<std::string> folders;
    double absolute = 0.0;
    double relative = 0.0;
    std::map<std::string, double> figureTolerances; // --tol NAME=ABS
    bool onlyDifferences = false;
};

// The tolerance of a figure: the reference's relative one, and the absolute one of the longest
// --tol name that is the figure or a part of it ("active_power_W" covers "active_power_W.mean").
RunComparison::Tolerance toleranceOf(const std::string& figure, const CompareRequest& request) {
    RunComparison::Tolerance tolerance{request.absolute, request.relative};
    std::size_t longest = 0;
    for (const auto& [name, absolute] : request.figureTolerances) {
        const bool covers =
            figure == name || (figure.size() > name.size() && figure.compare(0, name.size(), name) == 0 &&
                               (figure[name.size()] == '.' || figure[name.size()] == '['));
        if (covers && name.size() >= longest) {
            longest = name.size();
            tolerance.absolute = absolute;
        }
    }
    return tolerance;
}

std::string number(const std::optional<double>& value) {
    if (!value) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", *value);
    return text;
}

std::string difference(const std::optional<double>& value, const std::optional<double>& reference) {
    if (!value || !reference) {
        return value.has_value() == reference.has_value() ? "" : "n/a";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%+.3g", *value - *reference);
    return text;
}

// Columns: figure, the reference's value, then each other run's value and its difference.
void printTable(const RunComparison& comparison, const CompareRequest& request, std::FILE* out,
                std::size_t& differing) {
    std::size_t width = 6;
    for (const RunComparison::Figure& figure : comparison.figures()) {
        width = std::max(width, figure.name.size());
    }
    std::fprintf(out, "%-*s  %16s", static_cast<int>(width), "figure",
                 std::filesystem::path(request.folders[0]).filename().c_str());
    for (std::size_t r = 1; r < request.folders.size(); ++r) {
        const std::string name = std::filesystem::path(request.folders[r]).filename().string();
        std::fprintf(out, "  %16s  %10s", name.c_str(), "diff");
    }
    std::fprintf(out, "\n");
    differing = 0;
    for (const RunComparison::Figure& figure : comparison.figures()) {
        const bool same = RunComparison::within(figure, toleranceOf(figure.name, request));
        differing += same ? 0 : 1;
        if (same && request.onlyDifferences) {
            continue;
        }
        std::fprintf(out, "%-*s  %16s", static_cast<int>(width), figure.name.c_str(),
                     number(figure.values[0]).c_str());
        for (std::size_t r = 1; r < figure.values.size(); ++r) {
            std::fprintf(out, "  %16s  %10s", number(figure.values[r]).c_str(),
                         difference(figure.values[r], figure.values[0]).c_str());
        }
        std::fprintf(out, "%s\n", same ? "" : "  *");
    }
}

// "NAME=ABS" with a name and a finite number >= 0; nothing otherwise.
std::optional<std::pair<std::string, double>> parseTolerance(const std::string& entry) {
    const std::size_t equals = entry.find('=');
    if (equals == 0 || equals == std::string::npos || equals + 1 == entry.size()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(entry.c_str() + equals + 1, &end);
    if (*end != '\0' || !std::isfinite(value) || value < 0.0) {
        return std::nullopt;
    }
    return std::pair{entry.substr(0, equals), value};
}

int compareRuns(const CompareRequest& request, std::FILE* out, std::FILE* err) {
    std::vector<std::filesystem::path> folders(request.folders.begin(), request.folders.end());
    std::string error;
    const std::optional<RunComparison> comparison = RunComparison::read(folders, error);
    if (!comparison) {
        std::fprintf(err, "veltrax compare: %s\n", error.c_str());
        return exitUsage;
    }
    std::size_t differing = 0;
    printTable(*comparison, request, out, differing);
    if (differing > 0) {
        std::fprintf(out, "%zu of %zu figures differ beyond their tolerance (marked *)\n", differing,
                     comparison->figures().size());
        return exitFailure;
    }
    std::fprintf(out, "all %zu figures within their tolerance\n", comparison->figures().size());
    return exitOk;
}

} // namespace

void addCompareCommand(CommandContext context) {
    int& status = context.status;
    auto* command = context.app.add_subcommand(
        "compare", "Compare the summary figures of run folders (the first is the reference); exit "
                   "status 1 when a figure differs by more than its tolerance");
    auto request = std::make_shared<CompareRequest>();
    auto tolerances = std::make_shared<std::vector<std::string>>();
    command->add_option("FOLDERS", request->folders, "Run folders written by 'veltrax run'")
        ->required()
        ->expected(2, -1);
    command->add_option("--atol", request->absolute, "Absolute tolerance of every figure")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--rtol", request->relative,
                        "Relative tolerance of every figure, of the reference's value")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--tol", *tolerances,
                        "NAME=ABS: absolute tolerance of one figure or group of figures "
                        "(e.g. active_power_W=50); repeatable");
    command->add_flag("--only-differences", request->onlyDifferences,
                      "List only the figures beyond their tolerance");
    command->callback([request, tolerances, &status] {
        for (const std::string& entry : *tolerances) {
            const std::optional<std::pair<std::string, double>> tolerance = parseTolerance(entry);
            if (!tolerance) {
                std::fprintf(stderr,
                             "veltrax compare: --tol '%s' is not NAME=ABS with ABS a number >= 0\n",
                             entry.c_str());
                status = exitUsage;
                return;
            }
            request->figureTolerances[tolerance->first] = tolerance->second;
        }
        status = compareRuns(*request, stdout, stderr);
    });
}
