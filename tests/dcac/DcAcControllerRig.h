#pragma once

#include "tests/support/ThreeWireRlPlant.h"

#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "config/DummyInit.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "dcac/DummyDcAcPwmLeg.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "framework/ObjectConfigurable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

// The AC side of the device around the current controller: the periphery, three simulation
// legs, the real grid synchroniser and DC-link measurement, built and driven in the device's
// order, and optionally a choke between the legs and a stiff grid.
namespace controller_test {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kStep = 1e-4;                // the 100 us path [s]
constexpr double kOmega50 = 2.0 * kPi * 50.0; // [rad/s]
constexpr double kUnom = 230.0;               // [V RMS]
constexpr double kPeak = kSqrt2 * kUnom;      // 325.27 V
constexpr double kHalfLink = 392.5;           // each DC-link half as the device starts it [V]
constexpr double kChoke = 4.8e-4;             // the controller's default choke [H]
constexpr double kPlantResistance = 0.1;      // choke and wiring [Ohm]
constexpr float kDelayAngle = 0.00062831852f;
constexpr std::int32_t kIdentifier = 67573257;

inline double dbl(float x) {
    return x;
}

// A stiff grid: a positive-sequence (or, reversed, an a-c-b) set of phase-a angle omega*t.
struct Grid {
    double peak = kPeak;
    double omega = kOmega50;
    bool reverse = false;

    double phaseShift(int x) const { return (reverse ? 2.0 : -2.0) * kPi * x / 3.0; }
    double voltage(double t, int x) const { return peak * std::cos(omega * t + phaseShift(x)); }
};

struct Setpoints {
    float dPos = 0.0f;
    float qPos = 0.0f;
    float dNeg = 0.0f;
    float qNeg = 0.0f;
};

class Rig {
public:
    explicit Rig(std::array<std::int32_t, 3> capacityNanofarad = {1, 1, 1},
                 std::array<float, 3> openRelayFarad = {1e-9f, 1e-9f, 1e-9f})
        : capacityWork{capacityNanofarad[0], capacityNanofarad[1], capacityNanofarad[2]},
          capacityOpenRelayWork{openRelayFarad[0], openRelayFarad[1], openRelayFarad[2]} {}

    // Synchroniser, link measurement and controller, in the device's order.
    DcAcControllerDDSRF& construct() {
        sync.emplace(nullptr, capacityWork, capacityOpenRelayWork, &operatingMode, 10000.0f, 2,
                     kDelayAngle);
        dcLink.emplace(nullptr, nullptr, 10000.0f, operatingMode);
        dcLink->inputVoltage1 = static_cast<float>(kHalfLink);
        dcLink->inputVoltage2 = static_cast<float>(kHalfLink);
        return constructController();
    }

    DcAcControllerDDSRF& constructController() {
        controller.emplace(*sync, *dcLink, periphery, capacityWork, capacityOpenRelayWork, legs[0],
                           legs[1], legs[2], nominalPower, kIdentifier);
        return *controller;
    }

    // The registry's apply and reset sweeps, then the synchroniser's preparation and start.
    void applyResetAndStart() {
        ObjectConfigurable::applyAll();
        ObjectConfigurable::resetAll();
        sync->parameters.capacitanceA = 1e-9f;
        sync->parameters.capacitanceB = 1e-9f;
        sync->parameters.capacitanceC = 1e-9f;
        sync->parameters.starShare = 0.999f;
        sync->resetState();
        sync->startSync(Ac3PGridsyncModule::startSynchronise);
    }

    // The device's preparation of the controller: rates 10 kHz, feedback gains zeroed, the choke
    // fit at the nominal inductance and tau_c = 1e9 s, then a reset.
    void prepareAsDevice() {
        Ac3PCtrlModelParameters& p = controller->parameters;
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
        controller->resetState();
    }

    // A working current loop instead: the rates at 10 kHz, the choke fit at the nominal
    // inductance (the proportional term acts in full), kp = 2L/tau_c = 2.4 Ohm (the discrete
    // loop's pole at 1 - kp*T/L = 0.5) and the fundamental resonant's weight G1 = KI*L =
    // resonantGain [Ohm/s]; the DC integrator and the 2nd-harmonic resonant keep their
    // set-up values. Then a reset, as the device does it.
    void prepareCurrentLoop(float resonantGain) {
        Ac3PCtrlModelParameters& p = controller->parameters;
        for (int entry : {0, 1, 2, 3}) {
            p.setReal(entry, 10000.0f);
        }
        p.setWord(11, p.word(8));
        p.setReal(9, 0.0f);
        p.setReal(10, 0.0f);
        p.setReal(23, 4e-4f);
        p.setReal(20, resonantGain / p.real(8));
        controller->resetState();
    }

