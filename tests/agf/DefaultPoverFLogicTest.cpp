#include "agf/DefaultPoverFLogic.h"

#include "tests/agf/LineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

// The default P(f) response as a grid-code engineer checks it on a 10 kW device. P_M, the
// reference power captured at detection, is 80 % unless a case says otherwise; the power fed in
// at detection is 75 %, so the capture (which pins the limits to the power fed in) and the
// characteristic (which starts from P_M) are told apart.
namespace line_test {
namespace {

using State = DefaultPoverFLogic::State;

constexpr float kPm = 80.0f;     // [%]
constexpr float kActual = 75.0f; // [%]

// Settled values are single-precision evaluations of the characteristic with operands below
// 100: a few ulps of 100 (7.6e-6 each) plus the rounding of the frequency offset near 50 Hz
// (3.8e-6 Hz x gradient 100 %/Hz at most).
constexpr float kSettled = 1e-3f; // [%]

// The limits follow a lag of time constant tau by the discrete update x += (t - x) T / tau, that
// is (1 - a)^m with a = T / tau after m steps, against exp(-a m) of the continuous lag. The two
// differ by gap e^(-a m) (1 - e^(-m a^2 / 2)) < gap e^(-a m) m a^2 / 2; the bound below adds half
// again for the single-precision arithmetic.
double lagTolerance(double gap, int steps, double ratio) {
    const double m = steps;
    return 1.5 * std::fabs(gap) * std::exp(-ratio * m) * m * ratio * ratio / 2.0 + 1e-4;
}

// A linear ramp adds rate x T per step to a value below 128; each addition rounds by up to half
// an ulp (3.8e-6), and the rounding of a fixed step is systematic, so it adds up.
double linearTolerance(int steps) {
    return 3.9e-6 * steps + 1e-4;
}

double lagValue(double from, double to, double tau, double seconds) {
    return to + (from - to) * std::exp(-seconds / tau);
}

class PoverFTest : public RegistryTest {};

// Steps at a fixed frequency and power until the logic reaches `state`; the count, or -1.
int stepsUntilState(FrequencyRig& rig, std::int32_t state, float f, float power, int cap) {
    for (int n = 1; n <= cap; ++n) {
        rig.run(f, power);
        if (rig.standard.frequencyLogic().state() == state) {
            return n;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Off

struct OffCase {
    float mode;
    bool enabled;
};

void PrintTo(const OffCase& c, std::ostream* os) {
    *os << "mode " << c.mode << (c.enabled ? " enabled" : " disabled");
}

class PoverFOffTest : public RegistryTest, public ::testing::WithParamInterface<OffCase> {};

TEST_P(PoverFOffTest, NoLimitAndNoFlagOnAnyStep) {
    const OffCase c = GetParam();
    FrequencyRig rig(
        {{"POVERFREDUCTION_MODE_U16", c.mode}, {"POVERFINCREASING_FREQUENCY_ENABLE_F32", 49.8f}});
    rig.setReference(kPm);
    for (float f : {50.0f, 51.5f, 49.0f, 55.0f}) {
        for (int n = 0; n < 300; ++n) {
            const Limits l = rig.run(f, kActual, 1, c.enabled);
            ASSERT_EQ(l.upper, 100.0f) << f << " Hz, step " << n;
            ASSERT_EQ(l.lower, -100.0f) << f << " Hz, step " << n;
            ASSERT_FALSE(l.active || l.over || l.under) << f << " Hz, step " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ModeOrLine, PoverFOffTest,
                         ::testing::Values(OffCase{0.0f, true}, OffCase{1.0f, false},
                                           OffCase{2.0f, false}));

TEST_F(PoverFTest, DisablingARunningResponseReleasesAtOnceAndAFreshOneStartsOver) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f}});
    rig.setReference(kPm);
    rig.run(50.7f, kActual, 1000);
    ASSERT_TRUE(rig.limits().over);

    const Limits off = rig.run(50.7f, kActual, 1, false);
    EXPECT_EQ(off.upper, 100.0f);
    EXPECT_EQ(off.lower, -100.0f);
    EXPECT_FALSE(off.active);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateIdle);

    // Enabled again while still above the threshold: a new capture at the present power and a
    // full activation delay.
    const Limits again = rig.run(50.7f, 70.0f);
    EXPECT_EQ(again.upper, 70.0f);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateActivationDelay);
}

// ---------------------------------------------------------------------------------------------
// Over-frequency onset: threshold, activation delay, settling lag

TEST_F(PoverFTest, NothingHappensUpToTheEnableFrequency) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f}});
    rig.setReference(kPm);
    for (float f : {50.0f, 50.15f, 50.2f}) {
        const Limits l = rig.run(f, kActual, 500);
        EXPECT_EQ(l.upper, 100.0f) << f;
        EXPECT_EQ(l.lower, -100.0f) << f;
        EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateIdle) << f;
    }
    rig.run(50.21f, kActual);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateActivationDelay);
}

