#include "sim/conformance/ExpectedResponse.h"

#include "sim/conformance/Characteristics.h"

#include "sim/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

namespace {

Scenario scenario(const std::string& events) {
    ScenarioLoaderOptions options;
    options.blockRequired = false;
    ScenarioLoader::Result result = ScenarioLoader::loadText(
        "[simulation]\nduration = 30.0\n[settings]\nstartCommand = 1\n" + events, "test.toml", {},
        options);
    if (const ScenarioError* error = std::get_if<ScenarioError>(&result)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    return std::get<Scenario>(result);
}

// A trace where the active power stays at `p` [W] the whole run.
TraceTable steadyPower(double p) {
    std::vector<double> time;
    std::vector<double> power;
    for (int k = 0; k <= 3000; ++k) {
        time.push_back(k * 0.01);
        power.push_back(p);
    }
    return TraceTable(time, {"p_ac_avg"}, {power});
}

// The droop of a German-style grid set: 50.2 Hz, 40 %/Hz relative to P_M, released below 50.2 Hz
// and returning at 0.1667 %/s.
DeviceParameters droopDevice(double mode) {
    DeviceParameters d;
    const std::pair<const char*, double> values[] = {
        {"DEVICE_POWERACTIVE_NOMINAL_F32", 50000},
        {"DEVICE_POWERAPPARENT_NOMINAL_F32", 50000},
        {"DEVICE_VALUE_GRIDCODE_STANDARD_U16", 0},
        {"POVERFREDUCTION_MODE_U16", mode},
        {"POVERFREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", 1},
        {"POVERFREDUCTION_MODE_GRADCALCMODE_U16", 0},
        {"POVERFREDUCTION_FREQUENCY_ENABLE_F32", 50.2},
        {"POVERFREDUCTION_FREQUENCY_DISABLE_F32", 50.2},
        {"POVERFREDUCTION_FREQUENCY_DISABLE_OVER_MIN_F32", 0},
        {"POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32", 40},
        {"POVERFREDUCTION_MODE_POWERREFERENCE_U16", 0},
        {"POVERFREDUCTION_FREQUENCY_STOP_F32", 52.7},
        {"POVERFREDUCTION_PERCENT_STOP_POWER_F32", -100},
        {"POVERFINCREASING_FREQUENCY_ENABLE_F32", 49.8},
        {"POVERFINCREASING_FREQUENCY_DISABLEMIN_F32", 49.8},
        {"POVERFINCREASING_FREQUENCY_DISABLEMAX_F32", 50.2},
        {"POVERFINCREASING_PERCENTperHERTZ_GRADIENT_F32", 40},
        {"POVERFINCREASING_MODE_POWERREFERENCE_U16", 0},
        {"POVERFINCREASING_FREQUENCY_STOP_F32", 47.3},
        {"POVERFINCREASING_PERCENT_STOP_POWER_F32", 100},
        {"POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32", 0.1},
        {"POVERFREDUCTION_TIME_ACTIVATIONDEALYTIMECONSTANT_F32", 0.3},
        {"POVERFREDUCTION_TIME_RESETDELAY_OVER_F32", 0},
        {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32", 0.1667},
        {"GRID_VALUE_PLL_TIME_CONSTANT_F32", 0.0}, // an ideal frequency measurement
    };
    for (const auto& [name, value] : values) {
        d.set(name, value);
    }
    return d;
}

ProcedureExpectation frequencySteps() {
    ProcedureExpectation e;
    e.function = "p_of_f";
    e.signal = "p_ac_avg";
    e.reference = {1.0, 2.0};
    const std::pair<double, double> steps[] = {{2.0, 6.0}, {6.0, 10.0}, {10.0, 14.0}};
    for (const auto& [at, end] : steps) {
        ProcedureStep s;
        s.at = at;
        s.window = {end - 1.0, end};
        e.steps.push_back(s);
    }
    return e;
}

const char* const frequencyEvents = R"(
[[event]]
at = 2.0
grid.frequency = 50.7
[[event]]
at = 6.0
grid.frequency = 50.5
[[event]]
at = 10.0
grid.frequency = 50.0
)";

TEST(FrequencyResponseTest, ModeOneHoldsTheDeepestLimitAndReturnsSlowly) {
    const Scenario s = scenario(frequencyEvents);
    const TraceTable trace = steadyPower(40000.0); // P_M = 80 %
    ProcedureExpectation e = frequencySteps();
    e.steps[2].measure = "slope";
    const std::vector<Expectation> x = expectedValues(e, droopDevice(1), RunObservations(s, trace));
    ASSERT_EQ(x.size(), 3u);
    ASSERT_TRUE(x[0].value) << x[0].error;
    // 80 - 0.5 x 40 x 0.8 = 64 % of 50 kW
    EXPECT_NEAR(*x[0].value, 32000.0, 1e-6);
    // activation delay, then a 0.3 s lag
    EXPECT_NEAR(*x[0].responseTime, 0.1 + 2.302585 * 0.3, 1e-3);
    // 50.5 Hz would allow 70.4 %, but the limit only moves in the supporting direction
    EXPECT_NEAR(*x[1].value, 32000.0, 1e-6);
    // below 50.2 Hz: released, back towards P_M at 0.1667 %/s of P_nom
    EXPECT_NEAR(*x[2].value, 0.1667 * 500.0, 1e-9);
}

TEST(FrequencyResponseTest, ModeTwoFollowsTheCharacteristicBothWays) {
    const Scenario s = scenario(frequencyEvents);
    const TraceTable trace = steadyPower(40000.0);
    const std::vector<Expectation> x =
        expectedValues(frequencySteps(), droopDevice(2), RunObservations(s, trace));
    EXPECT_NEAR(*x[1].value, (80.0 - 0.3 * 40.0 * 0.8) * 500.0, 1e-6);
    EXPECT_NEAR(*x[1].responseTime, 2.302585 * 0.3, 1e-3);
    EXPECT_NEAR(*x[2].value, 40000.0, 1e-6); // released: back to P_M
}

TEST(FrequencyResponseTest, TheHostSettingsOverwriteTheGradient) {
    const Scenario s = scenario(std::string("overFrequencyGradient = 80\n") + frequencyEvents);
    const TraceTable trace = steadyPower(40000.0);
    const std::vector<Expectation> x =
        expectedValues(frequencySteps(), droopDevice(1), RunObservations(s, trace));
    EXPECT_NEAR(*x[0].value, (80.0 - 0.5 * 80.0 * 0.8) * 500.0, 1e-6);
}

TEST(FrequencyResponseTest, ALimitAboveWhatTheArraysGiveLeavesThePowerWhereItIs) {
    const Scenario s = scenario(frequencyEvents);
    const TraceTable trace = steadyPower(40000.0); // P_M = 80 %
    DeviceParameters d = droopDevice(1);
    d.set("POVERFREDUCTION_MODE_POWERREFERENCE_U16", 1); // from 100 %: 50.7 Hz gives 80 %
    d.set("POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32", 20);
    const std::vector<Expectation> x = expectedValues(frequencySteps(), d, RunObservations(s, trace));
    ASSERT_TRUE(x[0].value) << x[0].error;
    // 100 - 0.5 x 20 = 90 % of P_nom, above the 80 % the arrays give: the power stays at P_M
    EXPECT_NEAR(*x[0].value, 40000.0, 1e-6);
    EXPECT_NEAR(*x[0].responseTime, 0.0, 1e-9);
}

TEST(FrequencyResponseTest, ModeTwoHasNoReleaseGradientToJudge) {
    const Scenario s = scenario(frequencyEvents);
    const TraceTable trace = steadyPower(40000.0);
    ProcedureExpectation e = frequencySteps();
    e.steps[2].measure = "slope";
    const std::vector<Expectation> x = expectedValues(e, droopDevice(2), RunObservations(s, trace));
    // back to P_M through the 0.3 s lag, not at a gradient: N/A with the reason, not a zero slope
    EXPECT_NE(x[2].notApplicable.find("lag"), std::string::npos);
    EXPECT_TRUE(x[1].notApplicable.empty());
}

TEST(FrequencyResponseTest, TheFrequencyMeasurementLagLengthensTheResponse) {
    const Scenario s = scenario(frequencyEvents);
    const TraceTable trace = steadyPower(40000.0);
    DeviceParameters d = droopDevice(1);
    d.set("GRID_VALUE_PLL_TIME_CONSTANT_F32", 0.1);
    const std::vector<Expectation> x = expectedValues(frequencySteps(), d, RunObservations(s, trace));
    const double lags[] = {0.1, 0.3};
    EXPECT_NEAR(*x[0].responseTime, 0.1 + timeTo90Percent(lags), 2e-3);
}

TEST(FrequencyResponseTest, AMissingParameterIsAnErrorOfEveryStep) {
    const Scenario s = scenario(frequencyEvents);
    const TraceTable trace = steadyPower(40000.0);
    DeviceParameters d;
    d.set("DEVICE_POWERACTIVE_NOMINAL_F32", 50000);
    const std::vector<Expectation> x =
        expectedValues(frequencySteps(), d, RunObservations(s, trace));
    ASSERT_EQ(x.size(), 3u);
    for (const Expectation& step : x) {
        EXPECT_FALSE(step.value);
        EXPECT_NE(step.error.find("DEVICE_VALUE_GRIDCODE_STANDARD_U16"), std::string::npos);
    }
}

DeviceParameters reactiveDevice() {
    DeviceParameters d;
    const std::pair<const char*, double> values[] = {
        {"DEVICE_POWERAPPARENT_NOMINAL_F32", 50000},
        {"GRID_VOLTAGE_NOMINAL_F32", 230},
        {"REACTIVEPOWER_MODE_U16", 5},
        {"REACTIVEPOWER_COSPHI_MIN_F32", 0.9},
        {"REACTIVEPOWER_COSPHI_HARDWARE_MIN_F32", 0.3},
        {"REACTIVEPOWER_MODE_POWERPRIORITY_U16", 0},
        {"QOVERU_VOLTAGEREL_X_01_F32", 93},
        {"QOVERU_VOLTAGEREL_X_02_F32", 97},
        {"QOVERU_VOLTAGEREL_X_03_F32", 103},
        {"QOVERU_VOLTAGEREL_X_04_F32", 107},
        {"QOVERU_POWERREACTIVEREL_REACTIVE_Y_01_F32", 31.2},
        {"QOVERU_POWERREACTIVEREL_REACTIVE_Y_02_F32", 0},
        {"QOVERU_POWERREACTIVEREL_REACTIVE_Y_03_F32", 0},
        {"QOVERU_POWERREACTIVEREL_REACTIVE_Y_04_F32", -31.2},
        {"QOVERU_POWERREL_ACTIVE_LOCKIN_F32", 20},
        {"QOVERU_POWERREL_ACTIVE_LOCKOUT_F32", 5},
        {"QOVERU_TIME_TIMECONSTANT_F32", 3.33},
        {"QOVERU_FACTOR_REACTIVE_OFFSET_F32", 0.0},
        {"QOVERU_TIME_ACTIVATIONDEALY_F32", 0.0},
        {"COSPHICONST_TIME_TIMECONST_F32", 1.0},
    };
    for (const auto& [name, value] : values) {
        d.set(name, value);
    }
    return d;
}

ProcedureExpectation reactiveSteps(std::initializer_list<double> ats) {
    ProcedureExpectation e;
    e.function = "reactive";
    e.signal = "q_ac_avg";
    for (double at : ats) {
        ProcedureStep s;
        s.at = at;
        s.window = {at + 3.0, at + 4.0};
        e.steps.push_back(s);
    }
    return e;
}

TEST(ReactiveResponseTest, VoltVarAlongTheCurveOnceLockedIn) {
    const Scenario s = scenario(R"(
[grid]
voltage = 230
[[event]]
at = 5.0
grid.voltage = 241.5
[[event]]
at = 10.0
grid.voltage = 218.5
)");
    const TraceTable trace = steadyPower(40000.0); // 79 % of S_max: locked in
    const std::vector<Expectation> x = expectedValues(reactiveSteps({0.0, 5.0, 10.0}),
                                                      reactiveDevice(), RunObservations(s, trace));
    ASSERT_TRUE(x[0].value) << x[0].error;
    const double sMax = 1.01 * 50000.0;
    EXPECT_NEAR(*x[0].value, 0.0, 1e-9);
    // 105 %: halfway from 103 % to 107 %, -15.6 % of S_max; Q_max = S_max sqrt(1 - 0.81)
    EXPECT_NEAR(*x[1].value, -0.156 * sMax, 1e-6);
    EXPECT_NEAR(*x[1].responseTime, 2.302585 * 3.33, 1e-2);
    // 95 %: +15.6 %
    EXPECT_NEAR(*x[2].value, 0.156 * sMax, 1e-6);
}

TEST(ReactiveResponseTest, VoltVarOffsetAndActivationDelay) {
    const Scenario s = scenario(R"(
[grid]
voltage = 230
[[event]]
at = 5.0
grid.voltage = 241.5
)");
    const TraceTable trace = steadyPower(40000.0);
    DeviceParameters d = reactiveDevice();
    d.set("QOVERU_FACTOR_REACTIVE_OFFSET_F32", 0.2);
    d.set("QOVERU_TIME_ACTIVATIONDEALY_F32", 1.5);
    const std::vector<Expectation> x =
        expectedValues(reactiveSteps({0.0, 5.0}), d, RunObservations(s, trace));
    ASSERT_TRUE(x[0].value) << x[0].error;
    const double sMax = 1.01 * 50000.0;
    // the dead band shifted by 0.2 x 31.2 % of S_max
    EXPECT_NEAR(*x[0].value, 0.0624 * sMax, 1e-6);
    // 105 %: halfway from 6.24 % at 103 % to -31.2 + 6.24 % at 107 % (the outer point moves too)
    EXPECT_NEAR(*x[1].value, 0.5 * (0.0624 + (-0.312 + 0.0624)) * sMax, 1e-6);
    // the output holds for the activation delay, then lags
    EXPECT_NEAR(*x[1].responseTime, 1.5 + 2.302585 * 3.33, 1e-2);
}

TEST(ReactiveResponseTest, LockedOutAtLowPowerGivesTheDeadBandValue) {
    const Scenario s = scenario("[grid]\nvoltage = 241.5\n");
    const TraceTable trace = steadyPower(2000.0); // 4 % of S_max
    const std::vector<Expectation> x = expectedValues(reactiveSteps({0.0}), reactiveDevice(),
                                                      RunObservations(s, trace));
    EXPECT_NEAR(*x[0].value, 0.0, 1e-9);
}

TEST(ReactiveResponseTest, ConstantCosPhiFromTheSettings) {
    const Scenario s = scenario("reactivePowerMode = 1\ncosPhiSetpoint = -0.9\n");
    const TraceTable trace = steadyPower(10000.0);
    const std::vector<Expectation> x = expectedValues(reactiveSteps({0.0}), reactiveDevice(),
                                                      RunObservations(s, trace));
    ASSERT_TRUE(x[0].value) << x[0].error;
    EXPECT_NEAR(*x[0].value, -4843.2, 0.1);
    EXPECT_NEAR(*x[0].responseTime, 2.302585, 1e-3);
}

} // namespace
