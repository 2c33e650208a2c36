/*
 * Measures the time of two rate paths of the grid synchronisation model: the voltage, current and
 * power steps together, and the 1 ms step alone. Both benchmarks build a three-phase table, run
 * the model on it for one simulated second outside the timed loop, and then time only the steps
 * themselves.
 */
#include "dcac/Ac3PGridsyncModelClass.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace {

constexpr int tableSize = 50; // one 50 Hz period at the 2.5 kHz model rate

struct Waveforms {
    std::array<std::array<float, 3>, tableSize> u{};
    std::array<std::array<float, 3>, tableSize> i{};
};

Waveforms makeWaveforms() {
    Waveforms w;
    for (int n = 0; n < tableSize; ++n) {
        const double phase = 2.0 * 3.14159265358979 * n / tableSize;
        for (int k = 0; k < 3; ++k) {
            const double shifted = phase - 2.0 * 3.14159265358979 / 3.0 * k;
            w.u[n][k] = static_cast<float>(325.27 * std::cos(shifted));
            // The current lags its voltage by 0.3 rad, so both active and reactive power are
            // non-zero.
            w.i[n][k] = static_cast<float>(10.0 * std::cos(shifted - 0.3));
        }
    }
    return w;
}

// A model locked onto a clean 230 V / 50 Hz grid, set up as the synchroniser does.
void lockModel(Ac3PGridsyncModelClass& m, const Waveforms& w) {
    Ac3PGridsyncParameters& p = m.parameters;
    p.baseSampleRate = 10000.0f;
    p.modelRate = 2500.0f;
    p.decimation = 4.0f;
    p.nominalPeakVoltage = 325.27f;
    p.nominalOmega = 314.15927f;
    p.pllKp = 94.2478f;
    p.pllTimeConstant = 0.02f;
    m.zeroSignalsAndStates();
    m.initialize();
    // 2500 steps are 50 whole table periods, so a caller that continues at index 0 keeps the phase
    // continuous.
    for (int n = 0; n < 2500; ++n) {
        const auto& u = w.u[n % tableSize];
        const auto& i = w.i[n % tableSize];
        m.stepVoltage(u[0], u[1], u[2]);
        m.stepCurrent(i[0], i[1], i[2]);
        m.stepPower();
        // Two of every five steps give 1000 calls per simulated second, alternately 0.8 ms and 1.2
        // ms apart.
        if (n % 5 == 0 || n % 5 == 2) {
            m.step1ms();
            m.stepCurrentAmplitudes();
        }
    }
}

void modelRateStep(benchmark::State& state) {
    const Waveforms w = makeWaveforms();
    Ac3PGridsyncModelClass m;
    lockModel(m, w);
    int n = 0;
    for (auto _ : state) {
        const auto& u = w.u[n];
        const auto& i = w.i[n];
        m.stepVoltage(u[0], u[1], u[2]);
        m.stepCurrent(i[0], i[1], i[2]);
        m.stepPower();
        benchmark::DoNotOptimize(m.activePowerA);
        n = n + 1 == tableSize ? 0 : n + 1;
    }
}
BENCHMARK(modelRateStep);

void supervisionStep(benchmark::State& state) {
    const Waveforms w = makeWaveforms();
    Ac3PGridsyncModelClass m;
    lockModel(m, w);
    // No samples are fed here, so each pass works on the inputs left by lockModel.
    for (auto _ : state) {
        m.step1ms();
        benchmark::DoNotOptimize(m.uAmplitudeA);
    }
}
BENCHMARK(supervisionStep);

} // namespace
