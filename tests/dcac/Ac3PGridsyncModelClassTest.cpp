#include "dcac/Ac3PGridsyncModelClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kBaseRate = 10000.0;
constexpr double kModelRate = 2500.0;
constexpr double kModelPeriod = 1.0 / kModelRate;
constexpr double kPeak = 325.27;              // sqrt(2) * 230 V
constexpr double kOmega50 = 2.0 * kPi * 50.0; // [rad/s]
constexpr double kFloatEps = std::numeric_limits<float>::epsilon();

using Abc = std::array<double, 3>;

// Model signals are single precision; the checks compute in double.
double dbl(float x) {
    return x;
}

// Detuning of the SOGIs that the tangent polynomial causes: the filters are designed for omega0
// but resonate where 2*tan(omega*T/2) equals the polynomial's K. At 50 Hz and 2.5 kHz this is
// about 3.5e-5 of omega0.
double sogiDetuning(double omega0) {
    const double k = model::prewarp(static_cast<float>(omega0), static_cast<float>(kModelRate));
    const double tuned = 2.0 * kModelRate * std::atan(k / 2.0);
    return std::fabs(tuned / omega0 - 1.0);
}

// Tolerance of an amplitude taken from a SOGI pair on a clean tone of amplitude `peak`. A pair
// detuned by d has a quadrature gain off by d and a phase error of 2d/k (k >= 1); together they
// leak at most peak*(d + 2d)/2 between the sequences, and the DC rejection, driven by the
// residual, adds at most as much again: 3*d*peak. The float recursion (pole radius 0.915, a few
// roundings per step) adds below 1e-5 of the peak.
double amplitudeTolerance(double peak) {
    return peak * (3.0 * sogiDetuning(kOmega50) + 1e-5);
}

// Relative uncertainty of the DC gain of a float second-order low-pass with a corner far below
// its rate: 1 + a1 + a2 (= 4*b0, the DC gain's denominator) is a small difference of numbers
// near 2 and 1, so a few roundings of the coefficients and states at the ulp of 1 move the
// steady state by up to 4*eps/(1 + a1 + a2): 7e-4 for 66.7 rad/s, 3 % for 10 rad/s at 2.5 kHz.
double lowPassDcUncertainty(float omega, float zeta) {
    const model::Lp2Coefficients c = model::designLp2(omega, 2500.0f, zeta);
    return 4.0 * kFloatEps / (1.0 + dbl(c.a1) + dbl(c.a2));
}

Abc balanced(double peak, double phase, int sequence) {
    const double shift = 2.0 * kPi / 3.0 * sequence;
    return {peak * std::cos(phase), peak * std::cos(phase - shift), peak * std::cos(phase + shift)};
}

// Drives the model as the synchroniser does: 10 kHz samples in blocks of N = 4, the voltage step
// at the first sample of a block, the current step at the second, power and RMS at the third,
// the 1 ms steps every ten samples. Both steps of a block see the waveforms at the block's time.
class GridsyncRig {
public:
    using Source = std::function<Abc(double)>;

    explicit GridsyncRig(bool backup = false) : backup_(backup) {
        Ac3PGridsyncParameters& p = model.parameters;
        p.baseSampleRate = 10000.0f;
        p.modelRate = 2500.0f;
        p.decimation = 4.0f;
        p.nominalPeakVoltage = 325.27f;
        p.nominalOmega = 314.15927f;
        p.pllKp = 94.2478f; // the synchroniser's default PLL parameters
        p.pllTimeConstant = 0.02f;
        p.wiring = backup ? 2 : 1;
    }

    void start() {
        model.zeroSignalsAndStates();
        model.initialize();
        block_ = 0;
        sub_ = 0;
        ms_ = 0;
    }

    // Runs one millisecond; `afterVoltage` sees the model after every voltage step.
    void runMs(const Source& voltage, const Source& current,
               const std::function<void()>& afterVoltage = {}) {
        for (int s = 0; s < 10; ++s) {
            sub_ = (sub_ + 1) & 3;
            const double t = block_ * kModelPeriod;
            if (sub_ == 1) {
                const Abc u = voltage(t);
                model.stepVoltage(static_cast<float>(u[0]), static_cast<float>(u[1]),
                                  static_cast<float>(u[2]));
                if (afterVoltage) {
                    afterVoltage();
                }
            } else if (sub_ == 2) {
                const Abc i = current(t);
                model.stepCurrent(static_cast<float>(i[0]), static_cast<float>(i[1]),
                                  static_cast<float>(i[2]));
            } else if (sub_ == 3) {
                model.stepPower();
                if (backup_) {
                    const Abc i = current(t);
                    model.stepCurrentRms(static_cast<float>(i[0]), static_cast<float>(i[1]),
                                         static_cast<float>(i[2]));
                }
            } else {
                ++block_;
            }
        }
        model.step1ms();
        model.stepCurrentAmplitudes();
        if (backup_) {
            model.finishCurrentRms();
        }
        ++ms_;
    }

    void run(int ms, const Source& voltage, const Source& current = noCurrent) {
        for (int n = 0; n < ms; ++n) {
            runMs(voltage, current);
        }
    }

    static Abc noCurrent(double) { return {0.0, 0.0, 0.0}; }

    static Source grid(double peak, int sequence = 1, double omega = kOmega50) {
        return [=](double t) { return balanced(peak, omega * t, sequence); };
    }

    int elapsedMs() const { return ms_; }

    Ac3PGridsyncModelClass model;

private:
    bool backup_;
    long block_ = 0;
    int sub_ = 0;
    int ms_ = 0;
};

double wrap(double x) {
    return std::remainder(x, 2.0 * kPi);
}

TEST(Ac3PGridsyncModelClassTest, ConstructionWritesTheModelDefaults) {
    const Ac3PGridsyncModelClass m;
    const Ac3PGridsyncParameters& p = m.parameters;
    EXPECT_EQ(p.baseSampleRate, 48080.0f);
    EXPECT_EQ(p.modelRate, 6010.0f);
    EXPECT_EQ(p.decimation, 8.0f);
    EXPECT_EQ(p.nominalPeakVoltage, 325.0f);
    EXPECT_EQ(p.capacitanceA, 1.6e-5f);
    EXPECT_EQ(p.capacitanceC, 1.6e-5f);
    EXPECT_EQ(p.starShare, 0.5f);
    EXPECT_EQ(p.voltageLayout, 2);
    EXPECT_EQ(p.wiring, 1);
    EXPECT_EQ(p.sequenceSign, 1);
    EXPECT_EQ(p.pllKp, 98.0f);
    EXPECT_EQ(p.pllTimeConstant, 0.025f);
    EXPECT_EQ(p.weightRampDown, -0.15f);
    EXPECT_EQ(p.frequencyRateLimit, 238.76105f);
    EXPECT_EQ(p.slowFrequencyTimeConstant, 3.3f);
    EXPECT_EQ(p.rmsSogiGain, 0.3f);
    EXPECT_EQ(p.synchronisationEnable, 1);
    // Entries are addressed by number by the synchroniser and the device.
    const auto* base = reinterpret_cast<const unsigned char*>(&p);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p.nominalOmega) - base, 4 * 4);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p.starShare) - base, 8 * 4);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p.pllKp) - base, 14 * 4);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p.synchronisationEnable) - base, 30 * 4);
    EXPECT_EQ(m.uPosAmplitude, 0.0f);
    EXPECT_EQ(m.thetaPll, 0.0f);
    EXPECT_FALSE(m.locked);
}

