/*
 * Runs a whole Device against a simulated balanced grid and checks how host settings,
 * configuration sets and battery commands reach its grid-support blocks. A test assembles the
 * device, fills the shared settings and battery arrays, usually starts and synchronises, then
 * advances simulated time and reads the blocks back. Two paths carry the settings: onStart, which
 * writes some blocks directly, and the 1 ms path, which goes through the configuration items and
 * takes set-points only while the synchroniser is locked. Assembly has to come before any step or
 * accessor, and because the object registry and the operating state are global, the fixture resets
 * both between tests.
 */
#include "host/Device.h"

#include "agf/AgfHandle.h"
#include "config/ConfigActivePower.h"
#include "config/ConfigNominalPower.h"
#include "config/ConfigReactivePower.h"
#include "config/DataType.h"
#include "config/DefaultSets.h"
#include "config/ExternalConfiguration.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "dcac/DcAcModule.h"
#include "dcdc/DcDcStringBatteryTarn8.h"
#include "dcdc/DcDcStringSolarTarn8.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "framework/ObjectConfigurable.h"
#include "host/DeviceState.h"
#include "powerflow/PowerFlowManagerWrapper.h"

#include "tests/support/BalancedGrid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Stands for a host input that is not a number. The tests feed it to the battery enable, the
// active power limit and the start command, where an enable or a start command that is NaN counts
// as switched on and a NaN limit as absent.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Without the converter's own cos phi limit reactive power needs no active power beside it: the
// start-up ramp holds active power near 0 in these short runs.
const std::string reactiveWithoutActivePower = "REACTIVEPOWER_COSPHI_HARDWARE_MIN_F32,0";

// A device on a stiff balanced 230 V / 50 Hz grid with a fixed 785 V DC link, driven the way the
// host block drives it: ten 100 µs steps, then the 1 ms path.
class DeviceGridSupportTest : public ::testing::Test {
protected:
    // The registry and deviceState outlive a Device, so whatever an earlier test left there has to
    // go first. The operating-state test relies on starting from 0.
    void SetUp() override {
        ObjectConfigurable::clear();
        deviceState = 0;
    }
    void TearDown() override {
        // A test can end without an assembled device, for instance when the configuration text
        // fails to parse before the assembly is reached, so the teardown depends on this check.
        if (device.assembled()) {
            device.teardown();
        }
        ObjectConfigurable::clear();
    }

    // The defaults give variant 1 and grid set 1 with no external entries. A text such as
    // "FRT_MODE_U16,1" adds a name and value pair on top of those sets. The parsed entries are
    // held in a fixture member, so the array handed over by pointer outlives this call.
    void assemble(std::uint8_t variant = 1, std::uint8_t gridSet = 1,
                  const std::string& config = "") {
        std::string message;
        // A fatal assertion in a helper returns from the helper alone. Parsing therefore has to
        // succeed here before the device sees the entries.
        ASSERT_GE(parseExternalConfiguration(config, entries, message), 0) << message;
        device.assemble(capacity.data(), capacityOpenRelay.data(), variant, gridSet,
                        externalConfigurationData(entries), externalConfigurationLength(entries));
    }

    // Settings and battery are handed to step1ms after the ten fast steps, so a value changed
    // between two calls takes effect at the end of the next simulated millisecond. That is why
    // many tests change an input, run one millisecond and check at once.
    void runMilliseconds(int milliseconds) {
        for (int ms = 0; ms < milliseconds; ++ms) {
            for (int sample = 0; sample < 10; ++sample) {
                // The step counter runs on across calls, which keeps the grid's phase continuous.
                // Restarting it for each call would put a phase jump in front of the synchroniser.
                const std::array<double, 3> u = balancedGridVoltages(step_++);
                for (double& phase : voltages) {
                    // The distance of the element from the start of the array is its phase index,
                    // 0 to 2. The scale is applied per sample, so a change of gridScale shows from
                    // the next 100 µs step.
                    phase = u[static_cast<std::size_t>(&phase - voltages.data())] * gridScale;
                }
                device.step100us(stringVoltages.data(), halves.data(), voltages.data(),
                                 stringCurrents.data(), phaseCurrents.data());
            }
            device.step1ms(settings, battery.data());
        }
    }

    // The start path, then the 1 ms paths until the synchroniser locks (and one more).
    void startAndSynchronise() {
        device.onStart(settings);
        // The bound turns a synchroniser that does not lock within 400 ms into a failed assertion
        // below instead of an endless loop. The lock is tested before each millisecond, so the
        // loop stops as soon as it is seen.
        for (int ms = 0; ms < 400 && !device.gridSync().isSynchronised(); ++ms) {
            runMilliseconds(1);
        }
        ASSERT_TRUE(device.gridSync().isSynchronised());
    }

    AgfHandle& support() { return device.gridSupport(); }
    // The getter fills both sequence values through references; the negative one is needed only to
    // make the call.
    float positiveSequenceRms() const {
        float positive = 0.0f;
        float negative = 0.0f;
        device.gridSync().getVoltageRmsSequence(positive, negative);
        return positive;
    }
    ReactivePowerManager& reactive() { return device.gridSupport().reactiveManager; }
    // Reads the item of the configuration group, which is the value as requested. The block that
    // uses it can hold another form after the commit: a scheduled power item of 1500.7 becomes
    // 1500 in the power flow manager.
    float activeItem(ConfigActivePower::Item item) {
        return device.activePowerConfig().item(item).value;
    }
    // As with the active power items, this is the requested value. A relative set-point item of 12
    // stands in percent here and as 0.12 in the reactive power manager.
    float reactiveItem(ConfigReactivePower::Item item) {
        return device.reactivePowerConfig().item(item).value;
    }

