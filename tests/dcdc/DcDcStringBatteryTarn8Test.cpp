#include "dcdc/DcDcStringBatteryTarn8.h"

#include "config/ParameterCatalogue.h"
#include "dcdc/DummyDcDcMeasurement.h"
#include "framework/ObjectConfigurable.h"
#include "tests/dcdc/DeviceStringRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

using device_string_test::runMillisecond;
using device_string_test::startString;

class DcDcStringBatteryTarn8Test : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override { ObjectConfigurable::clear(); }

    DummyDcDcMeasurement measurement;
};

TEST_F(DcDcStringBatteryTarn8Test, RegistersItselfThenItsFiveInternalParameters) {
    DcDcStringBatteryTarn8 s(10000.0f, measurement);
    struct Row {
        const char* name;
        float defaultValue;
    };
    const Row rows[] = {
        {"DCLINK_VOLTAGE_BOOSTTURNOFF_F32", 500.0f},
        {"DCLINK_VOLTAGE_BOOSTTURNOFFOFFSET_F32", 15.0f},
        {"BAT_VOLTAGE_HARDWARE_MAX_01_F32", 1000.0f},
        {"BAT_VOLTAGE_HARDWARE_MIN_F32", 300.0f},
        {"BAT_CURRENT_NOMINAL_01_F32", 0.0f},
    };
    ASSERT_EQ(ObjectConfigurable::count(), 6u);
    EXPECT_EQ(ObjectConfigurable::entry(0), static_cast<ObjectConfigurable*>(&s));
    for (std::uint32_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(rows[k].name);
        const ObjectConfigurable* p = ObjectConfigurable::entry(k + 1);
        EXPECT_EQ(p->parameterId(), lookupParameterId(rows[k].name));
        EXPECT_EQ(p->settableParameterId(), 0u); // internal
        EXPECT_EQ(p->valueAsFloat(), rows[k].defaultValue);
    }
}

TEST_F(DcDcStringBatteryTarn8Test, ConstructionSetsTheModelUpForABidirectionalInput) {
    DcDcStringBatteryTarn8 s(10000.0f, measurement);
    const StringCtrlModelParameters& p = s.parameters;
    EXPECT_EQ(p.bidirectional, 1);
    EXPECT_EQ(p.droopResistance, 0.1f);
    EXPECT_EQ(p.notchGain, 5.0f);
    EXPECT_EQ(p.sampleRate, 10000.0f);
    EXPECT_EQ(p.inputFilterCorner, 100.0f);
    EXPECT_EQ(p.trackingRate, 200.0f);
    EXPECT_EQ(p.stepRate, 1000.0f);
    EXPECT_EQ(p.scanFrequency, 0.0015151515f);
    EXPECT_EQ(p.alternateResistanceSelect, 0);
    EXPECT_EQ(p.alternateResistance, 10.0f);
    EXPECT_EQ(p.gainRampVoltage, 7.0f);
    EXPECT_EQ(p.voltageMax, 550.0f); // model default until configure()
    EXPECT_EQ(s.started, 0);
    EXPECT_EQ(s.startEnable, 0);
    EXPECT_EQ(s.dischargeCurrentMax, 0.0f);
    EXPECT_EQ(s.chargeCurrentMax, 0.0f);
    EXPECT_EQ(s.dischargePowerMax, 0.0f);
    EXPECT_EQ(s.chargePowerMax, 0.0f);
    EXPECT_EQ(s.dischargeCurrentCap, 1e6f);
    EXPECT_EQ(s.mode(), 0);
    EXPECT_FALSE(s.isEnabled());
}

TEST_F(DcDcStringBatteryTarn8Test, ConfigureTakesTheVoltageWindowAndTheLastLimitsGiven) {
    DcDcStringBatteryTarn8 s(10000.0f, measurement);
    s.boostTurnOffVoltage.value = 880.0f;
    s.boostTurnOffOffset.value = 20.0f;
    s.hardwareVoltageMax.value = 900.0f;
    s.hardwareVoltageMin.value = 320.0f;
    s.setCurrentLimits(5.0f, 8.0f);
    s.setPowerLimits(2000.0f, 3000.0f);
    s.setDischargeCurrentCap(4.0f);
    s.parameters.dynamicPeakEnabled = 1;
    s.parameters.fixedVoltage = 100.0f;
    s.configure();
    const StringCtrlModelParameters& p = s.parameters;
    EXPECT_EQ(p.switchOffLinkVoltage, 900.0f);
    EXPECT_EQ(p.voltageMax, 900.0f);
    EXPECT_EQ(p.voltageMin, 320.0f);
    EXPECT_EQ(p.dynamicPeakEnabled, 0);
    EXPECT_EQ(p.fixedVoltage, 0.0f);
    // The cap opens again; the model limits are the last ones given.
    EXPECT_EQ(s.dischargeCurrentCap, 1e6f);
    EXPECT_EQ(p.currentMaxLimit, 8.0f);
    EXPECT_EQ(p.currentMinLimit, -5.0f);
    EXPECT_EQ(p.powerMaxLimit, 3000.0f);
    EXPECT_EQ(p.powerMinLimit, -2000.0f);
}

