/*
 * Drives the power flow manager through its host-facing setters and its tick, then checks what
 * lands in the law's inputs and parameters, the string signals and the event journal. Setters
 * store a request and a later tick hands it to the law. Most tests call tick() or precharge(),
 * which leave the capacitor's energy alone; the string start test uses step(), which also closes
 * the power balance. Event counts add up over a test, so later checks compare running totals.
 */
#include "config/ParameterCatalogue.h"
#include "tests/powerflow/PowerFlowManagerRig.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using pfm_test::ManagerRig;
using testing_support::EventCall;

// SetUp only clears the registry and sets the device state to 30, so a test must call build()
// before it touches the manager, the link or the strings.
class ManagerOperationsTest : public ManagerRig {};

TEST_F(ManagerOperationsTest, SetpointIsNominalUnlessTheScheduledPowerIsInForce) {
    build();
    // Here 1 comes back although the value is stored and not yet in force; setMinLinkVoltage and
    // setMaxLinkPower return 1 for a refusal.
    EXPECT_EQ(manager->setScheduledPower(4000.0f), 1);
    EXPECT_EQ(manager->scheduledActivePower(), pfm_test::nominalPower);
    // A command that puts the scheduled power in force takes the one given earlier.
    manager->setExternalBatteryCommand(1, -500.0f, 700.0f, 1);
    EXPECT_EQ(manager->scheduledActivePower(), 4000.0f);
    EXPECT_EQ(manager->setScheduledPower(2500.0f), 1);
    EXPECT_EQ(manager->scheduledActivePower(), 2500.0f);
    manager->setExternalBatteryCommand(0, 0.0f, 0.0f, 0);
    EXPECT_EQ(manager->scheduledActivePower(), pfm_test::nominalPower);
}

// Export is negative in the target: a set-point of 500 W gives -500 W. A lower limit of 1000 W
// pushes that to -1000 W, and an upper limit of -200 W turns it into 200 W drawn from the grid.
TEST_F(ManagerOperationsTest, LimitsPushTheGridPowerTargetOnlyAcrossZero) {
    struct Case {
        float lower, upper, expectedTarget;
    };
    const Case cases[] = {
        {1000.0f, 0.0f, -1000.0f}, // positive lower limit above the set-point
        {0.0f, 300.0f, -500.0f},   // positive upper limit does not act
        {-100.0f, 0.0f, -500.0f},  // negative lower limit does not act
        {0.0f, -200.0f, 200.0f},   // negative upper limit
        {300.0f, -200.0f, 200.0f}, // lower limit below the set-point: the upper one acts
    };
    build();
    // The last argument puts the scheduled power in force while the first leaves the battery
    // command inactive; otherwise the nominal 10 kW would apply instead of 500 W.
    manager->setExternalBatteryCommand(0, 0.0f, 0.0f, 1);
    manager->setScheduledPower(500.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lower);
        // Each call replaces both limits, so one manager can serve all cases: in the second the
        // target falls back from -1000 W to -500 W. The third argument does not show in the
        // target.
        EXPECT_EQ(manager->setActivePowerLimits(c.lower, c.upper, 12345.0f), 1);
        manager->tick();
        EXPECT_EQ(manager->parameters.gridPowerTarget, c.expectedTarget);
    }
}

TEST_F(ManagerOperationsTest, LinkVoltageAndPowerRequestsOutOfRangeAreRefused) {
    build();
    // 500 V is already refused and the 380 V requested by build() stays; 499 V is taken and
    // answered with 0.
    EXPECT_EQ(manager->setMinLinkVoltage(500.0f), 1);
    EXPECT_EQ(manager->requestedLinkVoltageMin, pfm_test::acSideVoltage);
    EXPECT_EQ(manager->setMinLinkVoltage(499.0f), 0);
    EXPECT_EQ(manager->requestedLinkVoltageMin, 499.0f);

    manager->tick();
    EXPECT_EQ(manager->inputs.linkPowerLimit, -pfm_test::nominalPower);
    // An override must exceed the nominal power, so exactly 10000 W is refused. The accepted 12000
    // W reaches the law with its sign turned, as -12000 W.
    EXPECT_EQ(manager->setMaxLinkPower(pfm_test::nominalPower), 1);
    EXPECT_EQ(manager->setMaxLinkPower(12000.0f), 0);
    // A smaller override than the one in force is still above the maximum and replaces it; one
    // at or below the maximum is refused and the override stays.
    EXPECT_EQ(manager->setMaxLinkPower(9000.0f), 1);
    manager->tick();
    EXPECT_EQ(manager->inputs.linkPowerLimit, -12000.0f);
}