    // Has to be declared before the device, whose initialiser takes the address of this array.
    // Members are built in declaration order and destroyed in reverse, so the slots also outlive
    // the device.
    std::array<void*, Device::slotCount> slots{};
    Device device{slots.data()};
    std::array<std::int32_t, 3> capacity{};
    std::array<float, 3> capacityOpenRelay{};
    std::vector<ExternalConfigurationEntry> entries;

    // Every field starts as not given, so a test sets just the ones it is about. Changes persist
    // for the rest of the test, across later milliseconds and further starts.
    UserSettings settings = UserSettings::notGiven();
    // batteryEnable, batteryPowerLimit, scheduledPower, batteryCommandValue1, batteryCommandValue2
    std::array<double, 5> battery{0.0, 1.0, 0.0, 0.0, 0.0};
    std::array<double, 5> stringVoltages{};
    std::array<double, 5> stringCurrents{};
    // The two halves of the DC link, which add up to the fixed 785 V.
    std::array<double, 2> halves{392.5, 392.5};
    std::array<double, 3> voltages{};
    std::array<double, 3> phaseCurrents{};
    // Factor on all three phase voltages. At 0.2 the 230 V grid drops to 46 V per phase and stays
    // balanced.
    double gridScale = 1.0;

private:
    // Counts 100 µs samples, 200 of them to a 50 Hz period. It is not reset by a second assembly.
    std::uint64_t step_ = 0;
};

// The value the load passes of a variant and a grid set leave in a configuration group's item:
// the last set in load order that holds it, else the item's default.
float loadedItemValue(const char* name, float itemDefault) {
    // The sets are searched by numeric id, so the name is translated once before the loop.
    const std::uint32_t id = lookupParameterId(name);
    float value = itemDefault;
    // The order of this list is the load order and decides the result: a value in the grid set
    // replaces one from the hardware set, which replaces one from the variant set. The sets are
    // fixed to number 1, so the result fits only a device assembled with variant 1 and grid set 1
    // and no external entries.
    for (DefaultSet set :
         {DefaultSet::VariantSet1, DefaultSet::HardwareSet1, DefaultSet::GridSet1}) {
        FileBinaryParameter file(defaultSetImage(set), -1, true);
        float read = 0.0f;
        // A set that does not yield the parameter leaves the value found so far, or the default,
        // untouched.
        if (file.readFloat(id, read, true) == fileOk) {
            value = read;
        }
    }
    return value;
}

// Calls Device::assemble directly instead of the fixture's helper, because only the direct call
// can pass an observer.
TEST_F(DeviceGridSupportTest, AssemblyFillsTheGridSupportSlotsWithinTheRegistry) {
    struct Watch final : AssemblyObserver {
        // The registry's figures are taken inside this callback, while the assembled objects are
        // still registered. Read after the assembly they would describe the registry after its
        // clearing.
        void beforeRegistryClear() override {
            count = ObjectConfigurable::count();
            overflow = ObjectConfigurable::overflow();
        }
        // Both start values are failing ones. If the callback did not come, a count of 0 and an
        // overflow of true would fail the expectations below.
        std::uint32_t count = 0;
        bool overflow = true;
    } watch;
    std::string message;
    ASSERT_GE(parseExternalConfiguration("", entries, message), 0);
    device.assemble(capacity.data(), capacityOpenRelay.data(), 1, 1, nullptr, 0, &watch);
    for (std::size_t slot : {Device::slotActivePowerConfig, Device::slotReactivePowerConfig,
                             Device::slotGridSupport, Device::slotAcBridge}) {
        EXPECT_NE(slots[slot], nullptr) << slot;
    }
    EXPECT_FALSE(watch.overflow) << "every object and parameter found room in the registry";
    // A lower bound only: it rules out an assembly that reports no overflow merely because hardly
    // anything was registered.
    EXPECT_GT(watch.count, 300u);
}

TEST_F(DeviceGridSupportTest, EveryLoadPassReachesTheConfigurationGroupsItems) {
    assemble(1, 1);
    // Pairs the value found in the device with what is needed to work out the expected one
    // independently from the set images.
    struct Item {
        const char* name;
        float itemDefault;
        float value;
    };
    const Item items[] = {
        {"POWERREDUCTION_PERCENT_F32", 100.0f, activeItem(ConfigActivePower::reductionPercent)},
        {"POWERREDUCTION_PERCENTperSecond_F32", 0.0f, activeItem(ConfigActivePower::reductionRate)},
        {"POWERMANAGER_POWERACTIVE_ACTIVE_SCHEDULED_F32", 0.0f,
         activeItem(ConfigActivePower::scheduledPower)},
        {"REACTIVEPOWER_MODE_U16", 0.0f, reactiveItem(ConfigReactivePower::mode)},
        {"COSPHICONST_MODE_INDUCTIVE_U16", 0.0f,
         reactiveItem(ConfigReactivePower::cosPhiInductive)},
        {"COSPHICONST_COSPHI_SETPOINT_F32", 0.0f,
         reactiveItem(ConfigReactivePower::cosPhiSetpoint)},
        {"QABSCONST_POWERREACTIVE_SETPOINT_F32", 0.0f,
         reactiveItem(ConfigReactivePower::absoluteSetpoint)},
        {"QRELCONST_POWERREACTIVEREL_REACTIVE_SETPOINT_F32", 0.0f,
         reactiveItem(ConfigReactivePower::relativeSetpoint)},
        {"COSPHICONST_TIME_TIMECONST_F32", 0.0f,
         reactiveItem(ConfigReactivePower::cosPhiTimeConstant)},
        {"QABSCONST_TIME_TIMECONST_F32", 0.0f,
         reactiveItem(ConfigReactivePower::absoluteTimeConstant)},
        {"QRELCONST_TIME_TIMECONST_F32", 0.0f,
         reactiveItem(ConfigReactivePower::relativeTimeConstant)},
    };
    int fromSets = 0;
    for (const Item& item : items) {
        const float expected = loadedItemValue(item.name, item.itemDefault);
        // Exact comparison is right here, since both sides come from the same stored float and no
        // arithmetic lies between them.
        EXPECT_EQ(item.value, expected) << item.name;
        // Counts the items that a set moved away from their default. If there were none, the
        // comparison above would also hold for a device that loaded nothing.
        fromSets += expected != item.itemDefault ? 1 : 0;
    }
    EXPECT_GT(fromSets, 0) << "the sets must set some item for this test to mean anything";
}