TEST(Ac3PGridsyncModelClassTest, InitialisationDesignFigures) {
    GridsyncRig rig;
    rig.start();
    const Ac3PGridsyncModelClass& m = rig.model;
    // 2/(k1*omega0) with k1 = sqrt(2).
    EXPECT_NEAR(m.sogiTimeConstant, 2.0 / (1.4142135 * 314.15927), 4.0 * kFloatEps * 0.0045);
    // (pi - acos(zeta)) * T / sqrt(1 - zeta^2) = 0.75*pi*0.015*sqrt(2).
    EXPECT_NEAR(m.offsetFilterRiseTime, 0.75 * kPi * 0.015 * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(m.offsetFilterRiseTime, 0.04998, 1e-5);
    EXPECT_EQ(m.sign, 1.0f);
    EXPECT_EQ(m.omegaSlow, 314.15927f);
    EXPECT_EQ(m.omegaFilt, 314.15927f);
    EXPECT_EQ(m.omegaTuned, 314.15927f);
    EXPECT_EQ(m.leak, 1.0f);
    EXPECT_EQ(m.voltagePresent, 1.0f);
    EXPECT_EQ(m.fullWeight, 1.0f);

    // The SOGI gain is limited to [1.0, 1.8], the time constant and damping of the offset
    // filter are guarded.
    struct Case {
        float gain;
        float offsetTau;
        float offsetDamping;
        double timeConstant;
        double riseTime;
    };
    const double tiny = 2.220446e-16;
    const Case cases[] = {
        {3.0f, 0.015f, 0.5f, 2.0 / (1.8 * 314.15927), (kPi - std::acos(0.5)) * 0.015 / 0.8660254},
        {0.5f, 0.0f, 0.70710677f, 2.0 / 314.15927, 0.75 * kPi * tiny * std::sqrt(2.0)},
        {1.2f, 0.02f, 1.0f, 2.0 / (1.2 * 314.15927), kPi * 0.02 / tiny},
        {1.2f, 0.02f, -2.0f, 2.0 / (1.2 * 314.15927), (kPi - std::acos(tiny)) * 0.02},
    };
    for (const Case& c : cases) {
        GridsyncRig r;
        r.model.parameters.sogiGain = c.gain;
        r.model.parameters.offsetFilterTimeConstant = c.offsetTau;
        r.model.parameters.offsetFilterDamping = c.offsetDamping;
        r.start();
        EXPECT_NEAR(r.model.sogiTimeConstant, c.timeConstant, 8.0 * kFloatEps * c.timeConstant);
        EXPECT_NEAR(r.model.offsetFilterRiseTime, c.riseTime, 8.0 * kFloatEps * c.riseTime);
    }

    GridsyncRig zeroOmega;
    zeroOmega.model.parameters.nominalOmega = 0.0f;
    zeroOmega.start();
    EXPECT_EQ(zeroOmega.model.sogiTimeConstant, 9.007199e15f);
}

TEST(Ac3PGridsyncModelClassTest, BalancedGridLocksWithNominalAmplitudesAndFrequency) {
    GridsyncRig rig;
    rig.start();
    const auto grid = GridsyncRig::grid(kPeak);
    Ac3PGridsyncModelClass& m = rig.model;

    // From the first millisecond |u+| is above 10 % of nominal; the weight climbs by 0.004 per
    // millisecond and the last step lands exactly on 1.
    int firstLock = -1;
    for (int ms = 1; ms <= 400; ++ms) {
        rig.runMs(grid, GridsyncRig::noCurrent);
        if (ms == 249) {
            EXPECT_LT(m.voltageWeight, 1.0f);
            EXPECT_EQ(m.fullWeight, 0.0f);
        }
        if (ms == 250) {
            EXPECT_EQ(m.voltageWeight, 1.0f);
            EXPECT_EQ(m.fullWeight, 1.0f);
        }
        if (m.locked && firstLock < 0) {
            firstLock = ms;
        }
    }
    // The lock filter starts at pi^2 and, even with no error at all, needs
    // 0.05 s * ln(pi^2/0.62) = 138 ms to fall below 0.62.
    EXPECT_GE(firstLock, 138);
    EXPECT_LE(firstLock, 250);

    rig.run(600, grid);
    const double tol = amplitudeTolerance(kPeak);
    double maxQ = 0.0;
    for (int ms = 0; ms < 100; ++ms) {
        rig.runMs(grid, GridsyncRig::noCurrent, [&] {
            EXPECT_NEAR(m.uPosAmplitude, kPeak, tol);
            EXPECT_NEAR(m.uNegAmplitude, 0.0, tol);
            maxQ = std::max(maxQ, static_cast<double>(std::fabs(m.uPosQ)));
        });
        EXPECT_TRUE(m.locked);
        EXPECT_EQ(m.largeError, 0.0f);
        EXPECT_EQ(m.voltagePresent, 1.0f);
        EXPECT_NEAR(m.uAmplitudeA, kPeak, tol);
        EXPECT_NEAR(m.uAmplitudeB, kPeak, tol);
        EXPECT_NEAR(m.uAmplitudeC, kPeak, tol);
        // sqrt(3)*peak = 563.39 V; the rounded constants 0.866 and 1.7321 are off sqrt(3)/2 and
        // sqrt(3) by up to 2.9e-5.
        const double lineTol = kSqrt3 * tol + kSqrt3 * kPeak * 2.9e-5;
        EXPECT_NEAR(m.uAmplitudeAb, kSqrt3 * kPeak, lineTol);
        EXPECT_NEAR(m.uAmplitudeBc, kSqrt3 * kPeak, lineTol);
        EXPECT_NEAR(m.uAmplitudeCa, kSqrt3 * kPeak, lineTol);
        EXPECT_NEAR(m.sequenceSum, kPeak, 2.0 * tol);
        EXPECT_NEAR(m.unbalance, 1.0, 2.0 * tol / kPeak);
        // The PLL angle carries the float rounding of theta + dtheta (half an ulp of pi per
        // model step, 3e-4 rad/s as a frequency) which the integrator compensates.
        EXPECT_NEAR(m.omega, kOmega50, 1e-3);
        EXPECT_NEAR(m.omegaPll, kOmega50, 1e-3);
        EXPECT_NEAR(m.omegaFilt, kOmega50, 1e-3);
        EXPECT_NEAR(m.omegaSlow, kOmega50, 1e-2);
        // The increment also carries the proportional path, kp times the residual error.
        EXPECT_NEAR(m.deltaTheta, kOmega50 * kModelPeriod,
                    (1e-3 + 94.2478 * tol / kPeak) * kModelPeriod);
        // Without a large error the correction filter only decays.
        EXPECT_NEAR(m.thetaCorr, 0.0, 1e-12);
    }
    // An elliptic residue of the sequence separation (|u-|) is all that is left of the error.
    EXPECT_LT(maxQ, tol);
    EXPECT_LT(std::fabs(m.phaseError), tol / kPeak);
}

TEST(Ac3PGridsyncModelClassTest, LocksWithEitherSetOfPllGains) {
    struct Case {
        float kp;
        float tau;
    };
    // The model's own defaults and the synchroniser's default parameters.
    const Case cases[] = {{98.0f, 0.025f}, {94.2478f, 0.02f}};
    for (const Case& c : cases) {
        GridsyncRig rig;
        rig.model.parameters.pllKp = c.kp;
        rig.model.parameters.pllTimeConstant = c.tau;
        rig.start();
        rig.run(800, GridsyncRig::grid(kPeak));
        const Ac3PGridsyncModelClass& m = rig.model;
        EXPECT_TRUE(m.locked) << c.kp;
        EXPECT_NEAR(m.uPosAmplitude, kPeak, amplitudeTolerance(kPeak));
        EXPECT_NEAR(m.omega, kOmega50, 1e-3) << c.kp;
        EXPECT_LT(std::fabs(m.phaseError), amplitudeTolerance(kPeak) / kPeak) << c.kp;
    }
}

TEST(Ac3PGridsyncModelClassTest, PllAngleFollowsTheGridAngle) {
    GridsyncRig rig;
    rig.start();
    const auto grid = GridsyncRig::grid(kPeak);
    rig.run(1000, grid);
    const Ac3PGridsyncModelClass& m = rig.model;
    double t = 0.0;
    const GridsyncRig::Source timed = [&](double time) {
        t = time;
        return grid(time);
    };
    for (int ms = 0; ms < 40; ++ms) {
        rig.runMs(timed, GridsyncRig::noCurrent, [&] {
            // The angle is that of the phase-a cosine; the SOGI's detuning phase error 2d/k and
            // the elliptic residue bound the difference.
            EXPECT_NEAR(wrap(dbl(m.thetaPll) - kOmega50 * t), 0.0,
                        2.0 * sogiDetuning(kOmega50) + 2.0 * amplitudeTolerance(kPeak) / kPeak);
            EXPECT_NEAR(m.cosTheta, std::cos(m.thetaPll), 2e-5);
            EXPECT_NEAR(m.sinTheta, std::sin(m.thetaPll), 1.6e-4);
        });
    }
}

TEST(Ac3PGridsyncModelClassTest, SequenceSignSelectsWhichRotationIsPositive) {
    struct Case {
        int gridSequence;
        std::int32_t signEntry;
        bool expectLock;
    };
    const Case cases[] = {{1, 1, true}, {-1, -1, true}, {-1, 1, false}, {1, -1, false}};
    for (const Case& c : cases) {
        GridsyncRig rig;
        rig.model.parameters.sequenceSign = c.signEntry;
        rig.start();
        const auto grid = GridsyncRig::grid(kPeak, c.gridSequence);
        rig.run(1000, grid);
        const Ac3PGridsyncModelClass& m = rig.model;
        const double tol = amplitudeTolerance(kPeak);
        EXPECT_EQ(m.sign, static_cast<float>(c.signEntry));
        if (c.expectLock) {
            EXPECT_NEAR(m.uPosAmplitude, kPeak, tol);
            EXPECT_NEAR(m.uNegAmplitude, 0.0, tol);
            EXPECT_TRUE(m.locked);
            EXPECT_EQ(m.voltageWeight, 1.0f);
            EXPECT_NEAR(m.omega, kOmega50, 1e-3);
        } else {
            // The grid turns the other way: all of it shows as negative sequence and the PLL
            // gain never fades in.
            EXPECT_NEAR(m.uPosAmplitude, 0.0, tol);
            EXPECT_NEAR(m.uNegAmplitude, kPeak, tol);
            EXPECT_FALSE(m.locked);
            EXPECT_EQ(m.voltageWeight, 0.0f);
            EXPECT_EQ(m.voltagePresent, 0.0f);
        }
    }
}

TEST(Ac3PGridsyncModelClassTest, PhaseJumpSetsLargeErrorCorrectsFastAndRateLimitsTheFrequency) {
    GridsyncRig rig;
    rig.start();
    const double jump = kPi / 6.0;
    double jumpTime = 1e9;
    const GridsyncRig::Source grid = [&](double t) {
        return balanced(kPeak, kOmega50 * t + (t >= jumpTime ? jump : 0.0), 1);
    };
    rig.run(1000, grid);
    Ac3PGridsyncModelClass& m = rig.model;
    ASSERT_TRUE(m.locked);
    ASSERT_EQ(m.largeError, 0.0f);

    jumpTime = rig.elapsedMs() * 1e-3;
    // omega_pll may move by 76*pi rad/s^2 * 0.4 ms per model step, plus the rounding of the sum
    // Z + omega0 (one ulp of 314 on each side).
    const double maxStep = 238.76105 * kModelPeriod + 2.0 * 3.05e-5;
    double previousPll = m.omegaPll;
    double largestStep = 0.0;
    const auto watchRate = [&] {
        const double step = std::fabs(dbl(m.omegaPll) - previousPll);
        EXPECT_LE(step, maxStep);
        largestStep = std::max(largestStep, step);
        previousPll = m.omegaPll;
    };
    int flagMs = -1;
    int clearMs = -1;
    for (int ms = 1; ms <= 400; ++ms) {
        rig.runMs(grid, GridsyncRig::noCurrent, watchRate);
        if (m.largeError == 1.0f && flagMs < 0) {
            flagMs = ms;
        }
        if (flagMs > 0 && ms == flagMs + 3) {
            // Three time constants of the 1000 rad/s filter after the flag: the correction has
            // taken over most of the error the PLL still sees.
            EXPECT_GT(m.thetaCorr, 0.6 * dbl(m.phaseError));
            EXPECT_LT(m.thetaCorr, 1.2 * dbl(m.phaseError));
        }
        if (flagMs > 0 && clearMs < 0 && m.largeError == 0.0f) {
            clearMs = ms;
        }
    }
    // The SOGIs need a few milliseconds to show an error beyond 0.15 rad.
    ASSERT_GT(flagMs, 0);
    EXPECT_LE(flagMs, 5);
    EXPECT_GT(clearMs, flagMs);
    // The jump drives the frequency filter into its rate limit.
    EXPECT_GE(largestStep, 238.76105 * kModelPeriod - 2.0 * 3.05e-5);
    // After the transient the PLL is locked to the new angle and the correction has decayed.
    EXPECT_TRUE(m.locked);
    EXPECT_EQ(m.largeError, 0.0f);
    EXPECT_NEAR(m.thetaCorr, 0.0, 1e-6);
    EXPECT_NEAR(m.omegaPll, kOmega50, 0.05);
}

TEST(Ac3PGridsyncModelClassTest, SogisAreRetunedOnlyAfterAThresholdAndAPauseOrPeriodically) {
    struct Case {
        double rampHzPerS; // grid frequency ramp after the lock
        double offsetHz;   // or a constant offset below the threshold
        int minRetunes;
        bool expectMinimumPause;
    };
    const Case cases[] = {{1.0, 0.0, 35, false}, {20.0, 0.0, 12, true}, {0.0, 0.02, 1, false}};
    for (const Case& c : cases) {
        GridsyncRig rig;
        rig.start();
        const double rampStart = 1.0;
        const double offset = 2.0 * kPi * c.offsetHz;
        const double ramp = 2.0 * kPi * c.rampHzPerS;
        const GridsyncRig::Source grid = [&](double t) {
            const double late = std::max(t - rampStart, 0.0);
            return balanced(kPeak, (kOmega50 + offset) * t + 0.5 * ramp * late * late, 1);
        };
        const int duration = c.rampHzPerS > 10.0 ? 1200 : 3100;
        Ac3PGridsyncModelClass& m = rig.model;
        float tuned = m.omegaTuned;
        int lastRetune = 0;
        int retunes = 0;
        bool pauseSeen = false;
        for (int ms = 1; ms <= duration; ++ms) {
            rig.runMs(grid, GridsyncRig::noCurrent);
            const int since = ms - lastRetune;
            const bool due =
                (since >= 12 && std::fabs(m.omega - tuned) >= 0.31415927f) || since >= 1001;
            const bool retuned = m.omegaTuned != tuned;
            // A retune to an unchanged frequency cannot be seen; every visible one must be due,
            // and every due one happens.
            if (retuned || (due && m.omegaTuned == m.omega)) {
                EXPECT_TRUE(due) << "ms " << ms << " since " << since;
                EXPECT_EQ(m.omegaTuned, m.omega);
                pauseSeen = pauseSeen || since == 12;
                lastRetune = ms;
                tuned = m.omegaTuned;
                ++retunes;
            } else {
                EXPECT_FALSE(due) << "ms " << ms << " since " << since;
            }
        }
        EXPECT_GE(retunes, c.minRetunes);
        EXPECT_EQ(pauseSeen, c.expectMinimumPause);
        if (c.offsetHz != 0.0) {
            // Below the threshold the SOGIs follow only on the 1001 ms period.
            EXPECT_NEAR(m.omegaTuned, kOmega50 + offset, 1e-2);
        }
    }
}

TEST(Ac3PGridsyncModelClassTest, PerPhasePowerOfInPhaseAndQuadratureCurrents) {
    struct Case {
        double lagDeg; // current angle behind the voltage
        double peakCurrent;
    };
    const Case cases[] = {{0.0, 10.0}, {90.0, 10.0}, {-90.0, 10.0}, {30.0, 4.0}, {180.0, 7.0}};
    for (const Case& c : cases) {
        GridsyncRig rig;
        rig.model.parameters.capacitanceA = 0.0f;
        rig.model.parameters.capacitanceB = 0.0f;
        rig.model.parameters.capacitanceC = 0.0f;
        rig.start();
        const double lag = c.lagDeg * kPi / 180.0;
        const auto voltage = GridsyncRig::grid(kPeak);
        const GridsyncRig::Source current = [&](double t) {
            return balanced(c.peakCurrent, kOmega50 * t - lag, 1);
        };
        rig.run(1000, voltage, current);
        const Ac3PGridsyncModelClass& m = rig.model;
        const double s = 0.5 * kPeak * c.peakCurrent;
        // A detuned SOGI pair gets the product of two tones wrong by at most twice the
        // quadrature gain error; see amplitudeTolerance for the rest.
        const double tolPower = s * (3.0 * sogiDetuning(kOmega50) + 1e-5) * 2.0;
        const double tolCurrent = amplitudeTolerance(c.peakCurrent);
        for (float p : {m.activePowerA, m.activePowerB, m.activePowerC}) {
            EXPECT_NEAR(p, s * std::cos(lag), tolPower) << c.lagDeg;
        }
        for (float q : {m.reactivePowerA, m.reactivePowerB, m.reactivePowerC}) {
            EXPECT_NEAR(q, s * std::sin(lag), tolPower) << c.lagDeg;
        }
        EXPECT_NEAR(m.iPosAmplitude, c.peakCurrent, tolCurrent);
        EXPECT_NEAR(m.iNegAmplitude, 0.0, tolCurrent);
        for (float a : {m.iAmplitudeA, m.iAmplitudeB, m.iAmplitudeC}) {
            EXPECT_NEAR(a, c.peakCurrent, tolCurrent);
        }
        // In the PLL frame a lagging current has a negative q component. The PLL angle is off
        // the grid angle by the detuning phase error, which moves d and q by that share.
        const double frameTol = tolCurrent + c.peakCurrent * 3.0 * sogiDetuning(kOmega50);
        EXPECT_NEAR(m.iPosD, c.peakCurrent * std::cos(lag), frameTol) << c.lagDeg;
        EXPECT_NEAR(m.iPosQ, -c.peakCurrent * std::sin(lag), frameTol) << c.lagDeg;
    }
}

TEST(Ac3PGridsyncModelClassTest, CapacitorCurrentIsCompensated) {
    struct Case {
        std::int32_t wiring;
        float starShare;
        std::array<float, 3> capacitance;
        double zeroSequence; // [V peak] at 50 Hz, 40 deg ahead of phase a
    };
    const Case cases[] = {
        {1, 0.3f, {1.6e-5f, 2.2e-5f, 0.9e-5f}, 0.0},
        {1, 0.5f, {1.6e-5f, 1.6e-5f, 1.6e-5f}, 0.0},
        {1, 1.7f, {1.0e-5f, 2.0e-5f, 3.0e-5f}, 0.0}, // share limited to 1
        {1, 0.0f, {1.0e-5f, 2.0e-5f, 3.0e-5f}, 15.0},
        {2, 0.2f, {1.0e-5f, 2.0e-5f, 3.0e-5f}, 15.0}, // backup: all to the neutral
    };
    for (const Case& c : cases) {
        GridsyncRig rig(c.wiring == 2);
        Ac3PGridsyncParameters& p = rig.model.parameters;
        p.capacitanceA = c.capacitance[0];
        p.capacitanceB = c.capacitance[1];
        p.capacitanceC = c.capacitance[2];
        p.starShare = c.starShare;
        rig.start();

        const double share = c.wiring == 2 ? 1.0 : std::clamp<double>(c.starShare, 0.0, 1.0);
        const double u0 = c.zeroSequence;
        const auto voltage = [&](double t) {
            Abc u = balanced(kPeak, kOmega50 * t, 1);
            for (double& x : u) {
                x += u0 * std::cos(kOmega50 * t + 0.7);
            }
            return u;
        };
        const auto derivative = [&](double t) {
            Abc du = balanced(kPeak * kOmega50, kOmega50 * t + kPi / 2.0, 1);
            for (double& x : du) {
                x -= u0 * kOmega50 * std::sin(kOmega50 * t + 0.7);
            }
            return du;
        };
        // The capacitor circuit itself: a part of each capacitor to the neutral, the rest in a
        // star whose centre floats at the capacitance-weighted mean voltage.
        const GridsyncRig::Source current = [&](double t) {
            const Abc du = derivative(t);
            double dSum = 0.0;
            double weighted = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double d = (1.0 - share) * dbl(c.capacitance[k]);
                dSum += d;
                weighted += d * du[k];
            }
            const double dCentre = dSum > 0.0 ? weighted / dSum : 0.0;
            Abc i{};
            for (int k = 0; k < 3; ++k) {
                i[k] = share * dbl(c.capacitance[k]) * du[k] +
                       (1.0 - share) * dbl(c.capacitance[k]) * (du[k] - dCentre);
            }
            return i;
        };
        rig.run(1000, voltage, current);
        const Ac3PGridsyncModelClass& m = rig.model;
        // The compensation rebuilds omega*C*u from the voltage quadrature, so the residue is the
        // quadrature's error: the detuning share of the largest capacitor current.
        const double capCurrent = 3.0e-5 * kOmega50 * (kPeak + u0);
        const double tol = capCurrent * (3.0 * sogiDetuning(kOmega50) + 1e-5) * 3.0;
        EXPECT_NEAR(m.iPosAmplitude, 0.0, tol);
        EXPECT_NEAR(m.iNegAmplitude, 0.0, tol);
        if (c.wiring == 2) {
            EXPECT_NEAR(std::hypot(m.iZero, m.qiZero), 0.0, tol);
            for (float a : {m.iAmplitudeA, m.iAmplitudeB, m.iAmplitudeC}) {
                EXPECT_NEAR(a, 0.0, 3.0 * tol);
            }
        }

        // Without the compensation the same current would be seen in full.
        GridsyncRig bare(c.wiring == 2);
        bare.model.parameters.capacitanceA = 0.0f;
        bare.model.parameters.capacitanceB = 0.0f;
        bare.model.parameters.capacitanceC = 0.0f;
        bare.start();
        bare.run(200, voltage, current);
        EXPECT_GT(bare.model.iPosAmplitude, 0.1);
    }
}

