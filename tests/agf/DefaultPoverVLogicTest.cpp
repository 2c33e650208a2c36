#include "agf/DefaultPoverVLogic.h"

#include "tests/agf/LineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

// The default P(U) response as a grid-code engineer checks it on a 10 kW device: P_M, the
// reference power captured at detection, is 80 % unless a case says otherwise, and the power fed
// in is 75 %.
namespace line_test {
namespace {

using State = DefaultPoverVLogic::State;

constexpr float kPm = 80.0f;     // [%]
constexpr float kActual = 75.0f; // [%]

// Settled values: the characteristic in single precision from operands below 300 V and 100 %:
// a few ulps of 100 % plus the rounding of the voltage offset (1.5e-5 V) times the gradient.
constexpr float kSettled = 1e-3f; // [%]

// Discrete lag (1 - a)^m against the continuous exp(-a m), a = T / tau: they differ by less
// than gap e^(-a m) m a^2 / 2; half again for the single-precision arithmetic.
double lagTolerance(double gap, int steps, double ratio) {
    const double m = steps;
    return 1.5 * std::fabs(gap) * std::exp(-ratio * m) * m * ratio * ratio / 2.0 + 1e-4;
}

double lagValue(double from, double to, double tau, double seconds) {
    return to + (from - to) * std::exp(-seconds / tau);
}

int stepsUntilState(VoltageRig& rig, std::int32_t state, float u, float power, int cap) {
    for (int n = 1; n <= cap; ++n) {
        rig.run(u, power);
        if (rig.standard.voltageLogic().state() == state) {
            return n;
        }
    }
    return -1;
}

class PoverUTest : public RegistryTest {};

// ---------------------------------------------------------------------------------------------
// Off

struct OffCase {
    float mode;
    bool enabled;
};

void PrintTo(const OffCase& c, std::ostream* os) {
    *os << "mode " << c.mode << (c.enabled ? " enabled" : " disabled");
}

class PoverUOffTest : public RegistryTest, public ::testing::WithParamInterface<OffCase> {};

TEST_P(PoverUOffTest, NoLimitAndNoFlagOnAnyStep) {
    const OffCase c = GetParam();
    VoltageRig rig(
        {{"POVERUREDUCTION_MODE_U16", c.mode}, {"POVERUINCREASING_VOLTAGE_ENABLE_F32", 210.0f}});
    rig.setReference(kPm);
    for (float u : {230.0f, 260.0f, 200.0f, 300.0f}) {
        for (int n = 0; n < 300; ++n) {
            const Limits l = rig.run(u, kActual, 1, c.enabled);
            ASSERT_EQ(l.upper, 100.0f) << u << " V, step " << n;
            ASSERT_EQ(l.lower, -100.0f) << u << " V, step " << n;
            ASSERT_FALSE(l.active || l.over || l.under) << u << " V, step " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ModeOrLine, PoverUOffTest,
                         ::testing::Values(OffCase{0.0f, true}, OffCase{1.0f, false},
                                           OffCase{3.0f, false}));

TEST_F(PoverUTest, AnyNonZeroModeGivesTheSameResponse) {
    VoltageRig one({{"POVERUREDUCTION_MODE_U16", 1.0f}});
    VoltageRig five({{"POVERUREDUCTION_MODE_U16", 5.0f}});
    one.setReference(kPm);
    five.setReference(kPm);
    for (int n = 0; n < 3000; ++n) {
        const float u = n < 1500 ? 262.0f : 240.0f;
        const Limits a = one.run(u, kActual);
        const Limits b = five.run(u, kActual);
        ASSERT_EQ(a.upper, b.upper) << n;
        ASSERT_EQ(a.lower, b.lower) << n;
        ASSERT_EQ(a.over, b.over) << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Over voltage

// The defaults' worked case: reference relative to nominal, 0.01 %/V, 260 V:
// 100 - 10 x 0.01 = 99.9 %, reached by a 1 s lag from the power fed in at detection.
TEST_F(PoverUTest, DefaultsLagTheUpperLimitOntoTheCharacteristic) {
    VoltageRig rig({{"POVERUREDUCTION_MODE_U16", 1.0f}});
    rig.setReference(kPm);
    rig.run(240.0f, kActual, 100);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateIdle);

    rig.run(260.0f, kActual); // detected, and with no activation delay active at once
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateActive);
    Limits l = rig.run(260.0f, kActual);
    EXPECT_TRUE(l.over);
    EXPECT_TRUE(l.active);
    EXPECT_FALSE(l.under);
    EXPECT_NEAR(l.upper, kActual + (99.9f - kActual) * 0.001f, kSettled);
    EXPECT_EQ(l.lower, -100.0f); // one-sided

    l = rig.run(260.0f, kActual, 999);
    EXPECT_NEAR(l.upper, lagValue(kActual, 99.9, 1.0, 1.0), lagTolerance(24.9, 1000, 0.001));
    EXPECT_EQ(l.lower, -100.0f);
    l = rig.run(260.0f, kActual, 5100); // past six time constants the lag lands
    EXPECT_NEAR(l.upper, 99.9f, kSettled);

    // Under voltage never responds with its default threshold of 0 V.
    VoltageRig low({{"POVERUREDUCTION_MODE_U16", 1.0f}});
    low.setReference(kPm);
    l = low.run(50.0f, kActual, 500);
    EXPECT_EQ(low.standard.voltageLogic().state(), State::stateIdle);
    EXPECT_EQ(l.upper, 100.0f);
    EXPECT_EQ(l.lower, -100.0f);
}

struct ThresholdCase {
    const char* label;
    int layout;
    bool singlePhase;
    float below; // [V] no response
    float above; // [V] response
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << c.label;
}

class PoverUThresholdTest : public RegistryTest,
                            public ::testing::WithParamInterface<ThresholdCase> {};

// The 250 V threshold against a line-to-line measurement of a three-phase device is
// 250 x sqrt(3) = 433.0 V.
TEST_P(PoverUThresholdTest, ResponseStartsStrictlyAboveTheThreshold) {
    const ThresholdCase c = GetParam();
    VoltageRig rig({{"POVERUREDUCTION_MODE_U16", 1.0f},
                    {"GRIDLIMITUAC_MODE_01_U16", float(c.layout)},
                    {"DEVICE_MODE_ISSINGLEPHASE_U16", c.singlePhase ? 1.0f : 0.0f}});
    rig.setReference(kPm);
    rig.run(c.below, kActual, 200);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateIdle);
    rig.run(c.above, kActual);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateActive);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PoverUThresholdTest,
    ::testing::Values(ThresholdCase{"phase to neutral", 0, false, 250.0f, 250.1f},
                      ThresholdCase{"line to line", 2, false, 433.0f, 433.1f},
                      ThresholdCase{"line to line, mode 3", 3, false, 432.9f, 433.1f},
                      ThresholdCase{"single phase", 2, true, 250.0f, 250.1f}));

struct CharacteristicCase {
    const char* label;
    float referenceMode;
    float gradient; // [%/V]
    bool gridSupport;
    float expected; // [%] upper limit at 260 V
};

void PrintTo(const CharacteristicCase& c, std::ostream* os) {
    *os << c.label;
}

class PoverUCharacteristicTest : public RegistryTest,
                                 public ::testing::WithParamInterface<CharacteristicCase> {};

TEST_P(PoverUCharacteristicTest, TheUpperLimitSettlesOnTheCharacteristicValue) {
    const CharacteristicCase c = GetParam();
    VoltageRig rig({{"POVERUREDUCTION_MODE_U16", 1.0f},
                    {"POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32", 0.05f},
                    {"POVERUREDUCTION_MODE_POWERREFERENCE_U16", c.referenceMode},
                    {"POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32", c.gradient},
                    {"POVERUREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", c.gridSupport ? 1.0f : 0.0f}});
    rig.setReference(kPm);
    const Limits l = rig.run(260.0f, kActual, 1000);
    EXPECT_NEAR(l.upper, c.expected, kSettled);
    EXPECT_EQ(l.lower, -100.0f);
    EXPECT_TRUE(l.over);
}

// Delta = 260 - 250 = 10 V.
INSTANTIATE_TEST_SUITE_P(
    Modes, PoverUCharacteristicTest,
    ::testing::Values(CharacteristicCase{"relative to P_M", 0, 1.0f, true, 72.0f},
                      CharacteristicCase{"relative to nominal", 1, 1.0f, true, 90.0f},
                      CharacteristicCase{"absolute", 2, 1.0f, true, 70.0f},
                      CharacteristicCase{"absolute, charging", 2, 10.0f, true, -20.0f},
                      CharacteristicCase{"absolute, no support", 2, 10.0f, false, 0.0f},
                      CharacteristicCase{"absolute, bounded", 2, 20.0f, true, -100.0f},
                      CharacteristicCase{"unknown reference", 5, 1.0f, true, 0.0f}));

TEST_F(PoverUTest, WithoutGridSupportAnOverVoltageResponseNeedsFeedIn) {
    VoltageRig rig(
        {{"POVERUREDUCTION_MODE_U16", 1.0f}, {"POVERUREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", 0.0f}});
    rig.setReference(-20.0f);
    rig.run(260.0f, -20.0f, 100);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateIdle);
    rig.run(260.0f, 1.0f);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateActive);
}

