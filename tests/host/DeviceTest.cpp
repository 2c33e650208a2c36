/*
 * Assembles a complete host-side device for chosen variant and grid-set numbers and checks the
 * parameters, limits, string wiring and control outputs that result. The fixture supplies the
 * pointer slots and the capacitance arrays the assembly fills, and parses optional name,value
 * entries that are applied on top of the built-in sets. Tests then either read the assembled
 * objects directly or drive the 100 µs, 1 ms and 1 s paths by hand and read the signals
 * afterwards. Parameters enrol in a process-wide registry, so that registry has to be empty before
 * an assembly and is emptied again after each fixture test.
 */
#include "host/Device.h"

#include "config/ConfigNominalPower.h"
#include "config/DataType.h"
#include "config/DefaultSets.h"
#include "config/ExternalConfiguration.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "dcdc/DcDcStringBatteryTarn8.h"
#include "dcdc/DcDcStringSolarTarn8.h"
#include "dcdc/DummyDcDcMeasurement.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "framework/ObjectConfigurable.h"
#include "powerflow/PowerFlowManagerWrapper.h"

#include "tests/support/BalancedGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// GoogleTest builds a new fixture for each test, so slots, capacitances and entries start out
// empty. The ObjectConfigurable registry is static and outlives the fixture, which is why both
// SetUp and TearDown clear it.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override {
        // The device may be unassembled here: a configuration that fails to parse ends the helper
        // before the assembly, and a test may have torn the device down itself.
        if (device.assembled()) {
            device.teardown();
        }
        ObjectConfigurable::clear();
    }

    // Parses `config` into `entries` and assembles the device with the result; the default empty
    // text adds no entries of its own. A fatal assertion in a helper returns from the helper only,
    // so after a parse failure the calling test carries on with a device that was never assembled.
    void assemble(std::uint8_t variant, std::uint8_t gridSet, const std::string& config = "") {
        std::string message;
        ASSERT_GE(parseExternalConfiguration(config, entries, message), 0) << message;
        device.assemble(capacity.data(), capacityOpenRelay.data(), variant, gridSet,
                        externalConfigurationData(entries), externalConfigurationLength(entries));
    }

    // `slots` has to stay declared before `device`, which takes its pointer in its initialiser:
    // members are constructed in declaration order and destroyed in reverse, so the array outlives
    // the device.
    std::array<void*, Device::slotCount> slots{};
    Device device{slots.data()};
    std::array<std::int32_t, 3> capacity{};
    std::array<float, 3> capacityOpenRelay{};
    // Kept as a member so that the data handed to the assembly stays alive for the whole test and
    // not just for the helper call.
    std::vector<ExternalConfigurationEntry> entries;
};

// One row of inputs and expected results. The inputs and the open-relay value are in farads, but
// the per-phase result is a whole number of nanofarads, so 1 µF appears as 1000.
struct CapacitanceCase {
    std::uint8_t variant;
    float c;               // [F]
    float r;               // [F]
    std::int32_t perPhase; // [nF]
    float openRelay;       // [F]
};

TEST(DeviceCapacitance, FollowsTheVariantsRule) {
    // The rows show the rule changing with the variant. For 2 and 3, 5 µF + 2 · 10 µF gives 25000
    // nF; for 14, 9.9 µF + 9.4 µF gives 19300 nF. For 5 and 9 the second input is a deliberately
    // huge 1 F that leaves no trace in the result. Variants 0, 17 and 255 fall back to 1 nF
    // whatever the inputs. The last row adds up to 20 F, or 2·10^10 nF, which does not fit in 32
    // bits.
    const CapacitanceCase cases[] = {
        {2, 5e-6f, 10e-6f, 25000, 2.0f * 10e-6f},
        {3, 5e-6f, 10e-6f, 25000, 2.0f * 10e-6f},
        {5, 9.6e-6f, 1.0f, 9600, 9.6e-6f / 2.0f},
        {9, 9.6e-6f, 1.0f, 9600, 9.6e-6f / 2.0f},
        {14, 9.9e-6f, 9.4e-6f, 19300, 9.4e-6f},
        {0, 5e-6f, 5e-6f, 1, 1e-9f},
        {17, 5e-6f, 5e-6f, 1, 1e-9f},
        {255, 5e-6f, 5e-6f, 1, 1e-9f},
        // A capacitance far beyond the integer range saturates instead of being undefined.
        {1, 10.0f, 10.0f, 2147483647, 10.0f},
    };
    for (const CapacitanceCase& c : cases) {
        const FilterCapacitance capacitance = Device::filterCapacitance(c.variant, c.c, c.r);
        // The braces widen the 8-bit variant to an int, because a stream would print the byte as a
        // character.
        EXPECT_EQ(capacitance.perPhase, c.perPhase) << int{c.variant};
        EXPECT_FLOAT_EQ(capacitance.openRelay, c.openRelay) << int{c.variant};
    }
}

