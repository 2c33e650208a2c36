/*
 * Checks the ramp that limits how fast power may follow a changing source current. Parameters are
 * turned into an interval and a percentage step by applyParameters; update then moves an upper and
 * a lower current bound by one step per interval, and getLimits returns them as percent of the
 * leg's power and tells whether a bound is holding the current. The steps in ampere exist only
 * after the first update, because the nominal current arrives there.
 */
#include "agf/AgfIrradiationRamp.h"

#include "config/ParameterCatalogue.h"

#include <gtest/gtest.h>

namespace {

constexpr float nominalLegCurrent = 100.0f; // [A]: 1 % of it is 1 A
constexpr float voltage = 230.0f;           // [V]
constexpr float legPowerMax = 30000.0f;     // [W], above what the bounds reach here

class IrradiationRampTest : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override { ObjectConfigurable::clear(); }

    // applyParameters must follow the writes, since intervals and percentage steps are derived
    // there and not in update.
    void configure(float upRate, bool up, float downRate, bool down) {
        ramp.measurementRange.value = 200.0f;
        ramp.rateUp.value = upRate;
        ramp.rateDown.value = downRate;
        ramp.modeUp.value = up;
        ramp.modeDown.value = down;
        ramp.applyParameters();
    }

    // Runs `ms` milliseconds of 10 ms updates at a constant current.
    void run(int ms, float current, bool binding = false, float scheduled = 0.0f) {
        // One pass is one update, so 100 ms are ten updates, which is one full interval at 10 %/s.
        for (int t = 0; t < ms; t += AgfIrradiationRamp::updateInterval) {
            ramp.update(current, voltage, legPowerMax, nominalLegCurrent, binding, scheduled);
        }
    }

    // Converts a current bound into the percentage getLimits reports: 21 A * 230 V = 4830 W, which
    // is 16.1 % of 30000 W.
    static float percentOf(float legCurrent) { return 100.0f / legPowerMax * legCurrent * voltage; }

    AgfIrradiationRamp ramp;
};

TEST_F(IrradiationRampTest, RegistersItselfThenItsFiveParameters) {
    ObjectConfigurable::clear(); // the fixture's ramp registered before SetUp
    AgfIrradiationRamp fresh;
    // Stops the test on a wrong count, so the entries below are read only if they exist.
    ASSERT_EQ(ObjectConfigurable::count(), 6u);
    EXPECT_EQ(ObjectConfigurable::entry(0), &fresh);
    const char* names[] = {"ACBRIDGE_CURRENT_MEASRANGE_01_F32", "IRRRAMP_PERCENTperSecond_UP_F32",
                           "IRRRAMP_PERCENTperSecond_DOWN_F32", "IRRRAMP_MODE_UP_U16",
                           "IRRRAMP_MODE_DOWN_U16"};
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ObjectConfigurable::entry(i + 1)->parameterId(), lookupParameterId(names[i]));
    }
}

struct RateCase {
    float rate;            // [%/s]
    std::int32_t interval; // [ms]
    float stepPercent;     // [% per interval]
};

// The step is the rate times the interval: 5 %/s over 100 ms gives 0.5 %, and 20 %/s over 20 ms
// gives 0.4 %. The interval shrinks with the rate, which keeps fast ramps from moving in large
// jumps.
TEST_F(IrradiationRampTest, SlowRatesStepRarelyAndFastRatesOften) {
    for (const RateCase c :
         {RateCase{1.0f, 500, 0.5f}, RateCase{2.0f, 500, 1.0f}, RateCase{5.0f, 100, 0.5f},
          RateCase{10.0f, 100, 1.0f}, RateCase{20.0f, 20, 0.4f}}) {
        configure(c.rate, true, c.rate, true);
        EXPECT_EQ(ramp.upInterval, c.interval) << c.rate;
        EXPECT_EQ(ramp.downInterval, c.interval) << c.rate;
        EXPECT_FLOAT_EQ(ramp.upStepPercent, c.stepPercent) << c.rate;
        run(10, 0.0f);
        EXPECT_FLOAT_EQ(ramp.upStep, c.stepPercent * nominalLegCurrent / 100.0f) << c.rate;
    }
}

TEST_F(IrradiationRampTest, BothRampsOffMeanNoLimit) {
    configure(10.0f, false, 10.0f, false);
    run(1000, 50.0f);
    float lower = 0.0f;
    float upper = 0.0f;
    EXPECT_FALSE(ramp.getLimits(lower, upper));
    EXPECT_EQ(lower, -100.0f);
    EXPECT_EQ(upper, 100.0f);
    EXPECT_EQ(ramp.upperBound, 100.0f) << "the bounds rest at the start level";
    EXPECT_EQ(ramp.lowerBound, -100.0f);
}

TEST_F(IrradiationRampTest, AJumpInCurrentIsLetThroughOnePercentPerHundredMilliseconds) {
    configure(10.0f, true, 0.0f, false);
    // At rest the bound sits one step above the current, 20 A + 1 A = 21 A, and nothing is
    // limited.
    run(500, 20.0f);
    float lower = 0.0f;
    float upper = 0.0f;
    EXPECT_FALSE(ramp.getLimits(lower, upper));
    EXPECT_FLOAT_EQ(upper, percentOf(21.0f)) << "one step above the present current";

    // The source jumps to 80 % of the nominal leg current; the limit follows 1 A per 100 ms.
    for (int interval = 1; interval <= 10; ++interval) {
        run(100, 80.0f);
        EXPECT_TRUE(ramp.getLimits(lower, upper)) << interval;
        EXPECT_NEAR(upper, percentOf(21.0f + static_cast<float>(interval)), 1e-4f) << interval;
    }
    // Once the current is below the bound again the ramp lets go and re-bases.
    run(100, 25.0f);
    EXPECT_FALSE(ramp.getLimits(lower, upper));
    EXPECT_FLOAT_EQ(upper, percentOf(26.0f));
}

TEST_F(IrradiationRampTest, TheBoundKeepsRisingWhileTheLimitBinds) {
    configure(10.0f, true, 0.0f, false);
    run(100, 20.0f);
    // The current of 10 A may be low just because the limit holds it down. Re-basing would put the
    // bound at 11 A and trap the power there, so it steps on from 21 A to 22 A.
    run(100, 10.0f, true);
    EXPECT_EQ(ramp.upActive, 1);
    EXPECT_FLOAT_EQ(ramp.upperBound, 22.0f) << "no re-basing on the lower current while binding";
}

TEST_F(IrradiationRampTest, AFallingSourceLetsTheFloorSinkOneStepPerInterval) {
    configure(0.0f, false, 10.0f, true);
    // The scheduled power matches the current, 60 A * 230 V = 13800 W, so the floor settles one
    // step below it at 59 A.
    run(100, 60.0f, false, 60.0f * voltage);
    EXPECT_FLOAT_EQ(ramp.lowerBound, 59.0f);
    float lower = 0.0f;
    float upper = 0.0f;
    ramp.getLimits(lower, upper);
    EXPECT_FLOAT_EQ(lower, percentOf(59.0f));

    // The current and the scheduled power drop: the floor sinks 1 A per 100 ms.
    float current = 60.0f;
    for (int interval = 1; interval <= 5; ++interval) {
        current -= 10.0f;
        run(100, current, false, 0.0f);
        EXPECT_TRUE(ramp.getLimits(lower, upper)) << interval;
        EXPECT_NEAR(lower, percentOf(59.0f - static_cast<float>(interval)), 1e-4f) << interval;
    }
    // The upward ramp is off, so its side stays open while the floor sinks.
    EXPECT_EQ(upper, 100.0f);
}

TEST_F(IrradiationRampTest, AfterAResetBothLimitsReadZeroUntilTheFirstUpdate) {
    configure(10.0f, true, 10.0f, true);
    run(200, 30.0f);
    ramp.resetState();
    // Starting from 1 shows that getLimits really writes the zeros.
    float lower = 1.0f;
    float upper = 1.0f;
    ramp.getLimits(lower, upper);
    EXPECT_EQ(lower, 0.0f);
    EXPECT_EQ(upper, 0.0f);
    EXPECT_EQ(ramp.upStep, 0.0f);
    run(10, 30.0f);
    EXPECT_EQ(ramp.initialised, 1);
    EXPECT_FLOAT_EQ(ramp.upStep, 1.0f) << "the first update derives the steps again";
}

} // namespace
