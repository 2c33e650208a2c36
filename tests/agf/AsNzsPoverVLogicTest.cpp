#include "agf/AsNzsPoverVLogic.h"
#include "agf/AgfStandardAsNzs4777v2r2020.h"

#include "tests/agf/LineRig.h"

#include <gtest/gtest.h>

#include <span>

// The AS/NZS 4777.2:2020 volt-watt response on a 10 kW device: band 216 V to 250 V, the
// defaults' stop points 253 V at 20 % (feed-in) and 207 V at 20 % (consumption).
namespace line_test {
namespace {

using State = AsNzsPoverVLogic::State;
using AsNzsVoltageRig = Rig<AgfLinePowerActiveOverVoltage, AgfStandardAsNzs4777v2r2020>;
using AsNzsFrequencyRig = Rig<AgfLinePowerActiveOverFrequency, AgfStandardAsNzs4777v2r2020>;

// A few single-precision operations on operands below 260 (ulp 1.5e-5 at most): far below 1e-4 %.
constexpr float kPoint = 1e-4f; // [%]

class AsNzsVoltWattTest : public RegistryTest {
protected:
    static void voltWatt(AgfLinePowerActiveOverVoltage& line) {
        line.parameters.mode.value = 1;
        line.parameters.underEnable.value = 216.0f;
        line.parameters.underRelease.value = 216.0f;
    }
};

struct Point {
    float voltage; // [V]
    float upper;   // [%]
    float lower;   // [%]
    bool over;
    bool under;
};

TEST_F(AsNzsVoltWattTest, CharacteristicPointsOfFeedInAndConsumption) {
    const Point configured[] = {
        {230.0f, 100.0f, -100.0f, false, false}, {250.0f, 100.0f, -100.0f, false, false},
        {250.75f, 80.0f, -100.0f, true, false},  {251.5f, 60.0f, -100.0f, true, false},
        {252.25f, 40.0f, -100.0f, true, false},  {253.0f, 20.0f, -100.0f, true, false},
        {265.0f, 20.0f, -100.0f, true, false},   {216.0f, 100.0f, -100.0f, false, false},
        {213.75f, 100.0f, -80.0f, false, true},  {211.5f, 100.0f, -60.0f, false, true},
        {207.0f, 100.0f, -20.0f, false, true},   {190.0f, 100.0f, -20.0f, false, true},
    };
    // A misconfigured band pair, low band 247 V above high band 213 V: between them the voltage
    // is below the low band and above the high band at once, and both slopes (2 %/V each
    // towards the stop points 207 V and 253 V) limit together.
    const Point swapped[] = {
        {230.0f, 66.0f, -66.0f, true, true},
        {227.0f, 72.0f, -60.0f, true, true},
        {250.0f, 26.0f, -100.0f, true, false},
        {210.0f, 100.0f, -26.0f, false, true},
    };
    struct Case {
        const char* name;
        float lowBand;  // [V]
        float highBand; // [V]
        std::span<const Point> points;
    };
    const Case cases[] = {{"216 V to 250 V", 216.0f, 250.0f, configured},
                          {"low band above high band", 247.0f, 213.0f, swapped}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectConfigurable::clear();
        AsNzsVoltageRig rig;
        voltWatt(rig.line);
        rig.line.parameters.underEnable.value = c.lowBand;
        rig.line.parameters.underRelease.value = c.lowBand;
        rig.line.parameters.overEnable.value = c.highBand;
        rig.line.parameters.overRelease.value = c.highBand;
        rig.setReference(70.0f);
        // One rig through all points: the volt-watt limit is a function of the voltage alone,
        // with no memory once active (and none inside the band).
        for (const Point& p : c.points) {
            const Limits l = rig.run(p.voltage, 50.0f, 2);
            EXPECT_NEAR(l.upper, p.upper, kPoint) << p.voltage << " V";
            EXPECT_NEAR(l.lower, p.lower, kPoint) << p.voltage << " V";
            EXPECT_EQ(l.over, p.over) << p.voltage << " V";
            EXPECT_EQ(l.under, p.under) << p.voltage << " V";
        }
    }
}

TEST_F(AsNzsVoltWattTest, ModeZeroOrDisabledLineGivesOpenLimits) {
    AsNzsVoltageRig rig;
    voltWatt(rig.line);
    ASSERT_NEAR(rig.run(252.25f, 50.0f).upper, 40.0f, kPoint);
    const Limits disabled = rig.run(252.25f, 50.0f, 3, false);
    EXPECT_EQ(disabled.upper, 100.0f);
    EXPECT_FALSE(disabled.active);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateNormal);
    rig.line.parameters.mode.value = 0;
    const Limits off = rig.run(252.25f, 50.0f, 3);
    EXPECT_EQ(off.upper, 100.0f);
    EXPECT_EQ(off.lower, -100.0f);
    EXPECT_FALSE(off.over || off.under);
}

// The countdown starts at the delay in milliseconds and counts one per step: the limit acts on
// the step after the delay has run out, or on the first step without a delay.
TEST_F(AsNzsVoltWattTest, ResponseTimeIsTheActivationDelay) {
    for (const float delay : {0.0f, 0.001f, 0.01f, 0.5f}) {
        ObjectConfigurable::clear();
        AsNzsVoltageRig rig;
        voltWatt(rig.line);
        rig.line.parameters.activationDelay.value = delay;
        const int expected = static_cast<int>(delay * 1000.0f + 0.5f) + 1;
        EXPECT_EQ(rig.stepsUntilUpperLeaves(100.0f, 253.0f, 50.0f, 2000), expected) << delay;
        EXPECT_NEAR(rig.limits().upper, 20.0f, kPoint);
    }
}

TEST_F(AsNzsVoltWattTest, ReturnInsideTheBandDuringTheDelayRestartsIt) {
    AsNzsVoltageRig rig;
    voltWatt(rig.line);
    rig.line.parameters.activationDelay.value = 0.1f;
    const Limits waiting = rig.run(253.0f, 50.0f, 80);
    EXPECT_EQ(waiting.upper, 100.0f);
    EXPECT_FALSE(waiting.over);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateDelay);
    EXPECT_EQ(rig.standard.voltageLogic().countdown(), 20);
    rig.run(240.0f, 50.0f);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateNormal);
    EXPECT_EQ(rig.stepsUntilUpperLeaves(100.0f, 253.0f, 50.0f, 1000), 101);
}

