#pragma once

#include "sim/outputs/TraceWriter.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// What the plots draw of a trace: per time bin (about one pixel column of a figure) the first
// instant, the smallest and the largest value of every column. A long run thus plots as a min/max
// envelope that keeps every peak, a short one point by point. Filled while the trace is written,
// so the trace is never read back; sized at construction, so filling allocates nothing.
class PlotEnvelope final : public TraceSink {
public:
    PlotEnvelope(std::size_t columns, double duration, std::size_t bins = 1000); // [s]

    void writeRow(double time, std::span<const double> values) override;

    // More than one trace row went into some bin.
    bool decimated() const { return decimated_; }
    std::size_t rows() const { return rows_; }
    // Writes the envelope as CSV, one row per bin that holds trace rows: "t[s]" (the bin's first
    // instant), then "name_min", "name_max" for every column; false with the system's reason in
    // `failure` when it cannot.
    bool write(const std::filesystem::path& file, std::span<const TraceColumnInfo> columns,
               std::string& failure) const;

private:
    struct Bin {
        double first = 0.0; // [s]
        std::size_t count = 0;
    };

    std::size_t columns_;
    double duration_;
    std::vector<Bin> bins_;
    std::vector<double> minimum_; // bins x columns
    std::vector<double> maximum_;
    std::size_t rows_ = 0;
    bool decimated_ = false;
};
