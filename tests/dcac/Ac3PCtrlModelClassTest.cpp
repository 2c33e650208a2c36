#include "dcac/Ac3PCtrlModelClass.h"

#include "tests/support/ThreeWireRlPlant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
// The model's values in float and, for the test's double arithmetic, the same values widened.
constexpr float kOmegaF = 314.15927f; // 50 Hz grid [rad/s]
constexpr float kGridPeakF = 325.27f; // 230 V RMS [V]
constexpr float kHalfLinkF = 400.0f;  // each DC-link half [V]
constexpr float kChokeF = 6.9e-4f;    // [H]
constexpr float kTauControlF = 4e-4f; // kp = 2L/tau = 3.45 Ohm
constexpr float kCapacityF = 1.6e-5f; // filter capacitance per phase [F]
constexpr double kOmega = kOmegaF;
constexpr double kGridPeak = kGridPeakF;
constexpr double kHalfLink = kHalfLinkF;
constexpr double kChoke = kChokeF;
constexpr double kTauControl = kTauControlF;
constexpr double kCapacity = kCapacityF;
constexpr double kStep = 1e-4;           // the 100 us path [s]
constexpr double kPlantResistance = 0.1; // choke and wiring [Ohm]

// The parameter block as the controller's apply writes it for a 230 V, 50 Hz grid with the
// device's 10 kHz rates, except that the feedback gains are those of a working current loop:
// the choke fit equals the nominal inductance (lambda = 0, the proportional term acts in full)
// and the fundamental resonant has the weight G1 = KI*L = resonantGain [Ohm/s].
void configureCurrentLoop(Ac3PCtrlModelParameters& p, float resonantGain) {
    p.rateControl = 10000.0f;
    p.rateAuxiliary = 10000.0f;
    p.switchingFrequency = 10000.0f;
    p.rateModulator = 10000.0f;
    p.rateModulatorSecond = 10000.0f;
    p.omegaNominal = kOmegaF;
    p.voltageNominalPeak = kGridPeakF;
    p.capacityLink = 0.002f;
    p.inductanceChoke = kChokeF;
    p.chokeFit3 = 0.0f;
    p.chokeFit2 = 0.0f;
    p.chokeFit1 = kChokeF;
    p.capacityFilterA = kCapacityF;
    p.capacityFilterB = kCapacityF;
    p.capacityFilterC = kCapacityF;
    p.capacityRelation = 0.0f;
    p.deadTime = 0.0f;
    p.factorKi = resonantGain / kChokeF;
    p.controlTimeConstant = kTauControlF;
    p.factorKdc = 188.49556f;
    p.gainSecondHarmonic = 100.0f;
    p.resistanceZeroSeqDamping = 1.0f;
    p.omegaResonance = 1.0f / std::sqrt(kChokeF * kCapacityF);
    p.deadTimeCompensation.value = 0;
    p.balancingSetpoint = 0.0f;
    p.balancingTimeConstant = 0.1f;
    p.balancingLimit = 2.0f;
    p.mode = 1;
    p.voltageLinkMin = 590.0f;
    p.thirdHarmonicScaling = 0.16666667f;
    p.gainThirdHarmonic = 1.4142135f;
    p.gainSetpointNotch = 1.4142135f;
    p.rippleFrequency = 1900.0f;
    p.rippleGain = 2000.0f;
    p.rippleFlags.resonantInPhase = 0;
    p.rippleFlags.enable = 0;
    p.ripplePhaseCorrection = (0.00371774f - 0.00432719f * 1900.0f) * 3.14159265f / 180.0f;
    p.rippleSogiGain = 1.0f;
    p.rippleThreshold = 0.3f;
    p.inductanceGrid = 4e-4f;
}

// What the controller's applyParameters does with the model.
void applyModel(Ac3PCtrlModelClass& m) {
    m.zeroSignalsAndStates();
    m.setup();
    m.retune(kOmegaF);
}

// What the controller's resetState does with the model: no retune.
void resetModel(Ac3PCtrlModelClass& m) {
    m.zeroSignalsAndStates();
    m.setup();
}

// Stiff three-phase source with an optional positive-sequence ripple-control tone.
struct Grid {
    bool reverse = false;
    double rippleAmplitude = 0.0; // [V]
    double rippleFrequency = 0.0; // [Hz]

    double phaseShift(int x) const { return (reverse ? 2.0 : -2.0) * kPi * x / 3.0; }
    double voltage(double t, int x) const {
        return kGridPeak * std::cos(kOmega * t + phaseShift(x)) +
               rippleAmplitude * std::cos(2.0 * kPi * rippleFrequency * t - 2.0 * kPi * x / 3.0);
    }
};

// Set-points as the model receives them (the controller's frame conversion already done) [A].
struct Setpoints {
    double dPos = 0.0;
    double qPos = 0.0;
    double dNeg = 0.0;
    double qNeg = 0.0;
};

struct Sample {
    double t;
    double current[3]; // plant current given to the model at t [A]
    float voltage[3];  // measured voltage given to the model [V]
    CtrlModelDuties duty;
};

// The controller around the model: its 100 us call order with a synthetic grid angle, and
// every tenth step its 1 ms path with the 20 ms retune.
class CurrentLoopRig {
public:
    CurrentLoopRig(Ac3PCtrlModelClass& model, Grid grid, Setpoints setpoints)
        : model_(model), grid_(grid), setpoints_(setpoints) {}

    Sample step() {
        Sample s{};
        s.t = steps_ * kStep;
        const double sign = grid_.reverse ? -1.0 : 1.0;
        const float theta = static_cast<float>(std::remainder(sign * kOmega * s.t, 2.0 * kPi));
        // Measured in the middle of the PWM period, so the feed-forward matches the grid voltage
        // on average and what remains is the loop's own error.
        for (int x = 0; x < 3; ++x) {
            s.current[x] = plant.current[x];
            s.voltage[x] = static_cast<float>(grid_.voltage(s.t + 0.5 * kStep, x));
        }
        const float ia = static_cast<float>(s.current[0]);
        const float ib = static_cast<float>(s.current[1]);
        const float ic = static_cast<float>(s.current[2]);
        model_.controlStep(ia, ib, ic, theta, s.voltage[0], s.voltage[1], s.voltage[2]);
        model_.dampZeroSequence(ia, ib, ic);
        model_.modulate(kHalfLinkF, kHalfLinkF, s.voltage[0], s.voltage[1], s.voltage[2]);
        s.duty = model_.computeDuties(kHalfLinkF, kHalfLinkF);

        const std::array<double, 3> converter = {static_cast<double>(s.duty.a) * kHalfLink,
                                                 static_cast<double>(s.duty.b) * kHalfLink,
                                                 static_cast<double>(s.duty.c) * kHalfLink};
        plant.advance(grid_, s.t, converter);
        if (++steps_ % 10 == 0) {
            oneMillisecond();
        }
        return s;
    }

    void runUntil(double t) {
        while (steps_ * kStep < t - 0.5 * kStep) {
            step();
        }
    }