// ---------------------------------------------------------------------------------------------
// Delays, release and return

TEST_F(PoverUTest, TheActivationDelayKeepsTheLimitsOpen) {
    VoltageRig rig({{"POVERUREDUCTION_MODE_U16", 1.0f},
                    {"POVERUREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32", 0.2f}});
    rig.setReference(kPm);
    int open = 0;
    while (open < 1000) {
        const Limits l = rig.run(260.0f, kActual);
        if (l.upper != 100.0f) {
            break;
        }
        EXPECT_FALSE(l.active) << open;
        ++open;
    }
    // 200 steps of delay, one more for the single-precision countdown, the detection step.
    EXPECT_GE(open, 201);
    EXPECT_LE(open, 202);
    EXPECT_TRUE(rig.limits().over);

    // Back below the threshold during the delay: the response is dropped.
    VoltageRig dropped({{"POVERUREDUCTION_MODE_U16", 1.0f},
                        {"POVERUREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32", 0.2f}});
    dropped.setReference(kPm);
    dropped.run(260.0f, kActual, 100);
    dropped.run(249.0f, kActual);
    EXPECT_EQ(dropped.standard.voltageLogic().state(), State::stateIdle);
    const Limits l = dropped.run(249.0f, kActual, 300);
    EXPECT_EQ(l.upper, 100.0f);
    EXPECT_FALSE(l.active);
}