    // One 100 us path: link sample, synchroniser sample, controller step with the plant's
    // currents and the grid's voltages at the step, then the plant over the PWM period.
    void step100us() {
        const double t = static_cast<double>(steps) * kStep;
        std::array<float, 3> u{};
        std::array<float, 3> i{};
        for (int x = 0; x < 3; ++x) {
            u[x] = static_cast<float>(grid.voltage(t, x));
            i[x] = withPlant ? static_cast<float>(plant.current[x]) : 0.0f;
        }
        dcLink->sample();
        sync->sample(u[0], u[1], u[2], i[0], i[1], i[2]);
        controller->step(i[0], i[1], i[2], u[0], u[1], u[2], u[0], u[1], u[2]);
        for (int x = 0; x < 3; ++x) {
            measured[x] = dbl(i[x]);
            reference[x] = dbl(controller->phaseCurrentReference(static_cast<std::size_t>(x)));
        }
        if (withPlant) {
            std::array<double, 3> leg{};
            for (int x = 0; x < 3; ++x) {
                const double d = dbl(legs[x].duty());
                leg[x] =
                    d * (d > 0.0 ? dbl(dcLink->capacitorVoltage1) : dbl(dcLink->capacitorVoltage2));
            }
            plant.advance(grid, t, leg);
        }
        ++steps;
    }

    // The device's 1 ms path for the AC side: the synchroniser's task, the set-points while it
    // is synchronised, the sequence and the controller's task.
    void step1ms() {
        sync->tick();
        if (sync->isSynchronised()) {
            controller->setPositiveSetpoint(setpoints.dPos, setpoints.qPos);
            controller->setNegativeSetpoint(setpoints.dNeg, setpoints.qNeg);
        }
        controller->setPhaseSequence(sync->getPhaseSequence());
        controller->tick();
    }

    void runMs(int ms = 1) {
        for (int n = 0; n < ms; ++n) {
            for (int s = 0; s < 10; ++s) {
                step100us();
            }
            step1ms();
        }
    }

    // Runs until the synchroniser reports the grid synchronised (false after `limitMs`).
    bool runUntilSynchronised(int limitMs = 1000) {
        for (int ms = 0; ms < limitMs; ++ms) {
            runMs();
            if (sync->isSynchronised()) {
                return true;
            }
        }
        return false;
    }

    double time() const { return static_cast<double>(steps) * kStep; }

    std::int32_t capacityWork[3];
    float capacityOpenRelayWork[3];
    ConfigOperatingMode operatingMode;
    ConfigNominalPower nominalPower;
    DummyInit periphery; // 10 kHz rates, no dead time, as the device sets it up
    DummyDcAcPwmLeg legs[3] = {DummyDcAcPwmLeg(0), DummyDcAcPwmLeg(0), DummyDcAcPwmLeg(0)};
    std::optional<Ac3PGridsyncModule> sync;
    std::optional<DummyDcLinkMeasurement> dcLink;
    std::optional<DcAcControllerDDSRF> controller;

    Grid grid;
    ThreeWireRlPlant plant{kPlantResistance, kChoke, kStep};
    bool withPlant = false;
    Setpoints setpoints;
    long steps = 0;
    // The currents handed to the last step and the phase current references it computed [A].
    // The references follow the synchroniser's angle, which leads the sampled grid by one
    // sample to cover the actuation delay of a hardware bridge.
    std::array<double, 3> measured{};
    std::array<double, 3> reference{};
};

// Complex amplitude at omega [rad/s] of a record sampled every kStep from time t0: the
// single-bin DFT, exact for a record of whole periods.
inline Complex phasor(const std::vector<double>& record, double omega, double t0) {
    Complex sum = 0.0;
    for (std::size_t n = 0; n < record.size(); ++n) {
        const double angle = omega * (t0 + static_cast<double>(n) * kStep);
        sum += record[n] * Complex(std::cos(angle), -std::sin(angle));
    }
    return 2.0 * sum / static_cast<double>(record.size());
}

// Clears the process-wide registry around every test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override { ObjectConfigurable::clear(); }
};

} // namespace controller_test