    ThreeWireRlPlant plant{kPlantResistance, kChoke, kStep};

private:
    void oneMillisecond() {
        model_.signals.voltagePositivePeak = kGridPeakF;
        model_.signals.powerTotal = 0.0f;
        model_.updateHeadroom(kGridPeakF);
        model_.updateSetpoints(
            static_cast<float>(setpoints_.dPos), static_cast<float>(setpoints_.qPos),
            static_cast<float>(setpoints_.dNeg), static_cast<float>(setpoints_.qNeg));
        model_.updateBalancing(kHalfLinkF, kHalfLinkF);
        if (retuneCounter_ < 1) {
            model_.retune(kOmegaF);
            model_.takePeak();
            retuneCounter_ = 19;
        } else {
            --retuneCounter_;
        }
    }

    Ac3PCtrlModelClass& model_;
    Grid grid_;
    Setpoints setpoints_;
    long steps_ = 0;
    int retuneCounter_ = 20;
};

// Phase current of a positive-sequence grid for sequence set-points in the frames of +wt and
// -wt: the space vector (d+ + jq+)e^{jwt} + (d- + jq-)e^{-jwt} projected on phase x.
double idealCurrent(const Setpoints& sp, double t, int x) {
    const Complex vector = Complex(sp.dPos, sp.qPos) * std::polar(1.0, kOmega * t) +
                           Complex(sp.dNeg, sp.qNeg) * std::polar(1.0, -kOmega * t);
    return (vector * std::polar(1.0, -2.0 * kPi * x / 3.0)).real();
}

// ---------------------------------------------------------------------------------------------
// Parameter block

TEST(Ac3PCtrlModelClassTest, ParameterBlockHoldsItsDefaultsInEntryOrder) {
    const float r2 = 1.4142135f;
    // Every float entry with its construction default; the byte and integer entries below.
    const std::pair<int, float> floats[] = {
        {0, 20200.0f},    {1, 40400.0f},     {2, 40400.0f}, {3, 40400.0f},     {4, 40400.0f},
        {5, 314.15927f},  {6, 326.59863f},   {7, 0.002f},   {8, 6.9e-4f},      {9, 1.4755e-7f},
        {10, -2.107e-5f}, {11, 7.07386e-4f}, {12, 1.6e-5f}, {13, 1.6e-5f},     {14, 1.6e-5f},
        {15, 1.6e-5f},    {16, 1.6e-5f},     {17, 1.6e-5f}, {18, 0.5f},        {19, 5e-7f},
        {20, 3e-6f},      {21, 5.0f},        {22, 7.0f},    {23, 1.2e-4f},     {24, 188.49556f},
        {25, 100.0f},     {26, 1.0f},        {27, 400.0f},  {29, 18849.557f},  {31, 1000.0f},
        {32, 0.5f},       {33, 0.0f},        {34, 0.5f},    {35, 2.0f},        {36, 2.0f},
        {38, 0.0f},       {39, 50.0f},       {40, 0.0f},    {41, 0.16666667f}, {42, r2},
        {43, 1.4142f},    {44, 0.004f},      {45, 0.016f},  {46, 1900.0f},     {47, 2000.0f},
        {49, 0.0f},       {50, 1.0f},        {51, 0.2f},    {52, 4e-4f},       {53, 1e6f},
        {54, 1e6f},       {55, 1e6f},        {56, 1e6f},    {57, 1e6f},        {58, 1e6f},
        {59, r2},         {60, 10.0f},       {61, 0.06f}};
    const Ac3PCtrlModelParameters p;
    for (const auto& [index, value] : floats) {
        EXPECT_EQ(p.real(index), value) << "entry " << index;
    }
    EXPECT_EQ(p.zeroSeqFilterSelect.value, 1);
    EXPECT_EQ(p.deadTimeCompensation.value, 0);
    EXPECT_EQ(p.integer(37), 1);
    EXPECT_EQ(p.rippleFlags.resonantInPhase, 0);
    EXPECT_EQ(p.rippleFlags.enable, 0);
    EXPECT_EQ(p.word(48), 0u);

    // The model starts from these defaults with silent signals.
    const Ac3PCtrlModelClass m;
    EXPECT_EQ(m.parameters.real(29), 18849.557f);
    EXPECT_EQ(m.signals.thirdHarmonicGain, 0.0f);
    EXPECT_EQ(m.states.rippleFrequencyDesigned, 0.0f);
}

TEST(Ac3PCtrlModelClassTest, EntriesWrittenByNumberReachTheNamedFields) {
    Ac3PCtrlModelParameters p;
    EXPECT_TRUE(p.setReal(0, 10000.0f));
    EXPECT_TRUE(p.setWord(11, p.word(8)));
    EXPECT_TRUE(p.setInteger(37, 2));
    EXPECT_TRUE(p.setReal(45, 0.008f));
    EXPECT_TRUE(p.setReal(61, 0.5f));
    EXPECT_EQ(p.rateControl, 10000.0f);
    EXPECT_EQ(p.chokeFit1, p.inductanceChoke);
    EXPECT_EQ(p.mode, 2);
    EXPECT_EQ(p.setpointTimeConstantQ, 0.008f);
    EXPECT_EQ(p.testModeTimeConstant, 0.5f);

    // The flag bytes of entry 48 share one word: writing one keeps the other.
    p.rippleFlags.enable = 1;
    const std::uint32_t both = p.word(48);
    p.rippleFlags.resonantInPhase = 1;
    EXPECT_NE(p.word(48), both);
    EXPECT_TRUE(p.setWord(48, both));
    EXPECT_EQ(p.rippleFlags.enable, 1);
    EXPECT_EQ(p.rippleFlags.resonantInPhase, 0);

    const Ac3PCtrlModelParameters before = p;
    EXPECT_FALSE(p.setWord(-1, 7u));
    EXPECT_FALSE(p.setReal(62, 7.0f));
    EXPECT_EQ(p.word(62), 0u);
    EXPECT_EQ(p.word(-1), 0u);
    for (int i = 0; i < Ac3PCtrlModelParameters::entryCount; ++i) {
        EXPECT_EQ(p.word(i), before.word(i)) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Closed current loop

// A 10 A d-axis step at 50 Hz. With KI = 0 the loop is P plus the DC integrator and the 2nd-
// harmonic resonant, whose steady error follows from phasors: e = Z i*/(C + Z), with the plant
// Z = R + jwL and the controller C = kp + KDC/(jw) + 100*jw/((2w)^2 - w^2); neglecting the
// sampling costs O(wT) = 3 %, so 5 % is allowed. The fundamental resonant adds infinite gain at
// 50 Hz: the error envelope decays roughly as exp(-G1 t/(2|C + Z|)), by 0.2 s to about e^-3
// for G1 = 100 (a quarter is allowed for this crude estimate) and to nothing for G1 = 1000,
// where the floor is the reference's own polynomial sine (1.5e-4 of 10 A) and the resonant's
// tuning, so 0.01 A is allowed.
TEST(Ac3PCtrlModelClassTest, DAxisStepErrorShrinksWithTheResonantGain) {
    const double w = kOmega;
    const Complex jw(0.0, w);
    const double kp = 2.0 * kChoke / kTauControl;
    const Complex controller = kp + 188.49556 / jw + 100.0 * jw / (3.0 * w * w);
    const Complex plantImpedance = kPlantResistance + jw * kChoke;
    const double proportionalOnly = std::abs(plantImpedance * 10.0 / (controller + plantImpedance));

    double errors[3] = {};
    const float gains[3] = {0.0f, 100.0f, 1000.0f};
    for (int g = 0; g < 3; ++g) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, gains[g]);
        applyModel(m);
        Setpoints sp;
        sp.dPos = 10.0;
        CurrentLoopRig rig(m, Grid{}, sp);
        rig.runUntil(0.18);
        for (int n = 0; n < 200; ++n) {
            const Sample s = rig.step();
            for (int x = 0; x < 3; ++x) {
                errors[g] =
                    std::max(errors[g], std::fabs(s.current[x] -
                                                  static_cast<double>(m.signals.currentRef[x])));
            }
        }
    }
    EXPECT_NEAR(errors[0], proportionalOnly, 0.05 * proportionalOnly);
    EXPECT_LT(errors[1], 0.25 * errors[0]);
    EXPECT_LT(errors[2], 0.01);
}

