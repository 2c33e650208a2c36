#include "sim/outputs/RunComparison.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

namespace {
// Figures that measure the machine, not the run.
const std::set<std::string> wallClockFigures{"wall_s", "total_s", "realtime_factor"};

using Values = std::map<std::string, std::optional<double>>;

// `name` + `opening` + `part` + `closing`, appended in place (GCC 12 warns falsely of overlapping
// copies in the chained operator+ of strings).
std::string child(const std::string& name, const char* opening, const std::string& part,
                  const char* closing = "") {
    std::string text;
    text.reserve(name.size() + part.size() + 2);
    text.append(name).append(opening).append(part).append(closing);
    return text;
}

// Every number and null under `json`, named by its path; names in first-seen order.
void flatten(const nlohmann::ordered_json& json, const std::string& name, Values& values,
             std::vector<std::string>& order) {
    const auto add = [&](std::optional<double> value) {
        if (values.emplace(name, value).second) {
            order.push_back(name);
        }
    };
    if (json.is_number()) {
        add(json.get<double>());
    } else if (json.is_null()) {
        add(std::nullopt);
    } else if (json.is_boolean()) {
        add(json.get<bool>() ? 1.0 : 0.0);
    } else if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            if (name.empty() && wallClockFigures.count(key) != 0) {
                continue;
            }
            flatten(value, name.empty() ? key : child(name, ".", key), values, order);
        }
    } else if (json.is_array()) {
        for (std::size_t i = 0; i < json.size(); ++i) {
            flatten(json[i], child(name, "[", std::to_string(i), "]"), values, order);
        }
    }
}
} // namespace

RunComparison::RunComparison(const std::vector<nlohmann::ordered_json>& summaries) {
    std::vector<Values> runs(summaries.size());
    std::vector<std::string> order;
    for (std::size_t r = 0; r < summaries.size(); ++r) {
        flatten(summaries[r], "", runs[r], order);
    }
    // A figure one run has and another lacks stays, as absent in the other.
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& name : order) {
        if (seen.insert(name).second) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        Figure figure{name, {}};
        for (const Values& run : runs) {
            const auto found = run.find(name);
            figure.values.push_back(found != run.end() ? found->second : std::nullopt);
        }
        figures_.push_back(std::move(figure));
    }
}

std::optional<RunComparison> RunComparison::read(const std::vector<std::filesystem::path>& folders,
                                                 std::string& error) {
    std::vector<nlohmann::ordered_json> summaries;
    for (const std::filesystem::path& folder : folders) {
        const std::filesystem::path file = folder / "summary.json";
        std::ifstream in(file);
        if (!in) {
            error = child("cannot read '", "", file.string(), "'");
            return std::nullopt;
        }
        nlohmann::ordered_json json =
            nlohmann::ordered_json::parse(in, nullptr, /*allow_exceptions=*/false);
        if (json.is_discarded() || !json.is_object()) {
            error = child("'", "", file.string(), "' is not a run's summary (not a JSON object)");
            return std::nullopt;
        }
        summaries.push_back(std::move(json));
    }
    return RunComparison(summaries);
}

bool RunComparison::within(const Figure& figure, const Tolerance& tolerance) {
    const std::optional<double>& reference = figure.values.front();
    return std::all_of(figure.values.begin(), figure.values.end(),
                       [&](const std::optional<double>& value) {
                           if (!reference || !value) {
                               return !reference && !value;
                           }
                           return std::fabs(*value - *reference) <=
                                  tolerance.absolute + tolerance.relative * std::fabs(*reference);
                       });
}