TEST_F(AsNzsVoltWattTest, BackInsideTheBandReleasesAtOnce) {
    AsNzsVoltageRig rig;
    voltWatt(rig.line);
    ASSERT_NEAR(rig.run(253.0f, 50.0f, 10).upper, 20.0f, kPoint);
    const Limits back = rig.run(249.0f, 50.0f);
    EXPECT_EQ(back.upper, 100.0f);
    EXPECT_EQ(back.lower, -100.0f);
    EXPECT_FALSE(back.over);
    EXPECT_EQ(rig.standard.voltageLogic().state(), State::stateNormal);
}

// Stop voltage on the band edge: no slope to draw, the limit on that side is 0 %.
TEST_F(AsNzsVoltWattTest, StopVoltageOnTheBandEdgeLimitsToZero) {
    AsNzsVoltageRig rig;
    voltWatt(rig.line);
    rig.line.parameters.overStopVoltage.value = 250.0f;
    rig.line.parameters.underStopVoltage.value = 216.0f;
    EXPECT_EQ(rig.run(251.0f, 50.0f).upper, 0.0f);
    EXPECT_EQ(rig.run(215.0f, 50.0f).lower, 0.0f);
}

// While the standard's frequency response acts it takes precedence: volt-watt leaves the limits
// open but still flags that it would act; once the frequency response has released, volt-watt
// limits again.
TEST_F(AsNzsVoltWattTest, FrequencyResponseTakesPrecedenceOverVoltWatt) {
    AsNzsVoltageRig rig;
    voltWatt(rig.line);
    AgfLinePowerActiveOverFrequency frequency;
    frequency.parameters.mode.value = 1;
    frequency.parameters.activationDelay.value = 0.0f;
    frequency.parameters.overStopFrequency.value = 52.0f;
    frequency.parameters.slewRate01.value = 1000.0f;
    frequency.setNominalPower(kNominal);
    frequency.setReferencePower(8000.0f);

    frequency.update(rig.standard, true, 8000.0f, 51.1f);
    ASSERT_TRUE(frequency.isOverActive());
    const Limits suppressed = rig.run(253.0f, 40.0f);
    EXPECT_EQ(suppressed.upper, 100.0f);
    EXPECT_EQ(suppressed.lower, -100.0f);
    EXPECT_TRUE(suppressed.over);

    // The frequency recovers; the return to P_M keeps the precedence, the release ends it.
    int steps = 0;
    while (frequency.isOverActive() && steps < 1000) {
        frequency.update(rig.standard, true, 4000.0f, 50.0f);
        rig.run(253.0f, 40.0f);
        ++steps;
    }
    ASSERT_LT(steps, 1000);
    EXPECT_NEAR(rig.run(253.0f, 40.0f).upper, 20.0f, kPoint);
}

} // namespace
} // namespace line_test