// Every sequence set-point is followed in its own frame. The references come from the filtered
// set-points (settled after 0.3 s) and polynomial sine and cosine (1.5e-4 of up to 20 A); with
// the loop's residual well below that, 0.01 A is allowed against the exact currents.
TEST(Ac3PCtrlModelClassTest, LoopFollowsEverySequenceSetpoint) {
    const Setpoints cases[] = {{10.0, 0.0, 0.0, 0.0},
                               {0.0, 10.0, 0.0, 0.0},
                               {0.0, 0.0, 10.0, 0.0},
                               {0.0, 0.0, 0.0, 10.0},
                               {8.0, -5.0, 2.0, 1.5}};
    for (const Setpoints& sp : cases) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, 1000.0f);
        applyModel(m);
        CurrentLoopRig rig(m, Grid{}, sp);
        rig.runUntil(0.3);
        double worst = 0.0;
        double peak = 0.0;
        for (int n = 0; n < 200; ++n) {
            const Sample s = rig.step();
            for (int x = 0; x < 3; ++x) {
                worst = std::max(worst, std::fabs(s.current[x] - idealCurrent(sp, s.t, x)));
                peak = std::max(peak, std::fabs(s.current[x]));
            }
        }
        EXPECT_LT(worst, 0.01) << sp.dPos << " " << sp.qPos << " " << sp.dNeg << " " << sp.qNeg;
        EXPECT_GT(peak, 9.0); // the currents really flow
    }
}

// On a reverse-sequence grid the controller mirrors the angle and flips both q set-points; the
// model then draws currents that keep to each phase's own voltage exactly what they keep to on a
// positive-sequence grid. Same allowance as above.
TEST(Ac3PCtrlModelClassTest, ReverseSequenceWithMirroredAngleKeepsThePowerFactor) {
    const Setpoints cases[] = {{10.0, 0.0, 0.0, 0.0}, {0.0, 10.0, 0.0, 0.0}, {6.0, -8.0, 0.0, 0.0}};
    for (const Setpoints& sp : cases) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, 1000.0f);
        applyModel(m);
        Grid grid;
        grid.reverse = true;
        Setpoints flipped = sp;
        flipped.qPos = -sp.qPos;
        flipped.qNeg = -sp.qNeg;
        CurrentLoopRig rig(m, grid, flipped);
        rig.runUntil(0.3);
        double worst = 0.0;
        for (int n = 0; n < 200; ++n) {
            const Sample s = rig.step();
            for (int x = 0; x < 3; ++x) {
                // Phase x voltage is cos(wt + phaseShift(x)); the current keeps the set-point's
                // angle to it.
                const Complex phasor =
                    Complex(sp.dPos, sp.qPos) * std::polar(1.0, kOmega * s.t + grid.phaseShift(x));
                worst = std::max(worst, std::fabs(s.current[x] - phasor.real()));
            }
        }
        EXPECT_LT(worst, 0.01) << sp.dPos << " " << sp.qPos;
    }
}

// ---------------------------------------------------------------------------------------------
// Device preparation, reset and retune

// The device zeroes the feedback gains (KI, KDC, 2nd-harmonic gain, dead time), sets the choke
// fit to the nominal inductance and tau_c = 1e9 s, then resets the controller. What reaches the
// legs is the feed-forward less the third-harmonic part, per half voltage: kp = 1.4e-12 Ohm
// leaves less than 1e-10 V, and the float arithmetic of one duty costs a few 1e-7.
TEST(Ac3PCtrlModelClassTest, DevicePreparationLeavesFeedForwardLessThirdHarmonic) {
    Ac3PCtrlModelClass m;
    configureCurrentLoop(m.parameters, 1000.0f);
    applyModel(m);

    Ac3PCtrlModelParameters& p = m.parameters;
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
    resetModel(m);

    Setpoints sp;
    sp.dPos = 10.0;
    sp.qPos = -5.0;
    CurrentLoopRig rig(m, Grid{}, sp);
    double worst = 0.0;
    double largestThird = 0.0;
    double peak = 0.0;
    for (int n = 0; n < 1000; ++n) {
        const Sample s = rig.step();
        const double third = m.signals.thirdHarmonicGain * m.signals.thirdHarmonic;
        if (n < 200) {
            // Before the first retune (20 ms after the reset) the band-pass has no coefficients.
            ASSERT_EQ(m.signals.thirdHarmonic, 0.0f) << n;
        }
        largestThird = std::max(largestThird, std::fabs(third));
        const float duties[3] = {s.duty.a, s.duty.b, s.duty.c};
        for (int x = 0; x < 3; ++x) {
            const double expected = (static_cast<double>(s.voltage[x]) - third) / kHalfLink;
            worst = std::max(worst, std::fabs(static_cast<double>(duties[x]) - expected));
            peak = std::max(peak, std::fabs(static_cast<double>(duties[x]) * kHalfLink));
        }
        if (n == 198) {
            // The modulation peak since the start; reading it restarts the detection. (The rig
            // reads it at each retune, from 21 ms on.)
            EXPECT_NEAR(m.takePeak(), peak, 1e-3);
            EXPECT_EQ(m.takePeak(), 0.0f);
        }
    }
    EXPECT_LT(worst, 2e-6);
    EXPECT_GT(largestThird, 1.0); // the third-harmonic part is there after the retune
}

// After the controller's reset only setup runs: the resonants, band-passes and notches have
// zero coefficients, so the control voltage is the proportional term alone; a retune brings
// the resonants in. After apply (setup and retune) they act from the first step.
TEST(Ac3PCtrlModelClassTest, ResonantsAreSilentAfterResetUntilRetuneAndActiveAfterApply) {
    Ac3PCtrlModelClass applied;
    Ac3PCtrlModelClass reset;
    for (Ac3PCtrlModelClass* m : {&applied, &reset}) {
        configureCurrentLoop(m->parameters, 1000.0f);
        m->parameters.factorKdc = 0.0f;
        m->parameters.gainSecondHarmonic = 0.0f;
    }
    applyModel(applied);
    resetModel(reset);

    const Grid grid;
    long step = 0;
    // Largest departure of v_a from kp*e_alpha over the next 20 ms, with a settled 5 A d
    // set-point and no current flowing.
    auto departure = [&](Ac3PCtrlModelClass& m, bool expectSilent) {
        double worst = 0.0;
        for (int n = 0; n < 200; ++n, ++step) {
            const double t = step * kStep;
            m.signals.dPos = 5.0f;
            const float theta = static_cast<float>(std::remainder(kOmega * t, 2.0 * kPi));
            const float u[3] = {static_cast<float>(grid.voltage(t, 0)),
                                static_cast<float>(grid.voltage(t, 1)),
                                static_cast<float>(grid.voltage(t, 2))};
            m.controlStep(0.0f, 0.0f, 0.0f, theta, u[0], u[1], u[2]);
            m.dampZeroSequence(0.0f, 0.0f, 0.0f);
            m.modulate(kHalfLinkF, kHalfLinkF, u[0], u[1], u[2]);
            m.computeDuties(kHalfLinkF, kHalfLinkF);
            const float proportional =
                m.coefficients.gainProportional * m.signals.currentErrorAlpha;
            worst = std::max(
                worst, static_cast<double>(std::fabs(m.signals.voltageRef[0] - proportional)));
            if (expectSilent) {
                EXPECT_EQ(m.signals.voltageRef[0], proportional) << n;
                EXPECT_EQ(m.signals.voltageFundamental[0], 0.0f) << n;
                EXPECT_EQ(m.signals.thirdHarmonic, 0.0f) << n;
            }
        }
        return worst;
    };

    // G1 * 5 A * t/2 is 25 V after 10 ms; 5 V is well clear of rounding.
    EXPECT_GT(departure(applied, false), 5.0);
    step = 0;
    EXPECT_EQ(departure(reset, true), 0.0);
    reset.retune(kOmegaF);
    EXPECT_GT(departure(reset, false), 5.0);
}