struct ReturnCase {
    const char* label;
    float referenceMode;
    float settled;      // [%] at 260 V with 1 %/V
    float returnTarget; // [%]
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.label;
}

class PoverUReturnTest : public RegistryTest, public ::testing::WithParamInterface<ReturnCase> {};

// The release threshold is the enable threshold itself. Back below it the limit returns by the
// lag (here 0.05 s) towards P_M, or straight towards 100 % with the reference relative to
// nominal, and is then released at 900 %/s.
TEST_P(PoverUReturnTest, BelowTheThresholdTheLimitReturnsAndIsReleased) {
    const ReturnCase c = GetParam();
    VoltageRig rig({{"POVERUREDUCTION_MODE_U16", 1.0f},
                    {"POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32", 0.05f},
                    {"POVERUREDUCTION_MODE_POWERREFERENCE_U16", c.referenceMode},
                    {"POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32", 1.0f}});
    rig.setReference(kPm);
    ASSERT_NEAR(rig.run(260.0f, kActual, 1000).upper, c.settled, kSettled);

    // 249.9 V already releases; the zero reset delay expires at once: the return starts on the
    // third step.
    rig.run(249.9f, kActual, 2);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateReturn);
    Limits l = rig.run(249.9f, kActual, 50);
    EXPECT_NEAR(l.upper, lagValue(c.settled, c.returnTarget, 0.05, 0.05),
                lagTolerance(c.returnTarget - c.settled, 50, 0.02));
    EXPECT_TRUE(l.over);

    const int steps = stepsUntilState(rig, State::stateRelease, 249.9f, kActual, 1000);
    EXPECT_GE(steps + 50, 299);
    EXPECT_LE(steps + 50, 302);
    l = rig.limits();
    EXPECT_EQ(l.upper, c.returnTarget);
    EXPECT_EQ(l.lower, -100.0f);

    // 900 %/s: 0.9 % per step; the last step lands on 100 %.
    const int releaseSteps = static_cast<int>(std::ceil((100.0f - c.returnTarget) / 0.9f));
    if (releaseSteps > 2) {
        l = rig.run(249.9f, kActual, 2);
        EXPECT_NEAR(l.upper, c.returnTarget + 1.8f, 1e-4f);
        EXPECT_FALSE(l.over);
    }
    stepsUntilState(rig, State::stateIdle, 249.9f, kActual, releaseSteps + 2);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateIdle);
    l = rig.run(249.9f, kActual);
    EXPECT_EQ(l.upper, 100.0f);
    EXPECT_EQ(l.lower, -100.0f);
    EXPECT_FALSE(l.active);
}

