#include "sim/study/ResultsTable.h"

#include "sim/study/SweepFile.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

std::string csvField(const std::string& text) {
    std::string field;
    bool quote = false;
    for (const char c : text) {
        // One row per line: line breaks and NULs in an error text become blanks.
        const char shown = (c == '\n' || c == '\r' || c == '\0') ? ' ' : c;
        quote = quote || shown == ',' || shown == '"';
        if (shown == '"') {
            field += '"';
        }
        field += shown;
    }
    if (!quote) {
        return field;
    }
    std::string quoted(1, '"');
    quoted += field;
    quoted += '"';
    return quoted;
}

std::string cell(const nlohmann::ordered_json& value) {
    if (value.is_number_integer()) {
        return std::to_string(value.get<long long>());
    }
    if (value.is_number()) {
        return shortest(value.get<double>());
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "true" : "false";
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return ""; // null: not available
}

void flattenInto(const nlohmann::ordered_json& json, const std::string& prefix,
                 std::vector<std::pair<std::string, nlohmann::ordered_json>>& figures) {
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            flattenInto(value, prefix.empty() ? key : prefix + "." + key, figures);
        }
    } else if (json.is_array()) {
        const bool perPhase = json.size() == 3 && !json[0].is_object();
        for (std::size_t i = 0; i < json.size(); ++i) {
            const std::string index =
                perPhase ? std::string(1, static_cast<char>('a' + i)) : std::to_string(i + 1);
            flattenInto(json[i], prefix + "." + index, figures);
        }
    } else {
        figures.emplace_back(prefix, json);
    }
}

std::string line(const std::vector<std::string>& fields) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += csvField(fields[i]);
    }
    return text + "\n";
}

} // namespace

std::vector<std::string> ResultsTable::figureNames(std::size_t metrics) {
    std::vector<std::string> names{"duration_s", "synchronised_at_s", "phase_sequence"};
    const auto phases = [&](const std::string& name) {
        for (const char* phase : {".a", ".b", ".c"}) {
            names.push_back(name + phase);
        }
    };
    phases("current_peak_A");
    phases("current_rms_A");
    for (const char* power : {"active_power_W", "reactive_power_var"}) {
        for (const char* statistic : {".mean", ".min", ".max"}) {
            names.push_back(std::string(power) + statistic);
        }
    }
    phases("thd_i_percent");
    phases("thd_u_percent");
    names.emplace_back("short_circuit_ratio");
    phases("tdd_percent");
    for (std::size_t m = 1; m <= metrics; ++m) {
        for (const char* figure : {".after_s", ".first_entry_s", ".settled_s", ".response_s"}) {
            names.push_back("metrics." + std::to_string(m) + figure);
        }
    }
    for (const char* name :
         {"energy_grid_kWh", "energy_pv_available_kWh", "energy_pv_harvested_kWh",
          "mppt_efficiency", "energy_storage_in_kWh", "energy_storage_out_kWh", "soc_final",
          "u_dc_min_V", "u_dc_max_V", "p_ac_mean_W", "q_ac_mean_var", "energy_link_clipped_kWh"}) {
        names.emplace_back(name);
    }
    return names;
}

std::vector<std::pair<std::string, nlohmann::ordered_json>>
ResultsTable::flatten(const nlohmann::ordered_json& summary) {
    std::vector<std::pair<std::string, nlohmann::ordered_json>> figures;
    flattenInto(summary, "", figures);
    return figures;
}

ResultsTable::ResultsTable(std::vector<std::string> axisKeys, std::size_t metrics)
    : axes_(axisKeys.size()) {
    columns_.emplace_back("case");
    columns_.insert(columns_.end(), axisKeys.begin(), axisKeys.end());
    for (const char* name : {"status", "error", "wall_s"}) {
        columns_.emplace_back(name);
    }
    const std::vector<std::string> figures = figureNames(metrics);
    columns_.insert(columns_.end(), figures.begin(), figures.end());
}

std::string ResultsTable::header() const {
    return line(columns_);
}

std::string ResultsTable::row(const CaseResult& result) const {
    std::vector<std::string> fields{std::to_string(result.id)};
    for (std::size_t a = 0; a < axes_; ++a) {
        fields.push_back(a < result.values.size() ? result.values[a] : "");
    }
    fields.push_back(std::to_string(result.status));
    fields.push_back(result.error);
    char wall[32];
    std::snprintf(wall, sizeof wall, "%.6f", result.wall);
    fields.emplace_back(wall);
    const auto figures = flatten(result.summary);
    for (std::size_t c = fields.size(); c < columns_.size(); ++c) {
        std::string text;
        for (const auto& [name, value] : figures) {
            if (name == columns_[c]) {
                text = cell(value);
            }
        }
        fields.push_back(text);
    }
    return line(fields);
}

std::vector<std::string> ResultsTable::fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else if (c != '\n') {
            fields.back() += c;
        }
    }
    return fields;
}

int ResultsTable::status(const std::string& row) const {
    // Axis values and case ids of a row may be quoted, never the status: count unquoted commas.
    std::size_t commas = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '"') {
            quoted = !quoted;
        } else if (row[i] == ',' && !quoted && ++commas == axes_ + 1) {
            int status = 1;
            std::from_chars(row.data() + i + 1, row.data() + row.size(), status);
            return status;
        }
    }
    return 1;
}

namespace {

// The whole lines of a file: what a writer has finished.
std::optional<std::string> wholeLines(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::ostringstream whole;
    whole << stream.rdbuf();
    std::string text = whole.str();
    const std::size_t end = text.rfind('\n');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

} // namespace

bool ResultsTable::readRows(const std::filesystem::path& file,
                            std::map<std::size_t, std::string>& rows, std::string& failure) const {
    const std::optional<std::string> text = wholeLines(file);
    if (!text) {
        failure = "cannot read it";
        return false;
    }
    const std::string expected = header();
    if (text->compare(0, expected.size(), expected) != 0) {
        failure = "its header is not this study's (the sweep file's axes changed?)";
        return false;
    }
    std::size_t start = expected.size();
    while (start < text->size()) {
        const std::size_t stop = text->find('\n', start);
        const std::string line = text->substr(start, stop + 1 - start);
        std::size_t id = 0;
        const std::from_chars_result read =
            std::from_chars(line.data(), line.data() + line.size(), id);
        if (read.ec != std::errc() || *read.ptr != ',') {
            failure = "a row without its case id: " + line.substr(0, 40);
            return false;
        }
        rows[id] = line;
        start = stop + 1;
    }
    return true;
}

bool ResultsTable::readFinished(const std::filesystem::path& file, std::set<std::size_t>& finished,
                                std::string& failure) const {
    std::map<std::size_t, std::string> rows;
    if (!readRows(file, rows, failure)) {
        return false;
    }
    // A line a killed study left half-written goes: the resumed rows start on a line of their own.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    const std::optional<std::string> text = wholeLines(file);
    if (!error && text && text->size() < size) {
        std::filesystem::resize_file(file, text->size(), error);
    }
    for (const auto& [id, row] : rows) {
        finished.insert(id);
    }
    return true;
}
