#include "agf/AgfLinePowerActiveOverFrequency.h"
#include "agf/AgfLinePowerActiveOverVoltage.h"
#include "agf/AgfStandardAsNzs4777v2r2020.h"
#include "framework/ObjectConfigurable.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

namespace {

constexpr float nominal = 10000.0f; // [W]

// Both lines behind the AS/NZS standard, fed as the active power limitation feeds them.
struct AsNzsLines {
    AsNzsLines() {
        frequency.parameters.mode.value = 1;
        frequency.parameters.activationDelay.value = 0.0f;
        frequency.parameters.overStopFrequency.value = 52.0f;
        frequency.setStorageAvailable(true);
        voltage.parameters.mode.value = 1;
        voltage.parameters.underEnable.value = 216.0f;
        for (AgfLinePowerActiveInterface* line :
             {static_cast<AgfLinePowerActiveInterface*>(&frequency),
              static_cast<AgfLinePowerActiveInterface*>(&voltage)}) {
            line->setNominalPower(nominal);
            line->setReferencePower(8000.0f);
        }
    }

    AgfStandardAsNzs4777v2r2020 standard;
    AgfLinePowerActiveOverFrequency frequency;
    AgfLinePowerActiveOverVoltage voltage;
};

// A slow rise of the frequency through the droop (so the limit moves every step) and a voltage
// swinging across the volt-watt slope.
template <std::size_t N> std::array<float, N> sweep(float from, float to) {
    std::array<float, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        values[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(N);
    }
    return values;
}

// One AS/NZS millisecond: the frequency step of a response in progress and the volt-watt step
// on its slope, each followed by the read of the limits.
void AsNzsStep(benchmark::State& state) {
    ObjectConfigurable::clear();
    AsNzsLines l;
    const auto f = sweep<1000>(50.3f, 51.9f);
    const auto u = sweep<1000>(250.5f, 252.5f);
    l.frequency.update(l.standard, true, 8000.0f, f[0]);
    std::size_t i = 0;
    float upper = 0.0f;
    float lower = 0.0f;
    for (auto _ : state) {
        l.frequency.update(l.standard, true, 8000.0f, f[i]);
        benchmark::DoNotOptimize(l.frequency.getLimits(upper, lower));
        l.voltage.update(l.standard, true, 8000.0f, u[i]);
        benchmark::DoNotOptimize(l.voltage.getLimits(upper, lower));
        i = (i + 1) % f.size();
    }
    ObjectConfigurable::clear();
}
BENCHMARK(AsNzsStep)->Repetitions(10)->ReportAggregatesOnly(true);

// The same with the frequency inside the band: the idle cost of the standard.
void AsNzsIdleStep(benchmark::State& state) {
    ObjectConfigurable::clear();
    AsNzsLines l;
    float upper = 0.0f;
    float lower = 0.0f;
    for (auto _ : state) {
        l.frequency.update(l.standard, true, 8000.0f, 50.0f);
        benchmark::DoNotOptimize(l.frequency.getLimits(upper, lower));
        l.voltage.update(l.standard, true, 8000.0f, 230.0f);
        benchmark::DoNotOptimize(l.voltage.getLimits(upper, lower));
    }
    ObjectConfigurable::clear();
}
BENCHMARK(AsNzsIdleStep)->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace
