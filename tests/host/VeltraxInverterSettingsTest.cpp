#include "sim/engine/HostEngine.h"

#include "agf/AgfHandle.h"
#include "config/ConfigActivePower.h"
#include "config/ConfigReactivePower.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "dcdc/DcDcStringSolarTarn8.h"
#include "host/Device.h"
#include "host/DeviceState.h"
#include "host/UserSettings.h"

#include "tests/support/BalancedGrid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int busPort = 0;
constexpr int dcLinkPort = 2;
constexpr int phaseVoltagePort = 3;
constexpr int batteryPort = 6;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The inverter block under the host engine on a stiff balanced 230 V / 50 Hz grid, the settings
// bus holding "not given" in every element unless a test says otherwise.
class BlockSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine.load(VELTRAX_BLOCK_PATH)) << error(); }
    void TearDown() override { engine.terminate(); }

    bool startBlock(std::string_view config = "") {
        engine.terminate();
        engine.clearParameters();
        engine.setUint8Parameter(0, {1});
        engine.setUint8Parameter(1, {1});
        engine.setStringParameter(2, config);
        if (!engine.initialize() || !engine.start()) {
            return false;
        }
        for (int element = 0; element < static_cast<int>(userSettingsElementCount); ++element) {
            if (!setElement(element, notGivenOf(element))) {
                return false;
            }
        }
        return true;
    }

    static double notGivenOf(int element) {
        return userSettingsElements[static_cast<std::size_t>(element)].type == SettingType::int32
                   ? -1.0
                   : nan;
    }

    bool setElement(int element, double value) {
        if (userSettingsElements[static_cast<std::size_t>(element)].type == SettingType::int32) {
            return engine.setBusElementAt(busPort, element, static_cast<std::int32_t>(value));
        }
        return engine.setBusElementAt(busPort, element, value);
    }

    // Runs `steps` base steps; false when a step fails or an output port carries NaN.
    bool run(std::uint64_t steps) {
        for (std::uint64_t i = 0; i < steps; ++i) {
            const std::array<double, 3> u = balancedGridVoltages(engine.stepCount());
            engine.setInputs(phaseVoltagePort, u);
            const std::array<double, 2> halves = {392.5, 392.5};
            engine.setInputs(dcLinkPort, halves);
            if (!engine.step()) {
                return false;
            }
            for (int port : {0, 1}) {
                for (double value : engine.output(port)) {
                    if (std::isnan(value)) {
                        ADD_FAILURE() << "NaN on output port " << port + 1 << " at step "
                                      << engine.stepCount();
                        return false;
                    }
                }
            }
        }
        return true;
    }

    // Runs until the synchroniser locks, then 2 ms more; false if it does not lock in 0.4 s.
    bool runUntilSynchronised() {
        for (int ms = 0; ms < 400; ++ms) {
            if (!run(10)) {
                return false;
            }
            if (device().gridSync().isSynchronised()) {
                return run(20);
            }
        }
        return false;
    }

    Device device() const { return Device(const_cast<void**>(engine.pwork().data())); }
    std::string error() const { return engine.error().value_or("no error text"); }

    HostEngine engine;
};

// One element of the settings bus and what it reaches: the target's value read from the running
// device, and the value a given element leaves there.
struct SettingCase {
    const char* element;
    double given;
    double later;    // given once the grid is synchronised
    bool everyMs;    // read in every millisecond, not only at start
    double notGiven; // NaN: the target keeps its value; else the value "not given" leaves
    double (*target)(const Device&);
    double (*expected)(double given);
};

double same(double v) {
    return v;
}
double percent(double v) {
    return static_cast<double>(static_cast<float>(100.0 * v));
}
double asFloat(double v) {
    return static_cast<double>(static_cast<float>(v));
}
double lowByte(double v) {
    return static_cast<double>(static_cast<std::int32_t>(v) & 0xFF);
}
double isZero(double v) {
    return v == 0.0 ? 1.0 : 0.0;
}
double openCurrentLimit(double v) {
    return v != 0.0 ? static_cast<double>(109.0f * 0.70710677f) : 0.0;
}

const AgfLinePowerActiveOverFrequency::Parameters& frequencyParameters(const Device& d) {
    return d.gridSupport().activePower.frequencyLine.parameters;
}
const GridvoltageDisturbanceHandlingModule& disturbance(const Device& d) {
    return d.gridSupport().disturbanceHandling;
}
double reactiveItem(const Device& d, ConfigReactivePower::Item item) {
    return static_cast<double>(d.reactivePowerConfig().item(item).value);
}