TEST(Ac3PGridsyncModelClassTest, VoltageOffsetsAreRejected) {
    GridsyncRig rig;
    rig.start();
    const auto grid = [](double t) {
        Abc u = balanced(kPeak, kOmega50 * t, 1);
        u[0] += 10.0;
        u[2] -= 4.0;
        return u;
    };
    rig.run(1000, grid);
    const Ac3PGridsyncModelClass& m = rig.model;
    const double tol = amplitudeTolerance(kPeak);
    for (int ms = 0; ms < 40; ++ms) {
        // Without the DC rejection the quadratures would carry k times the offset and |u+|
        // would swing by several volts.
        rig.runMs(grid, GridsyncRig::noCurrent, [&] {
            EXPECT_NEAR(m.uPosAmplitude, kPeak, tol);
            EXPECT_NEAR(m.uNegAmplitude, 0.0, tol);
        });
        EXPECT_NEAR(m.uAmplitudeA, kPeak, tol);
        EXPECT_NEAR(m.uAmplitudeB, kPeak, tol);
    }
    EXPECT_TRUE(m.locked);
}

TEST(Ac3PGridsyncModelClassTest, ZeroSequenceEntersPhaseAmplitudesOnlyInLayoutTwo) {
    const double u0 = 30.0;
    const auto grid = [u0](double t) {
        Abc u = balanced(kPeak, kOmega50 * t, 1);
        for (double& x : u) {
            x += u0 * std::cos(kOmega50 * t);
        }
        return u;
    };
    // Phasors: phase a U + u0, phases b and c U*exp(-+j*120deg) + u0.
    const double withA = kPeak + u0;
    const double withBc = std::sqrt(kPeak * kPeak + u0 * u0 - kPeak * u0);
    for (std::int32_t layout : {2, 3, 4}) {
        GridsyncRig rig;
        rig.model.parameters.voltageLayout = layout;
        rig.start();
        rig.run(1000, grid);
        const Ac3PGridsyncModelClass& m = rig.model;
        const double tol = amplitudeTolerance(kPeak + u0);
        const bool included = layout == 2;
        EXPECT_NEAR(m.uAmplitudeA, included ? withA : kPeak, tol) << layout;
        EXPECT_NEAR(m.uAmplitudeB, included ? withBc : kPeak, tol) << layout;
        EXPECT_NEAR(m.uAmplitudeC, included ? withBc : kPeak, tol) << layout;
        // Sequences and line-to-line amplitudes never see the zero sequence.
        EXPECT_NEAR(m.uPosAmplitude, kPeak, tol);
        EXPECT_NEAR(m.uAmplitudeBc, kSqrt3 * kPeak, kSqrt3 * (tol + kPeak * 2.9e-5));
        EXPECT_NEAR(std::hypot(m.uZero, m.quZero), u0, tol);
    }
}