TEST_F(DeviceTest, VariantOneTakesItsSetsAndCapacitances) {
    assemble(1, 1);
    // HardwareSet1: C = 13.4 µF, R = 15 µF.
    for (int phase = 0; phase < 3; ++phase) {
        EXPECT_EQ(capacity[phase], Device::filterCapacitance(1, 1.34e-5f, 1.5e-5f).perPhase);
        // 13.4 µF + 15 µF = 28.4 µF, or 28400 nF. This literal check backs up the one before it,
        // which only proves that the assembly and the static function agree; the margin of 1 nF
        // absorbs float rounding.
        EXPECT_NEAR(capacity[phase], 28400, 1);
        EXPECT_FLOAT_EQ(capacityOpenRelay[phase], 1.5e-5f);
    }
    EXPECT_EQ(device.nominalPower().activePowerNominalValue(), 50000.0f);
    EXPECT_EQ(device.nominalPower().apparentPowerNominalValue(), 50000.0f);
    EXPECT_EQ(device.apparentCurrentMax().value, 109.0f);
    EXPECT_TRUE(device.boosterless().value);
    EXPECT_EQ(device.stringPowerMax(0).value, 100000.0f);
    EXPECT_EQ(device.stringPowerMax(4).value, 1000000.0f) << "the battery's limit is no parameter";
    // An id of 0 marks a limit that is not tied to a catalogue parameter, so no set or external
    // entry addresses it by name.
    EXPECT_EQ(device.stringPowerMax(4).id, 0u);
    // The battery at index 4 has no current parameter of its own: it shares the id of the third
    // string at index 2, so a set value for that id reaches both objects.
    EXPECT_EQ(device.stringCurrentMax(4).id, device.stringCurrentMax(2).id);
    EXPECT_EQ(device.stringCurrentMax(4).value, device.stringCurrentMax(2).value);
    EXPECT_EQ(ObjectConfigurable::count(), 0u) << "the assembly clears the registry";
}

// The value a variant's load passes leave: the hardware set's (or its bases') over the variant
// set's.
float loadedValue(DefaultSet variantSet, DefaultSet hardwareSet, const char* name) {
    // Works out the expected value from the set images themselves, so the tests hold no copies of
    // the stored numbers. The hardware set is asked first and wins; the variant set is read only
    // if the hardware set does not yield the parameter.
    const std::uint32_t id = lookupParameterId(name);
    float value = 0.0f;
    FileBinaryParameter hardware(defaultSetImage(hardwareSet), -1, true);
    if (hardware.readFloat(id, value, true) == fileOk) {
        return value;
    }
    FileBinaryParameter variant(defaultSetImage(variantSet), -1, true);
    variant.readFloat(id, value, true);
    return value;
}