// The defaults' worked case: enable 50.2 Hz, 40 %/Hz relative to P_M, P_M 80 %, 50.7 Hz:
// 80 - 0.5 x 40 x 80 / 100 = 64 %, reached by a 0.1 s lag after the 0.1 s activation delay.
TEST_F(PoverFTest, AfterTheActivationDelayBothLimitsSettleOnTheCharacteristicByTheLag) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f}});
    rig.setReference(kPm);
    rig.run(50.0f, kActual, 100);

    // Detection pins both limits to the power fed in; the flags wait for the delay.
    Limits l = rig.run(50.7f, kActual);
    EXPECT_EQ(l.upper, kActual);
    EXPECT_EQ(l.lower, kActual);
    EXPECT_FALSE(l.active);

    // The pin holds through the delay even though the power fed in changes.
    const int moved = rig.stepsUntilUpperLeaves(kActual, 50.7f, 60.0f, 200);
    // 0.1 s counted down in 1 ms steps of single precision: 100 or 101 steps, then the first
    // step of the response moves the limits.
    EXPECT_GE(moved, 101);
    EXPECT_LE(moved, 102);
    l = rig.limits();
    EXPECT_TRUE(l.over);
    EXPECT_TRUE(l.active);
    EXPECT_FALSE(l.under);
    EXPECT_EQ(l.upper, l.lower);

    // The lag from 75 % towards 64 % with 0.1 s (one step already taken).
    int m = 1;
    for (int check : {50, 100, 200, 400}) {
        rig.run(50.7f, 60.0f, check - m);
        m = check;
        const double expected = lagValue(kActual, 64.0, 0.1, 0.001 * m);
        EXPECT_NEAR(rig.limits().upper, expected, lagTolerance(11.0, m, 0.01)) << m << " ms";
        EXPECT_EQ(rig.limits().lower, rig.limits().upper) << m << " ms";
    }
    l = rig.run(50.7f, 60.0f, 400);
    EXPECT_NEAR(l.upper, 64.0f, kSettled);
    EXPECT_NEAR(l.lower, 64.0f, kSettled);
    EXPECT_EQ(rig.standard.frequencyLogic().referencePercent(), kPm);
}

struct DelayCase {
    float delay; // [s]
    int first;   // earliest step that moves the limits
    int last;    // latest
};

void PrintTo(const DelayCase& c, std::ostream* os) {
    *os << "activation delay " << c.delay << " s";
}

class PoverFActivationDelayTest : public RegistryTest,
                                  public ::testing::WithParamInterface<DelayCase> {};

// Steps from detection until the limits leave the captured power: the delay in whole
// milliseconds, one more for the single-precision countdown, one for the first response step.
TEST_P(PoverFActivationDelayTest, TheLimitsLeaveTheCaptureAfterTheDelay) {
    const DelayCase c = GetParam();
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f},
                      {"POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32", c.delay}});
    rig.setReference(kPm);
    rig.run(50.7f, kActual);
    const int moved = rig.stepsUntilUpperLeaves(kActual, 50.7f, kActual, 2000);
    EXPECT_GE(moved, c.first);
    EXPECT_LE(moved, c.last);
}

INSTANTIATE_TEST_SUITE_P(Delays, PoverFActivationDelayTest,
                         ::testing::Values(DelayCase{0.0f, 1, 1}, DelayCase{0.02f, 21, 22},
                                           DelayCase{0.5f, 501, 502}));