TEST_F(DeviceGridSupportTest, ThePowerFlowManagerSeesTheBridgesLinkVoltageReference) {
    assemble(1, 1);
    runMilliseconds(1);
    const float floorWithoutBridge = device.powerFlowManager().linkVoltageReference();
    // The bridge's reference is set by hand to 300 above the value the manager just reported, so
    // it is bound to be the higher one. The next millisecond then has to show exactly this number.
    device.acBridge().linkVoltageReference = floorWithoutBridge + 300.0f;
    runMilliseconds(1);
    EXPECT_EQ(device.powerFlowManager().linkVoltageReference(), floorWithoutBridge + 300.0f);
}

TEST_F(DeviceGridSupportTest, TheStartPathWritesTheGivenReactivePowerSettingsDirectly) {
    assemble(1, 1);
    // The setting and the parameter have opposite senses: a priority of 0 is stored as true, which
    // the commit later turns into active power first.
    settings.reactivePowerPriority = 0;
    settings.reactivePowerMode = 3;
    settings.cosPhiSetpoint = 0.9;
    settings.reactivePowerTimeConstant = 2.5;
    settings.reactivePowerAbsSetpoint = 1200.0;
    settings.reactivePowerRelSetpoint = 30.0;
    // No step follows, so the values checked below were written by the start path itself and not
    // by a commit in the 1 ms path.
    device.onStart(settings);
    EXPECT_TRUE(reactive().powerPriorityParameter().value);
    EXPECT_EQ(reactive().mode, 3);
    EXPECT_EQ(reactive().cosPhiConstant, 0.9f);
    // One time constant from the host serves all three constant characteristics: cos phi, relative
    // and absolute reactive power.
    EXPECT_EQ(reactive().cosPhiConstantTimeConstant, 2.5f);
    EXPECT_EQ(reactive().reactiveRelativeConstantTimeConstant, 2.5f);
    EXPECT_EQ(reactive().reactiveAbsoluteConstantTimeConstant, 2.5f);
    EXPECT_EQ(reactive().reactiveAbsoluteConstant, 1200.0f);
    EXPECT_EQ(reactive().reactiveRelativeConstant, 30.0f) << "unscaled until the group commits";
}

TEST_F(DeviceGridSupportTest, ReactivePowerSettingsNotGivenLeaveTheBlockAsItWas) {
    assemble(1, 1);
    // The values planted here differ from what the blocks would plausibly hold by themselves, so a
    // start that wrote a default in place of a missing setting would show.
    reactive().mode = 4;
    reactive().cosPhiConstant = 0.95f;
    reactive().reactiveAbsoluteConstant = 700.0f;
    reactive().reactiveRelativeConstant = 0.2f;
    reactive().cosPhiConstantTimeConstant = 3.0f;
    // The priority is read rather than planted, because the parameter sets may have given it
    // either value.
    const bool priority = reactive().powerPriorityParameter().value;
    device.onStart(settings);
    EXPECT_EQ(reactive().powerPriorityParameter().value, priority);
    EXPECT_EQ(reactive().mode, 4);
    EXPECT_EQ(reactive().cosPhiConstant, 0.95f);
    EXPECT_EQ(reactive().reactiveAbsoluteConstant, 700.0f);
    EXPECT_EQ(reactive().reactiveRelativeConstant, 0.2f);
    EXPECT_EQ(reactive().cosPhiConstantTimeConstant, 3.0f);
}

