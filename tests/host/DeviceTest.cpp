#include "host/Device.h"

#include "config/ConfigNominalPower.h"
#include "config/DataType.h"
#include "config/DefaultSets.h"
#include "config/ExternalConfiguration.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "framework/ObjectConfigurable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override {
        if (device.assembled()) {
            device.teardown();
        }
        ObjectConfigurable::clear();
    }

    void assemble(std::uint8_t variant, std::uint8_t gridSet, const std::string& config = "") {
        std::string message;
        ASSERT_GE(parseExternalConfiguration(config, entries, message), 0) << message;
        device.assemble(capacity.data(), capacityOpenRelay.data(), variant, gridSet,
                        externalConfigurationData(entries), externalConfigurationLength(entries));
    }

    std::array<void*, Device::slotCount> slots{};
    Device device{slots.data()};
    std::array<std::int32_t, 3> capacity{};
    std::array<float, 3> capacityOpenRelay{};
    std::vector<ExternalConfigurationEntry> entries;
};

struct CapacitanceCase {
    std::uint8_t variant;
    float c;               // [F]
    float r;               // [F]
    std::int32_t perPhase; // [nF]
    float openRelay;       // [F]
};

TEST(DeviceCapacitance, FollowsTheVariantsRule) {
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
        EXPECT_EQ(capacitance.perPhase, c.perPhase) << int{c.variant};
        EXPECT_FLOAT_EQ(capacitance.openRelay, c.openRelay) << int{c.variant};
    }
}

TEST_F(DeviceTest, VariantOneTakesItsSetsAndCapacitances) {
    assemble(1, 1);
    // HardwareSet1: C = 13.4 µF, R = 15 µF.
    for (int phase = 0; phase < 3; ++phase) {
        EXPECT_EQ(capacity[phase], Device::filterCapacitance(1, 1.34e-5f, 1.5e-5f).perPhase);
        EXPECT_NEAR(capacity[phase], 28400, 1);
        EXPECT_FLOAT_EQ(capacityOpenRelay[phase], 1.5e-5f);
    }
    EXPECT_EQ(device.nominalPower().activePowerNominalValue(), 50000.0f);
    EXPECT_EQ(device.nominalPower().apparentPowerNominalValue(), 50000.0f);
    EXPECT_EQ(device.apparentCurrentMax().value, 109.0f);
    EXPECT_TRUE(device.boosterless().value);
    EXPECT_EQ(device.stringPowerMax(0).value, 100000.0f);
    EXPECT_EQ(device.stringPowerMax(4).value, 1000000.0f) << "the battery's limit is no parameter";
    EXPECT_EQ(device.stringPowerMax(4).id, 0u);
    EXPECT_EQ(device.stringCurrentMax(4).id, device.stringCurrentMax(2).id);
    EXPECT_EQ(device.stringCurrentMax(4).value, device.stringCurrentMax(2).value);
    EXPECT_EQ(ObjectConfigurable::count(), 0u) << "the assembly clears the registry";
}

// The value a variant's load passes leave: the hardware set's (or its bases') over the variant
// set's.
float loadedValue(DefaultSet variantSet, DefaultSet hardwareSet, const char* name) {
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
    EXPECT_GT(string3Current, 0.0f);
    EXPECT_EQ(device.stringCurrentMax(2).value, 2.0f * string3Current);
    EXPECT_EQ(device.stringCurrentMax(4).value, 2.0f * string3Current);
    EXPECT_EQ(device.stringCurrentMax(1).value,
              stored("BOOST_CURRENT_VOLTAGEDEP_IDC_MAX_MAX_02_F32"));
}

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
    assemble(1, 1,
             "PV_MODE_DYNAMICPEAK_01_U16,1;DEVICE_POWERACTIVE_NOMINAL_F32,123;"
             "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32,55");
    EXPECT_EQ(dynamicPeak.value, 1);
    EXPECT_EQ(device.nominalPower().activePowerNominalValue(), 50000.0f);
    EXPECT_EQ(device.apparentCurrentMax().value, 55.0f);
}

TEST_F(DeviceTest, TheFixedSetSwitchesDynamicPeakTrackingOff) {
    DataType<unsigned short> dynamicPeak(lookupParameterId("PV_MODE_DYNAMICPEAK_03_U16"), 7);
    assemble(1, 1);
    EXPECT_EQ(dynamicPeak.value, 0);
}

TEST_F(DeviceTest, TheGridSetOverridesTheVariantSet) {
    assemble(1, 1);
    // GridSet1 states the nominal voltage of a 400 V system; no grid set keeps the variant's.
    EXPECT_FLOAT_EQ(device.gridSync().parameters.nominalPeakVoltage, 230.94f * std::sqrt(2.0f));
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
    EXPECT_EQ(control.real(11), control.real(8));
    EXPECT_EQ(control.integer(37), 1);
    EXPECT_EQ(control.real(45), 0.008f);
    EXPECT_EQ(control.real(23), 1e9f);
}

// A stiff balanced 230 V / 50 Hz grid, sampled at the 100 µs path.
struct BalancedGrid {
    std::array<double, 3> at(std::uint64_t step) const {
        const double theta = 2.0 * std::numbers::pi * 50.0 * static_cast<double>(step) * 1e-4;
        const double peak = 230.0 * std::numbers::sqrt2;
        return {peak * std::cos(theta), peak * std::cos(theta - 2.0 * std::numbers::pi / 3.0),
                peak * std::cos(theta + 2.0 * std::numbers::pi / 3.0)};
    }
};

TEST_F(DeviceTest, OnABalancedGridItSynchronisesAndCompensatesOnlyTheFilterCapacitors) {
    assemble(1, 1);
    const UserSettings settings = UserSettings::notGiven();
    device.onStart(settings);
    const BalancedGrid grid;
    const double strings[5] = {};
    const double halves[2] = {392.5, 392.5};
    const double currents[3] = {};
    const double battery[5] = {};
    double peak = 0.0;
    const std::uint64_t steps = 10000; // 1 s
    for (std::uint64_t step = 0; step < steps; ++step) {
        const std::array<double, 3> u = grid.at(step);
        device.step100us(strings, halves, u.data(), strings, currents);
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
    EXPECT_NEAR(peak, expected, 0.03 * expected);
}

} // namespace
