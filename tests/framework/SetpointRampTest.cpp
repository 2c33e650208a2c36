#include "framework/SetpointRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace {

constexpr double floatEpsilon = std::numeric_limits<float>::epsilon();

// Advances until the ramp reports inactive; returns the number of calls (capped).
int callsToTarget(SetpointRamp& ramp, int cap = 100000) {
    for (int n = 1; n <= cap; ++n) {
        ramp.advance();
        if (!ramp.isActive()) {
            return n;
        }
    }
    return -1;
}

struct LinearCase {
    float sampleTime; // [s]
    float rate;       // [1/s]
    float start;
    float target;
    int calls; // advance() calls until the output sits on the target
};

void PrintTo(const LinearCase& c, std::ostream* os) {
    *os << "T " << c.sampleTime << " rate " << c.rate << " from " << c.start << " to " << c.target;
}

class LinearRampTest : public ::testing::TestWithParam<LinearCase> {};

TEST_P(LinearRampTest, MovesOneStepPerCallAndLandsOnTheTarget) {
    const LinearCase c = GetParam();
    SetpointRamp ramp;
    ramp.setSampleTime(c.sampleTime);
    ramp.configure(SetpointRamp::modeLinear, c.target, c.rate);
    ramp.force(c.start);

    const double direction = c.target > c.start ? 1.0 : -1.0;
    const double step = double(c.sampleTime) * std::fabs(double(c.rate));
    for (int n = 1; n < c.calls; ++n) {
        ramp.advance();
        ASSERT_TRUE(ramp.isActive()) << n;
        // At most one rounding per call of a value below 4 in magnitude.
        EXPECT_NEAR(ramp.output(), double(c.start) + direction * n * step, n * 4.0 * floatEpsilon)
            << n;
        EXPECT_NE(ramp.output(), c.target) << n;
    }
    ramp.advance();
    EXPECT_EQ(ramp.output(), c.target);
    EXPECT_FALSE(ramp.isActive());

    ramp.advance();
    EXPECT_EQ(ramp.output(), c.target);
    EXPECT_FALSE(ramp.isActive());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinearRampTest,
    ::testing::Values(LinearCase{0.001f, 100.0f, 0.0f, 1.0f, 10},
                      LinearCase{0.125f, 1.0f, 0.0f, 1.0f, 8},
                      LinearCase{0.125f, 1.0f, 1.0f, 0.0f, 8},
                      LinearCase{0.125f, 1.0f, -1.0f, 2.0f, 24},
                      LinearCase{0.125f, 1.0f, 0.0f, 1.1f, 9},  // last step is cut short
                      LinearCase{0.125f, -1.0f, 0.0f, 1.0f, 8}, // the sign of the rate is ignored
                      LinearCase{0.125f, 1.0f, 0.5f, 0.5f, 1}));

struct LagCase {
    float sampleTime;   // [s]
    float timeConstant; // [s]
    int calls;          // advance() calls until the output sits on the target
};

void PrintTo(const LagCase& c, std::ostream* os) {
    *os << "T " << c.sampleTime << " tau " << c.timeConstant;
}

class LagRampTest : public ::testing::TestWithParam<LagCase> {};

TEST_P(LagRampTest, FollowsAFirstOrderLagThenJumps) {
    const LagCase c = GetParam();
    SetpointRamp ramp;
    ramp.setSampleTime(c.sampleTime);
    ramp.configure(SetpointRamp::modeLag, 1.0f, c.timeConstant);

    const double factor = 1.0 - double(c.sampleTime) / std::fabs(double(c.timeConstant));
    // Each call rounds once near 1 (floatEpsilon / 2) and the lag damps earlier roundings by the
    // factor, so the accumulated error stays below floatEpsilon / (1 - factor).
    const double tolerance = floatEpsilon / (1.0 - factor);
    for (int n = 1; n < c.calls; ++n) {
        ramp.advance();
        ASSERT_TRUE(ramp.isActive()) << n;
        ASSERT_NEAR(ramp.output(), 1.0 - std::pow(factor, n), tolerance) << n;
    }
    ramp.advance();
    EXPECT_EQ(ramp.output(), 1.0f);
    EXPECT_FALSE(ramp.isActive());
}

// The countdown is six time constants counted in milliseconds, whatever the sample time.
INSTANTIATE_TEST_SUITE_P(Cases, LagRampTest,
                         ::testing::Values(LagCase{0.001f, 0.1f, 600}, LagCase{0.001f, 0.25f, 1500},
                                           LagCase{0.001f, 0.0625f, 375},
                                           LagCase{0.001f, -0.1f, 600},
                                           LagCase{0.002f, 0.25f, 1500}));

// A lag whose time constant does not exceed the sample time, or any mode but the two, jumps.
struct JumpCase {
    std::int32_t mode;
    float rate;
};

void PrintTo(const JumpCase& c, std::ostream* os) {
    *os << "mode " << c.mode << " rate " << c.rate;
}