TEST_F(DeviceGridSupportTest, TheStartPathAppliesTheRideThroughSettingsItWrote) {
    // With FRT_MODE_U16 the levels come from the parameters, so the apply after the writes shows
    // in the model's level table.
    assemble(1, 1, "FRT_MODE_U16,1");
    // Settings are numbered from 1 and the module's arrays from 0, so level 1 is index 0 and level
    // 3 is index 2. Limits come in percent of the voltage: 115 becomes 1.15 in the level table.
    settings.frtStaticLimit1 = 115.0;
    settings.frtCurrentMode1 = 3;
    settings.frtFactor1 = 1.5;
    settings.frtStaticLimit3 = 20.0;
    settings.frtCurrentMode3 = 7; // outside 1..5: passes the set-points through
    settings.frtFactor3 = 4.0;
    GridvoltageDisturbanceHandlingModule& disturbance = support().disturbanceHandling;
    // Taken after the assembly, since the loaded sets may define level 2. The start has to leave
    // exactly this value in place.
    const float level2Limit = disturbance.staticLimit[1].value;
    const int level2Mode = disturbance.currentCalculationMode[1].value;
    device.onStart(settings);
    const GridvoltageDisturbanceLevel* levels = disturbance.parameters.levels;
    EXPECT_FLOAT_EQ(levels[0].limit, 1.15f);
    EXPECT_EQ(levels[0].mode, 3);
    // The host gives one factor per level, which is used for the positive and the negative
    // sequence alike.
    EXPECT_EQ(levels[0].kPositive, 1.5f);
    EXPECT_EQ(levels[0].kNegative, 1.5f);
    EXPECT_FLOAT_EQ(levels[2].limit, 0.2f);
    // The parameter keeps the 7 as written, while the level table gets mode 0 for it. Both are
    // checked, because the conversion belongs to the apply step and not to the write.
    EXPECT_EQ(disturbance.currentCalculationMode[2].value, 7);
    EXPECT_EQ(levels[2].mode, 0);
    EXPECT_EQ(levels[2].kPositive, 4.0f);
    EXPECT_EQ(levels[2].kNegative, 4.0f);
    EXPECT_EQ(disturbance.staticLimit[1].value, level2Limit) << "level 2 was not given";
    EXPECT_EQ(disturbance.currentCalculationMode[1].value, level2Mode);
    // Level 2 is also applied again, from its unchanged parameter, with the same scaling from
    // percent to a ratio.
    EXPECT_FLOAT_EQ(levels[1].limit, level2Limit * 0.01f);
}

TEST_F(DeviceGridSupportTest, TheStartPathSetsThePoverFParametersAndStartsTheRampAtTheGivenRate) {
    assemble(1, 1, "STARTUPRAMP_MODE_U16,1");
    settings.startupRampRate = 0.5; // 50 %/s
    settings.overFrequencyEnable = 50.3;
    settings.overFrequencyDisable = 50.1;
    settings.overFrequencyGradient = 25.0;
    settings.underFrequencyEnable = 49.7;
    settings.underFrequencyDisable = 49.9;
    settings.underFrequencyGradient = 35.0;
    startAndSynchronise();
    const AgfLinePowerActiveOverFrequency::Parameters& pf =
        support().activePower.frequencyLine.parameters;
    // The host's share of 0.5 per second arrives as 50 % per second.
    EXPECT_EQ(support().activePower.startupRampRate.value, 50.0f);
    EXPECT_EQ(pf.overEnable.value, 50.3f);
    EXPECT_EQ(pf.overDisable.value, 50.1f);
    EXPECT_EQ(pf.overGradient.value, 25.0f);
    EXPECT_EQ(pf.underEnable.value, 49.7f);
    EXPECT_EQ(pf.underDisableMin.value, 49.9f);
    EXPECT_EQ(pf.underGradient.value, 35.0f);
    // The ramp was started after the rate was written: 50 %/s, i.e. 0.05 % per millisecond.
    const float before = support().activePower.startupRamp.output();
    runMilliseconds(100);
    // 100 ms at 0.05 % each make 5 %. The tolerance of 0.06 leaves room for one millisecond step
    // more or less. The synchronisation before it took at most 400 ms, or 20 % of ramp, so the
    // ramp is still rising.
    EXPECT_NEAR(support().activePower.startupRamp.output() - before, 5.0f, 0.06f);
}

TEST_F(DeviceGridSupportTest, TheFirstStartRaisesTheOperatingStateToThirtyAndItStays) {
    assemble(1, 1);
    EXPECT_EQ(deviceState, 0);
    // Until the start the limitation holds both limits in their reset state.
    runMilliseconds(5);
    std::int32_t reason = 0;
    // The limit is read through a call that also fills a reason, which is of no interest here.
    // Five milliseconds have run, so the 0 is held over time and is not just the value from
    // construction.
    EXPECT_EQ(support().activePower.upperLimit(reason), 0.0f);
    device.onStart(settings);
    EXPECT_EQ(deviceState, deviceStateStarted);
    // The device is taken down and assembled again within the same test, so SetUp does not get a
    // chance to reset the global state in between.
    device.teardown();
    assemble(1, 1);
    EXPECT_EQ(deviceState, deviceStateStarted) << "a second assembly keeps the state";
    device.onStart(settings);
    EXPECT_EQ(deviceState, deviceStateStarted);
}

TEST_F(DeviceGridSupportTest, ABoosterlessUnitHoldsStringOneAtTheBridgesLinkVoltage) {
    assemble(1, 1); // variant 1 is boosterless
    ASSERT_TRUE(device.boosterless().value);
    // Read before the start, as the comparison at the end has to show that string two kept the
    // floor it had after assembly.
    const float stringTwoFloor = device.solarString(1).parameters.voltageMin;
    startAndSynchronise();
    runMilliseconds(1100); // past the bridge's start delay
    const float reference = device.acBridge().linkVoltageReference;
    ASSERT_GT(reference, 0.0f);
    EXPECT_EQ(device.solarString(0).parameters.voltageMin, reference);
    EXPECT_EQ(device.solarString(1).parameters.voltageMin, stringTwoFloor);

    // During a disturbance the floor stays where it was.
    GridvoltageDisturbanceHandlingModule& disturbance = support().disturbanceHandling;
    // A marker that the link voltage would not take. With the old reference left in place, a floor
    // that was kept and one that was written again would look the same.
    device.solarString(0).parameters.voltageMin = 123.0f;
    // The disturbance is simulated by setting the module's output flag by hand. A single fast step
    // follows without the 1 ms path, so the flag is met as it was set.
    disturbance.outputs.activePowerBlock = 1;
    const std::array<double, 3> u = balancedGridVoltages(0);
    device.step100us(stringVoltages.data(), halves.data(), u.data(), stringCurrents.data(),
                     phaseCurrents.data());
    EXPECT_EQ(device.solarString(0).parameters.voltageMin, 123.0f);
}

