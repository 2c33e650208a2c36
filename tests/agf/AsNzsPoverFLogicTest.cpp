#include "agf/AsNzsPoverFLogic.h"
#include "agf/AgfStandardAsNzs4777v2r2020.h"

#include "tests/agf/LineRig.h"

#include <gtest/gtest.h>

#include <cmath>

// The AS/NZS 4777.2:2020 frequency response on a 10 kW device, checked as a grid-code engineer
// would: the droop against hand-worked operating points, the hold while the frequency recovers
// above the disable threshold, the activation and release delays, and the return to P_M and to
// +-100 % at slew rate 01.
namespace line_test {
namespace {

using State = AsNzsPoverFLogic::State;
using AsNzsFrequencyRig = Rig<AgfLinePowerActiveOverFrequency, AgfStandardAsNzs4777v2r2020>;

// A droop value is a few single-precision operations on operands below 100 (ulp 7.6e-6) plus the
// rounding of the frequency near 50 Hz (ulp 3.8e-6 Hz) times a slope of at most 160 %/Hz here:
// well below 1e-3 %.
constexpr float kDroop = 1e-3f; // [%]

// A linear ramp adds rate x T to a value below 128 each step, rounding by up to half an ulp
// (3.8e-6) each time; the rounding of a fixed step is systematic, so it adds up.
float linearTolerance(int steps) {
    return 3.9e-6f * static_cast<float>(steps) + 1e-4f;
}

class AsNzsFrequencyTest : public RegistryTest {
protected:
    // Over-frequency droop from 50.2 Hz to 52 Hz, no activation delay, return at 10 %/s.
    static void overFrequency(AgfLinePowerActiveOverFrequency& line) {
        line.parameters.mode.value = 1;
        line.parameters.overEnable.value = 50.2f;
        line.parameters.overStopFrequency.value = 52.0f;
        line.parameters.activationDelay.value = 0.0f;
        line.parameters.slewRate01.value = 10.0f;
    }
    // Under-frequency droop from 49.85 Hz to 48 Hz, released above 49.95 Hz.
    static void underFrequency(AgfLinePowerActiveOverFrequency& line) {
        line.parameters.mode.value = 1;
        line.parameters.underEnable.value = 49.85f;
        line.parameters.underStopFrequency.value = 48.0f;
        line.parameters.underDisableMin.value = 49.95f;
        line.parameters.underTransition.value = 49.25f;
        line.parameters.activationDelay.value = 0.0f;
        line.parameters.slewRate01.value = 10.0f;
    }
    static std::int32_t state(const AsNzsFrequencyRig& rig) {
        return rig.standard.frequencyLogic().state();
    }
};

// ---------------------------------------------------------------------------------------------
// Off and disabled

TEST_F(AsNzsFrequencyTest, ModeZeroGivesOpenLimitsOnEveryStepWhateverTheFrequency) {
    AsNzsFrequencyRig rig({{"POVERFREDUCTION_MODE_U16", 0.0f}});
    rig.setReference(80.0f);
    for (const float f : {50.0f, 50.3f, 51.1f, 53.0f, 47.0f}) {
        const Limits l = rig.run(f, 80.0f, 20);
        EXPECT_EQ(l.upper, 100.0f) << f;
        EXPECT_EQ(l.lower, -100.0f) << f;
        EXPECT_FALSE(l.active) << f;
        EXPECT_FALSE(l.over || l.under) << f;
    }
}

TEST_F(AsNzsFrequencyTest, DisablingTheLineMidResponseOpensTheLimitsAndReturnsToNormal) {
    AsNzsFrequencyRig rig;
    overFrequency(rig.line);
    rig.setReference(80.0f);
    ASSERT_NEAR(rig.run(51.1f, 80.0f, 5).upper, 40.0f, kDroop);

    const Limits off = rig.run(51.1f, 80.0f, 3, false);
    EXPECT_EQ(off.upper, 100.0f);
    EXPECT_EQ(off.lower, -100.0f);
    EXPECT_FALSE(off.active);
    EXPECT_EQ(state(rig), State::stateNormal);

    // Back on inside the band: normal operation opens the limits and clears the flags.
    const Limits on = rig.run(50.0f, 80.0f);
    EXPECT_EQ(on.upper, 100.0f);
    EXPECT_EQ(on.lower, -100.0f);
    EXPECT_FALSE(on.over || on.under);
}

// ---------------------------------------------------------------------------------------------
// Over-frequency droop

struct DroopCase {
    float frequency; // [Hz]
    float pm;        // [%]
    float expected;  // [%]
};

// Without storage: c = (1 - (f - 50.2) / 1.8) x P_M, and 0 at and beyond 52 Hz.
TEST_F(AsNzsFrequencyTest, OverFrequencyDroopWithoutStorageRunsFromPmToZeroAtTheStopFrequency) {
    const DroopCase cases[] = {
        {50.38f, 80.0f, 72.0f}, {50.65f, 80.0f, 60.0f},  {51.1f, 80.0f, 40.0f},
        {51.55f, 80.0f, 20.0f}, {52.0f, 80.0f, 0.0f},    {52.5f, 80.0f, 0.0f},
        {51.1f, 50.0f, 25.0f},  {50.65f, 100.0f, 75.0f},
    };
    for (const DroopCase& c : cases) {
        ObjectConfigurable::clear();
        AsNzsFrequencyRig rig;
        overFrequency(rig.line);
        rig.setReference(c.pm);
        const Limits l = rig.run(c.frequency, 70.0f, 3);
        EXPECT_NEAR(l.upper, c.expected, kDroop) << c.frequency << " Hz, P_M " << c.pm;
        EXPECT_EQ(l.lower, l.upper) << "both limits pin the power";
        EXPECT_TRUE(l.active);
        EXPECT_TRUE(l.over);
        EXPECT_FALSE(l.under);
        EXPECT_EQ(rig.standard.frequencyLogic().referencePercent(), c.pm);
    }
}

// With storage and active grid support: feed-in drops to 0 % at the 50.75 Hz transition
// frequency, then charging is forced down to -100 % at 52 Hz.
TEST_F(AsNzsFrequencyTest, WithStorageTheDroopForcesChargingBeyondTheTransitionFrequency) {
    const DroopCase cases[] = {
        {50.475f, 50.0f, 25.0f},
        {50.75f, 50.0f, 0.0f},
        {51.375f, 50.0f, -50.0f},
        {52.0f, 50.0f, -100.0f},
        {53.0f, 50.0f, -100.0f},
        // Already charging at P_M: held there up to the transition, then on towards -100 %.
        {50.5f, -30.0f, -30.0f},
        {51.375f, -30.0f, -65.0f},
        {52.0f, -30.0f, -100.0f},
    };
    for (const DroopCase& c : cases) {
        ObjectConfigurable::clear();
        AsNzsFrequencyRig rig;
        overFrequency(rig.line);
        rig.line.parameters.overTransition.value = 50.75f;
        rig.line.setStorageAvailable(true);
        rig.setReference(c.pm);
        const Limits l = rig.run(c.frequency, 40.0f, 3);
        EXPECT_NEAR(l.upper, c.expected, kDroop) << c.frequency << " Hz, P_M " << c.pm;
        EXPECT_EQ(l.lower, l.upper);
        EXPECT_TRUE(l.over);
    }
}

TEST_F(AsNzsFrequencyTest, StorageWithoutActiveGridSupportKeepsTheDroopToZero) {
    AsNzsFrequencyRig rig;
    overFrequency(rig.line);
    rig.line.parameters.activeGridSupport.value = false;
    rig.line.setStorageAvailable(true);
    rig.setReference(50.0f);
    EXPECT_NEAR(rig.run(51.55f, 40.0f, 3).upper, 12.5f, kDroop); // (1 - 1.35/1.8) x 50
    EXPECT_EQ(rig.run(52.5f, 40.0f).upper, 0.0f);
}

TEST_F(AsNzsFrequencyTest, StopFrequencyAtTheEnableFrequencyPinsTheLimitToZero) {
    AsNzsFrequencyRig rig;
    overFrequency(rig.line);
    rig.line.parameters.overStopFrequency.value = 50.2f;
    rig.setReference(80.0f);
    const Limits l = rig.run(50.3f, 80.0f, 3);
    EXPECT_EQ(l.upper, 0.0f);
    EXPECT_EQ(l.lower, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Hold, release and return

// The limit only moves down while the response lasts: 51.1 Hz gives 40 %, a recovery to 50.8 Hz
// (still above the 50.05 Hz disable threshold) keeps 40 %, a rise to 51.55 Hz lowers it to 20 %.
TEST_F(AsNzsFrequencyTest, LimitOnlyFallsWhileTheFrequencyStaysAboveTheDisableThreshold) {
    AsNzsFrequencyRig rig;
    overFrequency(rig.line);
    rig.setReference(80.0f);
    EXPECT_NEAR(rig.run(51.1f, 80.0f, 10).upper, 40.0f, kDroop);
    rig.setReference(30.0f); // the power has followed the limit: P_M stays as captured
    EXPECT_NEAR(rig.run(50.8f, 40.0f, 10).upper, 40.0f, kDroop);
    EXPECT_NEAR(rig.run(51.55f, 40.0f, 10).upper, 20.0f, kDroop);
    const Limits held = rig.run(50.1f, 20.0f, 500);
    EXPECT_NEAR(held.upper, 20.0f, kDroop);
    EXPECT_EQ(held.lower, held.upper);
    EXPECT_TRUE(held.over);
    EXPECT_EQ(state(rig), State::stateOverResponse);
    EXPECT_EQ(rig.standard.frequencyLogic().referencePercent(), 80.0f);
}

// Below the disable threshold: release delay, then both limits ramp linearly to P_M at
// slew 01 (10 %/s, 0.01 % per step) keeping the flag, then out to +-100 % with the flag cleared.
TEST_F(AsNzsFrequencyTest, RecoveryRampsToPmThenReleasesToFullRange) {
    AsNzsFrequencyRig rig;
    overFrequency(rig.line);
    rig.line.parameters.resetDelay.value = 0.2f;
    rig.setReference(80.0f);
    ASSERT_NEAR(rig.run(51.55f, 80.0f, 5).upper, 20.0f, kDroop);

    // 200 ms release delay: limits held.
    const Limits delayed = rig.run(50.0f, 20.0f, 200);
    EXPECT_EQ(state(rig), State::stateReleaseDelay);
    EXPECT_NEAR(delayed.upper, 20.0f, kDroop);
    EXPECT_TRUE(delayed.over);

    // Return to P_M: 60 % at 0.01 % per step takes 6000 steps.
    rig.run(50.0f, 20.0f); // delay expired: enters the return on this step
    EXPECT_EQ(state(rig), State::stateReturn);
    const Limits ramping = rig.run(50.0f, 20.0f, 1000);
    EXPECT_NEAR(ramping.upper, 20.0f + 1001 * 0.01f, linearTolerance(1001));
    EXPECT_EQ(ramping.lower, ramping.upper);
    EXPECT_TRUE(ramping.over) << "the return keeps the flag";

    // 60 % at 0.01 % per step: the ramp arrives after 6000 steps (give or take one for the
    // rounding of the accumulated steps) and the release starts on the step after.
    int steps = 1001;
    while (state(rig) == State::stateReturn && steps < 7000) {
        rig.run(50.0f, 20.0f);
        ++steps;
    }
    EXPECT_NEAR(steps, 6001, 1);
    const Limits atPm = rig.limits();
    EXPECT_EQ(state(rig), State::stateRelease);
    EXPECT_FALSE(atPm.over || atPm.under);
    EXPECT_FALSE(atPm.active);
    EXPECT_NEAR(atPm.upper, 80.01f, 1e-4f);
    EXPECT_NEAR(atPm.lower, 79.99f, 1e-4f);

    // Release: 20 % up (2 s) and 180 % down (18 s) at 10 %/s.
    const Limits releasing = rig.run(50.0f, 20.0f, 999);
    EXPECT_NEAR(releasing.upper, 90.0f, linearTolerance(1000));
    EXPECT_NEAR(releasing.lower, 70.0f, linearTolerance(1000));
    rig.run(50.0f, 20.0f, 18000);
    EXPECT_EQ(state(rig), State::stateNormal);
    const Limits done = rig.run(50.0f, 20.0f);
    EXPECT_EQ(done.upper, 100.0f);
    EXPECT_EQ(done.lower, -100.0f);
}

// A frequency back above the disable threshold during the release delay resumes the response
// with its limit and P_M.
TEST_F(AsNzsFrequencyTest, ReturnAboveTheDisableThresholdDuringTheReleaseDelayResumes) {
    AsNzsFrequencyRig rig;
    overFrequency(rig.line);
    rig.line.parameters.resetDelay.value = 1.0f;
    rig.setReference(80.0f);
    rig.run(51.1f, 80.0f, 5);
    rig.run(50.0f, 40.0f, 500);
    ASSERT_EQ(state(rig), State::stateReleaseDelay);
    rig.setReference(40.0f);
    const Limits resumed = rig.run(50.1f, 40.0f);
    EXPECT_EQ(state(rig), State::stateOverResponse);
    EXPECT_NEAR(resumed.upper, 40.0f, kDroop);
    EXPECT_EQ(rig.standard.frequencyLogic().referencePercent(), 80.0f);
}

// Leaving the band again during the return: with an activation delay the response starts over
// through the delay and captures a new P_M; without one it resumes at once with the old P_M.
TEST_F(AsNzsFrequencyTest, NewExcursionDuringReturnTakesNewPmOnlyThroughTheActivationDelay) {
    struct Case {
        float delay;      // [s]
        float pmAfter;    // [%]
        int stepsToLimit; // steps at 51.1 Hz until the response acts
    };
    for (const Case c : {Case{0.0f, 80.0f, 1}, Case{0.05f, 50.0f, 51}}) {
        ObjectConfigurable::clear();
        AsNzsFrequencyRig rig;
        overFrequency(rig.line);
        rig.setReference(80.0f);
        rig.run(51.1f, 80.0f, 5);
        rig.line.parameters.activationDelay.value = c.delay;
        rig.run(50.0f, 40.0f, 100);
        ASSERT_EQ(state(rig), State::stateReturn);
        const float returning = rig.limits().upper; // about 41 %
        rig.setReference(50.0f);

        int steps = 0;
        while (state(rig) != State::stateOverResponse && steps < 1000) {
            const Limits l = rig.run(51.1f, 50.0f);
            ++steps;
            if (state(rig) != State::stateOverResponse) {
                EXPECT_FALSE(l.over) << "the activation delay clears the flags";
            }
        }
        EXPECT_EQ(steps, c.stepsToLimit) << c.delay;
        EXPECT_EQ(rig.standard.frequencyLogic().referencePercent(), c.pmAfter) << c.delay;
        // The droop from the P_M in force: 40 % from 80 %, 25 % from 50 %; never above where the
        // limit already was.
        const float expected = std::fmin(c.pmAfter / 2.0f, returning);
        EXPECT_NEAR(rig.limits().upper, expected, kDroop) << c.delay;
    }
}

// ---------------------------------------------------------------------------------------------
// Activation delay

TEST_F(AsNzsFrequencyTest, ActivationDelayHoldsTheLimitsOpenForItsLengthInMilliseconds) {
    for (const float delay : {0.001f, 0.1f, 0.25f}) {
        ObjectConfigurable::clear();
        AsNzsFrequencyRig rig;
        overFrequency(rig.line);
        rig.line.parameters.activationDelay.value = delay;
        rig.setReference(80.0f);
        const int expected = static_cast<int>(std::lround(delay * 1000.0f)) + 1;
        EXPECT_EQ(rig.stepsUntilUpperLeaves(100.0f, 51.1f, 80.0f, 1000), expected) << delay;
        EXPECT_NEAR(rig.limits().upper, 40.0f, kDroop);
    }
}

TEST_F(AsNzsFrequencyTest, ShortExcursionInsideTheActivationDelayLeavesNoTrace) {
    AsNzsFrequencyRig rig;
    overFrequency(rig.line);
    rig.line.parameters.activationDelay.value = 0.1f;
    rig.setReference(80.0f);
    const Limits during = rig.run(51.1f, 80.0f, 99);
    EXPECT_EQ(state(rig), State::stateOverDelay);
    EXPECT_EQ(during.upper, 100.0f);
    EXPECT_FALSE(during.over);
    rig.run(50.1f, 80.0f);
    EXPECT_EQ(state(rig), State::stateNormal);
    // A new excursion counts the whole delay again.
    EXPECT_EQ(rig.stepsUntilUpperLeaves(100.0f, 51.1f, 80.0f, 1000), 101);
}

// ---------------------------------------------------------------------------------------------
// Under-frequency

// Without storage: c = P_M + (100 - P_M) (49.85 - f) / 1.85 up to 100 % at 48 Hz.
TEST_F(AsNzsFrequencyTest, UnderFrequencyDroopRaisesThePowerFromPmTo100Percent) {
    const DroopCase cases[] = {
        {49.665f, 20.0f, 28.0f}, {48.925f, 20.0f, 60.0f},  {48.0f, 20.0f, 100.0f},
        {47.5f, 20.0f, 100.0f},  {48.925f, -40.0f, 30.0f},
    };
    for (const DroopCase& c : cases) {
        ObjectConfigurable::clear();
        AsNzsFrequencyRig rig;
        underFrequency(rig.line);
        rig.setReference(c.pm);
        const Limits l = rig.run(c.frequency, 10.0f, 3);
        EXPECT_NEAR(l.lower, c.expected, kDroop) << c.frequency << " Hz, P_M " << c.pm;
        EXPECT_EQ(l.upper, l.lower);
        EXPECT_TRUE(l.under);
        EXPECT_FALSE(l.over);
    }
}

// With storage: consumption falls to 0 % at 49.25 Hz, then feed-in rises to 100 % at 48 Hz.
TEST_F(AsNzsFrequencyTest, UnderFrequencyWithStorageTurnsChargingIntoFeedIn) {
    const DroopCase cases[] = {
        {49.55f, -50.0f, -25.0f}, {49.25f, -50.0f, 0.0f}, {48.625f, -50.0f, 50.0f},
        {48.0f, -50.0f, 100.0f},  {49.5f, 30.0f, 30.0f},  {48.625f, 30.0f, 65.0f},
    };
    for (const DroopCase& c : cases) {
        ObjectConfigurable::clear();
        AsNzsFrequencyRig rig;
        underFrequency(rig.line);
        rig.line.setStorageAvailable(true);
        rig.setReference(c.pm);
        const Limits l = rig.run(c.frequency, -60.0f, 3);
        EXPECT_NEAR(l.lower, c.expected, kDroop) << c.frequency << " Hz, P_M " << c.pm;
        EXPECT_EQ(l.upper, l.lower);
        EXPECT_TRUE(l.under);
    }
}

TEST_F(AsNzsFrequencyTest, UnderFrequencyLimitOnlyRisesUntilTheFrequencyRecovers) {
    AsNzsFrequencyRig rig;
    underFrequency(rig.line);
    rig.setReference(20.0f);
    EXPECT_NEAR(rig.run(48.925f, 20.0f, 5).lower, 60.0f, kDroop);
    EXPECT_NEAR(rig.run(49.665f, 60.0f, 5).lower, 60.0f, kDroop);
    EXPECT_NEAR(rig.run(49.9f, 60.0f, 5).lower, 60.0f, kDroop); // above enable, below release
    EXPECT_EQ(state(rig), State::stateUnderResponse);
    rig.run(50.0f, 60.0f, 2);
    EXPECT_EQ(state(rig), State::stateReturn);
    EXPECT_TRUE(rig.limits().under);
    EXPECT_LT(rig.limits().lower, 60.0f);
}

} // namespace
} // namespace line_test