// Doubling is applied after loading, so each expected value is the stored one times 2 or times 1.
// Indices are one below the string numbers: 0 and 2 are doubled, 1 and 3 are not, and the battery
// at 4 goes from 1 MW to 2 MW.
TEST_F(DeviceTest, VariantFiveDoublesStringsOneThreeAndTheBattery) {
    assemble(5, 0);
    EXPECT_EQ(capacity[0], 9600);
    EXPECT_FLOAT_EQ(capacityOpenRelay[0], 4.8e-6f);
    EXPECT_EQ(device.nominalPower().activePowerNominalValue(), 6000.0f);
    const auto stored = [](const char* name) {
        return loadedValue(DefaultSet::VariantSet5, DefaultSet::HardwareSet5, name);
    };
    EXPECT_EQ(device.stringPowerMax(0).value, 2.0f * stored("PV_POWERACTIVE_HARDWARE_MAX_01_F32"));
    EXPECT_EQ(device.stringPowerMax(1).value, stored("PV_POWERACTIVE_HARDWARE_MAX_02_F32"));
    EXPECT_EQ(device.stringPowerMax(2).value, 2.0f * stored("PV_POWERACTIVE_HARDWARE_MAX_03_F32"));
    EXPECT_EQ(device.stringPowerMax(3).value, stored("PV_POWERACTIVE_HARDWARE_MAX_04_F32"));
    EXPECT_EQ(device.stringPowerMax(4).value, 2000000.0f);
    const float string3Current = stored("BOOST_CURRENT_VOLTAGEDEP_IDC_MAX_MAX_03_F32");
    // Without this guard a parameter missing from both sets could make the doubled comparisons
    // pass as 0 = 2 · 0.
    EXPECT_GT(string3Current, 0.0f);
    EXPECT_EQ(device.stringCurrentMax(2).value, 2.0f * string3Current);
    EXPECT_EQ(device.stringCurrentMax(4).value, 2.0f * string3Current);
    EXPECT_EQ(device.stringCurrentMax(1).value,
              stored("BOOST_CURRENT_VOLTAGEDEP_IDC_MAX_MAX_02_F32"));
}

// Contrast with variant five: here the third string's power is doubled while the battery keeps
// both its 1 MW and the plain stored current, so the two doublings must not be tied together.
TEST_F(DeviceTest, VariantFourDoublesStringThreeOnly) {
    assemble(4, 0);
    const auto stored = [](const char* name) {
        return loadedValue(DefaultSet::VariantSet4, DefaultSet::HardwareSet4, name);
    };
    EXPECT_EQ(device.stringPowerMax(0).value, stored("PV_POWERACTIVE_HARDWARE_MAX_01_F32"));
    EXPECT_EQ(device.stringPowerMax(2).value, 2.0f * stored("PV_POWERACTIVE_HARDWARE_MAX_03_F32"));
    EXPECT_EQ(device.stringPowerMax(4).value, 1000000.0f);
    EXPECT_EQ(device.stringCurrentMax(4).value,
              stored("BOOST_CURRENT_VOLTAGEDEP_IDC_MAX_MAX_03_F32"))
        << "the battery reads string 3's parameter, undoubled";
}

TEST_F(DeviceTest, VariantTwoSellsAtItsOwnNominalPower) {
    assemble(2, 0);
    EXPECT_EQ(device.nominalPower().activePowerNominalValue(), 99990.0f);
    EXPECT_EQ(device.nominalPower().apparentPowerNominalValue(), 99990.0f);
    EXPECT_EQ(capacity[0], Device::filterCapacitance(2, 1.34e-5f, 1.5e-5f).perPhase)
        << "HardwareSet2 inherits HardwareSet1's capacitances";
}

// With no set loaded, what remains are the values the objects were constructed with, plus the
// fallback capacitances of 1 nF: the integer 1 counts nanofarads, while 1e-9 is in farads.
TEST_F(DeviceTest, VariantZeroLoadsNoSetAndRunsOnConstructionDefaults) {
    assemble(0, 0);
    for (int phase = 0; phase < 3; ++phase) {
        EXPECT_EQ(capacity[phase], 1);
        EXPECT_EQ(capacityOpenRelay[phase], 1e-9f);
    }
    EXPECT_EQ(device.nominalPower().activePowerNominalValue(), 500.0f);
    EXPECT_EQ(device.apparentCurrentMax().value, 0.0f);
    EXPECT_EQ(device.acFilterCapacity().value, 1.0f);
}