TEST(Ac3PGridsyncModelClassTest, CurrentOffsetsPerPhaseDependOnTheWiring) {
    struct Case {
        bool backup;
        Abc expected;
    };
    // A DC of 2 A in phase a: without a neutral its zero-sequence share cannot be seen.
    const Case cases[] = {{false, {4.0 / 3.0, -2.0 / 3.0, -2.0 / 3.0}}, {true, {2.0, 0.0, 0.0}}};
    for (const Case& c : cases) {
        GridsyncRig rig(c.backup);
        rig.model.parameters.capacitanceA = 0.0f;
        rig.model.parameters.capacitanceB = 0.0f;
        rig.model.parameters.capacitanceC = 0.0f;
        rig.start();
        const GridsyncRig::Source current = [](double t) {
            Abc i = balanced(10.0, kOmega50 * t, 1);
            i[0] += 2.0;
            return i;
        };
        rig.run(1000, GridsyncRig::grid(kPeak), current);
        const Ac3PGridsyncModelClass& m = rig.model;
        // The in-phase SOGI output blocks DC exactly; the offset filter (66.7 rad/s) carries its
        // float DC-gain uncertainty and passes a sliver of the detuning residue at 50 Hz
        // ((66.7/314)^2 of 10 A * 2d/k, 2e-5 A).
        const double gainTol = lowPassDcUncertainty(1.0f / 0.015f, 0.70710677f);
        for (int k = 0; k < 3; ++k) {
            const float offset = k == 0 ? m.offsetA : (k == 1 ? m.offsetB : m.offsetC);
            // Each phase sums alpha and zero components of at most 2 A together.
            EXPECT_NEAR(offset, c.expected[k], 2.0 * gainTol + 2e-5) << c.backup << " phase " << k;
        }
        // The fundamental is not disturbed by the offset.
        EXPECT_NEAR(m.iPosAmplitude, 10.0, amplitudeTolerance(10.0));
    }
}

