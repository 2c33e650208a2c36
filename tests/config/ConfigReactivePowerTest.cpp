/*
 * Checks how a group of eight float items becomes the settings of a ReactivePowerManager. The
 * fixture hands its block to the group, so apply() writes into the same object the tests then
 * read. Most tests put values straight into the items and call apply(); the last one fills the
 * items from a parameter set with load() and looks at the items, not at the block.
 */
#include "config/ConfigReactivePower.h"

#include "agf/ReactivePowerManager.h"
#include "config/ParameterCatalogue.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

namespace {

class ConfigReactivePowerTest : public ::testing::Test {
protected:
    // gtest constructs the fixture members before it calls SetUp, so this also drops whatever
    // block and group registered while being built. The tests below reach both objects directly
    // and do not need the registry.
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override { ObjectConfigurable::clear(); }

    void setItems(float mode, float inductive) {
        group.item(ConfigReactivePower::mode).value = mode;
        group.item(ConfigReactivePower::cosPhiInductive).value = inductive;
    }

    // Must stay above group: members are initialised in declaration order, and group is
    // constructed with a reference to this block.
    ReactivePowerManager block;
    ConfigReactivePower group{block};
};

TEST_F(ConfigReactivePowerTest, ItemsAreTheReactivePowerParametersInOrder) {
    const char* names[] = {"REACTIVEPOWER_MODE_U16",
                           "COSPHICONST_MODE_INDUCTIVE_U16",
                           "COSPHICONST_COSPHI_SETPOINT_F32",
                           "QABSCONST_POWERREACTIVE_SETPOINT_F32",
                           "QRELCONST_POWERREACTIVEREL_REACTIVE_SETPOINT_F32",
                           "COSPHICONST_TIME_TIMECONST_F32",
                           "QABSCONST_TIME_TIMECONST_F32",
                           "QRELCONST_TIME_TIMECONST_F32"};
    // The loop below indexes eight names, so a different item count ends the test here.
    ASSERT_EQ(group.itemCount(), 8u);
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(group.itemId(i), lookupParameterId(names[i])) << names[i];
        EXPECT_EQ(group.settableItemId(i), lookupParameterId(names[i])) << "access class 1";
        EXPECT_EQ(group.itemValue(i), 0.0f);
    }
}

TEST_F(ConfigReactivePowerTest, ApplyWritesTheSetpointsIntoTheBlock) {
    group.item(ConfigReactivePower::cosPhiSetpoint).value = 0.95f;
    group.item(ConfigReactivePower::absoluteSetpoint).value = -4000.0f;
    group.item(ConfigReactivePower::relativeSetpoint).value = 30.0f;
    group.item(ConfigReactivePower::cosPhiTimeConstant).value = 1.5f;
    group.item(ConfigReactivePower::absoluteTimeConstant).value = 2.5f;
    group.item(ConfigReactivePower::relativeTimeConstant).value = 3.5f;
    // The inductive item is 2 on purpose: the block must end up with 1, which shows that the item
    // is turned into a flag and not copied as a number.
    setItems(3.0f, 2.0f);
    EXPECT_EQ(group.apply(), 1);
    EXPECT_EQ(block.cosPhiConstant, 0.95f);
    EXPECT_EQ(block.cosPhiConstantInductive, 1);
    EXPECT_EQ(block.reactiveAbsoluteConstant, -4000.0f);
    // 30 percent divided by 100 gives 0.3. The scaling may round, hence the tolerant comparison;
    // the other setpoints pass through unscaled and are compared exactly.
    EXPECT_FLOAT_EQ(block.reactiveRelativeConstant, 0.3f) << "a percentage becomes a fraction";
    EXPECT_EQ(block.cosPhiConstantTimeConstant, 1.5f);
    EXPECT_EQ(block.reactiveAbsoluteConstantTimeConstant, 2.5f);
    EXPECT_EQ(block.reactiveRelativeConstantTimeConstant, 3.5f);
    EXPECT_EQ(block.mode, 3);
    // A second apply() on the same block must also clear the flag, not just set it.
    setItems(3.0f, 0.0f);
    group.apply();
    EXPECT_EQ(block.cosPhiConstantInductive, 0);
}

struct PriorityCase {
    float modeItem;
    bool activePowerFirst;
    std::int32_t mode;
    std::int32_t priority;
};

TEST_F(ConfigReactivePowerTest, TheModeIsTruncatedAndSetsThePriority) {
    // Truncation goes towards zero: 1.9 gives 1, 4.7 gives 4 and -0.5 gives 0, not -1. With the
    // active-power flag set the priority is active for modes 1 and 4 alike; without it mode 1
    // gives proportional and the other modes tried give reactive. The last row is 2^31, whose low
    // 32 bits read as the smallest signed integer; it is written as -2147483647 - 1 because
    // 2147483648 does not fit an int.
    for (const PriorityCase c :
         {PriorityCase{1.9f, false, 1, ReactivePowerManager::priorityProportional},
          PriorityCase{1.0f, true, 1, ReactivePowerManager::priorityActive},
          PriorityCase{4.7f, false, 4, ReactivePowerManager::priorityReactive},
          PriorityCase{4.0f, true, 4, ReactivePowerManager::priorityActive},
          PriorityCase{-0.5f, false, 0, ReactivePowerManager::priorityReactive},
          // A host mode of -2 arrives as its unsigned value 4294967294, 2^32 as a float: its low
          // 32 bits read back as 0, off, not as the highest characteristic.
          PriorityCase{4294967296.0f, false, 0, ReactivePowerManager::priorityReactive},
          PriorityCase{2147483648.0f, false, -2147483647 - 1,
                       ReactivePowerManager::priorityReactive}}) {
        // Block and group are shared by all rows, so both inputs are set anew before each apply().
        block.powerPriorityParameter().value = c.activePowerFirst;
        setItems(c.modeItem, 0.0f);
        group.apply();
        EXPECT_EQ(block.mode, c.mode) << c.modeItem;
        EXPECT_EQ(block.priority, c.priority) << c.modeItem << " " << c.activePowerFirst;
    }
}

TEST_F(ConfigReactivePowerTest, ItemsLoadFromAParameterSet) {
    const auto bytes = ParameterSetBuilder()
                           .add(lookupParameterId("REACTIVEPOWER_MODE_U16"), 2.0f)
                           .add(lookupParameterId("QRELCONST_TIME_TIMECONST_F32"), 4.0f)
                           .entries();
    FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    EXPECT_EQ(group.load(file), 1);
    EXPECT_EQ(group.item(ConfigReactivePower::mode).value, 2.0f);
    EXPECT_EQ(group.item(ConfigReactivePower::relativeTimeConstant).value, 4.0f);
    // The set holds no entry for this item, so its state shows that load() did not touch it, even
    // though the load as a whole succeeded.
    EXPECT_EQ(group.item(ConfigReactivePower::cosPhiSetpoint).itemState, ValueItem::notLoaded);
}

} // namespace
