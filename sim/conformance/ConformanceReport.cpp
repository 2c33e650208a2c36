#include "sim/conformance/ConformanceReport.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

Json optionalNumber(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::optional<double> numberOrNull(const Json& json) {
    return json.is_number() ? std::optional<double>(json.get<double>()) : std::nullopt;
}

std::string cell(const std::optional<double>& value, const std::string& quantity) {
    return value ? withUnit(*value, quantity) : std::string("–");
}

std::string base64(const std::string& bytes) {
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

std::string html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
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

std::string tolerance(const std::optional<double>& band, const std::string& quantity) {
    return band ? "±" + cell(band, quantity) : std::string("–");
}

// The header's lines, for report.md and report.html alike.
std::vector<std::pair<std::string, std::string>> headerLines(const ReportHeader& header) {
    std::vector<std::pair<std::string, std::string>> lines = {
        {"Tool", "veltrax " + header.toolVersion},
        {"Commit", header.commit},
        {"Date (UTC)", header.date},
        {"Device", "variant " + std::to_string(header.variant) + ", grid set " +
                       std::to_string(header.gridSet)}};
    if (!header.config.empty()) {
        lines.push_back({"Configuration (block and expectations)", header.config});
    }
    if (!header.blockConfig.empty()) {
        lines.push_back({"Configuration of the block alone", header.blockConfig});
    }
    return lines;
}

std::string markdown(const ReportHeader& header, std::span<const ProcedureResult> results,
                     std::size_t failing) {
    std::string md = "# Conformance report\n\n";
    for (const auto& [what, value] : headerLines(header)) {
        md += "- " + what + ": " + escaped(value) + "\n";
    }
    md += "\n" + std::to_string(results.size() - failing) + " of " +
          std::to_string(results.size()) + " procedures pass.\n\n";
    md += "| Procedure | Status | Device | Procedure file SHA-256 | Parameter set SHA-256 |\n"
          "|---|---|---|---|---|\n";
    for (const ProcedureResult& result : results) {
        md += "| " + escaped(result.name) + " | " + procedureStatus(result) + " | variant " +
              std::to_string(result.variant) + ", grid set " + std::to_string(result.gridSet) +
              " | `" + result.fileHash + "` | `" + result.parametersHash + "` |\n";
    }
    md += "\n| Procedure | Step | Quantity | Expected | Measured | Tolerance | IEEE 1547.1 band | "
          "Verdict | Note |\n|---|---|---|---|---|---|---|---|---|\n";
    for (const ProcedureResult& result : results) {
        if (!result.error.empty()) {
            md += "| " + escaped(result.name) + " | – | – | – | – | – | – | ERROR | " +
                  escaped(result.error) + " |\n";
        }
        for (const VerdictRow& row : result.verdicts.rows) {
            md += "| " + escaped(result.name) + " | " + escaped(row.step) + " | " +
                  escaped(row.quantity) + " | " + cell(row.expected, row.quantity) + " | " +
                  cell(row.measured, row.quantity) + " | " + tolerance(row.tolerance, row.quantity) +
                  " | " + tolerance(row.ieeeTolerance, row.quantity) + " | " + row.verdict + " | " +
                  escaped(row.note) + " |\n";
        }
    }
    bool plots = false;
    for (const ProcedureResult& result : results) {
        if (!result.plot.empty()) {
            md += (plots ? "" : "\n## Plots\n\n");
            md += "![" + escaped(result.title) + "](" + result.plot + ")\n";
            plots = true;
        }
    }
    return md;
}

std::string page(const std::filesystem::path& directory, const ReportHeader& header,
                 std::span<const ProcedureResult> results, std::size_t failing) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<title>Conformance report</title><style>"
                      "body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
                      "td,th{border:1px solid #bbb;padding:2px 6px;font-size:90%}"
                      ".PASS{color:#2e7d32}.FAIL,.ERROR{color:#c62828}"
                      "code{font-size:85%}</style></head><body>\n<h1>Conformance report</h1>\n"
                      "<table>\n";
    for (const auto& [what, value] : headerLines(header)) {
        out += "<tr><th>" + html(what) + "</th><td>" + html(value) + "</td></tr>\n";
    }
    out += "</table>\n<p>" + std::to_string(results.size() - failing) + " of " +
           std::to_string(results.size()) + " procedures pass.</p>\n";
    for (const ProcedureResult& result : results) {
        const std::string status = procedureStatus(result);
        out += "<h2>" + html(result.name) + ": <span class=\"" +
               (status == "PASS" || status == "FAIL" || status == "ERROR" ? status : "") + "\">" +
               html(status) + "</span></h2>\n<p>" + html(result.title) + "<br>variant " +
               std::to_string(result.variant) + ", grid set " + std::to_string(result.gridSet) +
               "; procedure file SHA-256 <code>" + result.fileHash +
               "</code>; parameter set SHA-256 <code>" + result.parametersHash + "</code></p>\n";
        if (!result.error.empty()) {
            out += "<p class=\"ERROR\">" + html(result.error) + "</p>\n";
        }
        if (!result.verdicts.rows.empty()) {
            out += "<table><tr><th>Step</th><th>Quantity</th><th>Expected</th><th>Measured</th>"
                   "<th>Tolerance</th><th>IEEE 1547.1 band</th><th>Verdict</th><th>Note</th></tr>\n";
            for (const VerdictRow& row : result.verdicts.rows) {
                out += "<tr><td>" + html(row.step) + "</td><td>" + html(row.quantity) +
                       "</td><td>" + html(cell(row.expected, row.quantity)) + "</td><td>" +
                       html(cell(row.measured, row.quantity)) + "</td><td>" +
                       html(tolerance(row.tolerance, row.quantity)) + "</td><td>" +
                       html(tolerance(row.ieeeTolerance, row.quantity)) + "</td><td class=\"" +
                       row.verdict + "\">" +
                       html(row.verdict) + "</td><td>" + html(row.note) + "</td></tr>\n";
            }
            out += "</table>\n";
        }
        if (!result.plot.empty()) {
            std::ifstream png(directory / result.plot, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(png)),
                                    std::istreambuf_iterator<char>());
            if (!bytes.empty()) {
                out += "<p><img alt=\"" + html(result.title) +
                       "\" style=\"max-width:100%\" src=\"data:image/png;base64," +
                       base64(bytes) + "\"></p>\n";
            }
        }
    }
    return out + "</body></html>\n";
}

} // namespace