INSTANTIATE_TEST_SUITE_P(References, PoverUReturnTest,
                         ::testing::Values(ReturnCase{"relative to P_M", 0, 72.0f, kPm},
                                           ReturnCase{"absolute", 2, 70.0f, kPm},
                                           ReturnCase{"relative to nominal", 1, 90.0f, 100.0f}));

TEST_F(PoverUTest, TheResetDelayHoldsTheLimitAndAReturningVoltageResumesTheResponse) {
    VoltageRig rig({{"POVERUREDUCTION_MODE_U16", 1.0f},
                    {"POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32", 0.05f},
                    {"POVERUREDUCTION_TIME_RESETDELAY_OVER_F32", 0.3f},
                    {"POVERUREDUCTION_MODE_POWERREFERENCE_U16", 0.0f},
                    {"POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32", 1.0f}});
    rig.setReference(kPm);
    rig.run(260.0f, kActual, 1000);
    int held = 0;
    while (held < 1000 && rig.run(245.0f, kActual).upper == 72.0f) {
        ++held;
    }
    // The release step, 300 steps of delay (one more for the countdown), the configuring step.
    EXPECT_GE(held, 301);
    EXPECT_LE(held, 303);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateReturn);

    // The voltage rises again during the return: the limit goes back to the characteristic.
    rig.run(245.0f, kActual, 20);
    const Limits l = rig.run(260.0f, kActual, 1000);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateActive);
    EXPECT_NEAR(l.upper, 72.0f, kSettled);
}

// ---------------------------------------------------------------------------------------------
// Under voltage

struct UnderCase {
    const char* label;
    float referenceMode;
    bool gridSupport;
    float power; // [%] fed in, also the reference
    bool starts;
    float expected; // [%] lower limit at 200 V
};

void PrintTo(const UnderCase& c, std::ostream* os) {
    *os << c.label;
}

class PoverUUnderTest : public RegistryTest, public ::testing::WithParamInterface<UnderCase> {};