TEST_F(ManagerOperationsTest, DisabledStringRaisesTheFloorAndDropsOutOfTheTargets) {
    build();
    // Removes the 380 V request made by build(), so that the floor checked below comes from the
    // disabled string.
    manager->setMinLinkVoltage(0.0f);
    solar(2).enabled = false;
    solar(2).setOperatingPoint(400.0f, 800.0f);
    solar(2).signals.voltageRequest = 450.0f;
    solar(2).signals.powerNotched = 120.0f;
    solar(1).boostDutyLimit = 0.3f;
    manager->tick();
    // 10 V above the string's 400 V; its 450 V request plays no part.
    EXPECT_EQ(manager->inputs.linkVoltageFloor, 410.0f);
    EXPECT_EQ(manager->inputs.stringVoltageRequest[2], 0.0f);
    EXPECT_EQ(manager->inputs.stringReference[2], 0.0f);
    // Ratios and duty limits count from 1 and strings from 0: linkRatio3 belongs to solar(2),
    // linkRatio2 and dutyLimit2 to solar(1).
    EXPECT_EQ(manager->parameters.linkRatio3, 1.0f);
    // Measured and available power still reach the law for a disabled string.
    EXPECT_EQ(manager->inputs.stringPower[2], 120.0f);
    EXPECT_EQ(manager->inputs.stringPowerAvailable[2], 800.0f);
    EXPECT_EQ(manager->parameters.linkRatio2, 1.15f);
    EXPECT_EQ(manager->parameters.dutyLimit2, 0.3f);
}

TEST_F(ManagerOperationsTest, StringIsEnabledOnlyAfterItsVoltageReachedItsMinimum) {
    build();
    for (int i = 0; i < 4; ++i) {
        pvAvailable[i] = 1000.0f;
    }
    // Sets the filtered voltage to 300 V, so the law wants to boost, while the raw measurement is
    // then lowered to 50 V for the start check.
    solar(0).setOperatingPoint(pfm_test::solarVoltage, 1000.0f);
    measurements[0].voltage = 50.0f; // below voltageMin 80 V
    precharge(50);
    for (int n = 0; n < 200; ++n) {
        step();
        // step() ends by putting the measurement back to 300 V; without this line the next tick
        // would see that and start the string.
        measurements[0].voltage = 50.0f;
    }
    // If the law did not ask for boost, a cleared enable signal would prove nothing about the
    // voltage check.
    ASSERT_EQ(manager->outputs.boosting[0], 1);
    EXPECT_EQ(solar(0).started, 0);
    EXPECT_EQ(solar(0).signals.enable, 0);
    EXPECT_EQ(solar(1).signals.enable, 1);
    // Reaching the minimum exactly is enough. step() ticks before it rewrites the measurement, so
    // the manager does see 80 V.
    measurements[0].voltage = 80.0f;
    step();
    EXPECT_EQ(solar(0).started, 1);
    EXPECT_EQ(solar(0).signals.enable, 1);
    // Once started it stays started.
    measurements[0].voltage = 10.0f;
    step();
    EXPECT_EQ(solar(0).started, 1);
}

TEST_F(ManagerOperationsTest, ListsTakeNoStringBeyondTheirCapacity) {
    build();
    DummyDcDcMeasurement m;
    // build() has filled all four solar places and the battery place. This string is destroyed
    // before TearDown releases the manager, so a list that kept it would be left with a dangling
    // reference.
    pfm_test::TestString extra(m);
    EXPECT_FALSE(manager->solarStringList.append(extra));
    EXPECT_EQ(manager->solarStringList.count(), 4u);
    EXPECT_TRUE(manager->solarStringList.overflowed());
    EXPECT_EQ(&manager->solarStringList[3], &solar(3));
    EXPECT_FALSE(manager->batteryStringList.append(extra));
    EXPECT_EQ(manager->batteryStringList.count(), 1u);
    EXPECT_EQ(manager->batteryPresent, 1);
}