TEST_F(DeviceTest, ExternalEntriesReachTypedParametersButNotTheNominalPower) {
    // A typed parameter registered before the assembly takes part in its sweeps, as a solar
    // string's dynamic-peak mode will.
    DataType<unsigned short> dynamicPeak(lookupParameterId("PV_MODE_DYNAMICPEAK_01_U16"), 7);
    // The first entry moves the registered parameter from its start value 7 to 1. The second names
    // the nominal power, yet 50000 stays in force. The third replaces the 109 A that this variant
    // otherwise has with 55 A.
    assemble(1, 1,
             "PV_MODE_DYNAMICPEAK_01_U16,1;DEVICE_POWERACTIVE_NOMINAL_F32,123;"
             "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32,55");
    EXPECT_EQ(dynamicPeak.value, 1);
    EXPECT_EQ(device.nominalPower().activePowerNominalValue(), 50000.0f);
    EXPECT_EQ(device.apparentCurrentMax().value, 55.0f);
}

TEST_F(DeviceTest, TheFixedSetSwitchesDynamicPeakTrackingOff) {
    // The start value 7 differs from the expected 0, so the check passes only if the assembly
    // really wrote to the parameter.
    DataType<unsigned short> dynamicPeak(lookupParameterId("PV_MODE_DYNAMICPEAK_03_U16"), 7);
    assemble(1, 1);
    EXPECT_EQ(dynamicPeak.value, 0);
}

TEST_F(DeviceTest, TheGridSetOverridesTheVariantSet) {
    assemble(1, 1);
    // GridSet1 states the nominal voltage of a 400 V system; no grid set keeps the variant's.
    EXPECT_FLOAT_EQ(device.gridSync().parameters.nominalPeakVoltage, 230.94f * std::sqrt(2.0f));
    // The same device is assembled twice in this test, so the first assembly is taken down and the
    // registry emptied before the second, just as between two tests. Only the grid set differs:
    // the peak drops from about 326.6 V to about 325.3 V.
    device.teardown();
    ObjectConfigurable::clear();
    assemble(1, 0);
    EXPECT_FLOAT_EQ(device.gridSync().parameters.nominalPeakVoltage, 230.0f * std::sqrt(2.0f));
}

TEST_F(DeviceTest, AssemblyPreparesTheAcSideForTheLoop) {
    assemble(1, 1);
    const Ac3PGridsyncParameters& sync = device.gridSync().parameters;
    EXPECT_EQ(sync.capacitanceA, 1e-9f);
    EXPECT_EQ(sync.capacitanceC, 1e-9f);
    EXPECT_EQ(sync.starShare, 0.999f);
    const Ac3PCtrlModelParameters& control = device.currentController().parameters;
    for (int entry = 0; entry <= 3; ++entry) {
        EXPECT_EQ(control.real(entry), 10000.0f) << entry;
    }
    for (int entry : {9, 10, 19, 20, 24, 25}) {
        EXPECT_EQ(control.real(entry), 0.0f) << entry;
    }
    // Compares two entries with each other instead of with a number, so the test keeps holding if
    // the sets change the value they share.
    EXPECT_EQ(control.real(11), control.real(8));
    EXPECT_EQ(control.integer(37), 1);
    EXPECT_EQ(control.real(45), 0.008f);
    EXPECT_EQ(control.real(23), 1e9f);
}