TEST_F(PoverFTest, TheActivationDelayCountsInTheLinesSampleTime) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f}});
    rig.line.setSampleTime(0.002f);
    rig.setReference(kPm);
    rig.run(50.7f, kActual);
    const int moved = rig.stepsUntilUpperLeaves(kActual, 50.7f, kActual, 200);
    EXPECT_GE(moved, 51);
    EXPECT_LE(moved, 52);
    // The lag runs in the same time base: 50 steps of 2 ms are one time constant.
    rig.run(50.7f, kActual, 49);
    EXPECT_NEAR(rig.limits().upper, lagValue(kActual, 64.0, 0.1, 0.1),
                lagTolerance(11.0, 50, 0.02));
}

TEST_F(PoverFTest, AFrequencyBackInTheReleaseWindowDuringTheDelayAbandonsTheResponse) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f}});
    rig.setReference(kPm);
    rig.run(50.7f, kActual, 50);
    Limits l = rig.run(50.0f, kActual);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateIdle);
    l = rig.run(50.0f, kActual);
    EXPECT_EQ(l.upper, 100.0f);
    EXPECT_EQ(l.lower, -100.0f);
    EXPECT_FALSE(l.active);

    // Between the release and the enable threshold the delay just runs on.
    FrequencyRig held({{"POVERFREDUCTION_MODE_U16", 1.0f}});
    held.setReference(kPm);
    held.run(50.7f, kActual, 50);
    held.run(50.1f, kActual, 60);
    EXPECT_EQ(held.standard.frequencyLogic().state(), State::stateActive);
}

// ---------------------------------------------------------------------------------------------
// The characteristic

struct CharacteristicCase {
    const char* label;
    float referenceMode;
    float gradient;     // [%/Hz]
    float gradCalcMode; // 1: from the stop frequency
    float stopFrequency;
    float stopPower;
    bool gridSupport;
    float pm;        // [%]
    float frequency; // [Hz]
    float expected;  // [%] on both limits
};

void PrintTo(const CharacteristicCase& c, std::ostream* os) {
    *os << c.label;
}

class PoverFCharacteristicTest : public RegistryTest,
                                 public ::testing::WithParamInterface<CharacteristicCase> {};

TEST_P(PoverFCharacteristicTest, BothLimitsSettleOnTheCharacteristicValue) {
    const CharacteristicCase c = GetParam();
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f},
                      {"POVERFREDUCTION_MODE_POWERREFERENCE_U16", c.referenceMode},
                      {"POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32", c.gradient},
                      {"POVERFREDUCTION_MODE_GRADCALCMODE_U16", c.gradCalcMode},
                      {"POVERFREDUCTION_FREQUENCY_STOP_F32", c.stopFrequency},
                      {"POVERFREDUCTION_PERCENT_STOP_POWER_F32", c.stopPower},
                      {"POVERFREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", c.gridSupport ? 1.0f : 0.0f}});
    rig.setReference(c.pm);
    const Limits l = rig.run(c.frequency, kActual, 2000);
    EXPECT_NEAR(l.upper, c.expected, kSettled);
    EXPECT_NEAR(l.lower, c.expected, kSettled);
    EXPECT_TRUE(l.over);
}

// Expected values worked out by hand from the grid-code characteristic, Delta = f - 50.2 Hz.
INSTANTIATE_TEST_SUITE_P(
    Modes, PoverFCharacteristicTest,
    ::testing::Values(
        // P_M - Delta g |P_M| / 100
        CharacteristicCase{"relative 50.7 Hz", 0, 40, 0, 0, -100, true, 80, 50.7f, 64.0f},
        CharacteristicCase{"relative 51.2 Hz P_M 50", 0, 40, 0, 0, -100, true, 50, 51.2f, 30.0f},
        // 100 - Delta g, P_M plays no part
        CharacteristicCase{"nominal 50.7 Hz", 1, 40, 0, 0, -100, true, 50, 50.7f, 80.0f},
        CharacteristicCase{"nominal 51.2 Hz", 1, 40, 0, 0, -100, true, 80, 51.2f, 60.0f},
        // P_M - Delta g
        CharacteristicCase{"absolute 50.7 Hz", 2, 40, 0, 0, -100, true, 80, 50.7f, 60.0f},
        CharacteristicCase{"absolute bounded", 2, 100, 0, 0, -100, true, 80, 52.2f, -100.0f},
        // A line from P_M at 50.2 Hz to the stop power at the stop frequency: g = 100 / 2.5
        CharacteristicCase{"stop line charging", 0, 0, 1, 52.7f, -100, true, 80, 51.45f, -10.0f},
        CharacteristicCase{"stop line no support", 0, 0, 1, 52.7f, -100, false, 80, 51.45f, 0.0f},
        CharacteristicCase{"stop line to 0 %", 0, 0, 1, 52.2f, 0, true, 80, 51.2f, 40.0f},
        // Stop frequency on the enable frequency: gradient 100 %/Hz
        CharacteristicCase{"stop line degenerate", 0, 0, 1, 50.2f, -100, true, 80, 50.7f, -10.0f},
        // Without grid support a negative value stops at 0 % instead of forcing consumption
        CharacteristicCase{"absolute no support", 2, 100, 0, 0, -100, false, 80, 51.2f, 0.0f},
        CharacteristicCase{"unknown reference", 7, 40, 0, 0, -100, true, 80, 50.7f, 0.0f}));

