#include "agf/AgfLinePowerActiveOverFrequency.h"
#include "agf/AgfLinePowerActiveOverVoltage.h"
#include "agf/AgfStandard.h"
#include "agf/DefaultPoverFLogic.h"
#include "agf/DefaultPoverVLogic.h"
#include "framework/ObjectConfigurable.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

constexpr float nominal = 10000.0f; // [W]

// The default standard as the active power limitation runs it.
class DefaultStandard final : public AgfStandard {
public:
    void runPoverF(AgfStandardPoverFInterface& line) override { frequencyLogic.step(line); }
    void runPoverV(AgfStandardPoverVInterface& line) override { voltageLogic.step(line); }

    DefaultPoverVLogic voltageLogic;
    DefaultPoverFLogic frequencyLogic;
};

// Both lines with their responses switched on, fed as the active power limitation feeds them.
struct Lines {
    Lines() {
        frequency.parameters.mode.value = 2; // follow both ways: the ramps move every step
        voltage.parameters.mode.value = 1;
        voltage.parameters.powerReferenceOver.value = 0;
        voltage.parameters.overGradient.value = 1.0f;
        frequency.setNominalPower(nominal);
        voltage.setNominalPower(nominal);
        frequency.setReferencePower(8000.0f);
        voltage.setReferencePower(8000.0f);
    }

    DefaultStandard standard;
    AgfLinePowerActiveOverFrequency frequency;
    AgfLinePowerActiveOverVoltage voltage;
};

// A slow swing of the input around its working point, so the characteristic moves every step.
template <std::size_t N> std::array<float, N> swing(float centre, float amplitude) {
    std::array<float, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(N);
        values[i] = centre + amplitude * (x < 0.5f ? 4.0f * x - 1.0f : 3.0f - 4.0f * x);
    }
    return values;
}

void PfIdleStep(benchmark::State& state) {
    ObjectConfigurable::clear();
    Lines l;
    float upper = 0.0f;
    float lower = 0.0f;
    for (auto _ : state) {
        l.frequency.update(l.standard, true, 7500.0f, 50.0f);
        benchmark::DoNotOptimize(l.frequency.getLimits(upper, lower));
    }
    ObjectConfigurable::clear();
}
BENCHMARK(PfIdleStep);

// Over-frequency response in its active state, the frequency swinging 50.5..50.9 Hz.
void PfActiveStep(benchmark::State& state) {
    ObjectConfigurable::clear();
    Lines l;
    const auto f = swing<1000>(50.7f, 0.2f);
    for (int n = 0; n < 1000; ++n) {
        l.frequency.update(l.standard, true, 7500.0f, f[static_cast<std::size_t>(n)]);
    }
    std::size_t i = 0;
    float upper = 0.0f;
    float lower = 0.0f;
    for (auto _ : state) {
        l.frequency.update(l.standard, true, 7500.0f, f[i]);
        benchmark::DoNotOptimize(l.frequency.getLimits(upper, lower));
        i = i + 1 == f.size() ? 0 : i + 1;
    }
    if (l.standard.frequencyLogic.state() != DefaultPoverFLogic::stateActive) {
        state.SkipWithError("P(f) response not active");
    }
    ObjectConfigurable::clear();
}
BENCHMARK(PfActiveStep);

void PuIdleStep(benchmark::State& state) {
    ObjectConfigurable::clear();
    Lines l;
    float upper = 0.0f;
    float lower = 0.0f;
    for (auto _ : state) {
        l.voltage.update(l.standard, true, 7500.0f, 230.0f);
        benchmark::DoNotOptimize(l.voltage.getLimits(upper, lower));
    }
    ObjectConfigurable::clear();
}
BENCHMARK(PuIdleStep);

// Over-voltage response in its active state, the voltage swinging 255..265 V.
void PuActiveStep(benchmark::State& state) {
    ObjectConfigurable::clear();
    Lines l;
    const auto u = swing<1000>(260.0f, 5.0f);
    for (int n = 0; n < 1000; ++n) {
        l.voltage.update(l.standard, true, 7500.0f, u[static_cast<std::size_t>(n)]);
    }
    std::size_t i = 0;
    float upper = 0.0f;
    float lower = 0.0f;
    for (auto _ : state) {
        l.voltage.update(l.standard, true, 7500.0f, u[i]);
        benchmark::DoNotOptimize(l.voltage.getLimits(upper, lower));
        i = i + 1 == u.size() ? 0 : i + 1;
    }
    if (l.standard.voltageLogic.state() != DefaultPoverVLogic::stateActive) {
        state.SkipWithError("P(U) response not active");
    }
    ObjectConfigurable::clear();
}
BENCHMARK(PuActiveStep);

// The millisecond of the active power limitation's two lines: reference power, update and
// limits of P(f) then P(U), both responses active.
void PfPuMillisecond(benchmark::State& state) {
    ObjectConfigurable::clear();
    Lines l;
    const auto f = swing<1000>(50.7f, 0.2f);
    const auto u = swing<1000>(260.0f, 5.0f);
    std::size_t i = 0;
    float upper = 0.0f;
    float lower = 0.0f;
    for (auto _ : state) {
        l.frequency.setReferencePower(8000.0f);
        l.voltage.setReferencePower(8000.0f);
        l.frequency.update(l.standard, true, 7500.0f, f[i]);
        l.voltage.update(l.standard, true, 7500.0f, u[i]);
        benchmark::DoNotOptimize(l.frequency.getLimits(upper, lower));
        benchmark::DoNotOptimize(l.voltage.getLimits(upper, lower));
        i = i + 1 == f.size() ? 0 : i + 1;
    }
    ObjectConfigurable::clear();
}
BENCHMARK(PfPuMillisecond);

} // namespace