TEST(Ac3PGridsyncModelClassTest, BackupTrueRmsSeparatesFundamentalAndOffset) {
    struct Case {
        double peak;
        double offset;
    };
    const Case cases[] = {{10.0, 0.0}, {10.0, 3.0}, {0.0, 2.5}, {14.0, -1.0}};
    for (const Case& c : cases) {
        GridsyncRig rig(true);
        rig.start();
        const GridsyncRig::Source current = [&](double t) {
            Abc i = balanced(c.peak, kOmega50 * t - 0.3, 1);
            for (double& x : i) {
                x += c.offset;
            }
            return i;
        };
        // The mean-square filter (10 rad/s, critically damped) needs about 1.5 s to settle.
        rig.run(2500, GridsyncRig::grid(kPeak), current);
        const Ac3PGridsyncModelClass& m = rig.model;
        const double trueRms = std::sqrt(c.peak * c.peak / 2.0 + c.offset * c.offset);
        // The detuned SOGI (gain 0.3) leaves a residue of peak * 2d/0.3 at 50 Hz in the
        // difference to its input, which the distortion part counts; the fundamental estimate
        // is off by the quadrature gain error d.
        const double d = sogiDetuning(kOmega50);
        const double residue = c.peak * 2.0 * d / 0.3;
        // The mean square of the rest passes the 10 rad/s low-pass, whose float DC gain is
        // uncertain by a few per cent (half of it in the square root).
        const double gainTol = lowPassDcUncertainty(10.0f, 1.0f);
        const double offsetSquare = c.offset * c.offset;
        const double tolTrue = trueRms * (2.0 * d + 2e-5) + residue * residue +
                               offsetSquare * gainTol / (2.0 * trueRms) + 1e-5;
        const double tolDistortion = residue + std::fabs(c.offset) * gainTol / 2.0 + 1e-5;
        for (float r : {m.trueRmsA, m.trueRmsB, m.trueRmsC}) {
            EXPECT_NEAR(r, trueRms, tolTrue) << c.peak << " " << c.offset;
        }
        for (float x : {m.distortionRmsA, m.distortionRmsB, m.distortionRmsC}) {
            EXPECT_NEAR(x, std::fabs(c.offset), tolDistortion) << c.peak << " " << c.offset;
        }
    }

    // With no current at all the square roots fall back to sqrt(eps).
    GridsyncRig silent(true);
    silent.start();
    silent.run(5, GridsyncRig::grid(kPeak));
    EXPECT_EQ(silent.model.trueRmsA, 1.4901161e-8f);
    EXPECT_EQ(silent.model.distortionRmsC, 1.4901161e-8f);

    // Outside backup mode the RMS steps are not run and the values stay 0.
    GridsyncRig normal(false);
    normal.start();
    normal.run(50, GridsyncRig::grid(kPeak), [](double t) { return balanced(5.0, t, 1); });
    EXPECT_EQ(normal.model.trueRmsA, 0.0f);
}

