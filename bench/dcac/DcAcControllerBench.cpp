#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "config/DummyInit.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "dcac/DummyDcAcPwmLeg.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "framework/ObjectConfigurable.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace {

constexpr int samplesPerPeriod = 200; // 50 Hz at 10 kHz
constexpr float peak = 325.27f;       // [V]

// One grid period of measured voltages and currents that follow a 10 A set-point.
struct Period {
    std::array<std::array<float, 3>, samplesPerPeriod> u;
    std::array<std::array<float, 3>, samplesPerPeriod> i;

    Period() {
        const double twoPi = 6.283185307179586;
        for (int n = 0; n < samplesPerPeriod; ++n) {
            const double angle = twoPi * n / samplesPerPeriod;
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

// Starts the objects below on an empty registry, as the device assembly finds it.
struct EmptyRegistry {
    EmptyRegistry() { ObjectConfigurable::clear(); }
};

// The AC side as the device assembles it: the registry's apply and reset, the synchroniser's
// and the controller's preparation, and one second of a stiff grid so that the synchroniser is
// locked and the controller's filters are retuned.
struct Bench : EmptyRegistry {
    std::int32_t capacityWork[3] = {9600, 9600, 9600};
    float capacityOpenRelayWork[3] = {4.8e-6f, 4.8e-6f, 4.8e-6f};
    ConfigOperatingMode mode;
    ConfigNominalPower nominalPower;
    DummyInit periphery;
    DummyDcAcPwmLeg legs[3] = {DummyDcAcPwmLeg(0), DummyDcAcPwmLeg(0), DummyDcAcPwmLeg(0)};
    Ac3PGridsyncModule sync{nullptr, capacityWork,  capacityOpenRelayWork, &mode, 10000.0f,
                            2,       0.00062831852f};
    DummyDcLinkMeasurement dcLink{nullptr, nullptr, 10000.0f, mode};
    DcAcControllerDDSRF controller{sync,    dcLink,  periphery, capacityWork, capacityOpenRelayWork,
                                   legs[0], legs[1], legs[2],   nominalPower, 67573257};

    Bench() {
        dcLink.inputVoltage1 = 392.5f;
        dcLink.inputVoltage2 = 392.5f;
        ObjectConfigurable::applyAll();
        ObjectConfigurable::resetAll();
        ObjectConfigurable::clear();
        sync.parameters.capacitanceA = 1e-9f;
        sync.parameters.capacitanceB = 1e-9f;
        sync.parameters.capacitanceC = 1e-9f;
        sync.parameters.starShare = 0.999f;
        sync.resetState();
        Ac3PCtrlModelParameters& p = controller.parameters;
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
        controller.resetState();
        sync.startSync(Ac3PGridsyncModule::startSynchronise);
        controller.setPositiveSetpoint(10.0f, 0.0f);
        for (int ms = 0; ms < 1000; ++ms) {
            for (int s = 0; s < 10; ++s) {
                sample(ms * 10 + s);
            }
            millisecond();
        }
    }

    void sample(int n) {
        const Period& p = period();
        const auto& u = p.u[n % samplesPerPeriod];
        const auto& i = p.i[n % samplesPerPeriod];
        dcLink.sample();
        sync.sample(u[0], u[1], u[2], i[0], i[1], i[2]);
        controller.step(i[0], i[1], i[2], u[0], u[1], u[2], u[0], u[1], u[2]);
    }

    void millisecond() {
        sync.tick();
        controller.setPhaseSequence(sync.getPhaseSequence());
        controller.tick();
    }
};

// The controller's 100 us step alone (offsets, angle, control law, modulator, duties, legs).
void BM_DcAcControllerStep(benchmark::State& state) {
    Bench b;
    const Period& p = period();
    int n = 0;
    for (auto _ : state) {
        const auto& u = p.u[n];
        const auto& i = p.i[n];
        b.controller.step(i[0], i[1], i[2], u[0], u[1], u[2], u[0], u[1], u[2]);
        benchmark::DoNotOptimize(b.legs[0].duty());
        n = n + 1 == samplesPerPeriod ? 0 : n + 1;
    }
}
BENCHMARK(BM_DcAcControllerStep);

// The controller's 1 ms task, one in twenty of which retunes the filters.
void BM_DcAcControllerTick(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        b.controller.tick();
        benchmark::DoNotOptimize(b.controller.signals.dPos);
    }
}
BENCHMARK(BM_DcAcControllerTick);

} // namespace