std::string procedureStatus(const ProcedureResult& result) {
    if (!result.error.empty()) {
        return "ERROR";
    }
    bool notEvaluable = false;
    bool allNotApplicable = !result.verdicts.rows.empty();
    for (const VerdictRow& row : result.verdicts.rows) {
        if (row.verdict == "FAIL" || row.verdict == "ERROR") {
            return "FAIL";
        }
        notEvaluable = notEvaluable || row.verdict == "NOT EVALUABLE";
        allNotApplicable = allNotApplicable && row.verdict == "N/A";
    }
    return notEvaluable ? "NOT EVALUABLE" : allNotApplicable ? "N/A" : "PASS";
}

Json resultToJson(const ProcedureResult& result) {
    Json rows = Json::array();
    for (const VerdictRow& row : result.verdicts.rows) {
        rows.push_back({{"step", row.step},
                        {"quantity", row.quantity},
                        {"expected", optionalNumber(row.expected)},
                        {"measured", optionalNumber(row.measured)},
                        {"tolerance", optionalNumber(row.tolerance)},
                        {"ieee_1547_1_tolerance", optionalNumber(row.ieeeTolerance)},
                        {"verdict", row.verdict},
                        {"note", row.note}});
    }
    Json bands = Json::array();
    for (const ExpectedBand& band : result.verdicts.bands) {
        bands.push_back({band.window.from, band.window.to, band.expected, band.tolerance});
    }
    return {{"procedure", result.name},
            {"title", result.title},
            {"status", procedureStatus(result)},
            {"procedure_sha256", result.fileHash},
            {"variant", result.variant},
            {"grid_set", result.gridSet},
            {"parameters_sha256", result.parametersHash},
            {"error", result.error},
            {"plot", result.plot},
            {"rows", rows},
            {"bands", bands}};
}

std::optional<ProcedureResult> resultFromJson(const Json& json) {
    try {
        ProcedureResult result;
        result.name = json.at("procedure").get<std::string>();
        result.title = json.at("title").get<std::string>();
        result.fileHash = json.at("procedure_sha256").get<std::string>();
        result.variant = json.at("variant").get<unsigned>();
        result.gridSet = json.at("grid_set").get<unsigned>();
        result.parametersHash = json.at("parameters_sha256").get<std::string>();
        result.error = json.at("error").get<std::string>();
        result.plot = json.at("plot").get<std::string>();
        for (const Json& row : json.at("rows")) {
            result.verdicts.rows.push_back({row.at("step").get<std::string>(),
                                            row.at("quantity").get<std::string>(),
                                            numberOrNull(row.at("expected")),
                                            numberOrNull(row.at("measured")),
                                            numberOrNull(row.at("tolerance")),
                                            numberOrNull(row.at("ieee_1547_1_tolerance")),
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
    std::size_t failing = 0;
    for (const ProcedureResult& result : results) {
        procedures.push_back(resultToJson(result));
        failing += countFailures(result) > 0 ? 1 : 0;
    }
    const Json report = {{"tool", "veltrax"},
                         {"tool_version", header.toolVersion},
                         {"commit", header.commit},
                         {"date", header.date},
                         {"variant", header.variant},
                         {"grid_set", header.gridSet},
                         {"config", header.config},
                         {"block_config", header.blockConfig},
                         {"passed", failing == 0},
                         {"procedures", procedures}};
    std::ofstream md(directory / "report.md", std::ios::binary);
    md << markdown(header, results, failing);
    std::ofstream json(directory / "report.json", std::ios::binary);
    json << report.dump(2) << "\n";
    std::ofstream web(directory / "report.html", std::ios::binary);
    web << page(directory, header, results, failing);
    return static_cast<bool>(md) && static_cast<bool>(json) && static_cast<bool>(web);
}
