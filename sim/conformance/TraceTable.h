#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A trace in memory, column by column: what trace.csv holds, for measurements over windows.
class TraceTable {
public:
    TraceTable() = default;
    TraceTable(std::vector<double> time, std::vector<std::string> names,
               std::vector<std::vector<double>> columns);

    // Reads trace.csv as TraceWriter writes it ("t[s],name[unit],..."); nullopt when the file
    // cannot be read or is not such a table.
    static std::optional<TraceTable> read(const std::filesystem::path& file);

    bool has(std::string_view signal) const { return column(signal) != nullptr; }
    const std::vector<double>& time() const { return time_; }
    const std::vector<double>* column(std::string_view signal) const;
    // Adds a column derived from the others, one value a sample (replacing one of that name).
    void add(std::string name, std::vector<double> values);

    // Statistics of a signal over [from, to]; nullopt when the signal is missing or no sample
    // lies in the window.
    std::optional<double> mean(std::string_view signal, double from, double to) const;
    std::optional<double> minimum(std::string_view signal, double from, double to) const;
    std::optional<double> maximum(std::string_view signal, double from, double to) const;
    // Least-squares slope [unit/s].
    std::optional<double> slope(std::string_view signal, double from, double to) const;
    // The time after `from` from which on (up to `to`) the signal, as a centred mean over
    // `smoothing` seconds (0: the samples themselves), stays beyond 90 % of the way from
    // `initial` to `final`; as a delay after `from`. Nullopt when it is not there at `to`.
    std::optional<double> timeTo90Percent(std::string_view signal, double from, double to,
                                          double initial, double final,
                                          double smoothing = 0.0) const;

private:
    // Index range [begin, end) of the samples inside [from, to].
    std::pair<std::size_t, std::size_t> range(double from, double to) const;

    std::vector<double> time_;
    std::vector<std::string> names_;
    std::vector<std::vector<double>> columns_;
};