template <std::size_t Solar> double trackingMode(const Device& d) {
    return d.solarString(Solar).trackingMode.value;
}
template <std::size_t Solar> double fixedVoltage(const Device& d) {
    return static_cast<double>(d.solarString(Solar).fixedVoltageSetting.value);
}
template <std::size_t Level> double staticLimit(const Device& d) {
    return static_cast<double>(disturbance(d).staticLimit[Level].value);
}
template <std::size_t Level> double currentMode(const Device& d) {
    return disturbance(d).currentCalculationMode[Level].value;
}
// Both sequences take the one factor: the target reads as NaN when they differ.
template <std::size_t Level> double factor(const Device& d) {
    const float positive = disturbance(d).factorPositive[Level].value;
    const float negative = disturbance(d).factorNegative[Level].value;
    return positive == negative ? static_cast<double>(positive) : nan;
}
// The three time constant items take the one value: NaN when they differ.
double reactiveTimeConstants(const Device& d) {
    const double a = reactiveItem(d, ConfigReactivePower::cosPhiTimeConstant);
    const double b = reactiveItem(d, ConfigReactivePower::absoluteTimeConstant);
    const double c = reactiveItem(d, ConfigReactivePower::relativeTimeConstant);
    return a == b && b == c ? a : nan;
}

const SettingCase settingCases[] = {
    {"startCommand", 1.0, 0.0, true, nan,
     [](const Device& d) { return static_cast<double>(d.currentController().peakCurrentLimit()); },
     openCurrentLimit},
    {"activePowerLimit", 0.6, 0.25, true, nan,
     [](const Device& d) {
         return static_cast<double>(
             d.activePowerConfig().item(ConfigActivePower::reductionPercent).value);
     },
     percent},
    {"startupRampRate", 0.02, 0.07, false, nan,
     [](const Device& d) {
         return static_cast<double>(d.gridSupport().activePower.startupRampRate.value);
     },
     percent},
    // A tracking mode is taken whether or not it is given: "not given" (-1) is mode 255.
    {"pvTrackingMode1", 258, 1, false, 255, trackingMode<0>, lowByte},
    {"pvFixedVoltage1", 450.5, 300, false, nan, fixedVoltage<0>, asFloat},
    {"pvTrackingMode2", 2, 1, false, 255, trackingMode<1>, lowByte},
    {"pvFixedVoltage2", 451.5, 300, false, nan, fixedVoltage<1>, asFloat},
    {"pvTrackingMode3", 0, 1, false, 255, trackingMode<2>, lowByte},
    {"pvFixedVoltage3", 452.5, 300, false, nan, fixedVoltage<2>, asFloat},
    {"pvTrackingMode4", 3, 1, false, 255, trackingMode<3>, lowByte},
    {"pvFixedVoltage4", 453.5, 300, false, nan, fixedVoltage<3>, asFloat},
    {"overFrequencyEnable", 50.4, 50.6, false, nan,
     [](const Device& d) { return static_cast<double>(frequencyParameters(d).overEnable.value); },
     asFloat},
    {"overFrequencyDisable", 50.15, 50.1, false, nan,
     [](const Device& d) { return static_cast<double>(frequencyParameters(d).overDisable.value); },
     asFloat},
    {"overFrequencyGradient", 33.0, 20.0, false, nan,
     [](const Device& d) { return static_cast<double>(frequencyParameters(d).overGradient.value); },
     asFloat},
    {"underFrequencyEnable", 49.6, 49.4, false, nan,
     [](const Device& d) { return static_cast<double>(frequencyParameters(d).underEnable.value); },
     asFloat},
    {"underFrequencyDisable", 49.85, 49.9, false, nan,
     [](const Device& d) {
         return static_cast<double>(frequencyParameters(d).underDisableMin.value);
     },
     asFloat},
    {"underFrequencyGradient", 27.0, 20.0, false, nan,
     [](const Device& d) {
         return static_cast<double>(frequencyParameters(d).underGradient.value);
     },
     asFloat},
    {"reactivePowerPriority", 0, 3, true, nan,
     [](const Device& d) {
         return d.gridSupport().reactiveManager.powerPriorityParameter().value ? 1.0 : 0.0;
     },
     isZero},
    {"reactivePowerMode", 2, 6, true, nan,
     [](const Device& d) { return reactiveItem(d, ConfigReactivePower::mode); }, same},
    {"reactivePowerTimeConstant", 1.5, 3.0, true, nan, reactiveTimeConstants, asFloat},
    {"cosPhiSetpoint", 0.95, -0.9, true, nan,
     [](const Device& d) { return reactiveItem(d, ConfigReactivePower::cosPhiSetpoint); }, asFloat},
    {"reactivePowerRelSetpoint", 15.0, -10.0, true, nan,
     [](const Device& d) { return reactiveItem(d, ConfigReactivePower::relativeSetpoint); },
     asFloat},
    {"reactivePowerAbsSetpoint", 800.0, -500.0, true, nan,
     [](const Device& d) { return reactiveItem(d, ConfigReactivePower::absoluteSetpoint); },
     asFloat},
    {"frtStaticLimit1", 110.0, 130.0, false, nan, staticLimit<0>, asFloat},
    {"frtCurrentMode1", 3, 1, false, nan, currentMode<0>, same},
    {"frtFactor1", 3.0, 1.0, false, nan, factor<0>, asFloat},
    {"frtStaticLimit2", 45.0, 30.0, false, nan, staticLimit<1>, asFloat},
    {"frtCurrentMode2", 3, 1, false, nan, currentMode<1>, same},
    {"frtFactor2", 2.5, 1.0, false, nan, factor<1>, asFloat},
    {"frtStaticLimit3", 15.0, 10.0, false, nan, staticLimit<2>, asFloat},
    {"frtCurrentMode3", 5, 1, false, nan, currentMode<2>, same},
    {"frtFactor3", 1.5, 1.0, false, nan, factor<2>, asFloat},
};
static_assert(std::size(settingCases) == userSettingsElementCount);