TEST_F(DeviceTest, OnABalancedGridItSynchronisesAndCompensatesOnlyTheFilterCapacitors) {
    assemble(1, 1);
    const UserSettings settings = UserSettings::notGiven();
    device.onStart(settings);
    // This zero array serves twice in each step, as the string voltages and as the string
    // currents. The two halves add up to a 785 V link.
    const double strings[5] = {};
    const double halves[2] = {392.5, 392.5};
    const double currents[3] = {};
    const double battery[5] = {};
    double peak = 0.0;
    const std::uint64_t steps = 10000; // 1 s
    for (std::uint64_t step = 0; step < steps; ++step) {
        const std::array<double, 3> u = balancedGridVoltages(step);
        device.step100us(strings, halves, u.data(), strings, currents);
        // Runs the 1 ms path after every tenth 100 µs step, first after step 9, so it always
        // follows ten fresh fast samples.
        if (step % 10 == 9) {
            device.step1ms(settings, battery);
        }
        if (step >= steps - 200) { // the last ten periods
            peak = std::max(peak, std::fabs(device.outputs().phaseCurrentReferences[0]));
        }
    }
    EXPECT_TRUE(device.gridSync().isSynchronised());
    // With zero set-points the references carry only the capacitor current C·ω·Û, C the mean
    // filter capacitance per phase: 28.4 µF · 2π·50 Hz · 325.27 V ≈ 2.90 A peak.
    const double expected = 28.4e-6 * 2.0 * std::numbers::pi * 50.0 * 230.0 * std::numbers::sqrt2;
    // The 3 % margin is about 0.09 A around 2.90 A. Measured currents are zero throughout, so the
    // reference is not shaped by a current that follows it.
    EXPECT_NEAR(peak, expected, 0.03 * expected);
}

TEST_F(DeviceTest, BuildsFourSolarStringsAndABatteryAndHandsThemToThePowerFlow) {
    assemble(1, 1);
    EXPECT_NE(slots[Device::slotReservedObject], nullptr);
    EXPECT_EQ(device.auxiliaryModule(), nullptr);
    PowerFlowManagerWrapper& manager = device.powerFlowManager();
    // Fatal, because the loop below indexes the list up to 3.
    ASSERT_EQ(manager.solarStringList.count(), 4u);
    EXPECT_FALSE(manager.solarStringList.overflowed());
    const char* const trackingModes[] = {"PV_MODE_MPP_01_U16", "PV_MODE_MPP_02_U16",
                                         "PV_MODE_MPP_03_U16", "PV_MODE_MPP_04_U16"};
    const char* const fixedVoltages[] = {"PV_VOLTAGE_FIX_01_F32", "PV_VOLTAGE_FIX_02_F32",
                                         "PV_VOLTAGE_FIX_03_F32", "PV_VOLTAGE_FIX_04_F32"};
    for (std::size_t solar = 0; solar < 4; ++solar) {
        DcDcStringSolarTarn8& string = device.solarString(solar);
        // Compares addresses, not contents: the power flow has to work on the device's own string
        // objects, since a copy would miss later changes. The measurement check below likewise
        // shows that what the device writes is what the string reads.
        EXPECT_EQ(&manager.solarStringList[solar], &string) << solar;
        EXPECT_EQ(&string.measurement, &device.stringMeasurement(solar)) << solar;
        EXPECT_EQ(string.trackingMode.id, lookupParameterId(trackingModes[solar])) << solar;
        EXPECT_EQ(string.fixedVoltageSetting.id, lookupParameterId(fixedVoltages[solar])) << solar;
        EXPECT_EQ(string.parameters.bidirectional, 0) << solar;
    }
    ASSERT_EQ(manager.batteryStringList.count(), 1u);
    EXPECT_EQ(&manager.batteryStringList[0], &device.batteryString());
    EXPECT_EQ(&device.batteryString().measurement, &device.stringMeasurement(4));
    EXPECT_EQ(device.batteryString().parameters.bidirectional, 1);
    for (std::size_t index = 0; index < Device::stringCount; ++index) {
        // No step has run yet, so 785 V is the measurement's initial value. The two rates match
        // the paths that serve the strings: 10000 per second for 100 µs and 1000 per second for 1
        // ms.
        EXPECT_EQ(device.stringMeasurement(index).voltage, 785.0f) << index;
        EXPECT_EQ(device.dcString(index).parameters.sampleRate, 10000.0f) << index;
        EXPECT_EQ(device.dcString(index).parameters.trackingRate, 1000.0f) << index;
    }
}

