#include "sim/conformance/ConformanceReport.h"

#include <cstdio>
#include <fstream>

namespace {

using Json = nlohmann::ordered_json;

Json optionalNumber(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::optional<double> numberOrNull(const Json& json) {
    return json.is_number() ? std::optional<double>(json.get<double>()) : std::nullopt;
}

std::string cell(const std::optional<double>& value) {
    if (!value) {
        return "–";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", *value);
    return text;
}

// Markdown table cells hold no "|" or line break.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|') {
            out += "\\|";
        } else if (c == '\n') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::size_t countFailures(const ProcedureResult& result) {
    std::size_t failures = result.error.empty() ? 0 : 1;
    for (const VerdictRow& row : result.verdicts.rows) {
        failures += passed(row) ? 0 : 1;
    }
    return failures;
}

} // namespace

Json resultToJson(const ProcedureResult& result) {
    Json rows = Json::array();
    for (const VerdictRow& row : result.verdicts.rows) {
        rows.push_back({{"step", row.step},
                        {"quantity", row.quantity},
                        {"expected", optionalNumber(row.expected)},
                        {"measured", optionalNumber(row.measured)},
                        {"tolerance", optionalNumber(row.tolerance)},
                        {"verdict", row.verdict},
                        {"note", row.note}});
    }
    Json bands = Json::array();
    for (const ExpectedBand& band : result.verdicts.bands) {
        bands.push_back({band.window.from, band.window.to, band.expected, band.tolerance});
    }
    return {{"procedure", result.name}, {"title", result.title}, {"error", result.error},
            {"plot", result.plot},      {"rows", rows},          {"bands", bands}};
}

std::optional<ProcedureResult> resultFromJson(const Json& json) {
    try {
        ProcedureResult result;
        result.name = json.at("procedure").get<std::string>();
        result.title = json.at("title").get<std::string>();
        result.error = json.at("error").get<std::string>();
        result.plot = json.at("plot").get<std::string>();
        for (const Json& row : json.at("rows")) {
            result.verdicts.rows.push_back({row.at("step").get<std::string>(),
                                            row.at("quantity").get<std::string>(),
                                            numberOrNull(row.at("expected")),
                                            numberOrNull(row.at("measured")),
                                            numberOrNull(row.at("tolerance")),
                                            row.at("verdict").get<std::string>(),
                                            row.at("note").get<std::string>()});
        }
        for (const Json& band : json.at("bands")) {
            result.verdicts.bands.push_back(
                {{band.at(0).get<double>(), band.at(1).get<double>()}, band.at(2).get<double>(),
                 band.at(3).get<double>()});
        }
        return result;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

bool allPassed(std::span<const ProcedureResult> results) {
    for (const ProcedureResult& result : results) {
        if (countFailures(result) > 0) {
            return false;
        }
    }
    return true;
}

bool writeReport(const std::filesystem::path& directory, const ReportHeader& header,
                 std::span<const ProcedureResult> results) {
    Json procedures = Json::array();
    std::string table = "| Procedure | Step | Quantity | Expected | Measured | Tolerance | "
                        "Verdict | Note |\n|---|---|---|---|---|---|---|---|\n";
    std::size_t failing = 0;
    for (const ProcedureResult& result : results) {
        procedures.push_back(resultToJson(result));
        failing += countFailures(result) > 0 ? 1 : 0;
        if (!result.error.empty()) {
            table += "| " + escaped(result.name) + " | – | – | – | – | – | ERROR | " +
                     escaped(result.error) + " |\n";
        }
        for (const VerdictRow& row : result.verdicts.rows) {
            table += "| " + escaped(result.name) + " | " + escaped(row.step) + " | " +
                     escaped(row.quantity) + " | " + cell(row.expected) + " | " +
                     cell(row.measured) + " | " +
                     (row.tolerance ? "±" + cell(row.tolerance) : std::string("–")) + " | " +
                     row.verdict + " | " + escaped(row.note) + " |\n";
        }
    }
    const bool ok = failing == 0;
    std::string md = "# Conformance report\n\n";
    md += "Device: variant " + std::to_string(header.variant) + ", grid set " +
          std::to_string(header.gridSet);
    md += header.config.empty() ? "" : ", configuration `" + header.config + "`";
    md += header.blockConfig.empty()
              ? ""
              : "; the block alone also runs with `" + header.blockConfig + "`";
    md += ".\n\n" + std::to_string(results.size() - failing) + " of " +
          std::to_string(results.size()) + " procedures pass.\n\n" + table;
    bool plots = false;
    for (const ProcedureResult& result : results) {
        if (!result.plot.empty()) {
            md += (plots ? "" : "\n## Plots\n\n");
            md += "![" + escaped(result.title) + "](" + result.plot + ")\n";
            plots = true;
        }
    }
    const Json report = {{"variant", header.variant},
                         {"grid_set", header.gridSet},
                         {"config", header.config},
                         {"block_config", header.blockConfig},
                         {"passed", ok},
                         {"procedures", procedures}};
    std::ofstream markdown(directory / "report.md", std::ios::binary);
    markdown << md;
    std::ofstream json(directory / "report.json", std::ios::binary);
    json << report.dump(2) << "\n";
    return static_cast<bool>(markdown) && static_cast<bool>(json);
}