class EverySetting : public BlockSettingsTest, public ::testing::WithParamInterface<int> {
protected:
    const SettingCase& setting() const { return settingCases[GetParam()]; }
    bool isStartCommand() const { return GetParam() == 0; }
    bool isInt32() const {
        return userSettingsElements[static_cast<std::size_t>(GetParam())].type ==
               SettingType::int32;
    }

    // A fresh block with the element at `value` (and the start command at 1 unless the element
    // is the start command itself); returns the target's value before the first step.
    double startWith(double value) {
        EXPECT_TRUE(startBlock()) << error();
        if (!isStartCommand()) {
            EXPECT_TRUE(setElement(0, 1.0));
        }
        EXPECT_TRUE(setElement(GetParam(), value));
        return setting().target(device());
    }
};

TEST_P(EverySetting, AGivenValueReachesItsTargetAndALaterOneOnlyWhereReadEveryMillisecond) {
    const SettingCase& c = setting();
    EXPECT_STREQ(userSettingsElements[static_cast<std::size_t>(GetParam())].name, c.element);
    const double before = startWith(c.given);
    ASSERT_TRUE(runUntilSynchronised()) << error();
    const double reached = c.expected(c.given);
    ASSERT_NE(reached, before) << "the given value must differ from the loaded one";
    EXPECT_EQ(c.target(device()), reached) << c.element;

    ASSERT_TRUE(setElement(GetParam(), c.later));
    ASSERT_TRUE(run(20));
    const double now = c.target(device());
    if (c.everyMs) {
        EXPECT_EQ(now, c.expected(c.later)) << c.element << " is read every millisecond";
    } else {
        EXPECT_EQ(now, reached) << c.element << " is read only at start";
    }
}

TEST_P(EverySetting, NotGivenLeavesTheTargetAsLoaded) {
    const SettingCase& c = setting();
    const double before = startWith(notGivenOf(GetParam()));
    if (isStartCommand()) {
        // Not given is no start: the device never synchronises and nothing of it runs.
        ASSERT_TRUE(run(2000));
        EXPECT_FALSE(device().gridSync().isSynchronised());
    } else {
        ASSERT_TRUE(runUntilSynchronised()) << error();
    }
    EXPECT_EQ(c.target(device()), std::isnan(c.notGiven) ? before : c.notGiven) << c.element;
}

// -1 marks "not given" only in an int32 element; in a double element it is a value like any.
// And NaN marks it only in a double element; an int32 element holds none.
TEST_P(EverySetting, TheOtherTypesMarkerIsAGivenValue) {
    const SettingCase& c = setting();
    const double value = isInt32() ? 0.0 : -1.0;
    startWith(value);
    ASSERT_TRUE(runUntilSynchronised()) << error();
    EXPECT_EQ(c.target(device()), c.expected(value)) << c.element;
}

INSTANTIATE_TEST_SUITE_P(Bus, EverySetting,
                         ::testing::Range(0, static_cast<int>(userSettingsElementCount)),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(settingCases[param.param].element);
                         });