// ---------------------------------------------------------------------------------------------
// Hold and follow while the event lasts

struct FollowCase {
    float mode;
    float afterFallBack; // [%] at 50.5 Hz after 64 % at 50.7 Hz
};

void PrintTo(const FollowCase& c, std::ostream* os) {
    *os << "mode " << c.mode;
}

class PoverFFollowTest : public RegistryTest, public ::testing::WithParamInterface<FollowCase> {};

// Hold modes (1 and any other value) only move the limits further down during an
// over-frequency event; mode 2 follows the characteristic both ways. Between the release and the
// enable threshold all modes hold.
TEST_P(PoverFFollowTest, FrequencyFallingBackWhileAboveTheReleaseThreshold) {
    const FollowCase c = GetParam();
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", c.mode}});
    rig.setReference(kPm);
    ASSERT_NEAR(rig.run(50.7f, kActual, 1500).upper, 64.0f, kSettled);

    Limits l = rig.run(50.5f, kActual, 1500); // 80 - 0.3 x 40 x 0.8 = 70.4 %
    EXPECT_NEAR(l.upper, c.afterFallBack, kSettled);
    EXPECT_NEAR(l.lower, c.afterFallBack, kSettled);
    l = rig.run(50.1f, kActual, 1500);
    EXPECT_NEAR(l.upper, c.afterFallBack, kSettled);
    EXPECT_TRUE(l.over);

    l = rig.run(51.0f, kActual, 1500); // 80 - 0.8 x 40 x 0.8 = 54.4 %
    EXPECT_NEAR(l.upper, 54.4f, kSettled);
    EXPECT_NEAR(l.lower, 54.4f, kSettled);
}

// A measured frequency is never bit-exact: it moves by an ulp or so at every refresh. Each move
// shifts the characteristic and re-arms the settling lag, yet the settling still ends after its
// six time constants, so the hold modes keep holding.
TEST_P(PoverFFollowTest, AMeasuredFrequencyThatJittersStillHolds) {
    const FollowCase c = GetParam();
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", c.mode}});
    rig.setReference(kPm);
    auto jittering = [&rig](float f, int steps) {
        Limits l{};
        for (int n = 0; n < steps; ++n) {
            l = rig.run(n % 20 < 10 ? f : std::nextafter(f, 60.0f), kActual);
        }
        return l;
    };
    ASSERT_NEAR(jittering(50.7f, 1500).upper, 64.0f, 2e-3f);
    const Limits l = jittering(50.5f, 1500);
    EXPECT_NEAR(l.upper, c.afterFallBack, 2e-3f);
    EXPECT_NEAR(l.lower, c.afterFallBack, 2e-3f);
}

INSTANTIATE_TEST_SUITE_P(Modes, PoverFFollowTest,
                         ::testing::Values(FollowCase{1.0f, 64.0f}, FollowCase{2.0f, 70.4f},
                                           FollowCase{3.0f, 64.0f}));

