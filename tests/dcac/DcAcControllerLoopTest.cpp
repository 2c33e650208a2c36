#include "tests/dcac/DcAcControllerRig.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The controller closing a current loop over a choke on a stiff grid, with the real
// synchroniser locked on the grid voltage. The model's parameter block is set as a working
// current loop has it (the device itself runs the controller without feedback gains).
namespace controller_test {
namespace {

// Phase-x current the set-points ask for at grid time t: the positive-sequence set-point keeps
// (d+ - j q+) to phase x's own voltage, positive q lagging (over-excited); the negative-sequence
// one turns against the grid. The synchroniser's angle leads the sampled grid by one sample.
double idealCurrent(const Grid& grid, const Setpoints& sp, double t, int x) {
    const double angle = grid.omega * (t + kStep);
    const Complex positive =
        Complex(sp.dPos, -sp.qPos) * std::polar(1.0, angle + grid.phaseShift(x));
    const Complex negative =
        Complex(sp.dNeg, -sp.qNeg) * std::polar(1.0, -angle + grid.phaseShift(x));
    return (positive + negative).real();
}

struct LoopCase {
    const char* label;
    bool reverse;
    Setpoints setpoints;
};

struct LoopResult {
    double tracking = 0.0; // largest |i - I*| [A]
    double ideal = 0.0;    // largest |i - ideal| [A]
    double peak = 0.0;     // largest |i| [A]
};

// Runs the rig over `ms` milliseconds and measures the currents the controller was handed
// against its own references and against the ideal currents.
LoopResult measure(Rig& rig, int ms) {
    LoopResult r;
    for (int n = 0; n < ms; ++n) {
        for (int s = 0; s < 10; ++s) {
            rig.step100us();
            const double t = rig.time() - kStep;
            for (int x = 0; x < 3; ++x) {
                const double i = rig.measured[x];
                r.tracking = std::max(r.tracking, std::fabs(i - rig.reference[x]));
                r.ideal =
                    std::max(r.ideal, std::fabs(i - idealCurrent(rig.grid, rig.setpoints, t, x)));
                r.peak = std::max(r.peak, std::fabs(i));
            }
        }
        rig.step1ms();
    }
    return r;
}

void startLoop(Rig& rig, bool reverse) {
    rig.grid.reverse = reverse;
    rig.construct();
    rig.applyResetAndStart();
    rig.prepareCurrentLoop(1000.0f);
    rig.withPlant = true;
}

class DcAcControllerLoopTest : public RegistryTest {};

// Every sequence set-point is followed on both grids. With the fundamental resonant the loop's
// own error at 50 Hz vanishes; what remains against the ideal currents is the synchroniser's
// angle (2e-4 rad) and the reference's polynomial sine (1.2e-4 of up to 20 A), so 0.01 A is
// allowed for the tracking and 0.02 A against the ideal.
TEST_F(DcAcControllerLoopTest, FollowsEverySequenceSetpointOnBothGrids) {
    const LoopCase cases[] = {
        {"d+", false, {10.0f, 0.0f, 0.0f, 0.0f}},
        {"q+", false, {0.0f, 10.0f, 0.0f, 0.0f}},
        {"d-", false, {0.0f, 0.0f, 10.0f, 0.0f}},
        {"q-", false, {0.0f, 0.0f, 0.0f, 10.0f}},
        {"mixed", false, {8.0f, -5.0f, 2.0f, 1.5f}},
        {"reverse d+", true, {10.0f, 0.0f, 0.0f, 0.0f}},
        {"reverse q+", true, {0.0f, 10.0f, 0.0f, 0.0f}},
        {"reverse mixed", true, {6.0f, -8.0f, 0.0f, 0.0f}},
    };
    for (const LoopCase& lc : cases) {
        SCOPED_TRACE(lc.label);
        ObjectConfigurable::clear();
        Rig rig;
        startLoop(rig, lc.reverse);
        ASSERT_TRUE(rig.runUntilSynchronised());
        EXPECT_EQ(rig.controller->phaseSequence(), lc.reverse ? 203 : 188);
        rig.runMs(100);
        rig.setpoints = lc.setpoints;
        rig.runMs(400);
        const LoopResult r = measure(rig, 40);
        EXPECT_LT(r.tracking, 0.01);
        EXPECT_LT(r.ideal, 0.02);
        EXPECT_GT(r.peak, 9.0);
    }
}

// A d-axis step: the set-point filter (notch and 4 ms low-pass) and the resonant settle within
// a few tens of milliseconds; before the step the loop holds the current at zero.
TEST_F(DcAcControllerLoopTest, DAxisStepSettlesWithinFiftyMilliseconds) {
    Rig rig;
    startLoop(rig, false);
    ASSERT_TRUE(rig.runUntilSynchronised());
    // The start-up transient (no resonant until the first retune) has died down by then.
    rig.runMs(400);
    const LoopResult before = measure(rig, 40);
    EXPECT_LT(before.peak, 0.01);

    rig.setpoints.dPos = 10.0f;
    std::vector<double> errorPerMs;
    for (int ms = 0; ms < 100; ++ms) {
        errorPerMs.push_back(measure(rig, 1).ideal);
    }
    // Still on its way after 2 ms, within 5 % from 50 ms on, and it keeps getting better.
    EXPECT_GT(errorPerMs[1], 2.0);
    for (int ms = 50; ms < 100; ++ms) {
        EXPECT_LT(errorPerMs[static_cast<std::size_t>(ms)], 0.5) << ms;
    }
    EXPECT_LT(errorPerMs.back(), 0.1);
}

// The filter capacitors' current, C*omega*U+ ahead of the voltage, is added to the references:
// 2.9 A for 28.4 uF on 230 V at 50 Hz with zero set-points. The synchroniser reports the
// voltage averaged over its four-sample blocks (gain 0.99938 at 50 Hz); the remaining error
// sources (its amplitude estimate and the polynomial sine, each about 1e-4) are covered by the
// 0.05 % allowed. The reference leads the voltage by a quarter period plus the sample lead.
TEST_F(DcAcControllerLoopTest, ReferencesCarryTheFilterCapacitorCurrent) {
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse);
        ObjectConfigurable::clear();
        Rig rig({28400, 28400, 28400});
        rig.grid.reverse = reverse;
        rig.construct();
        rig.applyResetAndStart();
        rig.prepareAsDevice();
        ASSERT_TRUE(rig.runUntilSynchronised());
        rig.runMs(500);

