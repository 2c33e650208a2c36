/*
 * Checks how a group of three active power parameters acts when applied: the scheduled power goes
 * to a recording power flow, and the reduction target and rate go to the ramp of an active power
 * block. Each test writes item values directly, calls apply(), then reads flow.scheduledSet or
 * block->reductionRamp. The fixture builds the block on the nominal figures and the group on that
 * block, so the nominal values must be set first.
 */
#include "config/ConfigActivePower.h"

#include "agf/AgfActivePower.h"
#include "config/ConfigNominalPower.h"
#include "config/ParameterCatalogue.h"
#include "tests/agf/ActivePowerFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace active_power_test;

class ConfigActivePowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Class-wide state is emptied before block and group are built, so nothing left by an
        // earlier test can affect them.
        ObjectConfigurable::clear();
        nominal.item(ConfigNominalPower::apparentPowerHardwareMax).value = kNominal;
        nominal.item(ConfigNominalPower::activePowerNominal).value = kNominal;
        nominal.item(ConfigNominalPower::apparentPowerNominal).value = kNominal;
        block = std::make_unique<AgfActivePower>(mode, nominal, flow, owner);
        group = std::make_unique<ConfigActivePower>(flow, *block);
    }
    void TearDown() override {
        // The group was given *block, so it goes first; the reverse order would leave it referring
        // to a destroyed object.
        group.reset();
        block.reset();
        ObjectConfigurable::clear();
    }

    SwitchableOperatingMode mode;
    ConfigNominalPower nominal;
    RecordingPowerFlow flow;
    Owner owner;
    std::unique_ptr<AgfActivePower> block;
    std::unique_ptr<ConfigActivePower> group;
};

TEST_F(ConfigActivePowerTest, ItemsAreTheReductionAndScheduledPowerParameters) {
    const char* names[] = {"POWERREDUCTION_PERCENT_F32", "POWERREDUCTION_PERCENTperSecond_F32",
                           "POWERMANAGER_POWERACTIVE_ACTIVE_SCHEDULED_F32"};
    const float defaults[] = {100.0f, 0.0f, 0.0f};
    ASSERT_EQ(group->itemCount(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(group->itemId(i), lookupParameterId(names[i])) << names[i];
        EXPECT_EQ(group->settableItemId(i), lookupParameterId(names[i])) << "access class 2";
        EXPECT_EQ(group->itemValue(i), defaults[i]) << names[i];
    }
}

TEST_F(ConfigActivePowerTest, TheScheduledPowerReachesTheManagerInWholeWatts) {
    for (const float scheduled : {1500.7f, -1500.7f, 0.4f, 3e12f}) {
        group->item(ConfigActivePower::scheduledPower).value = scheduled;
        EXPECT_EQ(group->apply(), 1);
        // Fractions are cut towards zero, so -1500.7 gives -1500 and 0.4 gives 0. 3e12 is beyond a
        // 32-bit integer and saturates at its maximum.
        const float expected = scheduled > 2e9f ? 2147483647.0f : std::trunc(scheduled);
        EXPECT_EQ(flow.scheduledSet, expected) << scheduled;
    }
}

TEST_F(ConfigActivePowerTest, TheReductionStartsTheLimitationsRampFromTheMeasuredPower) {
    owner.measuredPower = 0.6f * kNominal;
    group->item(ConfigActivePower::reductionPercent).value = 40.0f;
    group->item(ConfigActivePower::reductionRate).value = 10.0f;
    group->apply();
    // 0.6 of nominal is 60 percent, so the ramp begins at 60 and not at the target of 40.
    EXPECT_FLOAT_EQ(block->reductionRamp.output(), 60.0f)
        << "a new target starts at the power fed in";
    // A restart would show here as 90.
    owner.measuredPower = 0.9f * kNominal;
    group->apply();
    EXPECT_FLOAT_EQ(block->reductionRamp.output(), 60.0f) << "the same target again: no restart";
}

} // namespace
