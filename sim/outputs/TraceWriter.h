#pragma once

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The outputs room: the trace writers (CSV, HDF5), the plots and their envelope data, the output
// folder that replaces a previous result in one step, and the progress bar. It writes what the
// loop hands it and decides nothing about the run.

// One column of the trace after the time.
struct TraceColumnInfo {
    std::string name;
    std::string unit; // empty for a dimensionless value
};

// Where the runner sends a trace row: a file, the plots' envelope, or both.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void writeRow(double time, std::span<const double> values) = 0;
};

// A trace file of some format.
class TraceFile : public TraceSink {
public:
    // Creates the file and writes the header; false when it cannot (see failure()).
    virtual bool open(const std::filesystem::path& file,
                      std::span<const TraceColumnInfo> columns) = 0;
    // Flushes and closes; false when anything failed to be written.
    virtual bool close() = 0;
    virtual std::size_t rows() const = 0;
    // The system's reason for the first failure ("No space left on device"), empty if none.
    virtual const std::string& failure() const = 0;
};

// Writes a number as printf's "%.9g" would, without printf's cost: the same bytes.
// `out` needs room for 32 characters (the number is at most 24, the rest is scratch); returns
// the end of what was written.
char* formatNumber(char* out, double value);

// Writes trace.csv: a header "t[s],name[unit],...", then one row per traced instant. Every
// number is written as %.9g, so a run repeated gives the same bytes. Rows are formatted into a
// large buffer sized when the file is opened and written out when it is full, so writing
// allocates nothing.
class TraceWriter final : public TraceFile {
public:
    TraceWriter() = default;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;
    ~TraceWriter() override;

    bool open(const std::filesystem::path& file, std::span<const TraceColumnInfo> columns) override;
    void writeRow(double time, std::span<const double> values) override;
    bool close() override;

    std::size_t rows() const override { return rows_; }
    const std::string& failure() const override { return failure_; }
    // The header text of a column: "name[unit]", or "name" without a unit.
    static std::string header(std::string_view name, std::string_view unit);
    // Bytes one row of this many columns takes at most.
    static std::size_t maxRowBytes(std::size_t columns);

private:
    void flush();
    void noteFailure();

    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::size_t columns_ = 0;
    std::size_t rows_ = 0;
    bool failed_ = false;
    std::string failure_;
};