TEST_F(BlockSettingsTest, TheOperatingStateIsThirtyAfterTheFirstStartAndStaysOverASecondRun) {
    deviceState = 0; // as when the library is loaded
    ASSERT_TRUE(startBlock()) << error();
    ASSERT_TRUE(run(20));
    EXPECT_EQ(deviceState, 0) << "no start yet";
    ASSERT_TRUE(setElement(0, 1.0));
    ASSERT_TRUE(run(1));
    EXPECT_EQ(deviceState, deviceStateStarted);
    engine.terminate();

    ASSERT_TRUE(startBlock()) << error(); // the same loaded block, a second run
    ASSERT_TRUE(run(20));
    EXPECT_EQ(deviceState, deviceStateStarted);
    ASSERT_TRUE(setElement(0, 1.0));
    ASSERT_TRUE(runUntilSynchronised());
    EXPECT_EQ(deviceState, deviceStateStarted);
}

TEST_F(BlockSettingsTest, WithoutSettingsTheReferencesCarryOnlyTheCapacitorCurrent) {
    ASSERT_TRUE(startBlock()) << error();
    ASSERT_TRUE(setElement(0, 1.0));
    ASSERT_TRUE(runUntilSynchronised());
    double peak = 0.0;
    for (int step = 0; step < 2000; ++step) {
        ASSERT_TRUE(run(1));
        for (double reference : engine.output(1)) {
            peak = std::max(peak, std::fabs(reference));
        }
    }
    // The start-up ramp of the grid set rises at 10 % of P_nom per minute, so in this first
    // quarter second after the lock the active set-point stays below 0.05 % of P_nom.
    const double expected = 28.4e-6 * 2.0 * std::numbers::pi * 50.0 * 230.0 * std::numbers::sqrt2;
    EXPECT_NEAR(peak, expected, 0.03 * expected);
    EXPECT_LT(device().currentController().activePowerSetpoint, 0.0005f * 50000.0f);
    EXPECT_EQ(device().currentController().reactivePowerSetpoint, 0.0f);
}

// Values that are no count, percentage or set-point at all, per kind of element, with the
// functions that read them switched on: no failure, no NaN on an output port, and (in the
// sanitizer build) no undefined conversion.
struct BadInputCase {
    const char* kind;
    double doubleValue;
    std::int32_t intValue;
};

const BadInputCase badInputs[] = {
    {"NaN", nan, -1},
    {"PlusInfinity", inf, std::numeric_limits<std::int32_t>::max()},
    {"MinusInfinity", -inf, std::numeric_limits<std::int32_t>::min()},
    {"Huge", 1e300, 2000000000},
    {"HugeNegative", -1e300, -2000000000},
    {"Negative", -250.0, -2},
};

// Switches on what the settings feed: the configured start-up rate, the ride-through levels, and
// reactive power without a cos phi bound.
const char* const consumersOn = "STARTUPRAMP_MODE_U16,1;FRT_MODE_U16,1;"
                                "REACTIVEPOWER_COSPHI_HARDWARE_MIN_F32,0";

class BadSetting : public BlockSettingsTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadSetting, NeverFailsTheBlockNorPutsNaNOnItsOutputs) {
    const BadInputCase& bad = GetParam();
    for (int element = 0; element < static_cast<int>(userSettingsElementCount); ++element) {
        const char* name = userSettingsElements[static_cast<std::size_t>(element)].name;
        SCOPED_TRACE(name);
        ASSERT_TRUE(startBlock(consumersOn)) << error();
        // The reactive set-points count only in their own mode.
        const double mode = element == 20 ? 1.0 : element == 21 ? 2.0 : 3.0;
        ASSERT_TRUE(setElement(18, mode));
        ASSERT_TRUE(setElement(22, 2000.0));
        ASSERT_TRUE(setElement(0, 1.0));
        const bool isInt =
            userSettingsElements[static_cast<std::size_t>(element)].type == SettingType::int32;
        ASSERT_TRUE(setElement(element, isInt ? bad.intValue : bad.doubleValue));
        ASSERT_TRUE(run(3000)) << error();
        // A later change reaches what is read every millisecond.
        ASSERT_TRUE(setElement(element, isInt ? bad.intValue : -bad.doubleValue));
        ASSERT_TRUE(run(500)) << error();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadSetting, ::testing::ValuesIn(badInputs),
                         [](const ::testing::TestParamInfo<BadInputCase>& param) {
                             return std::string(param.param.kind);
                         });

} // namespace