// Each resonant term integrates the error at its harmonic with its own weight: G1 = KI*L at
// the fundamental, KI*L/25 at the 5th and KI*L/49 at the 7th, and the input gain 100 of entry 25
// at the 2nd. A balanced error of 1 A at n*w makes the term grow by weight*dt/2 in phase with it,
// so the phasor of v_alpha - P_alpha at n*w grows by that between two windows (the bounded
// responses of the other terms cancel in the difference, and windows of whole 50 Hz periods
// keep their free oscillations out). The bilinear sections grow slower by (n*w*T/2)^2 (1.2 % at
// 350 Hz) and drift by the tangent polynomial's tuning error (below 2 % here): 5 % is allowed.
TEST(Ac3PCtrlModelClassTest, ResonantTermsWeighTheirHarmonics) {
    struct Case {
        int order;
        double weight;
    };
    const double g1 = 1000.0;
    const Case cases[] = {{1, g1}, {2, 100.0}, {5, g1 / 25.0}, {7, g1 / 49.0}};
    for (const Case& c : cases) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, static_cast<float>(g1));
        applyModel(m);
        const double w = c.order * kOmega;
        const int window = 200; // 20 ms
        const int starts[2] = {500, 1500};
        Complex phasor[2] = {0.0, 0.0};
        for (int n = 0; n < starts[1] + window; ++n) {
            const double t = n * kStep;
            float i[3];
            for (int x = 0; x < 3; ++x) {
                i[x] = static_cast<float>(-std::cos(w * t - 2.0 * kPi * x / 3.0));
            }
            m.controlStep(i[0], i[1], i[2], 0.0f, 0.0f, 0.0f, 0.0f);
            const double proportional = static_cast<double>(m.coefficients.gainProportional) *
                                        static_cast<double>(m.signals.currentErrorAlpha);
            const double resonant = static_cast<double>(m.signals.voltageRef[0]) - proportional;
            for (int k = 0; k < 2; ++k) {
                if (n >= starts[k] && n < starts[k] + window) {
                    phasor[k] += resonant * std::polar(2.0 / window, -w * t);
                }
            }
        }
        const double expected = c.weight * (starts[1] - starts[0]) * kStep / 2.0;
        const Complex growth = phasor[1] - phasor[0];
        EXPECT_NEAR(growth.real(), expected, 0.05 * expected) << "order " << c.order;
        EXPECT_NEAR(growth.imag(), 0.0, 0.05 * expected) << "order " << c.order;
    }
}

// Set-point low-passes by their time constants (entries 44 and 45, which the device may
// change). After a reset the notch is silent, so a 10 A step shows the bare low-pass: the
// bilinear form's k-th output follows the continuous 1 - exp(-t/tau) at t = (k - 1/2) ms; the
// two differ most at the first sample, by 0.6 % of the step for tau = 4 ms, so 1 % is allowed.
TEST(Ac3PCtrlModelClassTest, SetpointLowPassesFollowTheirTimeConstants) {
    const float qConstants[] = {0.016f, 0.008f};
    const auto stepResponse = [](int calls, double tau) {
        return 10.0 * (1.0 - std::exp(-(calls - 0.5) * 1e-3 / tau));
    };
    for (float tauQ : qConstants) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, 1000.0f);
        m.parameters.setpointTimeConstantQ = tauQ;
        resetModel(m);
        for (int calls = 1; calls <= 30; ++calls) {
            m.updateSetpoints(10.0f, 10.0f, 10.0f, 10.0f);
            EXPECT_NEAR(m.signals.dPos, stepResponse(calls, 0.004), 0.1) << calls;
            EXPECT_NEAR(m.signals.qPos, stepResponse(calls, tauQ), 0.1) << tauQ << " " << calls;
            EXPECT_EQ(m.signals.dNeg, m.signals.dPos);
            EXPECT_EQ(m.signals.qNeg, m.signals.qPos);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Choke correction, duties and dead time

// With no current flowing the proportional voltage of phase x is kp*I_x*. The choke fit
// L(i) = FIT_01 + FIT_02|i| + FIT_03 i^2 scales it by L(I_x*)/L - 1 on top; compared with a
// model whose fit is the nominal L, the duties differ by exactly that share. Two float duty
// computations differ by 1e-4 V at most.
TEST(Ac3PCtrlModelClassTest, ChokeFitScalesTheProportionalVoltage) {
    struct Case {
        float fit1;
        float fit2;
        float fit3;
    };
    const Case cases[] = {{0.0f, 0.0f, 0.0f},
                          {2.0f * kChokeF, 0.0f, 0.0f},
                          {kChokeF, -2e-5f, 0.0f},
                          {kChokeF, -2.107e-5f, 1.4755e-7f}};
    for (const Case& c : cases) {
        Ac3PCtrlModelClass nominal;
        Ac3PCtrlModelClass fitted;
        for (Ac3PCtrlModelClass* m : {&nominal, &fitted}) {
            configureCurrentLoop(m->parameters, 1000.0f);
        }
        fitted.parameters.chokeFit1 = c.fit1;
        fitted.parameters.chokeFit2 = c.fit2;
        fitted.parameters.chokeFit3 = c.fit3;
        applyModel(nominal);
        applyModel(fitted);

        const double kp = nominal.coefficients.gainProportional;
        double worst = 0.0;
        for (int n = 0; n < 60; ++n) {
            const float theta = static_cast<float>(std::remainder(kOmega * n * kStep, 2.0 * kPi));
            CtrlModelDuties duties[2];
            Ac3PCtrlModelClass* models[2] = {&nominal, &fitted};
            for (int k = 0; k < 2; ++k) {
                Ac3PCtrlModelClass& m = *models[k];
                m.signals.dPos = 15.0f;
                m.signals.qPos = -6.0f;
                m.controlStep(0.0f, 0.0f, 0.0f, theta, 100.0f, -50.0f, -50.0f);
                m.dampZeroSequence(0.0f, 0.0f, 0.0f);
                m.modulate(kHalfLinkF, kHalfLinkF, 100.0f, -50.0f, -50.0f);
                duties[k] = m.computeDuties(kHalfLinkF, kHalfLinkF);
            }
            const float nominalDuty[3] = {duties[0].a, duties[0].b, duties[0].c};
            const float fittedDuty[3] = {duties[1].a, duties[1].b, duties[1].c};
            for (int x = 0; x < 3; ++x) {
                const double i = fitted.signals.currentRef[x];
                const double fit1 = c.fit1, fit2 = c.fit2, fit3 = c.fit3;
                const double inductance = fit1 + fit2 * std::fabs(i) + fit3 * i * i;
                const double lambda = inductance / kChoke - 1.0;
                const double expected = lambda * kp * i;
                const double got = static_cast<double>(fittedDuty[x] - nominalDuty[x]) * kHalfLink;
                worst = std::max(worst, std::fabs(got - expected));
            }
        }
        EXPECT_LT(worst, 1e-3) << c.fit1 << " " << c.fit2 << " " << c.fit3;
    }
}

// An uneven split link: every reference moves by (V1 - V2)/2, positive ones are normalised by
// the upper half, the others by the lower one, and duties stop at +-1. A collapsed half's
// reciprocal is the guard value, so any reference towards it saturates. Entry 38 removes that
// share of the measured zero-sequence voltage from the feed-forward.
TEST(Ac3PCtrlModelClassTest, DutiesNormalisePerHalfAndClamp) {
    struct Case {
        float v1;
        float v2;
        float u[3];
        float duty[3];
        float zeroSeqRemoval = 0.0f;
    };
    const Case cases[] = {
        {500.0f, 300.0f, {200.0f, -250.0f, -100.0f}, {0.6f, -0.5f, 0.0f}},
        {500.0f, 300.0f, {450.0f, -420.0f, -50.0f}, {1.0f, -1.0f, 0.1f}},
        {300.0f, 500.0f, {200.0f, -250.0f, 100.0f}, {1.0f / 3.0f, -0.7f, 0.0f}},
        {400.0f, 400.0f, {-300.0f, 100.0f, 250.0f}, {-0.75f, 0.25f, 0.625f}},
        {400.0f, 0.0f, {-300.0f, -100.0f, 50.0f}, {-1.0f, 0.25f, 0.625f}},
        {0.0f, 0.0f, {10.0f, -10.0f, 0.0f}, {1.0f, -1.0f, 0.0f}},
        {400.0f, 400.0f, {200.0f, 100.0f, 0.0f}, {0.25f, 0.0f, -0.25f}, 1.0f},
        {400.0f, 400.0f, {200.0f, 100.0f, 0.0f}, {0.375f, 0.125f, -0.125f}, 0.5f},
    };
    for (const Case& c : cases) {
        // After a reset the modulator band-pass is silent and no control voltage exists yet, so
        // the references are the measured voltages themselves.
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, 1000.0f);
        m.parameters.zeroSeqRemoval = c.zeroSeqRemoval;
        resetModel(m);
        m.modulate(c.v1, c.v2, c.u[0], c.u[1], c.u[2]);
        const CtrlModelDuties d = m.computeDuties(c.v1, c.v2);
        const float got[3] = {d.a, d.b, d.c};
        // The modulation peak is the largest magnitude of the feed-forward references.
        const float z = c.zeroSeqRemoval * (c.u[0] + c.u[1] + c.u[2]) / 3.0f;
        const float peak =
            std::max({std::fabs(c.u[0] - z), std::fabs(c.u[1] - z), std::fabs(c.u[2] - z)});
        EXPECT_NEAR(m.takePeak(), peak, 1e-4f) << c.v1 << "/" << c.v2;
        for (int x = 0; x < 3; ++x) {
            EXPECT_NEAR(got[x], c.duty[x], 1e-6f) << c.v1 << "/" << c.v2 << " phase " << x;
            EXPECT_EQ(m.signals.duty[x], got[x]);
        }
    }
}