TEST_F(DcDcStringBatteryTarn8Test, InitializeStartsOnTheBatteryVoltageWithoutCurrent) {
    DcDcStringBatteryTarn8 s(10000.0f, measurement);
    s.configure();
    s.signals.voltageNotched = 512.0f;
    s.signals.currentNotched = 7.0f;
    s.signals.powerReference = 3000.0f;
    s.signals.enable = 1;
    s.setDischargeCurrentCap(2.0f);
    s.initialize();
    EXPECT_EQ(s.parameters.initialVoltage, 512.0f);
    EXPECT_EQ(s.parameters.initialCurrent, 0.0f);
    EXPECT_EQ(s.dischargeCurrentCap, 1e6f);
    EXPECT_EQ(s.signals.powerReference, 0.0f);
    EXPECT_EQ(s.signals.enable, 0);
    EXPECT_EQ(s.signals.voltageNotched, 0.0f);
    EXPECT_EQ(s.coefficients.adaptiveGains, 1);
    s.step100us(512.0f, device_string_test::linkVoltage, 0.0f);
    EXPECT_NEAR(s.signals.voltageFiltered, 512.0f, 0.01f); // settled, see the solar string test
}

TEST_F(DcDcStringBatteryTarn8Test, VoltageLimitStaysInsideTheHardwareWindow) {
    struct Case {
        const char* name;
        int mode;
        float request;    // [V]
        float voltageMax; // [V]
        bool accepted;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"inside", 1, 800.0f, 800.0f, true},
        {"above the hardware", 1, 1200.0f, 1000.0f, true},
        {"the device's open request", 0, 1e6f, 1000.0f, true},
        {"below the lower limit", 1, 299.0f, 300.0f, false},
        {"widened charge limit", 4, 500.0f, 506.944f, true},
        {"widened above the lower limit", 4, 296.0f, 296.0f * 1.013888f, true},
        {"widened still below", 4, 295.0f, 300.0f, false},
        {"not a number keeps the hardware maximum", 1, nan, 1000.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectConfigurable::clear();
        DcDcStringBatteryTarn8 s(10000.0f, measurement);
        s.configure();
        s.setBatteryMode(c.mode);
        EXPECT_EQ(s.setVoltageLimit(c.request), c.accepted);
        EXPECT_FLOAT_EQ(s.parameters.voltageMax, c.voltageMax);
        EXPECT_EQ(s.parameters.voltageMin, 300.0f);
    }
}