// The settling after activation uses the second time constant, every later move the first one;
// with the fixed smooth setting cleared a further reduction jumps.
TEST_F(PoverFTest, SettlingAndFollowingUseTheirOwnTimeConstants) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f},
                      {"POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32", 0.0f}});
    rig.line.parameters.timeConstant1.value = 0.4f;
    rig.line.parameters.timeConstant2.value = 0.05f;
    rig.setReference(kPm);
    rig.run(50.7f, kActual);
    rig.run(50.7f, kActual, 50);
    EXPECT_NEAR(rig.limits().upper, lagValue(kActual, 64.0, 0.05, 0.05),
                lagTolerance(11.0, 50, 0.02));
    rig.run(50.7f, kActual, 400); // 6 x 0.05 s: settled, first pass over
    ASSERT_NEAR(rig.limits().upper, 64.0f, kSettled);

    rig.run(51.0f, kActual, 400);
    EXPECT_NEAR(rig.limits().upper, lagValue(64.0, 54.4, 0.4, 0.4), lagTolerance(9.6, 400, 0.0025));

    FrequencyRig jump({{"POVERFREDUCTION_MODE_U16", 1.0f},
                       {"POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32", 0.0f}});
    jump.line.parameters.smoothTransition.value = 0;
    jump.setReference(kPm);
    jump.run(50.7f, kActual, 1000);
    const Limits l = jump.run(51.0f, kActual);
    EXPECT_NEAR(l.upper, 54.4f, kSettled);
    EXPECT_NEAR(l.lower, 54.4f, kSettled);
}

// ---------------------------------------------------------------------------------------------
// Release, reset delay, return and release ramps

// Settles a mode-1 response at 64 % and returns the rig; rates in %/s.
struct ReturnCase {
    const char* label;
    float deltaP;         // [%]
    float powerDuring;    // [%] power fed in while the response is active (sets the extreme)
    float gradientMode02; // 1: release at slew rate 03
    float returnRate;     // [%/s] expected rate from 64 % towards P_M
    float releaseRate;    // [%/s] expected rate from P_M towards +-100 %
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.label;
}

class PoverFReturnTest : public RegistryTest, public ::testing::WithParamInterface<ReturnCase> {};

// Slew 01 = 20 %/s, slew 02 = 50 %/s per 100 % of distance, slew 03 = 40 %/s, reset delay 0.5 s.
// The fixed rate applies when delta P covers the depth of the event |P_M - extreme| (unless
// delta P is 0) or is the full 100 %; otherwise the rate is proportional to the distance still
// to go: |80 - 64| x 50 / 100 = 8 %/s.
TEST_P(PoverFReturnTest, HeldThroughTheResetDelayThenLinearToPmThenToNoLimit) {
    const ReturnCase c = GetParam();
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f},
                      {"POVERFREDUCTION_TIME_RESETDELAY_OVER_F32", 0.5f},
                      {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32", 20.0f},
                      {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_OVER02_F32", 50.0f},
                      {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_OVER03_F32", 40.0f},
                      {"POVERFREDUCTION_POWERREL_ACTIVE_DELTAP_OVER_F32", c.deltaP},
                      {"POVERFREDUCTION_MODE_GRADIENT_02_U16", c.gradientMode02}});
    rig.setReference(kPm);
    rig.run(50.7f, kActual, 300);
    ASSERT_NEAR(rig.run(50.7f, c.powerDuring, 1200).upper, 64.0f, kSettled);

    // Just above the disable threshold nothing is released.
    Limits l = rig.run(50.06f, c.powerDuring, 1000);
    EXPECT_NEAR(l.upper, 64.0f, kSettled);
    EXPECT_TRUE(l.over);

    // Below it, the limits hold for the reset delay: the delay in milliseconds, one more for the
    // single-precision countdown, one for the first return step.
    const float held = l.upper;
    const int moved = rig.stepsUntilUpperLeaves(held, 50.0f, c.powerDuring, 2000);
    EXPECT_GE(moved, 501);
    EXPECT_LE(moved, 503);
    EXPECT_TRUE(rig.limits().over);

    // Linear towards P_M; the first return step is already taken.
    const int returnSteps = static_cast<int>((kPm - 64.0f) / c.returnRate * 1000.0f);
    int taken = 1;
    for (int n : {1, returnSteps / 4, returnSteps / 2, returnSteps - 10}) {
        rig.run(50.0f, c.powerDuring, n - taken);
        taken = n;
        const Limits r = rig.limits();
        EXPECT_NEAR(r.upper, held + c.returnRate * 0.001f * static_cast<float>(n),
                    linearTolerance(n))
            << n;
        EXPECT_EQ(r.lower, r.upper) << n;
    }
    // Arrived on P_M, the release starts in the same step.
    taken += stepsUntilState(rig, State::stateRelease, 50.0f, c.powerDuring, 100);
    EXPECT_GE(taken, returnSteps - 1);
    EXPECT_LE(taken, returnSteps + 1);
    l = rig.limits();
    EXPECT_EQ(l.upper, kPm);
    EXPECT_EQ(l.lower, kPm);

    // Then the release: both limits open towards +-100 % at the release rate. The upper one
    // reaches 100 % after 20 % / rate; the lower one has 180 % to go.
    rig.run(50.0f, c.powerDuring, 100);
    l = rig.limits();
    EXPECT_NEAR(l.upper - kPm, c.releaseRate * 0.1f, 0.05f);
    EXPECT_NEAR(kPm - l.lower, c.releaseRate * 0.1f, 0.05f);
    EXPECT_FALSE(l.over); // releasing counts as inactive
    EXPECT_FALSE(l.active);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateRelease);

    const int releaseSteps = static_cast<int>(180.0f / c.releaseRate * 1000.0f);
    rig.run(50.0f, c.powerDuring, releaseSteps + 10);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateIdle);
    l = rig.run(50.0f, c.powerDuring);
    EXPECT_EQ(l.upper, 100.0f);
    EXPECT_EQ(l.lower, -100.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, PoverFReturnTest,
                         ::testing::Values(ReturnCase{"full delta P", 100, 75, 0, 20, 20},
                                           ReturnCase{"slew 03 release", 100, 75, 1, 20, 40},
                                           // extreme 75 %: depth 5 %
                                           ReturnCase{"delta P covers depth", 10, 75, 0, 20, 20},
                                           ReturnCase{"delta P below depth", 3, 75, 0, 8, 20},
                                           ReturnCase{"delta P zero", 0, 75, 0, 8, 20},
                                           // the plant followed the limit down to 64 %: depth 16 %
                                           ReturnCase{"deep event", 10, 64, 0, 8, 20}));