TEST_F(DeviceTest, TheStringsTakeTheirInputsParametersFromTheSets) {
    // The strings exist before the load sweeps, so the sets and the external entries reach them.
    assemble(1, 1, "PV_MODE_MPP_02_U16,0;PV_VOLTAGE_FIX_04_F32,432");
    EXPECT_EQ(device.solarString(1).trackingMode.value, 0);
    EXPECT_EQ(device.solarString(3).fixedVoltageSetting.value, 432.0f);
    EXPECT_EQ(device.solarString(1).parameters.currentMaxLimit, 0.0f)
        << "a string configured off closes its own limits";
}

// Runs the 100 µs and the 1 ms path for `milliseconds` with the given string voltages and
// halves of the DC link, without grid voltages.
void runStrings(Device& device, const std::array<double, 5>& stringVoltages,
                const std::array<double, 2>& halves, int milliseconds) {
    // Keeps the order of ten fast steps followed by one slow one. One array of five zeros stands
    // in for phase voltages, string currents, phase currents and battery inputs; five elements
    // cover the widest of them.
    const UserSettings settings = UserSettings::notGiven();
    const double zeros[5] = {};
    for (int ms = 0; ms < milliseconds; ++ms) {
        for (int step = 0; step < 10; ++step) {
            device.step100us(stringVoltages.data(), halves.data(), zeros, zeros, zeros);
        }
        device.step1ms(settings, zeros);
    }
}

TEST_F(DeviceTest, TheBatteryStringIsLimitedByItsPowerAndByStringThreesCurrent) {
    assemble(1, 1);
    DcDcStringBatteryTarn8& battery = device.batteryString();
    // Open the battery's own window wide, so that only the device's limits bind.
    battery.setCurrentLimits(1e7f, 1e7f);
    battery.setPowerLimits(1e7f, 1e7f);
    const float current = device.stringCurrentMax(2).value;
    // The limit must be positive, because the expected inverses below divide by it.
    ASSERT_GT(current, 0.0f);
    const std::array<double, 5> voltages = {0.0, 0.0, 0.0, 0.0, 500.0};
    runStrings(device, voltages, {300.0, 300.0}, 200);
    // A reference to the live signals, not a snapshot, so the checks after the second run see the
    // new values. The 200 ms before it let the notched voltage settle near 500 V.
    const StringCtrlModelSignals& s = battery.signals;
    ASSERT_NEAR(s.voltageNotched, 500.0f, 5.0f);
    EXPECT_EQ(s.currentUpper, current);
    EXPECT_EQ(s.currentLower, -current) << "the battery's window is symmetric";
    EXPECT_EQ(s.currentUpper2, current) << "both limit records are the same";
    EXPECT_FLOAT_EQ(battery.currentMaxInverse, 1.0f / current);
    EXPECT_FLOAT_EQ(battery.currentMinInverse, -1.0f / current);
    EXPECT_EQ(battery.boostDutyLimit, 0.0f);

    // With the current limit out of the way, the battery's fixed 1 MW is what binds.
    device.stringCurrentMax(4).value = 1e5f;
    // One millisecond is enough for the changed limit to take effect. At about 500 V, 1 MW allows
    // about 2000 A, far below the new 100 kA limit, so the current bound now follows from power
    // divided by voltage.
    runStrings(device, voltages, {300.0, 300.0}, 1);
    EXPECT_FLOAT_EQ(s.powerUpper, 1e6f);
    EXPECT_FLOAT_EQ(s.powerLower, -1e6f);
    EXPECT_FLOAT_EQ(s.powerUpper2, 1e6f);
    EXPECT_FLOAT_EQ(s.currentUpper, 1e6f / s.voltageNotched);
}

struct CurrentLimitCase {
    std::size_t string;
    float currentMax; // [A]
    float maxInverse; // [1/A]
    float minInverse; // [1/A]
};

