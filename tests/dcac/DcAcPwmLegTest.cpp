/*
 * Checks how a PWM leg converts a duty into the integer for its compare register, and how the
 * simulated leg keeps the duty itself instead. The recording leg inherits the base conversion and
 * ends its path in a vector, so the tests see exactly what setDuty() and writeDuty() pass to
 * setDutyRaw(). Its return values are distinctive, which shows whose result comes back to the
 * caller.
 */
#include "dcac/DummyDcAcPwmLeg.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// A leg with the base conversion that records what reaches the compare register.
class RawRecordingLeg final : public DcAcPwmLegNone {
public:
    RawRecordingLeg() : DcAcPwmLegNone(0) {}
    int setDutyRaw(int q15) override {
        raw.push_back(q15);
        // Nonzero, so that writeDuty() handing it on can be told from a plain 0.
        return 7;
    }
    void startSwitching() override {}
    void stopSwitching() override {}
    int configureLeg(int a, int b, int c) override { return a + b + c; }

    std::vector<int> raw;
};

struct Q15Case {
    float duty;
    int expected;
};

TEST(DcAcPwmLeg, SetDutyHandsTheTruncatedQ15ValueToTheRegister) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The value is duty x 32768 cut towards zero: 0.99999 gives 32767.67 and so 32767, and its
    // negative gives -32767, not -32768. NaN becomes 0, and values beyond int end at its limits.
    const std::vector<Q15Case> cases = {{1.0f, 32768},
                                        {-1.0f, -32768},
                                        {0.99999f, 32767},
                                        {-0.99999f, -32767},
                                        {0.0f, 0},
                                        {1.0f / 65536.0f, 0},
                                        {0.5f, 16384},
                                        {nan, 0},
                                        {1e30f, std::numeric_limits<int>::max()},
                                        {-1e30f, std::numeric_limits<int>::min()}};
    for (const Q15Case& c : cases) {
        RawRecordingLeg leg;
        leg.setDuty(c.duty);
        ASSERT_EQ(leg.raw.size(), 1u);
        EXPECT_EQ(leg.raw[0], c.expected) << c.duty;
    }
}

TEST(DcAcPwmLeg, WriteDutyReturnsTheRegisterResultAndResetReturnsTheConfigureResult) {
    RawRecordingLeg leg;
    EXPECT_EQ(leg.writeDuty(-0.5f), 7);
    EXPECT_EQ(leg.raw.back(), -16384);
    EXPECT_EQ(leg.resetLeg(1, 2, 3), 6);
}

TEST(DummyDcAcPwmLeg, StoresTheDutyExactlyAndIgnoresRawWrites) {
    DummyDcAcPwmLeg leg(0);
    EXPECT_EQ(leg.duty(), 0.0f);
    leg.setDuty(0.25f);
    EXPECT_EQ(leg.duty(), 0.25f);
    EXPECT_EQ(leg.writeDuty(0.75f), 0);
    EXPECT_EQ(leg.duty(), 0.25f) << "writeDuty goes to the register, which the simulation lacks";
    leg.setDuty(-1.0f);
    EXPECT_EQ(leg.duty(), -1.0f);
    EXPECT_EQ(leg.resetLeg(1, 2, 3), 0);
    EXPECT_EQ(leg.legIndex(), 0);
}

} // namespace