TEST_F(PoverFTest, FollowModeReturnsToPmByTheLag) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 2.0f},
                      {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32", 20.0f}});
    rig.setReference(kPm);
    ASSERT_NEAR(rig.run(50.7f, kActual, 1500).upper, 64.0f, kSettled);
    rig.run(50.0f, kActual, 2); // release step, then the (zero) reset delay configures the return
    rig.run(50.0f, kActual, 100);
    EXPECT_NEAR(rig.limits().upper, lagValue(64.0, kPm, 0.1, 0.1), lagTolerance(16.0, 100, 0.01));
    EXPECT_EQ(rig.limits().lower, rig.limits().upper);

    // The lag lands on P_M after six time constants; from there the release starts.
    const int steps = stepsUntilState(rig, State::stateRelease, 50.0f, kActual, 2000);
    EXPECT_GE(steps + 100, 598);
    EXPECT_LE(steps + 100, 602);
    EXPECT_EQ(rig.limits().upper, kPm);
    EXPECT_EQ(rig.limits().lower, kPm);
}

// Any other mode value configures no return: after the reset delay the limits release from
// where they are straight towards +-100 %.
TEST_F(PoverFTest, OtherModesReleaseWithoutReturningToPm) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 3.0f},
                      {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32", 20.0f}});
    rig.setReference(kPm);
    ASSERT_NEAR(rig.run(50.7f, kActual, 1500).upper, 64.0f, kSettled);
    rig.run(50.0f, kActual, 10);
    const Limits l = rig.run(50.0f, kActual, 100);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateRelease);
    EXPECT_NEAR(l.upper, 64.0f + 20.0f * 0.107f, 0.05f);
    EXPECT_NEAR(l.lower, 64.0f - 20.0f * 0.107f, 0.05f);
}