// Dead-time compensation: A = t_dead*f_sw, full strength outside the ripple band of the
// current, linear inside it. The band is the peak current ripple (|d| - d^2)(V1 + V2)/(4 L f_sw)
// of a leg at duty d.
TEST(Ac3PCtrlModelClassTest, DeadTimeTermFadesInsideTheRippleBand) {
    Ac3PCtrlModelClass m;
    configureCurrentLoop(m.parameters, 1000.0f);
    m.parameters.deadTime = 5e-7f;
    m.parameters.deadTimeCompensation.value = 1;
    applyModel(m);
    const double amplitude = 5e-7 * 10000.0;
    const auto band = [](double d) {
        return (std::fabs(d) - d * d) * 800.0 / (4.0 * kChoke * 10000.0);
    };

    struct Case {
        double duty;
        double current;
        double expected;
    };
    const Case cases[] = {
        {0.5, 10.0, 0.5 + amplitude},
        {0.5, -10.0, 0.5 - amplitude},
        {0.5, 0.5 * band(0.5), 0.5 + 0.5 * amplitude},
        {-0.3, -0.25 * band(-0.3), -0.3 - 0.25 * amplitude},
        {0.0, -0.001, -amplitude},
        {0.0, 0.0, amplitude}, // at zero duty the band vanishes and zero current counts as positive
        {0.999, 10.0, 1.0},    // clamped
        {-1.0, -0.5, -1.0},
    };
    for (const Case& c : cases) {
        for (int x = 0; x < 3; ++x) {
            m.signals.modulationRef[x] = static_cast<float>(c.duty * kHalfLink);
            m.signals.chokeCorrection[x] = 0.0f;
            m.signals.currentRef[x] = static_cast<float>(c.current);
        }
        const CtrlModelDuties d = m.computeDuties(kHalfLinkF, kHalfLinkF);
        EXPECT_NEAR(d.a, c.expected, 1e-6) << c.duty << " " << c.current;
        EXPECT_EQ(d.b, d.a);
        EXPECT_EQ(d.c, d.a);
    }
}

// Zero-sequence damping: v_z = -R_d times the zero-sequence current above the output filter's
// resonance, i.e. i0 through the first-order high-pass of corner w_res designed at the rate R12.
// Its bilinear response at w is jt/(1 + jt) with t = tan(wT/2)/tan(w_res/(2 R12)), T the call
// period (1e-4 s, while R12 = 20 kHz: the corner lands near twice w_res); measured over whole
// periods after the start transient it matches that within float error, so 1e-3 of R_d is allowed.
// The voltage enters every phase of the modulator alike.
TEST(Ac3PCtrlModelClassTest, ZeroSequenceDampingActsAboveTheFilterResonance) {
    const double frequencies[] = {50.0, 1000.0, 4000.0};
    for (double f : frequencies) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, 1000.0f);
        m.parameters.resistanceZeroSeqDamping = 2.0f;
        m.parameters.rateModulator = 20000.0f; // designed for R12, whatever the call rate
        applyModel(m);
        const double w = 2.0 * kPi * f;
        const int settle = 2000;
        const int measure = 200; // 20 ms, whole periods of every frequency here
        Complex current = 0.0, voltage = 0.0;
        double spread = 0.0;
        for (int n = 0; n < settle + measure; ++n) {
            const double t = n * kStep;
            const float i0 = static_cast<float>(3.0 * std::cos(w * t));
            m.dampZeroSequence(i0 + 1.0f, i0 - 0.5f, i0 - 0.5f); // plus a balanced part
            m.modulate(kHalfLinkF, kHalfLinkF, 0.0f, 0.0f, 0.0f);
            if (n >= settle) {
                current += static_cast<double>(i0) * std::polar(1.0, -w * t);
                voltage += static_cast<double>(m.signals.zeroSeqVoltage) * std::polar(1.0, -w * t);
                spread =
                    std::max(spread, static_cast<double>(std::fabs(m.signals.modulationRef[0] -
                                                                   m.signals.modulationRef[1])));
            }
        }
        const double tr = std::tan(w * kStep / 2.0) /
                          std::tan(static_cast<double>(m.parameters.omegaResonance) / 40000.0);
        const Complex expected = -2.0 * Complex(0.0, tr) / Complex(1.0, tr);
        const Complex got = voltage / current;
        EXPECT_NEAR(got.real(), expected.real(), 2e-3) << f;
        EXPECT_NEAR(got.imag(), expected.imag(), 2e-3) << f;
        EXPECT_LT(spread, 1e-5) << f;
    }
}

