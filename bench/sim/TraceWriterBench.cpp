// The cost of one trace number: the trace writer's own nine-digit formatter, against the
// std::to_chars and snprintf("%.9g") it replaced (same bytes, see TraceWriterTest).
#include "sim/outputs/TraceWriter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Values as a trace holds them: voltages, currents, small set-points, flags.
std::vector<double> traceValues() {
    std::vector<double> values;
    for (int k = 0; k < 4096; ++k) {
        const double t = k * 1e-4;
        values.push_back(325.26911934581187 * std::sin(314.159 * t));
        values.push_back(2.8920505997671424 * std::cos(314.159 * t));
        values.push_back(1e-5 * k);
        values.push_back(k % 2);
    }
    return values;
}

void TraceNumberFormat(benchmark::State& state) {
    const std::vector<double> values = traceValues();
    char text[32];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatNumber(text, values[i]));
        i = (i + 1) % values.size();
    }
}
BENCHMARK(TraceNumberFormat);

void TraceNumberToChars(benchmark::State& state) {
    const std::vector<double> values = traceValues();
    char text[32];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            std::to_chars(text, text + sizeof text, values[i], std::chars_format::general, 9));
        i = (i + 1) % values.size();
    }
}
BENCHMARK(TraceNumberToChars);

void TraceNumberSnprintf(benchmark::State& state) {
    const std::vector<double> values = traceValues();
    char text[32];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%.9g", values[i]));
        i = (i + 1) % values.size();
    }
}
BENCHMARK(TraceNumberSnprintf);

} // namespace

#include "sim/outputs/Hdf5TraceWriter.h"

#include <filesystem>
#include <memory>

namespace {

// Ten seconds of a 1 ms trace of 40 signals written to a file, per format: the write cost of a
// trace value (formatting or compressing, buffering, the system's writes, the file's creation).
constexpr int rowsPerFile = 10000;

template <typename Writer> void TraceToFile(benchmark::State& state) {
    std::vector<TraceColumnInfo> columns;
    for (int c = 0; c < 40; ++c) {
        TraceColumnInfo column{"s", "V"};
        column.name += std::to_string(c);
        columns.push_back(column);
    }
    const std::vector<double> values = traceValues();
    std::string name = "veltrax-bench-trace-";
    name += std::to_string(getpid());
    const std::filesystem::path file = std::filesystem::temp_directory_path() / name;
    std::size_t at = 0;
    for (auto _ : state) {
        Writer writer;
        writer.open(file, columns);
        for (int row = 0; row < rowsPerFile; ++row) {
            writer.writeRow(row * 1e-3, std::span<const double>(&values[at], columns.size()));
            at = (at + columns.size()) % (values.size() - columns.size());
        }
        writer.close();
    }
    std::filesystem::remove(file);
    state.counters["ns_per_value"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * rowsPerFile * 41.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_TEMPLATE(TraceToFile, TraceWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(TraceToFile, Hdf5TraceWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
