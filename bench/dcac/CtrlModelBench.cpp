#include "dcac/Ac3PCtrlModelClass.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <initializer_list>

namespace {

constexpr int samplesPerPeriod = 200; // 50 Hz at 10 kHz
constexpr float omega = 314.15927f;   // [rad/s]
constexpr float peak = 325.27f;       // [V]
constexpr float halfLink = 400.0f;    // [V]

// One grid period of measured voltages, currents that follow a 10 A set-point, and the angle.
struct Period {
    std::array<float, samplesPerPeriod> theta;
    std::array<std::array<float, 3>, samplesPerPeriod> u;
    std::array<std::array<float, 3>, samplesPerPeriod> i;

    Period() {
        const double twoPi = 6.283185307179586;
        for (int n = 0; n < samplesPerPeriod; ++n) {
            const double angle = twoPi * n / samplesPerPeriod - 3.141592653589793;
            theta[n] = static_cast<float>(angle);
            for (int x = 0; x < 3; ++x) {
                const double phase = angle - twoPi * x / 3.0;
                u[n][x] = peak * static_cast<float>(std::cos(phase));
                i[n][x] = static_cast<float>(10.0 * std::cos(phase));
            }
        }
    }
};

const Period& period() {
    static const Period p;
    return p;
}

// The block as the controller applies it for a 230 V, 50 Hz grid, then the device's own
// adjustments by entry number and the controller's reset, then the first retune: the state the
// model runs in on this system.
void prepareAsDevice(Ac3PCtrlModelClass& m, bool rippleControl) {
    Ac3PCtrlModelParameters& p = m.parameters;
    p.omegaNominal = omega;
    p.voltageNominalPeak = peak;
    p.voltageLinkMin = 590.0f;
    p.capacityRelation = 0.0f;
    p.omegaResonance = 1.0f / std::sqrt(p.inductanceChoke * p.capacityFilterA);
    p.rippleThreshold = 0.3f;
    p.rippleFrequency = rippleControl ? 216.66667f : 1900.0f;
    p.rippleFlags.resonantInPhase = rippleControl ? 1 : 0;
    p.rippleFlags.enable = rippleControl ? 1 : 0;
    for (int entry : {0, 1, 2, 3}) {
        p.setReal(entry, 10000.0f);
    }
    for (int entry : {9, 10, 19, 20, 24, 25}) {
        p.setReal(entry, 0.0f);
    }
    p.setWord(11, p.word(8));
    p.setInteger(37, 1);
    p.setReal(45, 0.008f);
    p.setReal(23, 1e9f);
    m.zeroSignalsAndStates();
    m.setup();
    m.retune(omega);
    m.signals.dPos = 10.0f;
}

// The controller's 100 us sequence: control step, zero-sequence damping, modulator, duties.
void step100us(benchmark::State& state, bool rippleControl) {
    Ac3PCtrlModelClass m;
    prepareAsDevice(m, rippleControl);
    const Period& p = period();
    int n = 0;
    for (auto _ : state) {
        const auto& u = p.u[n];
        const auto& i = p.i[n];
        m.controlStep(i[0], i[1], i[2], p.theta[n], u[0], u[1], u[2]);
        m.dampZeroSequence(i[0], i[1], i[2]);
        m.modulate(halfLink, halfLink, u[0], u[1], u[2]);
        const CtrlModelDuties d = m.computeDuties(halfLink, halfLink);
        benchmark::DoNotOptimize(d);
        n = n + 1 == samplesPerPeriod ? 0 : n + 1;
    }
}

void BM_CtrlModelStep100us(benchmark::State& state) {
    step100us(state, false);
}
BENCHMARK(BM_CtrlModelStep100us);

void BM_CtrlModelStep100usRippleControl(benchmark::State& state) {
    step100us(state, true);
}
BENCHMARK(BM_CtrlModelStep100usRippleControl);

// The controller's 1 ms sequence: headroom, set-points, balancing.
void BM_CtrlModelStep1ms(benchmark::State& state) {
    Ac3PCtrlModelClass m;
    prepareAsDevice(m, false);
    const Period& p = period();
    int n = 0;
    for (auto _ : state) {
        m.signals.voltagePositivePeak = peak;
        m.signals.powerTotal = 5000.0f;
        m.updateHeadroom(peak);
        m.updateSetpoints(10.0f, -2.0f, 0.0f, 0.0f);
        m.updateBalancing(halfLink + 0.01f * p.u[n][0], halfLink - 0.01f * p.u[n][0]);
        benchmark::DoNotOptimize(m.signals.balancingAmplitude);
        n = n + 10 >= samplesPerPeriod ? 0 : n + 10;
    }
}
BENCHMARK(BM_CtrlModelStep1ms);

// The 20 ms retune with an unchanged ripple frequency, and with a new one.
void BM_CtrlModelRetune(benchmark::State& state) {
    Ac3PCtrlModelClass m;
    prepareAsDevice(m, false);
    float w = omega;
    for (auto _ : state) {
        w = w == omega ? omega + 0.1f : omega;
        m.retune(w);
        benchmark::DoNotOptimize(m.coefficients.resonantFundamental);
    }
}
BENCHMARK(BM_CtrlModelRetune);

void BM_CtrlModelRetuneNewRippleFrequency(benchmark::State& state) {
    Ac3PCtrlModelClass m;
    prepareAsDevice(m, false);
    for (auto _ : state) {
        m.parameters.rippleFrequency = m.parameters.rippleFrequency == 1900.0f ? 1901.0f : 1900.0f;
        m.retune(omega);
        benchmark::DoNotOptimize(m.coefficients.rippleInPhase);
    }
}
BENCHMARK(BM_CtrlModelRetuneNewRippleFrequency);

} // namespace