TEST_F(PoverFTest, AFrequencyLeavingTheWindowDuringTheResetDelayKeepsTheResponse) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f},
                      {"POVERFREDUCTION_TIME_RESETDELAY_OVER_F32", 0.5f},
                      {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32", 20.0f}});
    rig.setReference(kPm);
    rig.run(50.7f, kActual, 1500);
    rig.run(50.0f, kActual, 300);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateReleaseDelay);
    Limits l = rig.run(50.1f, kActual, 300);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateActive);
    EXPECT_NEAR(l.upper, 64.0f, kSettled);
    EXPECT_TRUE(l.over);

    // Released again, the full delay runs again.
    const int moved = rig.stepsUntilUpperLeaves(l.upper, 50.0f, kActual, 2000);
    EXPECT_GE(moved, 501);
    EXPECT_LE(moved, 503);
}

TEST_F(PoverFTest, AFrequencyRisingAgainDuringTheReturnResumesTheResponse) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f},
                      {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32", 20.0f}});
    rig.setReference(kPm);
    rig.run(50.7f, kActual, 1500);
    Limits l = rig.run(50.0f, kActual, 400); // about 8 % back up
    ASSERT_EQ(rig.standard.frequencyLogic().state(), State::stateReturn);
    ASSERT_GT(l.upper, 70.0f);

    l = rig.run(50.7f, kActual, 2000);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateActive);
    EXPECT_NEAR(l.upper, 64.0f, kSettled);
    EXPECT_NEAR(l.lower, 64.0f, kSettled);
    EXPECT_TRUE(l.over);
}

struct WindowCase {
    const char* label;
    float disableMin; // POVERFREDUCTION_FREQUENCY_DISABLE_OVER_MIN_F32 [Hz]
    float frequency;  // [Hz] after the event
    bool releases;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.label;
}

class PoverFWindowTest : public RegistryTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(PoverFWindowTest, ReleaseOnlyInsideTheWindow) {
    const WindowCase c = GetParam();
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f},
                      {"POVERFREDUCTION_FREQUENCY_DISABLE_OVER_MIN_F32", c.disableMin}});
    rig.setReference(kPm);
    rig.run(50.7f, kActual, 1500);
    rig.run(c.frequency, kActual, 10);
    const std::int32_t state = rig.standard.frequencyLogic().state();
    if (c.releases) {
        EXPECT_EQ(state, State::stateReturn);
    } else {
        EXPECT_EQ(state, State::stateActive);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, PoverFWindowTest,
    ::testing::Values(WindowCase{"at the disable threshold", 0.0f, 50.05f, false},
                      WindowCase{"no lower bound", 0.0f, 49.0f, true},
                      WindowCase{"inside the bounded window", 49.9f, 49.95f, true},
                      WindowCase{"below the bounded window", 49.9f, 49.85f, false},
                      // a bound above the disable threshold is no bound
                      WindowCase{"bound on the wrong side", 50.1f, 49.0f, true}));

// ---------------------------------------------------------------------------------------------
// Grid support off, under frequency, change of direction

TEST_F(PoverFTest, WithoutGridSupportAnOverFrequencyResponseNeedsFeedIn) {
    FrequencyRig rig(
        {{"POVERFREDUCTION_MODE_U16", 1.0f}, {"POVERFREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", 0.0f}});
    rig.setReference(-20.0f);
    for (float p : {-20.0f, 0.0f}) {
        rig.run(51.0f, p, 200);
        EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateIdle) << p;
        EXPECT_EQ(rig.limits().upper, 100.0f) << p;
    }
    rig.run(51.0f, 0.5f);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateActivationDelay);
}

struct UnderCase {
    const char* label;
    bool gridSupport;
    float power; // [%] fed in, also the reference
    bool starts;
    float expected; // [%] on both limits
};

void PrintTo(const UnderCase& c, std::ostream* os) {
    *os << c.label;
}

class PoverFUnderTest : public RegistryTest, public ::testing::WithParamInterface<UnderCase> {};

