// Cost of one step of the filter and ramp blocks that run in every rate path.

#include "framework/CascadedLowPass.h"
#include "framework/FirstOrderLowPass.h"
#include "framework/SetpointRamp.h"
#include "framework/SogiFilter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>

namespace {

// A DC-link-like signal: 700 V with a 100 Hz ripple and a little 1 kHz content, sampled at
// 10 kHz. Feeding a varying signal keeps the filter states away from subnormal numbers.
const std::array<float, 1024>& samples() {
    static const std::array<float, 1024> table = [] {
        std::array<float, 1024> t{};
        for (std::size_t n = 0; n < t.size(); ++n) {
            const float time = static_cast<float>(n) * 1e-4f;
            t[n] = 700.0f + 8.0f * std::sin(628.3185f * time) + 0.5f * std::sin(6283.1855f * time);
        }
        return t;
    }();
    return table;
}

void sogiStep(benchmark::State& state) {
    SogiFilter filter(628.3185f, 0.7f, 1e-4f);
    const auto& u = samples();
    std::size_t n = 0;
    for (auto _ : state) {
        float x = u[n++ & 1023u];
        benchmark::DoNotOptimize(x);
        filter.step(x);
        benchmark::DoNotOptimize(filter.quadratureCorrected);
    }
}
BENCHMARK(sogiStep);

void sogiStepBandPass(benchmark::State& state) {
    SogiFilter filter(2.6179938f, 1.0f, 0.001f);
    const auto& u = samples();
    std::size_t n = 0;
    for (auto _ : state) {
        float x = u[n++ & 1023u];
        benchmark::DoNotOptimize(x);
        float y = filter.stepBandPass(x);
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(sogiStepBandPass);

void firstOrderLowPassStep(benchmark::State& state) {
    FirstOrderLowPass filter(10000.0f, 200.0f);
    const auto& u = samples();
    std::size_t n = 0;
    for (auto _ : state) {
        float x = u[n++ & 1023u];
        benchmark::DoNotOptimize(x);
        float y = filter.step(x);
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(firstOrderLowPassStep);

void cascadedLowPassStep(benchmark::State& state) {
    CascadedLowPass filter(1000.0f, 0.5f, halfHertzAtOneKilohertz);
    const auto& u = samples();
    std::size_t n = 0;
    for (auto _ : state) {
        float x = u[n++ & 1023u];
        benchmark::DoNotOptimize(x);
        float y = filter.step(x);
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(cascadedLowPassStep);

// The ramps are re-targeted whenever they arrive, so nearly every call is a moving step; the
// re-targeting (once per 1000 linear or 600 lag calls) is included in the figure.
void setpointRampLinearAdvance(benchmark::State& state) {
    SetpointRamp ramp;
    float target = 1.0f;
    ramp.configure(SetpointRamp::modeLinear, target, 1.0f);
    for (auto _ : state) {
        ramp.advance();
        float y = ramp.output();
        benchmark::DoNotOptimize(y);
        if (!ramp.isActive()) {
            target = 1.0f - target;
            ramp.configure(SetpointRamp::modeLinear, target, 1.0f);
        }
    }
}
BENCHMARK(setpointRampLinearAdvance);

void setpointRampLagAdvance(benchmark::State& state) {
    SetpointRamp ramp;
    float target = 1.0f;
    ramp.configure(SetpointRamp::modeLag, target, 0.1f);
    for (auto _ : state) {
        ramp.advance();
        float y = ramp.output();
        benchmark::DoNotOptimize(y);
        if (!ramp.isActive()) {
            target = 1.0f - target;
            ramp.configure(SetpointRamp::modeLag, target, 0.1f);
        }
    }
}
BENCHMARK(setpointRampLagAdvance);

} // namespace