TEST_F(DeviceGridSupportTest, AUnitWithBoostersLeavesStringOnesFloorAlone) {
    // The external entry overrides variant 1, which is boosterless by itself; everything else
    // stays as in the test above.
    assemble(1, 1, "DEVICE_VALUE_IS_BOOSTERLESS_U16,0");
    ASSERT_FALSE(device.boosterless().value);
    const float floor = device.solarString(0).parameters.voltageMin;
    startAndSynchronise();
    runMilliseconds(1100);
    // The bridge must have a reference by now. Otherwise an unchanged floor would only mean that
    // there was nothing to copy.
    ASSERT_GT(device.acBridge().linkVoltageReference, 0.0f);
    EXPECT_EQ(device.solarString(0).parameters.voltageMin, floor);
}

TEST_F(DeviceGridSupportTest, TheBridgeTakesTheControllersDemandOfThePreviousMillisecond) {
    assemble(1, 1, "DEVICE_VALUE_IS_BOOSTERLESS_U16,0");
    startAndSynchronise();
    runMilliseconds(1000); // the bridge's start delay
    for (int ms = 0; ms < 60; ++ms) {
        // The controller's 1 ms task may move its demand; the bridge runs before it.
        const float demand = device.currentController().getRequiredLinkVoltage();
        runMilliseconds(1);
        ASSERT_EQ(device.dcLinkMeasurement().requiredLinkVoltage, demand) << ms;
    }
}

TEST_F(DeviceGridSupportTest, WhileNotSynchronisedNothingOfTheSetPointBranchRuns) {
    assemble(1, 1);
    settings.startCommand = 1.0;
    settings.activePowerLimit = 0.3;
    settings.reactivePowerMode = 2;
    settings.cosPhiSetpoint = -0.8;
    battery = {1.0, 0.5, 900.0, 100.0, 200.0};
    // Four different numbers, so that a cleared, swapped or overwritten component is noticed in
    // the checks below.
    device.currentController().setPositiveSetpoint(1.5f, -2.5f);
    device.currentController().setNegativeSetpoint(0.5f, 0.25f);
    // The settings above ask for other values, such as a reduction of 30 % and mode 2. Comparing
    // with the state before the run shows that none of them was taken over.
    const float reduction = activeItem(ConfigActivePower::reductionPercent);
    const float mode = reactiveItem(ConfigReactivePower::mode);
    const float peakLimit = device.currentController().peakCurrentLimit();
    // Never started: the synchroniser stays idle.
    runMilliseconds(50);
    ASSERT_FALSE(device.gridSync().isSynchronised());
    EXPECT_EQ(activeItem(ConfigActivePower::reductionPercent), reduction);
    EXPECT_EQ(reactiveItem(ConfigReactivePower::mode), mode);
    EXPECT_EQ(device.batteryString().mode(), DcDcStringBatteryTarn8::batteryOff);
    EXPECT_EQ(device.powerFlowManager().externalCommandActive, 0);
    EXPECT_EQ(device.currentController().peakCurrentLimit(), peakLimit);
    EXPECT_EQ(device.currentController().positiveSetpointD(), 1.5f);
    EXPECT_EQ(device.currentController().positiveSetpointQ(), -2.5f);
    EXPECT_EQ(device.currentController().negativeSetpointD(), 0.5f);
    EXPECT_EQ(device.currentController().negativeSetpointQ(), 0.25f);
}

TEST_F(DeviceGridSupportTest, LosingTheLockFreezesTheLastSetPoints) {
    assemble(1, 1, reactiveWithoutActivePower);
    settings.startCommand = 1.0;
    settings.reactivePowerMode = 3;
    settings.reactivePowerAbsSetpoint = 3000.0;
    // A time constant of 0 is meant to let the set-point through without a slow filter, so 200 ms
    // are enough for it to settle.
    settings.reactivePowerTimeConstant = 0.0;
    startAndSynchronise();
    runMilliseconds(200);
    const float d = device.currentController().positiveSetpointD();
    const float q = device.currentController().positiveSetpointQ();
    ASSERT_GT(q, 1.0f) << "the absolute set-point asks for capacitive current";
    // A new start resynchronises; meanwhile the branch does not run.
    device.onStart(settings);
    // Changed only after the start, so the start path still saw 3000 and just the 1 ms path could
    // pick up the opposite sign. If the branch ran, the reactive current would turn negative.
    settings.reactivePowerAbsSetpoint = -3000.0;
    // Long enough for several 1 ms passes and short enough that the lock is not regained, which
    // the next line makes sure of.
    runMilliseconds(20);
    ASSERT_FALSE(device.gridSync().isSynchronised());
    EXPECT_EQ(device.currentController().positiveSetpointD(), d);
    EXPECT_EQ(device.currentController().positiveSetpointQ(), q);
    // The configuration items are written in the same branch, so the freeze holds for them as well
    // as for the controller's currents.
    EXPECT_EQ(reactiveItem(ConfigReactivePower::absoluteSetpoint), 3000.0f);
}

// The limits are shares, where 1.0 means 100 %, and the expected reduction is in percent.
struct ReductionCase {
    double batteryEnable;
    double activePowerLimit;
    double batteryPowerLimit;
    float reduction; // [%]
};