        const double averageGain =
            std::sin(2.0 * kOmega50 * kStep) / (4.0 * std::sin(0.5 * kOmega50 * kStep));
        const double expected = 28.4e-6 * kOmega50 * kPeak * averageGain;
        EXPECT_NEAR(expected, 2.9, 0.01);
        std::vector<std::vector<double>> records(3);
        const double t0 = rig.time();
        for (int ms = 0; ms < 40; ++ms) {
            for (int s = 0; s < 10; ++s) {
                rig.step100us();
                for (int x = 0; x < 3; ++x) {
                    records[static_cast<std::size_t>(x)].push_back(rig.reference[x]);
                }
            }
            rig.step1ms();
        }
        for (int x = 0; x < 3; ++x) {
            const Complex current = phasor(records[static_cast<std::size_t>(x)], kOmega50, t0) *
                                    std::polar(1.0, -rig.grid.phaseShift(x));
            EXPECT_NEAR(std::abs(current), expected, 5e-4 * expected) << x;
            EXPECT_NEAR(std::arg(current), kPi / 2.0 + kOmega50 * kStep, 1e-3) << x;
        }
    }
}

// Response of the 1 ms set-point path at Omega [rad/s]: the notch at the grid frequency, then
// a first-order low-pass of time constant tau; analogue prototypes, which the prewarped 1 kHz
// filters match to (Omega*T)^2/12 = 2e-4 at 7 Hz.
Complex setpointPath(double omega, double tau) {
    const Complex s(0.0, omega);
    const double w = kOmega50;
    const Complex notch = (s * s + w * w) / (s * s + kSqrt2 * w * s + w * w);
    return notch / (1.0 + s * tau);
}

// The 7 Hz injection A7 = k7*d+ enters the negative-sequence set-points as a vector turning
// with the auxiliary oscillator. The sign of the auxiliary phase and that of the q set-point
// both follow the sequence and cancel, so the vector turns forward in the negative-sequence
// frame on either grid: in every phase at 50 - 7 = 43 Hz on the positive-sequence grid and at
// 50 + 7 = 57 Hz on the reverse one, whose frame is mirrored. The d and q paths filter it
// differently (4 ms and, as the device sets it, 8 ms low-pass), which splits the vector into a
// forward part (Fd + Fq)/2 and a backward part (Fd - Fq)/2. Allowed: 1 % of A7 for the
// prototypes, the synchroniser's frequency and the polynomial sine.
TEST_F(DcAcControllerLoopTest, InjectionTurnsForwardInTheNegativeSequenceFrame) {
    struct Case {
        bool reverse;
        float factor;
    };
    const Complex fd = setpointPath(2.0 * kPi * 7.0, 0.004);
    const Complex fq = setpointPath(2.0 * kPi * 7.0, 0.008);
    const double forward = std::abs(fd + fq) / 2.0;  // 0.94
    const double backward = std::abs(fd - fq) / 2.0; // 0.08
    for (const Case ic :
         {Case{false, 0.1f}, Case{true, 0.1f}, Case{false, 0.2f}, Case{false, 0.0f}}) {
        SCOPED_TRACE(ic.reverse);
        SCOPED_TRACE(ic.factor);
        ObjectConfigurable::clear();
        Rig rig;
        rig.grid.reverse = ic.reverse;
        rig.construct();
        rig.applyResetAndStart();
        rig.prepareAsDevice();
        rig.controller->setInjectionFactor(ic.factor);
        ASSERT_TRUE(rig.runUntilSynchronised());
        rig.setpoints.dPos = 10.0f;
        rig.runMs(500);

        std::vector<std::vector<double>> records(3);
        const double t0 = rig.time();
        for (int ms = 0; ms < 1000; ++ms) {
            for (int s = 0; s < 10; ++s) {
                rig.step100us();
                for (int x = 0; x < 3; ++x) {
                    records[static_cast<std::size_t>(x)].push_back(rig.reference[x]);
                }
            }
            rig.step1ms();
        }
        const double a7 = dbl(ic.factor) * 10.0;
        const double forwardHz = ic.reverse ? 57.0 : 43.0;
        const double backwardHz = ic.reverse ? 43.0 : 57.0;
        for (int x = 0; x < 3; ++x) {
            const std::vector<double>& r = records[static_cast<std::size_t>(x)];
            EXPECT_NEAR(std::abs(phasor(r, kOmega50, t0)), 10.0, 0.01) << x;
            EXPECT_NEAR(std::abs(phasor(r, 2.0 * kPi * forwardHz, t0)), forward * a7,
                        0.01 * a7 + 1e-4)
                << x;
            EXPECT_NEAR(std::abs(phasor(r, 2.0 * kPi * backwardHz, t0)), backward * a7,
                        0.01 * a7 + 1e-4)
                << x;
        }
    }
}

} // namespace
} // namespace controller_test
