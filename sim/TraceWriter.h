#pragma once

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One column of the trace after the time.
struct TraceColumnInfo {
    std::string name;
    std::string unit; // empty for a dimensionless value
};

// Writes trace.csv: a header "t[s],name[unit],...", then one row per traced instant. Every
// number is written as %.9g, so a run repeated gives the same bytes. A row is formatted into a
// buffer sized when the file is opened, so writing allocates nothing.
class TraceWriter {
public:
    TraceWriter() = default;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;
    ~TraceWriter();

    // Creates the file and writes the header; false when it cannot.
    bool open(const std::filesystem::path& file, std::span<const TraceColumnInfo> columns);
    void writeRow(double time, std::span<const double> values);
    // Flushes and closes; false when anything failed to be written.
    bool close();

    std::size_t rows() const { return rows_; }
    // The header text of a column: "name[unit]", or "name" without a unit.
    static std::string header(std::string_view name, std::string_view unit);

private:
    std::FILE* file_ = nullptr;
    std::vector<char> row_;
    std::size_t columns_ = 0;
    std::size_t rows_ = 0;
    bool failed_ = false;
};
