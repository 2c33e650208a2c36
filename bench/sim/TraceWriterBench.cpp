// The cost of one trace number: std::to_chars as the trace writer formats it, against the
// snprintf("%.9g") it replaced (same bytes, see TraceWriterTest).
#include "sim/TraceWriter.h"

#include <benchmark/benchmark.h>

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

void TraceNumberToChars(benchmark::State& state) {
    const std::vector<double> values = traceValues();
    char text[32];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatNumber(text, values[i]));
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