TEST_F(DeviceTest, ALimitThatIsNotPositiveGivesZeroInverses) {
    assemble(1, 1);
    // The cases run on one device and each changes a single string, so string 4 is overwritten
    // three times in a row. With 20 A its window is −20 A to 20 A, giving inverses of 0.05 and
    // −0.05. With −5 A the negated minimum is +5 A, and a minimum that is not negative gets 0,
    // just as a maximum that is not positive does.
    const CurrentLimitCase cases[] = {
        {0, 25.0f, 1.0f / 25.0f, 0.0f}, // solar: no negative limit
        {1, 0.0f, 0.0f, 0.0f},          {3, -5.0f, 0.0f, 0.0f},
        {4, 0.0f, 0.0f, 0.0f},     // bidirectional, but nothing to invert
        {4, 20.0f, 0.05f, -0.05f}, // bidirectional: −I as the lower limit
        {4, -5.0f, 0.0f, 0.0f},    // a negative limit makes a positive minimum
    };
    for (const CurrentLimitCase& c : cases) {
        // Written straight into the parameter after assembly; the inverses follow within the next
        // millisecond without a restart.
        device.stringCurrentMax(c.string).value = c.currentMax;
        runStrings(device, {400.0, 400.0, 400.0, 400.0, 400.0}, {300.0, 300.0}, 1);
        const DcDcStringTarn8& string = device.dcString(c.string);
        EXPECT_FLOAT_EQ(string.currentMaxInverse, c.maxInverse)
            << c.string << " at " << c.currentMax;
        EXPECT_FLOAT_EQ(string.currentMinInverse, c.minInverse)
            << c.string << " at " << c.currentMax;
    }
}

TEST_F(DeviceTest, TheStartPathTakesTheTrackingModesAndOnlyTheGivenFixedVoltages) {
    assemble(1, 1, "PV_VOLTAGE_FIX_02_F32,333;PV_VOLTAGE_FIX_04_F32,444");
    // Every field starts as not given, so the fields left alone below, such as the second fixed
    // voltage and the fourth mode, test what happens when the caller leaves a setting out.
    UserSettings settings = UserSettings::notGiven();
    settings.pvTrackingMode1 = DcDcStringSolarTarn8::trackingFixedVoltage;
    settings.pvFixedVoltage1 = 420.0;
    settings.pvTrackingMode2 = DcDcStringSolarTarn8::trackingFixedVoltage;
    // 0x100 plus the off mode 0 is 256, whose low byte is 0, so the string ends up switched off
    // even though the full number is not zero.
    settings.pvTrackingMode3 = 0x100 + DcDcStringSolarTarn8::trackingOff; // low byte only
    settings.pvFixedVoltage3 = 380.0;
    device.onStart(settings);

    EXPECT_EQ(device.solarString(0).trackingMode.value, 2);
    EXPECT_EQ(device.solarString(0).fixedVoltageSetting.value, 420.0f);
    EXPECT_EQ(device.solarString(0).parameters.fixedVoltage, 420.0f)
        << "the strings are configured after the settings";
    EXPECT_EQ(device.solarString(1).trackingMode.value, 2);
    EXPECT_EQ(device.solarString(1).fixedVoltageSetting.value, 333.0f) << "not given: kept";
    EXPECT_EQ(device.solarString(1).parameters.fixedVoltage, 333.0f);
    EXPECT_EQ(device.solarString(2).trackingMode.value, 0);
    EXPECT_EQ(device.solarString(2).fixedVoltageSetting.value, 380.0f);
    EXPECT_EQ(device.solarString(2).parameters.currentMaxLimit, 0.0f) << "switched off";
    // Modes and voltages treat a missing value differently. The −1 of the fourth mode is cut to
    // its low byte, 255, and replaces the stored mode; the missing voltage leaves the configured
    // 444 V alone. As 255 is not the off mode, the string stays enabled.
    EXPECT_EQ(device.solarString(3).trackingMode.value, 255) << "not given (−1) is taken too";
    EXPECT_EQ(device.solarString(3).fixedVoltageSetting.value, 444.0f);
    EXPECT_TRUE(device.solarString(3).isEnabled());
}

struct NotchCase {
    float gridFrequency; // [Hz]
    float omega;         // [rad/s]
};