// Enable 210 V, 2 %/V, 200 V: Delta = -10 V. Only the lower limit moves; without grid support
// the response needs a power below the 30 W self-consumption and never forces feed-in.
TEST_P(PoverUUnderTest, UnderVoltageRaisesTheLowerLimit) {
    const UnderCase c = GetParam();
    VoltageRig rig({{"POVERUREDUCTION_MODE_U16", 1.0f},
                    {"POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32", 0.05f},
                    {"POVERUINCREASING_VOLTAGE_ENABLE_F32", 210.0f},
                    {"POVERUINCREASING_PERCENTperVOLTAGE_GRADIENT_F32", 2.0f},
                    {"POVERUINCREASING_MODE_POWERREFERENCE_U16", c.referenceMode},
                    {"POVERUREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", c.gridSupport ? 1.0f : 0.0f}});
    rig.setReference(c.power);
    const Limits l = rig.run(200.0f, c.power, 1000);
    if (!c.starts) {
        EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateIdle);
        EXPECT_EQ(l.lower, -100.0f);
        return;
    }
    EXPECT_TRUE(l.under);
    EXPECT_FALSE(l.over);
    EXPECT_EQ(l.upper, 100.0f);
    EXPECT_NEAR(l.lower, c.expected, kSettled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoverUUnderTest,
    // relative: P_M + 10 x 2 x |P_M| / 100; nominal: max(-100 + 20, P_M); absolute: P_M + 20
    ::testing::Values(UnderCase{"relative, support", 0, true, -50.0f, true, -40.0f},
                      UnderCase{"relative, no support", 0, false, -50.0f, true, -40.0f},
                      UnderCase{"no support, feeding in", 0, false, 50.0f, false, 0.0f},
                      UnderCase{"nominal", 1, true, -50.0f, true, -50.0f},
                      UnderCase{"nominal, deep charging", 1, true, -90.0f, true, -80.0f},
                      UnderCase{"absolute", 2, true, -50.0f, true, -30.0f},
                      UnderCase{"absolute, no support", 2, false, -10.0f, true, 0.0f},
                      // 20 W: below the self consumption
                      UnderCase{"no support, standby", 2, false, 0.2f, true, 0.0f}));

// A swing from over to under voltage switches direction at once and keeps P_M.
TEST_F(PoverUTest, ASwingToUnderVoltageSwitchesDirectionAtOnce) {
    VoltageRig rig({{"POVERUREDUCTION_MODE_U16", 1.0f},
                    {"POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32", 0.05f},
                    {"POVERUINCREASING_VOLTAGE_ENABLE_F32", 210.0f},
                    {"POVERUINCREASING_PERCENTperVOLTAGE_GRADIENT_F32", 2.0f},
                    {"POVERUINCREASING_MODE_POWERREFERENCE_U16", 0.0f}});
    rig.setReference(kPm);
    rig.run(260.0f, kActual, 1000);
    rig.setReference(10.0f); // not captured again

    rig.run(200.0f, kActual);
    EXPECT_EQ(rig.standard.voltageLogic().direction(), DefaultPoverVLogic::directionUnder);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateActive);
    // 80 + 10 x 2 x 80 / 100 = 96 %: with grid support the lower limit forces feed-in.
    const Limits l = rig.run(200.0f, kActual, 1000);
    EXPECT_TRUE(l.under);
    EXPECT_FALSE(l.over);
    EXPECT_NEAR(l.lower, 96.0f, kSettled);
    EXPECT_EQ(l.upper, 100.0f);
}

TEST_F(PoverUTest, ANominalPowerOfZeroGivesFiniteLimits) {
    VoltageRig rig(
        {{"POVERUREDUCTION_MODE_U16", 1.0f}, {"POVERUREDUCTION_MODE_POWERREFERENCE_U16", 0.0f}});
    rig.line.setNominalPower(0.0f);
    rig.setReference(kPm);
    const Limits l = rig.run(260.0f, kActual, 1000);
    EXPECT_TRUE(std::isfinite(l.upper));
    EXPECT_TRUE(std::isfinite(l.lower));
}

} // namespace
} // namespace line_test
