#include "sim/outputs/PlotEnvelope.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

PlotEnvelope::PlotEnvelope(std::size_t columns, double duration, std::size_t bins)
    : columns_(columns), duration_(duration), bins_(std::max<std::size_t>(1, bins)),
      minimum_(bins_.size() * columns, std::numeric_limits<double>::quiet_NaN()),
      maximum_(bins_.size() * columns, std::numeric_limits<double>::quiet_NaN()) {}

void PlotEnvelope::writeRow(double time, std::span<const double> values) {
    const double position = duration_ > 0.0 ? time / duration_ : 0.0;
    const std::size_t bin = std::min(
        bins_.size() - 1,
        static_cast<std::size_t>(std::max(0.0, position * static_cast<double>(bins_.size()))));
    Bin& target = bins_[bin];
    if (target.count == 0) {
        target.first = time;
    }
    ++target.count;
    decimated_ = decimated_ || target.count > 1;
    ++rows_;
    double* low = &minimum_[bin * columns_];
    double* high = &maximum_[bin * columns_];
    for (std::size_t c = 0; c < columns_ && c < values.size(); ++c) {
        const double value = values[c];
        if (std::isnan(value)) {
            continue;
        }
        // A NaN so far means nothing seen yet in this bin.
        low[c] = std::isnan(low[c]) ? value : std::min(low[c], value);
        high[c] = std::isnan(high[c]) ? value : std::max(high[c], value);
    }
}

bool PlotEnvelope::write(const std::filesystem::path& file,
                         std::span<const TraceColumnInfo> columns, std::string& failure) const {
    errno = 0;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        failure = std::strerror(errno);
        return false;
    }
    std::string text = TraceWriter::header("t", "s");
    for (const TraceColumnInfo& column : columns) {
        text += ',';
        text += column.name;
        text += "_min,";
        text += column.name;
        text += "_max";
    }
    text += '\n';
    char number[32];
    for (std::size_t b = 0; b < bins_.size(); ++b) {
        if (bins_[b].count == 0) {
            continue;
        }
        text.append(number, formatNumber(number, bins_[b].first));
        for (std::size_t c = 0; c < columns_; ++c) {
            text += ',';
            text.append(number, formatNumber(number, minimum_[b * columns_ + c]));
            text += ',';
            text.append(number, formatNumber(number, maximum_[b * columns_ + c]));
        }
        text += '\n';
    }
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        failure = std::strerror(!written ? writeErrno : errno);
        return false;
    }
    return true;
}