TEST(Ac3PGridsyncModelClassTest, WithoutVoltageTheAngleRunsAtTheSlowFrequency) {
    GridsyncRig rig;
    rig.start();
    const auto none = [](double) { return Abc{0.0, 0.0, 0.0}; };
    rig.run(300, none);
    const Ac3PGridsyncModelClass& m = rig.model;
    EXPECT_EQ(m.voltageWeight, 0.0f);
    EXPECT_EQ(m.voltagePresent, 0.0f);
    EXPECT_EQ(m.leak, 0.9f);
    EXPECT_FALSE(m.locked);
    EXPECT_EQ(m.omegaSlow, 314.15927f);
    EXPECT_NEAR(m.deltaTheta, 314.15927 * kModelPeriod, 4.0 * kFloatEps);
    EXPECT_EQ(m.phaseError, 0.0f); // atan2(0, 0)
    EXPECT_EQ(m.unbalance, 0.0f);
    EXPECT_LE(std::fabs(m.thetaPll), kPi + 1e-6);
}

TEST(Ac3PGridsyncModelClassTest, PllAngleStaysInItsRangeForAnyIncrement) {
    // One turn per step is the normal fold; negative and oversized increments are reduced too.
    const float increments[] = {0.3f, 3.0f, -0.3f, -4.0f, 7.0f, -20.0f, 1e6f};
    for (float increment : increments) {
        GridsyncRig rig;
        rig.start();
        Ac3PGridsyncModelClass& m = rig.model;
        m.thetaPll = 3.0f;
        m.deltaTheta = increment;
        m.stepVoltage(0.0f, 0.0f, 0.0f);
        EXPECT_LE(std::fabs(m.thetaPll), model::pi) << increment;
        // The same angle, up to the rounding of the float sum.
        const double sum = 3.0 + dbl(increment);
        EXPECT_NEAR(wrap(dbl(m.thetaPll) - sum), 0.0, 1e-6 + 2.0 * kFloatEps * std::fabs(sum))
            << increment;
    }
}