TEST_F(DeviceTest, TheSecondPathRetunesEveryNotchToTwiceTheGridFrequency) {
    assemble(1, 1);
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    // The target is 2π times twice the grid frequency, held between 2π · 50 and 2π · 400. At 10 Hz
    // the target of 2π · 20 is raised to 314.16 rad/s; at 250 Hz the target of 2π · 500 is lowered
    // to 2513.27 rad/s. A frequency of 0 also lands on the lower bound.
    const NotchCase cases[] = {
        {60.0f, twoPi * 120.0f}, {50.0f, twoPi * 100.0f}, {10.0f, 314.15927f}, // clamped at 2π × 50
        {0.0f, 314.15927f},      {250.0f, 2513.2742f}, // clamped at 2π × 400
    };
    for (const NotchCase& c : cases) {
        // Sets the measured frequency by hand and runs only the 1 s path, so no fast step comes
        // between to measure it anew.
        device.dcLinkMeasurement().gridFrequency = c.gridFrequency;
        device.step1s();
        for (std::size_t index = 0; index < Device::stringCount; ++index) {
            const DcDcStringTarn8& string = device.dcString(index);
            EXPECT_FLOAT_EQ(string.parameters.notchFrequency, c.omega)
                << index << " at " << c.gridFrequency << " Hz";
            // The band-pass itself follows: the same design as a model tuned from the start.
            StringCtrlModelClass tuned;
            // Copies the parameters after the retuning and designs the filter from them. The
            // coefficients are compared exactly, so a new notch frequency with stale coefficients
            // would fail.
            tuned.parameters = string.parameters;
            tuned.setup();
            EXPECT_EQ(string.coefficients.rippleBandPass.b0, tuned.coefficients.rippleBandPass.b0);
            EXPECT_EQ(string.coefficients.rippleBandPass.c1, tuned.coefficients.rippleBandPass.c1);
            EXPECT_EQ(string.coefficients.rippleBandPass.c2, tuned.coefficients.rippleBandPass.c2);
        }
    }
}

TEST_F(DeviceTest, TheStringOutputsAreTheReferencesOfSwitchingStrings) {
    assemble(1, 1);
    const DeviceOutputs idle = device.outputs();
    for (double command : idle.stringCurrentCommands) {
        EXPECT_EQ(command, 0.0);
    }
    // Index 1 and 3 hold nonzero references but do not switch, so they must give 0; index 2
    // switches with a reference of 0. The negative −2.25 has to keep its sign. The values are
    // exact in binary, so widening float to double permits an exact comparison.
    const std::uint8_t switching[] = {1, 0, 1, 0, 1};
    const float references[] = {3.5f, 7.0f, 0.0f, -1.0f, -2.25f};
    for (std::size_t index = 0; index < Device::stringCount; ++index) {
        device.dcString(index).signals.switchingActive = switching[index];
        device.dcString(index).signals.currentReference = references[index];
    }
    const DeviceOutputs out = device.outputs();
    const double expected[] = {3.5, 0.0, 0.0, 0.0, -2.25};
    for (std::size_t index = 0; index < Device::stringCount; ++index) {
        EXPECT_EQ(out.stringCurrentCommands[index], expected[index]) << index;
    }
}

TEST_F(DeviceTest, TheHundredMicrosecondPathFeedsEachStringItsOwnInput) {
    assemble(1, 1);
    // Each input has its own voltage, 110 V apart, so swapped or shared inputs show up at once.
    // The filtered value may be off by 0.1 %, at most 0.55 V, far less than the gap between
    // neighbours.
    const std::array<double, 5> voltages = {110.0, 220.0, 330.0, 440.0, 550.0};
    runStrings(device, voltages, {250.0, 250.0}, 100);
    for (std::size_t index = 0; index < Device::stringCount; ++index) {
        EXPECT_EQ(device.stringMeasurement(index).voltage, static_cast<float>(voltages[index]));
        // The input low-pass has long settled on the string's own voltage.
        EXPECT_NEAR(device.dcString(index).signals.voltageFiltered, voltages[index],
                    1e-3 * voltages[index])
            << index;
    }
}

} // namespace