// Under-frequency enable 49.8 Hz, 40 %/Hz relative to |P_M|, 49.3 Hz: P_M + 0.5 x 40 x |P_M| / 100.
// Without grid support the response needs a power below the self-consumption of 30 W (0.3 %) and
// never turns consumption into feed-in.
TEST_P(PoverFUnderTest, UnderFrequencyRaisesThePower) {
    const UnderCase c = GetParam();
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f},
                      {"POVERFINCREASING_FREQUENCY_ENABLE_F32", 49.8f},
                      {"POVERFINCREASING_FREQUENCY_DISABLEMIN_F32", 49.9f},
                      {"POVERFREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", c.gridSupport ? 1.0f : 0.0f}});
    rig.setReference(c.power);
    const Limits l = rig.run(49.3f, c.power, 2000);
    if (!c.starts) {
        EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateIdle);
        EXPECT_EQ(l.upper, 100.0f);
        EXPECT_EQ(l.lower, -100.0f);
        return;
    }
    EXPECT_TRUE(l.under);
    EXPECT_FALSE(l.over);
    EXPECT_NEAR(l.upper, c.expected, kSettled);
    EXPECT_NEAR(l.lower, c.expected, kSettled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoverFUnderTest,
    ::testing::Values(UnderCase{"support, feeding in", true, 50.0f, true, 60.0f},
                      UnderCase{"support, charging", true, -50.0f, true, -40.0f},
                      UnderCase{"no support, feeding in", false, 50.0f, false, 0.0f},
                      UnderCase{"no support, charging", false, -50.0f, true, -40.0f},
                      // 20 W: below the self consumption; the value would turn positive
                      UnderCase{"no support, standby", false, 0.2f, true, 0.0f}));

TEST_F(PoverFTest, UnderFrequencyReleasesAboveItsDisableThresholdAndBelowItsBound) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f},
                      {"POVERFINCREASING_FREQUENCY_ENABLE_F32", 49.8f},
                      {"POVERFINCREASING_FREQUENCY_DISABLEMIN_F32", 49.9f},
                      {"POVERFINCREASING_FREQUENCY_DISABLEMAX_F32", 49.95f}});
    rig.setReference(50.0f);
    rig.run(49.3f, 50.0f, 1500);
    rig.run(49.85f, 50.0f, 10);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateActive);
    rig.run(50.0f, 50.0f, 10); // above the upper bound of the window
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateActive);
    rig.run(49.92f, 50.0f, 10);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateReturn);
}

// A swing to the other side switches direction without a new delay and keeps P_M.
TEST_F(PoverFTest, ASwingToUnderFrequencySwitchesDirectionAtOnce) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f},
                      {"POVERFINCREASING_FREQUENCY_ENABLE_F32", 49.8f},
                      {"POVERFINCREASING_FREQUENCY_DISABLEMIN_F32", 49.9f}});
    rig.setReference(kPm);
    rig.run(50.7f, kActual, 1500);
    rig.setReference(30.0f); // must not be captured again

    // Pinned to the power fed in and, in the same step, one lag step of time constant 1
    // towards the under-frequency characteristic (96 %, below).
    Limits l = rig.run(49.3f, 60.0f);
    EXPECT_EQ(rig.standard.frequencyLogic().state(), State::stateActive);
    EXPECT_EQ(rig.standard.frequencyLogic().direction(), DefaultPoverFLogic::directionUnder);
    EXPECT_NEAR(l.upper, 60.0f + (96.0f - 60.0f) * 0.01f, kSettled);
    EXPECT_EQ(l.lower, l.upper);
    l = rig.run(49.3f, 60.0f);
    EXPECT_TRUE(l.under);
    EXPECT_FALSE(l.over);

    // 80 + 0.5 x 40 x 80 / 100 = 96 %, followed by the lag of time constant 1.
    l = rig.run(49.3f, 60.0f, 1500);
    EXPECT_NEAR(l.lower, 96.0f, kSettled);
    EXPECT_NEAR(l.upper, 96.0f, kSettled);
    EXPECT_EQ(rig.standard.frequencyLogic().referencePercent(), kPm);
}

// Before the active power limitation hands over the nominal power there is no percentage: the
// limits must stay numbers.
TEST_F(PoverFTest, ANominalPowerOfZeroGivesFiniteLimits) {
    FrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 1.0f}});
    rig.line.setNominalPower(0.0f);
    rig.setReference(kPm);
    const Limits l = rig.run(50.7f, kActual, 1000);
    EXPECT_TRUE(std::isfinite(l.upper));
    EXPECT_TRUE(std::isfinite(l.lower));
    EXPECT_EQ(l.upper, 0.0f);
}

} // namespace
} // namespace line_test