TEST_F(DcDcStringBatteryTarn8Test, LowerVoltageLimitStaysInsideTheWindow) {
    struct Case {
        float request;    // [V]
        float voltageMin; // [V]
        bool accepted;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {350.0f, 350.0f, true},  {250.0f, 300.0f, true}, {-5.0f, 300.0f, true},
        {900.0f, 800.0f, false}, {nan, 300.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ObjectConfigurable::clear();
        DcDcStringBatteryTarn8 s(10000.0f, measurement);
        s.configure();
        ASSERT_TRUE(s.setVoltageLimit(800.0f));
        EXPECT_EQ(s.setLowerVoltageLimit(c.request), c.accepted);
        EXPECT_EQ(s.parameters.voltageMin, c.voltageMin);
    }
}

TEST_F(DcDcStringBatteryTarn8Test, DischargeCapBoundsTheDischargeCurrentLimit) {
    DcDcStringBatteryTarn8 s(10000.0f, measurement);
    s.setCurrentLimits(5.0f, 8.0f);
    EXPECT_EQ(s.parameters.currentMinLimit, -5.0f);
    EXPECT_EQ(s.parameters.currentMaxLimit, 8.0f);
    s.setDischargeCurrentCap(6.0f);
    EXPECT_EQ(s.parameters.currentMaxLimit, 6.0f);
    s.setCurrentLimits(5.0f, 4.0f);
    EXPECT_EQ(s.parameters.currentMaxLimit, 4.0f);
    s.setCurrentLimits(5.0f, 9.0f);
    EXPECT_EQ(s.parameters.currentMaxLimit, 6.0f);
    s.setDischargeCurrentCap(1e6f);
    EXPECT_EQ(s.parameters.currentMaxLimit, 9.0f); // the last limit given comes back
    EXPECT_EQ(s.dischargeCurrentMax, 9.0f);
    EXPECT_EQ(s.chargeCurrentMax, 5.0f);
}

// ---- The input running on an ideal battery (constant voltage) ------------------------------

struct Window {
    float chargeCurrent, dischargeCurrent; // [A]
    float chargePower, dischargePower;     // [W]
};

// The battery started as the device starts it, then the device's 1 ms limit calls for an enabled
// (mode 1) or disabled battery with the given window; every millisecond the power command.
class BatteryRun {
public:
    BatteryRun(DummyDcDcMeasurement& m, float voltage) : measurement(m), u(voltage) {
        s.boostTurnOffVoltage.value = 885.0f; // switch-off above the rig's link voltage
        startString(s, measurement, u);
    }

    void setHostLimits(bool enabled, const Window& w) {
        s.setBatteryMode(enabled ? 1 : 0);
        s.setVoltageLimit(1e6f);
        s.setCurrentLimits(w.chargeCurrent, w.dischargeCurrent);
        s.setPowerLimits(w.chargePower, w.dischargePower);
    }

    // Runs `ms` milliseconds with the power command; the device's own limits are wide open.
    void run(long ms, float powerCommand) {
        for (long k = 0; k < ms; ++k) {
            s.signals.powerReference = powerCommand;
            s.signals.enable = 1;
            runMillisecond(
                s, measurement,
                [&](int) {
                    return std::pair{u, current};
                },
                [&] { current = s.signals.currentReference; }, 1000.0f, 1e6f);
        }
    }

    DummyDcDcMeasurement& measurement;
    DcDcStringBatteryTarn8 s{10000.0f, measurement};
    float u;              // [V]
    float current = 0.0f; // [A]
};

TEST_F(DcDcStringBatteryTarn8Test, CurrentFollowsThePowerCommandInsideTheWindow) {
    struct Case {
        const char* name;
        bool enabled;
        Window window;
        float powerCommand; // [W]
        float current;      // at 500 V [A]
    };
    const Window tight{5.0f, 8.0f, 2000.0f, 3000.0f};
    const Window wide{5.0f, 8.0f, 1e6f, 1e6f};
    const Case cases[] = {
        {"discharge within the window", true, tight, 1000.0f, 2.0f},
        {"charge within the window", true, tight, -1000.0f, -2.0f},
        {"discharge bound by power", true, tight, 1e5f, 6.0f},
        {"charge bound by power", true, tight, -1e5f, -4.0f},
        {"discharge bound by current", true, wide, 1e5f, 8.0f},
        {"charge bound by current", true, wide, -1e5f, -5.0f},
        {"disabled: nothing to discharge", false, {0.0f, 0.0f, 0.0f, 0.0f}, 1e5f, 0.0f},
        {"disabled: nothing to charge", false, {0.0f, 0.0f, 0.0f, 0.0f}, -1e5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectConfigurable::clear();
        BatteryRun b(measurement, 500.0f);
        b.setHostLimits(c.enabled, c.window);
        EXPECT_EQ(b.s.isEnabled(), c.enabled);
        EXPECT_EQ(b.s.mode(), c.enabled ? 1 : 0);
        // 200 V from either limit the droop gains reach 1 A/V within a second; by then the
        // droops allow some 200 A and only the command and the window count.
        b.run(2000, c.powerCommand);
        // The power bounds divide by the filtered voltage; the input low-pass (b0 about 1e-3)
        // holds a constant to about 1e-5 of itself in single precision.
        EXPECT_NEAR(b.s.signals.currentReference, c.current, 5e-5f * std::fabs(c.current) + 1e-6f);
        EXPECT_EQ(b.s.signals.switchingActive, c.current != 0.0f ? 1 : 0);
    }
}

TEST_F(DcDcStringBatteryTarn8Test, DroopsTakeTheCurrentBackNearTheVoltageLimits) {
    struct Case {
        const char* name;
        float voltage;      // [V]
        float upperLimit;   // charge voltage limit [V]
        float powerCommand; // [W]
        long ms;
        float current; // [A]
        float tolerance;
    };
    // Half a volt from a limit the gain settles at 0.5 x 10 / 7 A/V; its rise filter (0.1 rad/s)
    // leaves e^-10 = 5e-5 of it after 100 s, but its pole sits 1e-5 below 1 and single precision
    // holds that distance only to some 6e-8, so its DC gain is good to about 1 %. Below the lower
    // limit the gain is its floor 0.1 A/V, so at 250 V the droop asks 5 A of charge and the 3 A
    // charge limit decides.
    const float settled = 0.5f * 0.5f * 10.0f / 7.0f;
    const Case cases[] = {
        {"discharge droop above voltageMin", 300.5f, 1000.0f, 1e5f, 100000, settled,
         0.01f * settled},
        {"charge droop below the charge limit", 500.0f, 500.5f, -1e5f, 100000, -settled,
         0.01f * settled},
        {"below voltageMin charging is forced", 250.0f, 1000.0f, 1000.0f, 40000, -3.0f, 1e-5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectConfigurable::clear();
        BatteryRun b(measurement, c.voltage);
        b.setHostLimits(true, {3.0f, 20.0f, 1e6f, 1e6f});
        ASSERT_TRUE(b.s.setVoltageLimit(c.upperLimit));
        b.run(c.ms, c.powerCommand);
        EXPECT_NEAR(b.s.signals.currentReference, c.current, c.tolerance);
    }
}

} // namespace