TEST_F(DeviceGridSupportTest, ThePowerReductionFollowsTheHostsLimitsAndTheBattery) {
    assemble(1, 1);
    // With an enabled battery the lower of the two shares counts: 0.5 and 0.8 give 50 %, 0.9 and
    // 0.3 give 30 %. The floor at 0 belongs to that case alone; without the battery -0.2 passes as
    // -20 % and 1.5 as 150 %, so there is no cap at 100 % either.
    const ReductionCase cases[] = {
        {1.0, 0.5, -0.2, 0.0f}, // the battery never turns the limit into a demand to draw
        {0.0, -0.2, 0.8, -20.0f}, {1.0, 0.5, 0.8, 50.0f}, {1.0, 0.9, 0.3, 30.0f},
        {nan, 0.9, 0.3, 30.0f}, // an enable that is not a number counts as enabled
        {0.0, 0.7, 0.3, 70.0f}, // without the battery its limit does not count
        {1.0, nan, 0.4, 40.0f}, // a host limit not given does not limit
        {0.0, 1.5, 0.0, 150.0f},
    };
    settings.startCommand = 1.0;
    startAndSynchronise();
    for (const ReductionCase& c : cases) {
        battery = {c.batteryEnable, c.batteryPowerLimit, 0.0, 0.0, 0.0};
        settings.activePowerLimit = c.activePowerLimit;
        // One lock is shared by all cases, and a single millisecond is enough for the item to
        // follow the new inputs.
        runMilliseconds(1);
        EXPECT_FLOAT_EQ(activeItem(ConfigActivePower::reductionPercent), c.reduction)
            << c.batteryEnable << " " << c.activePowerLimit << " " << c.batteryPowerLimit;
    }
}

// The host's shares arrive in double precision; their percentage is formed there and rounded to
// single precision once, so 0.007 gives the float nearest 0.7 %. Rounding the share to float first
// and scaling it there lands one step higher (0.70000005).
TEST_F(DeviceGridSupportTest, APercentageOfAShareIsFormedBeforeRoundingToSinglePrecision) {
    constexpr double share = 0.007;
    // Checks the premise of the test. For a share where both ways of rounding give the same float,
    // the exact comparisons below would prove nothing.
    ASSERT_NE(100.0f * static_cast<float>(share), 0.7f) << "the share must tell the two apart";
    assemble(1, 1);
    settings.startCommand = 1.0;
    settings.startupRampRate = share;
    startAndSynchronise();
    // The start-up rate is written by the start path and the reduction by the 1 ms path, so the
    // rounding rule is checked in both.
    EXPECT_EQ(support().activePower.startupRampRate.value, 0.7f);

    struct Case {
        double batteryEnable;
        double activePowerLimit;
        double batteryPowerLimit;
    };
    // Without the battery, then as the lower of the two shares, either way round.
    for (const Case& c : {Case{0.0, share, 0.5}, Case{1.0, share, 0.5}, Case{1.0, 0.5, share}}) {
        // Moves the item to 100 % first. Without this, the 0.7 left by the previous case would
        // satisfy the next one even if nothing were written.
        settings.activePowerLimit = 1.0; // a different item value in between
        battery = {0.0, 1.0, 0.0, 0.0, 0.0};
        runMilliseconds(1);
        settings.activePowerLimit = c.activePowerLimit;
        battery = {c.batteryEnable, c.batteryPowerLimit, 0.0, 0.0, 0.0};
        runMilliseconds(1);
        EXPECT_EQ(activeItem(ConfigActivePower::reductionPercent), 0.7f)
            << c.batteryEnable << " " << c.activePowerLimit << " " << c.batteryPowerLimit;
    }
}

TEST_F(DeviceGridSupportTest, AnEnabledBatteryFollowsTheHostsCommandsAndOpensItsLimits) {
    assemble(1, 1);
    settings.startCommand = 1.0;
    startAndSynchronise();
    // NaN has to act like 1.0. The second pass starts from the state of the first, so it shows
    // that NaN keeps the battery enabled.
    for (double enable : {1.0, nan}) {
        battery = {enable, 1.0, 1500.7, 2500.0, -800.0};
        runMilliseconds(1);
        const PowerFlowManagerWrapper& manager = device.powerFlowManager();
        EXPECT_EQ(activeItem(ConfigActivePower::scheduledPower), 1500.7f);
        // The fraction is cut off and not rounded, as rounding 1500.7 would give 1501.
        EXPECT_EQ(manager.scheduledPower, 1500.0f) << "whole watts once committed";
        EXPECT_EQ(manager.externalCommandActive, 1);
        EXPECT_EQ(manager.externalSetpoint, 1);
        EXPECT_EQ(manager.batteryCommandValue1, 2500.0f);
        EXPECT_EQ(manager.batteryCommandValue2, -800.0f);
        const DcDcStringBatteryTarn8& b = device.batteryString();
        EXPECT_EQ(b.mode(), DcDcStringBatteryTarn8::batteryOn);
        // One million is far beyond any current or power in these tests, so the battery's own
        // limits no longer bind and the commands decide.
        EXPECT_EQ(b.chargeCurrentMax, 1000000.0f);
        EXPECT_EQ(b.dischargeCurrentMax, 1000000.0f);
        EXPECT_EQ(b.chargePowerMax, 1000000.0f);
        EXPECT_EQ(b.dischargePowerMax, 1000000.0f);
        EXPECT_TRUE(support().activePower.frequencyLine.storageAvailable()) << enable;
    }
    // The commands stay at their old values and only the enable goes to 0. The zeros below
    // therefore come from the disabled battery and not from its inputs.
    battery = {0.0, 1.0, 1500.7, 2500.0, -800.0};
    runMilliseconds(1);
    const PowerFlowManagerWrapper& manager = device.powerFlowManager();
    EXPECT_EQ(manager.externalCommandActive, 0);
    EXPECT_EQ(manager.externalSetpoint, 0);
    EXPECT_EQ(manager.batteryCommandValue1, 0.0f);
    EXPECT_EQ(manager.batteryCommandValue2, 0.0f);
    const DcDcStringBatteryTarn8& b = device.batteryString();
    EXPECT_EQ(b.mode(), DcDcStringBatteryTarn8::batteryOff);
    EXPECT_EQ(b.chargeCurrentMax, 0.0f);
    EXPECT_EQ(b.dischargeCurrentMax, 0.0f);
    EXPECT_EQ(b.chargePowerMax, 0.0f);
    EXPECT_EQ(b.dischargePowerMax, 0.0f);
    EXPECT_FALSE(support().activePower.frequencyLine.storageAvailable());
}