class RampJumpTest : public ::testing::TestWithParam<JumpCase> {};

TEST_P(RampJumpTest, ReachesTheTargetOnTheFirstCall) {
    const JumpCase c = GetParam();
    SetpointRamp ramp;
    ramp.configure(c.mode, 7.0f, c.rate);
    ramp.force(-3.0f);

    ramp.advance();

    EXPECT_EQ(ramp.output(), 7.0f);
    EXPECT_FALSE(ramp.isActive());
}

INSTANTIATE_TEST_SUITE_P(Cases, RampJumpTest,
                         ::testing::Values(JumpCase{SetpointRamp::modeLag, 0.0f},
                                           JumpCase{SetpointRamp::modeLag, 0.001f},
                                           JumpCase{SetpointRamp::modeLag, 0.0005f},
                                           JumpCase{2, 100.0f}, JumpCase{-1, 0.1f}));

TEST(SetpointRampTest, LagCountdownRestartsOnlyForANewTarget) {
    SetpointRamp ramp;
    ramp.configure(SetpointRamp::modeLag, 1.0f, 0.1f);
    for (int n = 0; n < 300; ++n) {
        ramp.advance();
    }
    ramp.configure(SetpointRamp::modeLag, 1.0f, 0.1f); // same target: the countdown runs on
    EXPECT_EQ(callsToTarget(ramp), 300);

    ramp.configure(SetpointRamp::modeLag, 2.0f, 0.1f);
    EXPECT_EQ(callsToTarget(ramp), 600);
}

TEST(SetpointRampTest, FirstConfigureArmsTheCountdownEvenForTheInitialTarget) {
    SetpointRamp ramp;
    ramp.force(1.0f);
    ramp.configure(SetpointRamp::modeLag, 0.0f, 0.1f);
    EXPECT_EQ(callsToTarget(ramp), 600);

    // Later, the same target no longer re-arms it: the lag jumps at once.
    ramp.force(1.0f);
    ramp.configure(SetpointRamp::modeLag, 0.0f, 0.1f);
    EXPECT_EQ(callsToTarget(ramp), 1);
}

TEST(SetpointRampTest, ForcingARunDownLagKeepsJumping) {
    SetpointRamp ramp;
    ramp.configure(SetpointRamp::modeLag, 1.0f, 0.1f);
    ASSERT_EQ(callsToTarget(ramp), 600);
    for (int n = 0; n < 1000; ++n) {
        ramp.force(0.0f);
        ramp.advance();
        ASSERT_EQ(ramp.output(), 1.0f);
    }
}

TEST(SetpointRampTest, RateIsLimited) {
    const float limit = SetpointRamp::rateLimit;
    for (const float rate : {1e6f, -1e6f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), limit}) {
        SetpointRamp ramp;
        ramp.configure(SetpointRamp::modeLinear, 100.0f, rate);
        ramp.advance();
        // One step of 0.001 s x 16777.217 /s; two roundings near 16.8 (2e-6 each).
        EXPECT_NEAR(ramp.output(), 16.777217, 4e-6) << rate;
        EXPECT_TRUE(ramp.isActive());
    }
}

TEST(SetpointRampTest, SampleTimeChangeRescalesTheStep) {
    SetpointRamp ramp;
    ramp.configure(SetpointRamp::modeLinear, 1.0f, 1.0f);
    ramp.setSampleTime(0.125f);
    EXPECT_EQ(callsToTarget(ramp), 8);
}

TEST(SetpointRampTest, NonPositiveSampleTimeIsIgnored) {
    for (const float t : {0.0f, -0.001f, std::numeric_limits<float>::quiet_NaN()}) {
        SetpointRamp ramp;
        ramp.configure(SetpointRamp::modeLinear, 1.0f, 100.0f);
        ramp.setSampleTime(t);
        EXPECT_EQ(callsToTarget(ramp), 10) << t; // still 0.001 s per call
    }
}

TEST(SetpointRampTest, ForceMovesTheOutputAndTheRampContinuesFromThere) {
    SetpointRamp ramp;
    ramp.setSampleTime(0.125f);
    ramp.configure(SetpointRamp::modeLinear, 1.0f, 1.0f);
    ramp.advance();
    ramp.advance();
    ASSERT_EQ(ramp.output(), 0.25f);

    ramp.force(0.75f);
    EXPECT_EQ(ramp.output(), 0.75f);
    ramp.advance();
    EXPECT_EQ(ramp.output(), 0.875f);
    EXPECT_EQ(callsToTarget(ramp), 1);
    EXPECT_EQ(ramp.output(), 1.0f);
}

TEST(SetpointRampTest, StartsIdleAtZero) {
    SetpointRamp ramp;
    EXPECT_EQ(ramp.output(), 0.0f);
    EXPECT_FALSE(ramp.isActive());
    ramp.advance();
    EXPECT_EQ(ramp.output(), 0.0f);
    EXPECT_FALSE(ramp.isActive());
}

} // namespace
