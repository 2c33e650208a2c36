#include "sim/conformance/TraceTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// "u_a[V]" -> "u_a"
std::string signalName(const std::string& header) {
    return header.substr(0, header.find('['));
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) {
        fields.push_back(field);
    }
    return fields;
}

} // namespace

TraceTable::TraceTable(std::vector<double> time, std::vector<std::string> names,
                       std::vector<std::vector<double>> columns)
    : time_(std::move(time)), names_(std::move(names)), columns_(std::move(columns)) {}

std::optional<TraceTable> TraceTable::read(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    if (!stream || !std::getline(stream, line)) {
        return std::nullopt;
    }
    const std::vector<std::string> header = split(line);
    if (header.empty() || header.front() != "t[s]") {
        return std::nullopt;
    }
    TraceTable table;
    for (std::size_t i = 1; i < header.size(); ++i) {
        table.names_.push_back(signalName(header[i]));
    }
    table.columns_.resize(table.names_.size());
    while (std::getline(stream, line)) {
        const std::vector<std::string> fields = split(line);
        if (fields.size() != header.size()) {
            return std::nullopt;
        }
        table.time_.push_back(std::strtod(fields[0].c_str(), nullptr));
        for (std::size_t i = 1; i < fields.size(); ++i) {
            table.columns_[i - 1].push_back(std::strtod(fields[i].c_str(), nullptr));
        }
    }
    return table;
}

const std::vector<double>* TraceTable::column(std::string_view signal) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == signal) {
            return &columns_[i];
        }
    }
    return nullptr;
}

void TraceTable::add(std::string name, std::vector<double> values) {
    values.resize(time_.size(), 0.0);
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) {
            columns_[i] = std::move(values);
            return;
        }
    }
    names_.push_back(std::move(name));
    columns_.push_back(std::move(values));
}

std::pair<std::size_t, std::size_t> TraceTable::range(double from, double to) const {
    // A sample on the window's edge belongs to it, within rounding of the trace's times.
    constexpr double slack = 1e-9;
    const auto begin = std::lower_bound(time_.begin(), time_.end(), from - slack);
    const auto end = std::upper_bound(time_.begin(), time_.end(), to + slack);
    return {static_cast<std::size_t>(begin - time_.begin()),
            static_cast<std::size_t>(std::max(begin, end) - time_.begin())};
}

std::optional<double> TraceTable::mean(std::string_view signal, double from, double to) const {
    const std::vector<double>* values = column(signal);
    const auto [begin, end] = range(from, to);
    if (values == nullptr || begin >= end) {
        return std::nullopt;
    }
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        sum += (*values)[i];
    }
    return sum / static_cast<double>(end - begin);
}

std::optional<double> TraceTable::minimum(std::string_view signal, double from, double to) const {
    const std::vector<double>* values = column(signal);
    const auto [begin, end] = range(from, to);
    if (values == nullptr || begin >= end) {
        return std::nullopt;
    }
    return *std::min_element(values->begin() + static_cast<std::ptrdiff_t>(begin),
                             values->begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<double> TraceTable::maximum(std::string_view signal, double from, double to) const {
    const std::vector<double>* values = column(signal);
    const auto [begin, end] = range(from, to);
    if (values == nullptr || begin >= end) {
        return std::nullopt;
    }
    return *std::max_element(values->begin() + static_cast<std::ptrdiff_t>(begin),
                             values->begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<double> TraceTable::slope(std::string_view signal, double from, double to) const {
    const std::vector<double>* values = column(signal);
    const auto [begin, end] = range(from, to);
    if (values == nullptr || end - begin < 2) {
        return std::nullopt;
    }
    const double n = static_cast<double>(end - begin);
    double tMean = 0.0;
    double yMean = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        tMean += time_[i];
        yMean += (*values)[i];
    }
    tMean /= n;
    yMean /= n;
    double num = 0.0;
    double den = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        num += (time_[i] - tMean) * ((*values)[i] - yMean);
        den += (time_[i] - tMean) * (time_[i] - tMean);
    }
    return den > 0.0 ? std::optional<double>(num / den) : std::nullopt;
}

std::optional<double> TraceTable::timeTo90Percent(std::string_view signal, double from, double to,
                                                  double initial, double final,
                                                  double smoothing) const {
    const std::vector<double>* values = column(signal);
    const auto [begin, end] = range(from, to);
    const double change = final - initial;
    if (values == nullptr || change == 0.0) {
        return std::nullopt;
    }
    // Prefix sums make every centred mean one subtraction.
    std::vector<double> sums(values->size() + 1, 0.0);
    for (std::size_t i = 0; i < values->size(); ++i) {
        sums[i + 1] = sums[i] + (*values)[i];
    }
    // Scanned from the end: the response time is when the signal crossed the line for good, so
    // that a transient which touches it early does not count.
    std::optional<double> crossed;
    for (std::size_t i = end; i-- > begin;) {
        const auto [first, last] = range(time_[i] - smoothing / 2.0, time_[i] + smoothing / 2.0);
        const double mean = (sums[last] - sums[first]) / static_cast<double>(last - first);
        if ((mean - initial) / change < 0.9) {
            break;
        }
        crossed = time_[i] - from;
    }
    return crossed;
}
