#pragma once

#include "sim/outputs/TraceWriter.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Writes the trace as HDF5: one dataset of doubles per signal ("t" for the time, then each
// column by its name), each with its unit as the string attribute "unit", chunked and
// compressed, so that h5py, pandas and MATLAB read it without this project. Rows are gathered
// per column in buffers of one chunk sized at open, so writing allocates nothing.
class Hdf5TraceWriter final : public TraceFile {
public:
    Hdf5TraceWriter() = default;
    Hdf5TraceWriter(const Hdf5TraceWriter&) = delete;
    Hdf5TraceWriter& operator=(const Hdf5TraceWriter&) = delete;
    ~Hdf5TraceWriter() override;

    bool open(const std::filesystem::path& file, std::span<const TraceColumnInfo> columns) override;
    void writeRow(double time, std::span<const double> values) override;
    bool close() override;
    std::size_t rows() const override { return rows_; }
    const std::string& failure() const override { return failure_; }

    static constexpr std::size_t chunkRows = 8192;

private:
    void flush();
    void fail(const std::string& what);

    std::int64_t file_ = -1;
    std::vector<std::int64_t> datasets_; // the time, then each column
    std::vector<std::vector<double>> buffers_;
    std::size_t buffered_ = 0;
    std::size_t written_ = 0;
    std::size_t rows_ = 0;
    bool failed_ = false;
    std::string failure_;
};