// ---------------------------------------------------------------------------------------------
// Modulator

// Amplitude of the min-max offset's third harmonic for a balanced set of amplitude U, from the
// exact sines at the model's sample instants.
double minMaxThirdHarmonic(double amplitude) {
    Complex sum = 0.0;
    const int samples = 600; // 60 ms, three periods
    for (int n = 0; n < samples; ++n) {
        const double t = n * kStep;
        double hi = -1e9, lo = 1e9;
        for (int x = 0; x < 3; ++x) {
            const double v = amplitude * std::cos(kOmega * t - 2.0 * kPi * x / 3.0);
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        sum += 0.5 * (hi + lo) * std::polar(1.0, -3.0 * kOmega * t);
    }
    return 2.0 * std::abs(sum) / samples;
}

// The third-harmonic part subtracted from all three phases: with no headroom the whole min-max
// offset is band-passed at 3w; its amplitude is limited to U3max = k3 x the nominal peak, so
// k3 = 0 removes it; headroom above the peak leaves no offset at all. The amplitude is measured
// over whole periods after 0.5 s. The band-pass is exact at 3w, so the unlimited amplitude is
// within 1 %; the limit goes through the 1 ms amplitude estimate, whose ripple from the
// residual 9th harmonic is about 1 %, so 3 % is allowed there.
TEST(Ac3PCtrlModelClassTest, ThirdHarmonicPartIsLimited) {
    struct Case {
        float k3;
        float peakMax;
        double expected;
        double tolerance;
    };
    const double full = minMaxThirdHarmonic(kGridPeak);
    const Case cases[] = {
        {0.0f, 0.0f, 0.0, 1e-3},
        {0.1f, 0.0f, 0.1 * kGridPeak, 0.03 * 0.1 * kGridPeak},
        {0.5f, 0.0f, full, 0.01 * full},
        {0.5f, 700.0f, 0.0, 1e-3},
    };
    ASSERT_GT(full, 0.1 * kGridPeak * 1.5); // the middle case really limits
    for (const Case& c : cases) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, 1000.0f);
        m.parameters.thirdHarmonicScaling = c.k3;
        m.parameters.voltageLinkMin = 0.0f;
        applyModel(m);
        const Grid grid;
        Complex sum = 0.0;
        double commonModeSpread = 0.0;
        const int settle = 5000;
        const int measure = 600;
        for (int n = 0; n < settle + measure; ++n) {
            const double t = n * kStep;
            const float theta = static_cast<float>(std::remainder(kOmega * t, 2.0 * kPi));
            float u[3];
            for (int x = 0; x < 3; ++x) {
                u[x] = static_cast<float>(grid.voltage(t, x));
            }
            m.controlStep(0.0f, 0.0f, 0.0f, theta, u[0], u[1], u[2]);
            m.dampZeroSequence(0.0f, 0.0f, 0.0f);
            m.modulate(kHalfLinkF, kHalfLinkF, u[0], u[1], u[2]);
            const CtrlModelDuties d = m.computeDuties(kHalfLinkF, kHalfLinkF);
            if (n % 10 == 9) {
                m.signals.voltagePositivePeak = 0.0f;
                m.updateHeadroom(c.peakMax);
            }
            if (n >= settle) {
                const double removedA =
                    static_cast<double>(u[0]) - static_cast<double>(d.a) * kHalfLink;
                const double removedB =
                    static_cast<double>(u[1]) - static_cast<double>(d.b) * kHalfLink;
                commonModeSpread = std::max(commonModeSpread, std::fabs(removedA - removedB));
                sum += removedA * std::polar(1.0, -3.0 * kOmega * t);
            }
        }
        const double amplitude = 2.0 * std::abs(sum) / measure;
        EXPECT_NEAR(amplitude, c.expected, c.tolerance) << "k3 " << c.k3 << " peak " << c.peakMax;
        EXPECT_LT(commonModeSpread, 1e-3) << c.k3; // the same for every phase
    }
}

// ---------------------------------------------------------------------------------------------
// Retune

// At 1000 Hz a corner above 0.999*pi*1000 = 3138.4512 rad/s takes the prewarped constant
// K = 1273.3152: the set-point notch (at w), and the DC-voltage band-pass and third-harmonic
// amplitude filter (at 3w). Below it the ordinary prewarped design applies. The SOGI formulas
// are evaluated here in double from K; a few float roundings separate them.
TEST(Ac3PCtrlModelClassTest, RetuneFixesTheConstantOfClippedSlowFilters) {
    const auto expectSogi = [](const model::SogiCoefficients& got, double gain, double k,
                               const char* what, float omega) {
        const double a0 = k * k + 2.0 * gain * k + 4.0;
        const double tol = 8.0 * 1.1920929e-7;
        EXPECT_NEAR(got.b0, 2.0 * gain * k / a0, tol * std::fabs(2.0 * gain * k / a0))
            << what << omega;
        EXPECT_NEAR(got.c1, (8.0 - 2.0 * k * k) / a0, tol) << what << omega;
        EXPECT_NEAR(got.c2, (2.0 * gain * k - k * k - 4.0) / a0, tol) << what << omega;
        EXPECT_NEAR(got.bq, gain * k * k / a0, tol) << what << omega;
    };
    const double clipped = 1273.3152;
    const float omegas[] = {1000.0f, 1100.0f, 3100.0f, 3200.0f, 5000.0f};
    for (float omega : omegas) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, 1000.0f);
        applyModel(m);
        m.retune(omega);
        const Ac3PCtrlModelCoefficients& c = m.coefficients;
        const double notchK =
            omega > 3138.4512f ? clipped : static_cast<double>(model::prewarp(omega, 1000.0f));
        const double thirdK = 3.0f * omega > 3138.4512f
                                  ? clipped
                                  : static_cast<double>(model::prewarp(3.0f * omega, 1000.0f));
        expectSogi(c.setpointNotch, 1.4142135f, notchK, "notch ", omega);
        expectSogi(c.dcVoltageBandPass, 0.5, thirdK, "dc band-pass ", omega);
        expectSogi(c.thirdHarmonicAmplitude, 1.4142135f, thirdK, "third amplitude ", omega);
    }
}

