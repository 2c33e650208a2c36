/*
 * Checks DummyInit through the Init interface and through the registry that ObjectConfigurable
 * keeps in static state. Two tests compare the stored rates and dead time with what the getters
 * return, and a third asks the remaining queries for neutral answers. The last one takes a
 * registered object through load, apply and reset while watching configState. The fixture clears
 * the shared registry around each test, which the count of one in the last test relies on.
 */
#include "config/DummyInit.h"

#include "config/FileBinaryParameter.h"

#include <gtest/gtest.h>

namespace {

using device::periphery::Init;

class DummyInitTest : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    // Runs after the test's local objects are destroyed, so the next test starts with an empty
    // registry.
    void TearDown() override { ObjectConfigurable::clear(); }
};

TEST_F(DummyInitTest, AsAssembledReportsTheTimerRatesAndNoDeadTime) {
    DummyInit dummy;
    // The assembly writes the five values; they are also the construction values.
    dummy.switchingFrequency = 10000.0f;
    dummy.secondRate = 10000.0f;
    dummy.thirdRate = 10000.0f;
    dummy.fourthRate = 10000.0f;
    dummy.deadTime = 0.0f;
    const DummyInit fresh;
    // The casts give both elements the same pointer type, without which the braced list has no
    // deducible type.
    for (const Init* periphery :
         {static_cast<const Init*>(&dummy), static_cast<const Init*>(&fresh)}) {
        EXPECT_EQ(periphery->getSwitchingFrequency(), 10000.0f);
        EXPECT_EQ(periphery->getSecondRate(), 10000.0f);
        EXPECT_EQ(periphery->getThirdRate(), 10000.0f);
        EXPECT_EQ(periphery->getFourthRate(), 10000.0f);
        EXPECT_EQ(periphery->getDeadTime(), 0.0f);
    }
}

TEST_F(DummyInitTest, EachQueryAnswersItsOwnField) {
    DummyInit dummy;
    // Five different values: a getter that returned a neighbour's field would pass with the four
    // equal default rates, but fails here.
    dummy.switchingFrequency = 16000.0f;
    dummy.secondRate = 2.0f;
    dummy.thirdRate = 3.0f;
    dummy.fourthRate = 4.0f;
    dummy.deadTime = 5e-7f;
    const Init& periphery = dummy;
    EXPECT_EQ(periphery.getSwitchingFrequency(), 16000.0f);
    EXPECT_EQ(periphery.getSecondRate(), 2.0f);
    EXPECT_EQ(periphery.getThirdRate(), 3.0f);
    EXPECT_EQ(periphery.getFourthRate(), 4.0f);
    EXPECT_EQ(periphery.getDeadTime(), 5e-7f);
}

TEST_F(DummyInitTest, UnusedQueriesAnswerNeutrallyAndSwitchesArePresent) {
    const DummyInit dummy;
    const Init& periphery = dummy;
    // A braced list takes one member pointer type, hence a separate loop for each return type.
    for (auto query : {&Init::hardwareValue14, &Init::hardwareValue37, &Init::hardwareValue38,
                       &Init::hardwareValue39}) {
        EXPECT_EQ((periphery.*query)(), 0.0f);
    }
    for (auto query : {&Init::hardwareQuery19, &Init::hardwareQuery21, &Init::hardwareQuery22,
                       &Init::hardwareQuery23, &Init::hardwareQuery24, &Init::hardwareQuery25,
                       &Init::hardwareQuery26, &Init::hardwareQuery27, &Init::hardwareQuery28,
                       &Init::hardwareQuery29, &Init::hardwareQuery30, &Init::hardwareQuery31,
                       &Init::hardwareQuery32, &Init::hardwareQuery36}) {
        EXPECT_EQ((periphery.*query)(), 0);
    }
    for (auto query : {&Init::hardwareSwitch33, &Init::hardwareSwitch34, &Init::hardwareSwitch35}) {
        EXPECT_TRUE((periphery.*query)());
    }
}

TEST_F(DummyInitTest, EntersTheRegistryAndKeepsTheBaseConfigurationBehaviour) {
    DummyInit dummy;
    ASSERT_EQ(ObjectConfigurable::count(), 1u);
    EXPECT_EQ(ObjectConfigurable::entry(0), &dummy);
    EXPECT_EQ(dummy.configState, 0u);

    FileBinaryParameter emptySet(nullptr, 0, false);
    // An empty set still counts as loaded: configState goes from 0 to 1, then to 3 on apply and
    // back to 0 on reset.
    EXPECT_EQ(ObjectConfigurable::loadAll(emptySet), 0);
    EXPECT_EQ(dummy.configState, 1u);
    EXPECT_EQ(ObjectConfigurable::applyAll(), 0);
    EXPECT_EQ(dummy.configState, 3u);
    ObjectConfigurable::resetAll();
    EXPECT_EQ(dummy.configState, 0u);
    EXPECT_EQ(dummy.parameterId(), 0u);
    // The configuration sweeps leave the stored rates alone.
    EXPECT_EQ(dummy.getSwitchingFrequency(), 10000.0f);
}

} // namespace