TEST(Ac3PGridsyncModelClassTest, HoldModeFreezesWeightAndFrequency) {
    GridsyncRig rig;
    rig.start();
    const auto grid = GridsyncRig::grid(kPeak);
    rig.run(1000, grid);
    Ac3PGridsyncModelClass& m = rig.model;
    ASSERT_TRUE(m.locked);
    m.parameters.synchronisationEnable = 0;
    m.parameters.pllKp = 0.0f;
    const float heldWeight = m.voltageWeight;
    const float heldStep = m.deltaTheta;

    // The grid disappears: the weight stays, the angle keeps its speed, no lock is reported.
    const auto none = [](double) { return Abc{0.0, 0.0, 0.0}; };
    for (int ms = 0; ms < 100; ++ms) {
        rig.runMs(none, GridsyncRig::noCurrent);
        EXPECT_EQ(m.voltageWeight, heldWeight);
        EXPECT_FALSE(m.locked);
        // Only the integral term remains, and with kp = 0 it no longer changes; the
        // proportional share of the last locked step (kp * err with err < 1e-4) is gone.
        EXPECT_NEAR(m.deltaTheta, heldStep, 1e-2 * kModelPeriod);
    }
}

TEST(Ac3PGridsyncModelClassTest, DegenerateParametersKeepEverythingFinite) {
    GridsyncRig rig;
    Ac3PGridsyncParameters& p = rig.model.parameters;
    p.pllTimeConstant = 0.0f;
    p.frequencyFilterTimeConstant = 0.0f;
    p.offsetFilterTimeConstant = -1.0f;
    p.meanSquareTimeConstant = 0.0f;
    p.lockDetectorTimeConstant = 0.0f;
    p.filteredFrequencyTimeConstant = 0.0f;
    p.slowFrequencyTimeConstant = 0.0f;
    p.nominalPeakVoltage = 0.0f;
    rig.start();
    rig.run(30, GridsyncRig::grid(kPeak), [](double t) { return balanced(5.0, t, 1); });
    const Ac3PGridsyncModelClass& m = rig.model;
    for (float v : {m.thetaPll, m.deltaTheta, m.omega, m.omegaPll, m.omegaSlow, m.omegaFilt,
                    m.uPosAmplitude, m.iPosAmplitude, m.activePowerA, m.thetaCorr,
                    m.offsetFilterRiseTime, m.sogiTimeConstant, m.unbalance}) {
        EXPECT_TRUE(std::isfinite(v));
    }
}

} // namespace