TEST_F(ManagerOperationsTest, WithoutBatteryItsInputsKeepTheirResetValues) {
    // The battery object still exists at 200 V and 5000 W; it is just not in the list. The checks
    // show that tick neither reads its signals nor overwrites its 55 W reference.
    build(false);
    EXPECT_EQ(manager->batteryPresent, 0);
    battery().signals.powerNotched = 700.0f;
    battery().signals.powerReference = 55.0f;
    manager->tick();
    EXPECT_EQ(manager->inputs.stringPower[dclink::batteryString], 0.0f);
    EXPECT_EQ(manager->inputs.stringVoltage[dclink::batteryString], 0.0f);
    EXPECT_EQ(manager->inputs.stringPowerAvailable[dclink::batteryString], 1e6f);
    EXPECT_EQ(battery().signals.powerReference, 55.0f);
    EXPECT_FALSE(manager->auxiliaryAboveBatteryMin());
}

TEST_F(ManagerOperationsTest, StateActionsReportOnceAndFallToState2) {
    build();
    manager->setManagerState(3);
    manager->tick();
    EXPECT_EQ(manager->journal.count(EventCall::clear, 1175), 1u);
    EXPECT_EQ(manager->journal.count(EventCall::clear, 1178), 1u);
    EXPECT_TRUE(manager->isInState2());
    manager->tick();
    EXPECT_EQ(manager->journal.count(EventCall::clear, 1175), 1u);

    // State 4 raises 1175 without an active battery command and clears it with one. The clear
    // total of 2 includes the one from state 3.
    manager->setManagerState(4);
    manager->tick();
    EXPECT_EQ(manager->journal.count(EventCall::raise, 1175), 1u);
    manager->setExternalBatteryCommand(1, 0.0f, 0.0f, 0);
    manager->setManagerState(4);
    manager->tick();
    EXPECT_EQ(manager->journal.count(EventCall::clear, 1175), 2u);
    EXPECT_EQ(manager->managerState, 2);

    // Holding: the grid frequency is not handed over and the hold voltage floors the link.
    manager->setManagerState(1);
    manager->holdLinkVoltageValue = 450.0f;
    // A marker value: it survives the tick in state 1 and is overwritten in state 0.
    link->gridFrequency = 12.0f;
    manager->tick();
    EXPECT_EQ(link->gridFrequency, 12.0f);
    EXPECT_EQ(manager->inputs.linkVoltageFloor, 450.0f);
    EXPECT_EQ(manager->holdLinkVoltage(), 450.0f);
    manager->setManagerState(0);
    manager->tick();
    EXPECT_EQ(link->gridFrequency, gridSync->getFrequency());
    EXPECT_EQ(manager->inputs.linkVoltageFloor, pfm_test::acSideVoltage);

    manager->setManagerState(2);
    manager->resetState();
    EXPECT_EQ(manager->managerState, 0);
}

TEST_F(ManagerOperationsTest, IdleEventAfterTwoSecondsWithoutPowerFlow) {
    build();
    manager->setScheduledPower(0.0f);
    manager->setExternalBatteryCommand(0, 0.0f, 0.0f, 1); // target 0 W: nothing moves
    deviceState = 20;
    // Longer than the 2 s limit, so a timer that ran in device state 20 would have raised the
    // event.
    precharge(3000);
    EXPECT_EQ(manager->idleTimer, 0.0f);
    EXPECT_EQ(manager->journal.count(EventCall::raise, 1175), 0u);
    deviceState = 30;
    // Two events take just over 4 s, which leaves roughly 0.1 s on the timer for the run-down
    // check.
    precharge(4100);
    // 0.001 s per millisecond, raised once the timer passes 2 s, then counted from 0 again.
    EXPECT_EQ(manager->journal.count(EventCall::raise, 1175), 2u);
    // An active battery command runs the timer down.
    const float before = manager->idleTimer;
    ASSERT_GT(before, 0.01f);
    manager->setExternalBatteryCommand(1, 0.0f, 0.0f, 1);
    precharge(5);
    EXPECT_LT(manager->idleTimer, before);
}