TEST_F(DeviceGridSupportTest, ANegativeReactiveModeTravelsAsUnsignedAndSwitchesReactivePowerOff) {
    assemble(1, 1, reactiveWithoutActivePower);
    settings.startCommand = 1.0;
    settings.reactivePowerMode = 3;
    settings.reactivePowerAbsSetpoint = 3000.0;
    settings.reactivePowerTimeConstant = 0.0;
    startAndSynchronise();
    runMilliseconds(100);
    // Reactive power must really be flowing first, or the drop to 0 at the end would show nothing.
    ASSERT_GT(device.currentController().reactivePowerSetpoint, 2900.0f);

    settings.reactivePowerMode = -2;
    runMilliseconds(1);
    // -2 as an unsigned 32-bit number is 4294967294. Floats just below 2^32 are 256 apart, so the
    // nearest one is 2^32 itself, which the next line spells out.
    EXPECT_EQ(reactiveItem(ConfigReactivePower::mode), static_cast<float>(4294967294u));
    EXPECT_EQ(reactiveItem(ConfigReactivePower::mode), 4294967296.0f);
    EXPECT_LE(reactive().mode, 0) << "the low 32 bits of 2^32: no characteristic";
    // The mode changes within one millisecond, while the set-point gets 200 ms to settle at 0.
    runMilliseconds(200);
    EXPECT_NEAR(device.currentController().reactivePowerSetpoint, 0.0f, 1.0f);
}

TEST_F(DeviceGridSupportTest, TheReactiveItemsAndThePriorityCommitInTheSameMillisecond) {
    assemble(1, 1);
    settings.startCommand = 1.0;
    startAndSynchronise();
    settings.reactivePowerMode = 1;
    settings.cosPhiSetpoint = -0.9;
    settings.reactivePowerTimeConstant = 4.0;
    settings.reactivePowerAbsSetpoint = 250.0;
    settings.reactivePowerRelSetpoint = 12.0;
    settings.reactivePowerPriority = 0; // active power first
    // Within this one millisecond the items are written and also committed: the relative set-point
    // is 12 in the item and already 0.12 in the manager.
    runMilliseconds(1);
    EXPECT_EQ(reactiveItem(ConfigReactivePower::mode), 1.0f);
    EXPECT_EQ(reactiveItem(ConfigReactivePower::cosPhiSetpoint), -0.9f);
    // The sign of the cos phi setting selects the inductive flag: -0.9 gives 1, and +0.9 further
    // down gives 0. The set-point item itself keeps its sign.
    EXPECT_EQ(reactiveItem(ConfigReactivePower::cosPhiInductive), 1.0f);
    EXPECT_EQ(reactiveItem(ConfigReactivePower::cosPhiTimeConstant), 4.0f);
    EXPECT_EQ(reactiveItem(ConfigReactivePower::absoluteTimeConstant), 4.0f);
    EXPECT_EQ(reactiveItem(ConfigReactivePower::relativeTimeConstant), 4.0f);
    EXPECT_EQ(reactiveItem(ConfigReactivePower::absoluteSetpoint), 250.0f);
    EXPECT_EQ(reactiveItem(ConfigReactivePower::relativeSetpoint), 12.0f);
    EXPECT_EQ(reactive().mode, 1);
    EXPECT_EQ(reactive().cosPhiConstantInductive, 1);
    EXPECT_FLOAT_EQ(reactive().reactiveRelativeConstant, 0.12f);
    // The priority parameter is written before the group commits, which sets the priority.
    EXPECT_EQ(reactive().priority, ReactivePowerManager::priorityActive);
    settings.reactivePowerPriority = 1;
    settings.cosPhiSetpoint = 0.9;
    runMilliseconds(1);
    // The change back is checked too, so the active priority above cannot be a value that simply
    // stays once set.
    EXPECT_EQ(reactive().priority, ReactivePowerManager::priorityProportional);
    EXPECT_EQ(reactiveItem(ConfigReactivePower::cosPhiInductive), 0.0f);
}