// The ripple coefficients are designed once per ripple frequency: a retune with an unchanged
// f_rc keeps them even if other entries they use have changed; a new f_rc, or a reset (which
// forgets the last f_rc), designs them again from the present entries.
TEST(Ac3PCtrlModelClassTest, RippleCoefficientsFollowOnlyTheRippleFrequency) {
    const auto sameRipple = [](const Ac3PCtrlModelCoefficients& a,
                               const Ac3PCtrlModelCoefficients& b) {
        return a.rippleCosPhase == b.rippleCosPhase && a.rippleSinPhase == b.rippleSinPhase &&
               a.rippleSogi.b0 == b.rippleSogi.b0 && a.rippleSogi.bq == b.rippleSogi.bq &&
               a.rippleAdmittance == b.rippleAdmittance && a.rippleLoopGain == b.rippleLoopGain &&
               a.rippleInPhase.b == b.rippleInPhase.b &&
               a.rippleQuadrature.b == b.rippleQuadrature.b;
    };
    const auto loopGain = [](double frequency, double gridInductance) {
        const double w = 2.0 * kPi * frequency;
        const double m = 1.0 - gridInductance * kCapacity * w * w;
        return std::fabs(m) >= 0.3 ? 2000.0 * m : 0.0;
    };

    Ac3PCtrlModelClass m;
    configureCurrentLoop(m.parameters, 1000.0f);
    m.parameters.rippleFrequency = 216.66667f;
    applyModel(m);
    EXPECT_NEAR(m.coefficients.rippleLoopGain, loopGain(216.66667, 4e-4), 2000.0 * 1e-5);
    EXPECT_NEAR(m.coefficients.rippleAdmittance, -kCapacity * 2.0 * kPi * 216.66667, 1e-7);
    EXPECT_NE(m.coefficients.rippleInPhase.b, 0.0f);
    EXPECT_NE(m.coefficients.rippleQuadrature.b, 0.0f);
    const Ac3PCtrlModelCoefficients first = m.coefficients;

    m.parameters.inductanceGrid = 0.0f;
    m.parameters.ripplePhaseCorrection = 0.3f;
    m.retune(330.0f);
    EXPECT_TRUE(sameRipple(m.coefficients, first));
    EXPECT_NE(m.coefficients.resonantFundamental.a1, first.resonantFundamental.a1);

    m.parameters.rippleFrequency = 1900.0f;
    m.retune(330.0f);
    EXPECT_NEAR(m.coefficients.rippleLoopGain, loopGain(1900.0, 0.0), 2000.0 * 1e-5);
    EXPECT_NEAR(m.coefficients.rippleCosPhase, std::cos(0.3), 2e-4);
    EXPECT_NEAR(m.coefficients.rippleSinPhase, std::sin(0.3), 2e-4);

    // The gain is kept only where the grid inductance leaves a margin |m_rc| of at least the
    // threshold (entry 51): m_rc = 0.25 passes 0.2 but not 0.3.
    for (float threshold : {0.3f, 0.2f}) {
        const double inductance = 0.75 / (kCapacity * std::pow(2.0 * kPi * 1900.0, 2.0));
        m.parameters.inductanceGrid = static_cast<float>(inductance);
        m.parameters.rippleThreshold = threshold;
        m.parameters.rippleFrequency = 0.0f; // forces a new design at the next change
        m.retune(kOmegaF);
        m.parameters.rippleFrequency = 1900.0f;
        m.retune(kOmegaF);
        EXPECT_NEAR(m.coefficients.rippleLoopGain, threshold > 0.25f ? 0.0 : 500.0, 0.01)
            << threshold;
    }

    // With the grid inductance back, the capacitors resonate close to 1900 Hz and the loop
    // gain falls below the threshold; the design happens after a reset and retune.
    m.parameters.rippleThreshold = 0.3f;
    m.parameters.inductanceGrid = 4e-4f;
    resetModel(m);
    EXPECT_EQ(m.coefficients.rippleAdmittance, 0.0f);
    m.retune(kOmegaF);
    EXPECT_EQ(m.coefficients.rippleLoopGain, 0.0f);
    EXPECT_EQ(loopGain(1900.0, 4e-4), 0.0);
    EXPECT_NE(m.coefficients.rippleAdmittance, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Ripple-control compensation

// A positive-sequence ripple-control tone of 5 V on the grid. With the compensation on, the
// bridge supplies the filter capacitors' current C*du/dt at that frequency, turned by phi_rc;
// the model sees the voltage half a step later than the current, which adds w_rc*T/2. The
// resonant's tuning is off by the tangent polynomial's error (4e-5 of w_rc), which leaves a
// finite loop gain and a residual of a few mrad: 1 % and 0.01 rad are allowed. Without it
// (off, or no loop gain next to the capacitor resonance) the feed-forward carries the tone to
// the bridge and little ripple current flows.
TEST(Ac3PCtrlModelClassTest, RippleCompensationSuppliesTheCapacitorCurrent) {
    struct Case {
        float frequency;
        float gridInductance;
        bool enable;
        bool compensates;
    };
    const Case cases[] = {{216.66667f, 4e-4f, true, true},
                          {1900.0f, 0.0f, true, true},
                          {1900.0f, 4e-4f, true, false},
                          {216.66667f, 4e-4f, false, false}};
    for (const Case& c : cases) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, 300.0f);
        Ac3PCtrlModelParameters& p = m.parameters;
        p.rippleFrequency = c.frequency;
        p.inductanceGrid = c.gridInductance;
        p.rippleFlags.enable = c.enable ? 1 : 0;
        p.rippleFlags.resonantInPhase = c.frequency < 500.0f ? 1 : 0;
        p.ripplePhaseCorrection = (0.00371774f - 0.00432719f * c.frequency) * 3.14159265f / 180.0f;
        applyModel(m);

        Grid grid;
        grid.rippleAmplitude = 5.0;
        grid.rippleFrequency = c.frequency;
        Setpoints sp;
        sp.dPos = 10.0;
        CurrentLoopRig rig(m, grid, sp);
        rig.runUntil(0.94);
        // 60 ms hold whole periods of 50 Hz and of both tones.
        Complex phasor = 0.0;
        const int samples = 600;
        const double wr = 2.0 * kPi * static_cast<double>(c.frequency);
        for (int n = 0; n < samples; ++n) {
            const Sample s = rig.step();
            const double alpha = (2.0 * s.current[0] - s.current[1] - s.current[2]) / 3.0;
            const double beta = (s.current[1] - s.current[2]) / std::sqrt(3.0);
            phasor += Complex(alpha, beta) * std::polar(1.0, -wr * s.t);
        }
        phasor /= samples;

        const double capacitorCurrent = kCapacity * wr * grid.rippleAmplitude;
        if (c.compensates) {
            const double angle =
                0.5 * kPi + static_cast<double>(p.ripplePhaseCorrection) + wr * 0.5 * kStep;
            EXPECT_NEAR(std::abs(phasor), capacitorCurrent, 0.01 * capacitorCurrent) << c.frequency;
            EXPECT_NEAR(std::remainder(std::arg(phasor) - angle, 2.0 * kPi), 0.0, 0.01)
                << c.frequency;
        } else {
            EXPECT_LT(std::abs(phasor), 0.1 * capacitorCurrent) << c.frequency;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// 1 ms paths

// The set-point notch removes a fundamental-frequency oscillation from every set-point and the
// low-passes pass the mean. After 0.2 s the start transients (4.5 ms notch, 16 ms low-pass) are
// gone; 1 % of the 3 A oscillation is allowed.
TEST(Ac3PCtrlModelClassTest, SetpointFilteringRemovesTheFundamental) {
    Ac3PCtrlModelClass m;
    configureCurrentLoop(m.parameters, 1000.0f);
    applyModel(m);
    const double means[4] = {10.0, -4.0, 2.0, 1.0};
    double worst[4] = {};
    for (int ms = 0; ms < 300; ++ms) {
        const double phase = kOmega * ms * 1e-3;
        const float x[4] = {static_cast<float>(means[0] + 3.0 * std::sin(phase)),
                            static_cast<float>(means[1] + 3.0 * std::cos(phase)),
                            static_cast<float>(means[2] - 3.0 * std::sin(phase)),
                            static_cast<float>(means[3] + 3.0 * std::cos(phase + 1.0))};
        m.updateSetpoints(x[0], x[1], x[2], x[3]);
        const float got[4] = {m.signals.dPos, m.signals.qPos, m.signals.dNeg, m.signals.qNeg};
        if (ms >= 200) {
            for (int k = 0; k < 4; ++k) {
                worst[k] = std::max(worst[k], std::fabs(static_cast<double>(got[k]) - means[k]));
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        EXPECT_LT(worst[k], 0.03) << k;
    }
}

// Balancing: a constant imbalance of the halves asks for the 2nd-harmonic amplitude
// B = (dV* - D) S C_link/tau_bal * (-5 pi/2) / (5 U+) (no power, no d current, no third
// harmonic), unaffected by 3rd-harmonic and fundamental ripple on the halves; a large
// imbalance is limited to the 2 A of the parameter block, and an empty link gives B = 0.
TEST(Ac3PCtrlModelClassTest, BalancingRejectsLinkRippleAndIsLimited) {
    struct Case {
        double upper;
        double lower;
        double ripple;
    };
    const auto settle = [](const Case& c) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, 1000.0f);
        applyModel(m);
        m.signals.voltagePositivePeak = kGridPeakF;
        double lowest = 1e9, highest = -1e9;
        for (int ms = 0; ms < 500; ++ms) {
            const double t = ms * 1e-3;
            const double ripple =
                c.ripple * (std::sin(3.0 * kOmega * t) + 0.6 * std::cos(kOmega * t));
            m.updateBalancing(static_cast<float>(c.upper + ripple),
                              static_cast<float>(c.lower - ripple));
            if (ms >= 480) {
                lowest = std::min(lowest, static_cast<double>(m.signals.balancingAmplitude));
                highest = std::max(highest, static_cast<double>(m.signals.balancingAmplitude));
            }
        }
        EXPECT_TRUE(std::isfinite(highest));
        return std::pair<double, double>(lowest, highest);
    };
    const double difference = 20.0, sum = 800.0;
    const double expected = (0.0 - difference) * sum * 0.002 / 0.1 * -7.8539815 / (5.0 * kGridPeak);

    const auto [quietLow, quietHigh] = settle({410.0, 390.0, 0.0});
    EXPECT_NEAR(quietLow, expected, 1e-3 * std::fabs(expected));
    EXPECT_NEAR(quietHigh, expected, 1e-3 * std::fabs(expected));

    const auto [noisyLow, noisyHigh] = settle({410.0, 390.0, 5.0});
    EXPECT_NEAR(noisyLow, expected, 0.01 * std::fabs(expected));
    EXPECT_NEAR(noisyHigh, expected, 0.01 * std::fabs(expected));

    const auto [limitLow, limitHigh] = settle({500.0, 300.0, 0.0});
    EXPECT_EQ(limitLow, 2.0);
    EXPECT_EQ(limitHigh, 2.0);
    const auto [reverseLow, reverseHigh] = settle({300.0, 500.0, 0.0});
    EXPECT_EQ(reverseLow, -2.0);
    EXPECT_EQ(reverseHigh, -2.0);

    const auto [emptyLow, emptyHigh] = settle({0.0, 0.0, 0.0});
    EXPECT_EQ(emptyLow, 0.0);
    EXPECT_EQ(emptyHigh, 0.0);
}

// The balancing amplitude B drives a negative-sequence current at twice the grid angle:
// I_x* = B cos(2 theta + 2 pi x/3). The polynomial sine and cosine (1.5e-4) limit the match.
TEST(Ac3PCtrlModelClassTest, BalancingCurrentIsANegativeSequenceSecondHarmonic) {
    Ac3PCtrlModelClass m;
    configureCurrentLoop(m.parameters, 1000.0f);
    applyModel(m);
    m.signals.balancingAmplitude = 1.5f;
    double worst = 0.0;
    for (int n = 0; n < 200; ++n) {
        const double theta = std::remainder(kOmega * n * kStep, 2.0 * kPi);
        m.controlStep(0.0f, 0.0f, 0.0f, static_cast<float>(theta), 0.0f, 0.0f, 0.0f);
        for (int x = 0; x < 3; ++x) {
            const double expected = 1.5 * std::cos(2.0 * theta + 2.0 * kPi * x / 3.0);
            worst =
                std::max(worst, std::fabs(static_cast<double>(m.signals.currentRef[x]) - expected));
        }
    }
    EXPECT_LT(worst, 1.5 * 4.0 * 1.5e-4);
}

// Each term of the balancing law on steady, ripple-free halves: the charge term of the voltage
// difference, the power term -D*P/S, the d-current feed-forward 0.5*D*d+*6/pi, and the
// denominator 5U+ - 9*A3lim, evaluated here in double.
TEST(Ac3PCtrlModelClassTest, BalancingLawCombinesItsTerms) {
    struct Case {
        double upper;
        double lower;
        double setpoint;
        double power;
        double dPos;
        double thirdLimited;
    };
    const Case cases[] = {
        {402.0, 398.0, 0.0, 0.0, 0.0, 0.0},  {402.0, 398.0, 0.0, 6000.0, 0.0, 0.0},
        {402.0, 398.0, 0.0, 0.0, 12.0, 0.0}, {402.0, 398.0, 0.0, 0.0, 0.0, 40.0},
        {400.0, 400.0, 3.0, 0.0, 0.0, 0.0},  {399.0, 401.0, 1.0, -4000.0, -8.0, 20.0}};
    for (const Case& c : cases) {
        Ac3PCtrlModelClass m;
        configureCurrentLoop(m.parameters, 1000.0f);
        m.parameters.balancingSetpoint = static_cast<float>(c.setpoint);
        m.parameters.balancingLimit = 1e6f; // look at the law, not at its limit
        applyModel(m);
        for (int ms = 0; ms < 300; ++ms) {
            m.signals.voltagePositivePeak = kGridPeakF;
            m.signals.powerTotal = static_cast<float>(c.power);
            m.signals.dPos = static_cast<float>(c.dPos);
            m.signals.thirdHarmonicAmplitudeLim = static_cast<float>(c.thirdLimited);
            m.updateBalancing(static_cast<float>(c.upper), static_cast<float>(c.lower));
        }
        const double difference = c.upper - c.lower;
        const double sum = c.upper + c.lower;
        const double demand = (c.setpoint - difference) * sum * 0.002 / 0.1 -
                              difference * c.power / sum + 0.5 * difference * c.dPos * 6.0 / kPi;
        const double expected = demand * (-2.5 * kPi) / (5.0 * kGridPeak - 9.0 * c.thirdLimited);
        EXPECT_NEAR(m.signals.balancingAmplitude, expected, 1e-4 * std::fabs(expected) + 1e-6)
            << c.upper << " " << c.power << " " << c.dPos << " " << c.thirdLimited;
    }
}

} // namespace
