#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What a case came to: its axis values, exit status (0 done, 1 the case's scenario was refused
// or the block reported an error, 128 + N the process died of signal N), the error text of a
// failed case, the wall time and the run's summary.
struct CaseResult {
    std::size_t id = 0;
    std::vector<std::string> values;
    int status = 0;
    std::string error;
    double wall = 0.0; // [s]
    nlohmann::ordered_json summary;
};

// The study's results table, results.csv: a row per case with the case id, every axis value,
// status, error, wall_s and every summary figure (summary.json's names, nested names joined by
// '.', per-phase figures as .a, .b, .c, the metrics numbered from 1). Rows are whole lines,
// appended as cases finish; a line a killed study left half-written is cut at the next resume.
class ResultsTable {
public:
    ResultsTable(std::vector<std::string> axisKeys, std::size_t metrics);

    const std::vector<std::string>& columns() const { return columns_; }
    std::string header() const;                      // a CSV line
    std::string row(const CaseResult& result) const; // a CSV line
    // The fields of a CSV line of a table (quotes undone).
    static std::vector<std::string> fields(const std::string& line);
    // A row's exit status (the field after the case id and the axis values); 1 for a row too
    // short to hold one.
    int status(const std::string& row) const;

    // The figures the table takes from a summary; the run's wall times and the scenario's own
    // inputs (a metric's signal and band) are left out.
    static std::vector<std::string> figureNames(std::size_t metrics);
    // The summary's figures by those names (nested names joined as the columns are).
    static std::vector<std::pair<std::string, nlohmann::ordered_json>>
    flatten(const nlohmann::ordered_json& summary);

    // The ids of the cases in a table file; a last line without its line feed is cut off. False
    // with the system's reason when the file cannot be read or does not have this header.
    bool readFinished(const std::filesystem::path& file, std::set<std::size_t>& finished,
                      std::string& failure) const;
    // The rows of a table file by case id (a case twice: its last row), whole lines only; the
    // file is left as it is (a task may still be writing it).
    bool readRows(const std::filesystem::path& file, std::map<std::size_t, std::string>& rows,
                  std::string& failure) const;

private:
    std::vector<std::string> columns_;
    std::size_t axes_;
};