TEST_F(DeviceGridSupportTest, AStartCommandOfZeroClosesTheCurrentLimitAndTheApparentPower) {
    assemble(1, 1);
    settings.startCommand = 1.0;
    startAndSynchronise();
    runMilliseconds(5);
    // The factor is 1/√2 in single precision. The same float product is formed here as in the
    // device, so the limit can be compared exactly.
    const float open = device.apparentCurrentMax().value * 0.70710677f;
    ASSERT_GT(open, 0.0f);
    EXPECT_EQ(device.currentController().peakCurrentLimit(), open);
    EXPECT_GT(reactive().availableApparentPower(), 0.0f);

    settings.startCommand = 0.0;
    // The start command is read anew every millisecond. Setting it to 0 closes the limits without
    // a new start, and the lock is kept, so they open again one millisecond after the command
    // returns.
    runMilliseconds(1);
    EXPECT_EQ(device.currentController().peakCurrentLimit(), 0.0f);
    EXPECT_EQ(reactive().availableApparentPower(), 0.0f);
    EXPECT_EQ(device.currentController().activePowerSetpoint, 0.0f);
    EXPECT_EQ(device.currentController().reactivePowerSetpoint, 0.0f);

    settings.startCommand = nan; // counts as not 0
    runMilliseconds(1);
    EXPECT_EQ(device.currentController().peakCurrentLimit(), open);
}

TEST_F(DeviceGridSupportTest, TheCurrentLimitIsThreeLegsOfTheControllersPeakLimit) {
    // A small apparent current keeps the current bound below S_max, so it shows.
    assemble(1, 1, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32,10");
    settings.startCommand = 1.0;
    startAndSynchronise();
    runMilliseconds(20);
    // 10 A times 1/√2 is about 7.07 A. With three legs at about 230 V this allows roughly 4.9 kVA.
    const float peakLimit = 10.0f * 0.70710677f;
    EXPECT_EQ(device.currentController().peakCurrentLimit(), peakLimit);
    const float u = positiveSequenceRms();
    // The voltage is measured and still moves slightly, so the product is compared within 0.1 %
    // and not exactly.
    EXPECT_NEAR(reactive().availableApparentPower(), 3.0f * peakLimit * u,
                1e-3f * 3.0f * peakLimit * u);
}

TEST_F(DeviceGridSupportTest, TheControllerGetsTheSetPointsAsPeakCurrentsPerPhase) {
    assemble(1, 1, reactiveWithoutActivePower);
    settings.startCommand = 1.0;
    settings.reactivePowerMode = 3;
    settings.reactivePowerAbsSetpoint = -2000.0;
    settings.reactivePowerTimeConstant = 0.0;
    startAndSynchronise();
    runMilliseconds(300);
    const DcAcControllerDDSRF& controller = device.currentController();
    EXPECT_NEAR(controller.reactivePowerSetpoint, -2000.0f, 20.0f);
    // What the controller reports as its set-points must be exactly the last result of the
    // reactive power manager, with nothing applied in between.
    EXPECT_EQ(controller.activePowerSetpoint, reactive().lastActivePower());
    EXPECT_EQ(controller.reactivePowerSetpoint, reactive().lastReactivePower());
    // Q = 3/2 · Û · Î_q with the positive-sequence amplitude Û.
    const float u = positiveSequenceRms();
    // The power over the phase voltage gives the summed RMS current; √2 turns it into a peak and
    // the 3 shares it among the phases. With -2000 var at 230 V that is 1.414 · (-8.7) / 3, or
    // about -4.1 A.
    const float expectedQ = 1.4142135f * (-2000.0f / u) / 3.0f;
    EXPECT_NEAR(controller.positiveSetpointQ(), expectedQ, 0.02f * std::fabs(expectedQ));
    // Written in the order of operations that gives the same float, because the comparison is
    // exact.
    EXPECT_EQ(controller.positiveSetpointD(), 1.4142135f * support().activeCurrentSetpoint / 3.0f);
    // In normal operation on a balanced grid no negative-sequence current is asked for.
    EXPECT_EQ(controller.negativeSetpointD(), 0.0f);
    EXPECT_EQ(controller.negativeSetpointQ(), 0.0f);
}

TEST_F(DeviceGridSupportTest, ADipReplacesTheSetPointsByTheRideThroughCurrents) {
    assemble(1, 1, reactiveWithoutActivePower);
    settings.startCommand = 1.0;
    settings.reactivePowerMode = 3;
    settings.reactivePowerAbsSetpoint = 3000.0;
    settings.reactivePowerTimeConstant = 0.0;
    startAndSynchronise();
    runMilliseconds(200);
    // A clear capacitive current before the dip gives the final comparison something to differ
    // from.
    ASSERT_GT(device.currentController().positiveSetpointQ(), 1.0f);
    const float qBefore = device.currentController().positiveSetpointQ();
    gridScale = 0.2; // below every dip level of the grid set
    // The voltage stays low for the whole 30 ms, so the module is still inside the dip when its
    // outputs are read.
    runMilliseconds(30);
    GridvoltageDisturbanceHandlingModule& disturbance = support().disturbanceHandling;
    ASSERT_GT(disturbance.detectionLevel(), 0);
    ASSERT_GT(disturbance.outputs.appliedMode, 0) << "a ride-through current mode is in force";
    const GridvoltageDisturbanceHandlingOutputs& rideThrough = disturbance.outputs;
    const DcAcControllerDDSRF& controller = device.currentController();
    // All four components must be taken over exactly, without the division by three and the peak
    // factor of the normal path.
    EXPECT_EQ(controller.positiveSetpointD(), rideThrough.activeCurrentOut);
    EXPECT_EQ(controller.positiveSetpointQ(), rideThrough.reactiveCurrentOut);
    EXPECT_EQ(controller.negativeSetpointD(), rideThrough.negativeDCurrentOut);
    EXPECT_EQ(controller.negativeSetpointQ(), rideThrough.negativeQCurrentOut);
    // The equalities above would also hold if the ride-through currents happened to match the old
    // set-point, so the reactive current must have changed as well.
    EXPECT_NE(controller.positiveSetpointQ(), qBefore);
}

} // namespace
