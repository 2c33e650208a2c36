// The cost of new conditions on an array, as an irradiance ramp sets them every step: the
// unshaded array follows its single peak from the last one; a shaded array scans its curve for
// the global peak. Against one step of the array with its converter drawing a current.
#include "sim/plant/PvArray.h"

#include <benchmark/benchmark.h>

namespace {

PvArrayConfig bundledArray() {
    PvArrayConfig config;
    config.module = {9.5, 40.0, 9.0, 32.5, 60};
    config.series = 20;
    config.parallel = 2;
    return config;
}

void rampConditions(benchmark::State& state, double shading) {
    PvArray array(bundledArray());
    PvConditions conditions;
    conditions.shading = shading;
    double irradiance = 1000.0;
    for (auto _ : state) {
        // 0.5 W/m² a step, turning back at 100 W/m².
        irradiance = irradiance > 100.0 ? irradiance - 0.5 : 1000.0;
        conditions.irradiance = irradiance;
        array.setConditions(conditions);
        benchmark::DoNotOptimize(array.maximumPower());
    }
}

void BM_PvArrayRampUnshaded(benchmark::State& state) {
    rampConditions(state, 0.0);
}
BENCHMARK(BM_PvArrayRampUnshaded);

void BM_PvArrayRampShaded(benchmark::State& state) {
    rampConditions(state, 0.2);
}
BENCHMARK(BM_PvArrayRampShaded);

void BM_PvArrayStep(benchmark::State& state) {
    PvArray array(bundledArray());
    array.reset(650.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(array.advance(18.0, 1e-4));
    }
}
BENCHMARK(BM_PvArrayStep);

} // namespace