TEST_F(ManagerOperationsTest, ApplyWritesTheLawAndResetKeepsTheCommands) {
    build();
    ParameterSetBuilder set;
    set.add(lookupParameterId("PV_VOLTAGE_HARDWARE_MAX_F32"), 800.0f)
        .add(lookupParameterId("DCLINK_VOLTAGE_BOOSTTURNOFF_F32"), 700.0f)
        .add(lookupParameterId("DCLINK_VOLTAGE_BOOSTTURNOFFOFFSET_F32"), 20.0f)
        .add(lookupParameterId("POWERMANAGER_CAPACITY_LINK_F32"), 0.005f)
        .add(lookupParameterId("POWERMANAGER_PERCENT_PV_LINKRELV_F32"), 1.2f)
        .add(lookupParameterId("POWERMANAGER_PERCENT_BAT_LINKRELV_F32"), 1.1f)
        .add(lookupParameterId("POWERMANAGER_VOLTAGE_LINKOFFSET_F32"), 40.0f);
    const std::vector<std::uint8_t> bytes = set.entries();
    FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    ObjectConfigurable::loadAll(file);
    // applyParameters is called directly here and must leave the configuration state as it was.
    const std::uint32_t stateBefore = manager->configState;
    EXPECT_EQ(manager->applyParameters(), 0);
    EXPECT_EQ(manager->configState, stateBefore);
    const DcLinkManagerParameters& p = manager->parameters;
    EXPECT_EQ(p.linkVoltageMax, 800.0f);
    EXPECT_EQ(p.pvBoostOffVoltage, 700.0f);
    // One boost-off parameter feeds both the solar and the battery voltage, whereas linkRatio5
    // takes the battery's own ratio.
    EXPECT_EQ(p.batteryBoostOffVoltage, 700.0f);
    EXPECT_EQ(p.boostOffHysteresis, 20.0f);
    EXPECT_EQ(p.linkCapacitance, 0.005f);
    EXPECT_EQ(p.linkRatio1, 1.2f);
    EXPECT_EQ(p.linkRatio4, 1.2f);
    EXPECT_EQ(p.linkRatio5, 1.1f);
    EXPECT_EQ(p.linkVoltageOffset, 40.0f);
    // Construction settings of the law.
    EXPECT_EQ(p.boostMargin, 10.0f);
    EXPECT_EQ(p.channelMargin3, 750.0f);
    EXPECT_EQ(p.reserved1, 0.01f);
    EXPECT_EQ(p.integratorTime, 0.05f);

    manager->setMaxLinkPower(20000.0f);
    manager->setActivePowerLimits(100.0f, 200.0f, 0.0f);
    manager->setExternalBatteryCommand(1, -300.0f, 400.0f, 1);
    manager->setScheduledPower(3000.0f);
    // Runs the law with the commands in place before the reset, which must clear the law's values
    // but keep what the host has set.
    for (int n = 0; n < 10; ++n) {
        manager->tick();
    }
    manager->resetState();
    EXPECT_EQ(manager->idleTimer, 0.0f);
    EXPECT_EQ(manager->outputs.acPowerDemand, 0.0f);
    EXPECT_EQ(manager->states.integratorState, 0.0f);
    EXPECT_EQ(manager->inputs.stringPowerAvailable[0], 1e6f);
    EXPECT_GT(manager->states.energyFactor, 0.0f); // filters designed again
    EXPECT_EQ(manager->linkPowerOverride, 20000.0f);
    EXPECT_EQ(manager->lowerPowerLimit, 100.0f);
    EXPECT_EQ(manager->upperPowerLimit, 200.0f);
    EXPECT_EQ(manager->batteryCommandValue1, -300.0f);
    EXPECT_EQ(manager->activePowerSetpoint, 3000.0f);
}

TEST_F(ManagerOperationsTest, RegistersItselfThenItsTenParametersInOrder) {
    build();
    const char* names[] = {
        "ACBRIDGE_CURRENT_MEASRANGE_01_F32",    "PV_VOLTAGE_HARDWARE_MAX_F32",
        "DCLINK_VOLTAGE_BOOSTTURNOFF_F32",      "DCLINK_VOLTAGE_BOOSTTURNOFFOFFSET_F32",
        "POWERMANAGER_CAPACITY_LINK_F32",       "DCLINK_PERCENT_MAX_POWER_F32",
        "POWERMANAGER_PERCENT_PV_LINKRELV_F32", "POWERMANAGER_PERCENT_BAT_LINKRELV_F32",
        "POWERMANAGER_VOLTAGE_LINKMIN_F32",     "POWERMANAGER_VOLTAGE_LINKOFFSET_F32"};
    std::uint32_t first = 0;
    // build() creates other objects before the manager, so its position is searched by address;
    // the assertion stops the search at the end of the registry.
    while (ObjectConfigurable::entry(first) != static_cast<ObjectConfigurable*>(manager.get())) {
        ASSERT_LT(++first, ObjectConfigurable::count());
    }
    for (std::uint32_t k = 0; k < 10; ++k) {
        // The parameters must follow the manager without a gap, so reordering them or registering
        // another object in between fails here.
        EXPECT_EQ(ObjectConfigurable::entry(first + 1 + k)->parameterId(),
                  lookupParameterId(names[k]));
    }
}

} // namespace
