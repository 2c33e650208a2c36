/*
 * Pins down how the voltage-dependent active power line registers its parameters, loads them,
 * scales its thresholds and passes data to a grid standard. Constructing a line enters it and its
 * parameters into the shared ObjectConfigurable registry, so a test builds the line first and then
 * either loads a binary parameter set through that registry or writes the members directly. The
 * getters are then read back. The last test follows the run-time path: update stores the inputs,
 * calls the standard, and the standard answers through setResult, which getLimits reports.
 */
#include "agf/AgfLinePowerActiveOverVoltage.h"

#include "tests/agf/LineRig.h"
#include "tests/dcac/RegistryExpectations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>

namespace line_test {
namespace {

using registry_test::ExpectedParameter;
using registry_test::Kind;

// The tests address registry entries from index 0, so each one depends on starting with a registry
// that holds no objects from an earlier test.
class VoltageLineTest : public RegistryTest {};

TEST_F(VoltageLineTest, EntersTheRegistryAheadOfItsParametersInTheirOrder) {
    AgfLinePowerActiveOverVoltage line;
    // One entry for the line itself plus 21 parameters. This is an ASSERT because the loop below
    // indexes up to entry 21 and must not run on a shorter registry.
    ASSERT_EQ(ObjectConfigurable::count(), 1u + 21u);
    EXPECT_EQ(ObjectConfigurable::entry(0), static_cast<const ObjectConfigurable*>(&line));

    // Row order is the registration order: row i is compared with entry 1 + i. The two enable
    // labels appear twice because an enable threshold and its release threshold are separate
    // parameters under one identifier, so a loaded value reaches both.
    const ExpectedParameter expected[] = {
        {"POVERUREDUCTION_MODE_U16", 0x11000002, Kind::integer, 0.0f, 1},
        {"POVERUREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32", 0xFE0300C4, Kind::real, 0.0f, 2},
        {"POVERUREDUCTION_TIME_RESETDELAY_OVER_F32", 0xFF0300C4, Kind::real, 0.0f, 2},
        {"POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32", 0x760000C4, Kind::real, 1.0f, 1},
        {"POVERUREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", 0x00010002, Kind::flag, 1.0f, 1},
        {"GRIDLIMITUAC_MODE_01_U16", 0x23010002, Kind::integer, 0.0f, 1},
        {"POVERUINCREASING_MODE_POWERREFERENCE_U16", 0x1F010002, Kind::integer, 1.0f, 1},
        {"POVERUREDUCTION_MODE_POWERREFERENCE_U16", 0x1E010002, Kind::integer, 1.0f, 1},
        {"POVERUINCREASING_VOLTAGE_ENABLE_F32", 0x010100C4, Kind::real, 0.0f, 1},
        {"POVERUREDUCTION_VOLTAGE_ENABLE_OVER_F32", 0x740000C4, Kind::real, 250.0f, 1},
        {"POVERUREDUCTION_VOLTAGE_ENABLE_OVER_F32", 0x740000C4, Kind::real, 250.0f, 1},
        {"POVERUINCREASING_VOLTAGE_ENABLE_F32", 0x010100C4, Kind::real, 0.0f, 1},
        {"POVERUINCREASING_PERCENTperVOLTAGE_GRADIENT_F32", 0x020100C4, Kind::real, 0.01f, 1},
        {"POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32", 0x750000C4, Kind::real, 0.01f, 1},
        {"DEVICE_MODE_ISSINGLEPHASE_U16", 0xDA000002, Kind::flag, 0.0f, 0},
        {"DEVICE_POWERACTIVE_SELF_CONSUMED_F32", 0x780000C4, Kind::real, 30.0f, 0},
        {"return rate", 0, Kind::real, 900.0f, 0},
        {"POVERUREDUCTION_VOLTAGE_STOP_F32", 0x750400C4, Kind::real, 253.0f, 2},
        {"POVERUINCREASING_VOLTAGE_STOP_F32", 0x770400C4, Kind::real, 207.0f, 2},
        {"POVERUREDUCTION_PERCENT_STOP_POWER_F32", 0x760400C4, Kind::real, 20.0f, 2},
        {"POVERUINCREASING_PERCENT_STOP_POWER_F32", 0x780400C4, Kind::real, 20.0f, 2},
    };
    for (std::uint32_t i = 0; i < 21; ++i) {
        const ExpectedParameter& e = expected[i];
        // An identifier of 0 marks a parameter without a catalogue entry, here "return rate". Its
        // label is only descriptive, so looking it up would prove nothing.
        if (e.chid != 0) {
            EXPECT_EQ(lookupParameterId(e.label), e.chid) << e.label;
        }
        registry_test::expectParameter(ObjectConfigurable::entry(1 + i), e);
    }
}

TEST_F(VoltageLineTest, RunTimeFieldsStartAsTheLineIsBuilt) {
    AgfLinePowerActiveOverVoltage line;
    float upper = -1.0f;
    float lower = -1.0f;
    // A false result does not mean the outputs are untouched: the -1 markers are overwritten with
    // 100 and 0, the range before any standard has run.
    EXPECT_FALSE(line.getLimits(upper, lower));
    EXPECT_EQ(upper, 100.0f);
    EXPECT_EQ(lower, 0.0f);
    EXPECT_EQ(line.sampleTime(), 0.001f);
    EXPECT_EQ(line.voltage(), 230.0f);
    EXPECT_EQ(line.nominalPower(), 0.0f);
    EXPECT_FALSE(line.enabled());
    EXPECT_EQ(line.mode(), 0);
}

// Pairs a parameter name and the value to load with the getter that should return it. The expected
// value is separate because a getter may convert, as with 25 loaded and -25 returned.
struct GetterCase {
    const char* name;
    float value;
    std::function<float(const AgfLinePowerActiveOverVoltage&)> read;
    float expected;
};

// A distinct value for every CHID, on a phase-to-neutral layout (no scaling).
TEST_F(VoltageLineTest, EachGetterReadsItsOwnParameter) {
    using L = AgfLinePowerActiveOverVoltage;
    // Rows that share a name must carry the same value, since both members are filled from one
    // identifier: 195 for both undervoltage thresholds, 248 for both overvoltage ones. Layout 1
    // keeps these voltages unscaled.
    const GetterCase cases[] = {
        {"POVERUREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32", 0.25f,
         [](const L& l) { return l.activationDelay(); }, 0.25f},
        {"POVERUREDUCTION_TIME_RESETDELAY_OVER_F32", 0.75f,
         [](const L& l) { return l.resetDelay(); }, 0.75f},
        {"POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32", 2.5f,
         [](const L& l) { return l.timeConstant(); }, 2.5f},
        {"POVERUREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", 0.0f,
         [](const L& l) { return l.activeGridSupport() ? 1.0f : 0.0f; }, 0.0f},
        {"GRIDLIMITUAC_MODE_01_U16", 1.0f,
         [](const L& l) { return float(l.parameters.voltageLayout.value); }, 1.0f},
        {"POVERUINCREASING_MODE_POWERREFERENCE_U16", 2.0f,
         [](const L& l) { return float(l.powerReferenceModeUnder()); }, 2.0f},
        {"POVERUREDUCTION_MODE_POWERREFERENCE_U16", 0.0f,
         [](const L& l) { return float(l.powerReferenceModeOver()); }, 0.0f},
        {"POVERUINCREASING_VOLTAGE_ENABLE_F32", 195.0f,
         [](const L& l) { return l.underEnableVoltage(); }, 195.0f},
        {"POVERUINCREASING_VOLTAGE_ENABLE_F32", 195.0f,
         [](const L& l) { return l.underReleaseVoltage(); }, 195.0f},
        {"POVERUREDUCTION_VOLTAGE_ENABLE_OVER_F32", 248.0f,
         [](const L& l) { return l.overEnableVoltage(); }, 248.0f},
        {"POVERUREDUCTION_VOLTAGE_ENABLE_OVER_F32", 248.0f,
         [](const L& l) { return l.overReleaseVoltage(); }, 248.0f},
        {"POVERUINCREASING_PERCENTperVOLTAGE_GRADIENT_F32", 3.0f,
         [](const L& l) { return l.underGradient(); }, 3.0f},
        {"POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32", 4.0f,
         [](const L& l) { return l.overGradient(); }, 4.0f},
        {"DEVICE_POWERACTIVE_SELF_CONSUMED_F32", 45.0f,
         [](const L& l) { return l.selfConsumption(); }, 45.0f},
        {"POVERUREDUCTION_VOLTAGE_STOP_F32", 258.0f, [](const L& l) { return l.overStopVoltage(); },
         258.0f},
        {"POVERUINCREASING_VOLTAGE_STOP_F32", 190.0f,
         [](const L& l) { return l.underStopVoltage(); }, 190.0f},
        {"POVERUREDUCTION_PERCENT_STOP_POWER_F32", 15.0f,
         [](const L& l) { return l.overStopPower(); }, 15.0f},
        // handed over as a limit on consumption
        {"POVERUINCREASING_PERCENT_STOP_POWER_F32", 25.0f,
         [](const L& l) { return l.underStopPower(); }, -25.0f},
    };
    // The line has to exist before loadAll, which can only fill parameters that are already
    // registered.
    AgfLinePowerActiveOverVoltage line;
    ParameterSetBuilder set;
    for (const GetterCase& c : cases) {
        set.add(chid(c.name), c.value);
    }
    const std::vector<std::uint8_t> bytes = set.entries();
    FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    ObjectConfigurable::loadAll(file);
    // Reading starts only after the whole set is loaded, so a getter wired to a neighbouring
    // parameter would return that neighbour's value and fail.
    for (const GetterCase& c : cases) {
        EXPECT_EQ(c.read(line), c.expected) << c.name;
    }
    // Without an identifier this parameter cannot be addressed by the loaded set, so it keeps its
    // default.
    EXPECT_EQ(line.returnRate(), 900.0f);
}

// Release thresholds are their own members: written directly they give P(U) a hysteresis.
TEST_F(VoltageLineTest, ReleaseThresholdsAreSeparateMembers) {
    AgfLinePowerActiveOverVoltage line;
    // Only the release side changes here, so the enable threshold must still read its default of
    // 250. With 245 as release, the band between the two is 5 V wide.
    line.parameters.overRelease.value = 245.0f;
    line.parameters.underRelease.value = 205.0f;
    line.parameters.underEnable.value = 200.0f;
    EXPECT_EQ(line.overEnableVoltage(), 250.0f);
    EXPECT_EQ(line.overReleaseVoltage(), 245.0f);
    EXPECT_EQ(line.underEnableVoltage(), 200.0f);
    EXPECT_EQ(line.underReleaseVoltage(), 205.0f);
}

TEST_F(VoltageLineTest, AnyNonZeroModeSwitchesTheResponseOn) {
    AgfLinePowerActiveOverVoltage line;
    // The stored number is not passed through: 1, 7 and -1 all read back as 2, and only 0 reads as
    // 0.
    for (int m : {0, 1, 2, 7, -1}) {
        line.parameters.mode.value = m;
        EXPECT_EQ(line.mode(), m == 0 ? 0 : 2) << m;
    }
}

struct LayoutCase {
    int layout; // GRIDLIMITUAC_MODE_01_U16
    bool singlePhase;
    // Expected ratio of the value a getter returns to the value stored in its member.
    float factor;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the same namespace as LayoutCase.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << "layout " << c.layout << (c.singlePhase ? " single phase" : " three phase");
}

class VoltageLayoutTest : public RegistryTest, public ::testing::WithParamInterface<LayoutCase> {};

// On a three-phase device measuring line to line the four enable and release thresholds are
// scaled by sqrt(3); the stop voltages never are.
TEST_P(VoltageLayoutTest, ThresholdsFollowTheVoltageLayout) {
    const LayoutCase c = GetParam();
    AgfLinePowerActiveOverVoltage line;
    // Members are written directly with no apply step, which works because the getters take layout
    // and phase count into account when they are called.
    line.parameters.voltageLayout.value = c.layout;
    line.parameters.singlePhase.value = c.singlePhase;
    line.parameters.underEnable.value = 200.0f;
    line.parameters.underRelease.value = 205.0f;
    line.parameters.overRelease.value = 245.0f;
    // Widened to double so that the expected products add no single-precision rounding of their
    // own; for layout 2, 250 becomes about 433.01.
    const double f = c.factor;
    // One single-precision product: half an ulp of 433 V.
    const double tol = 3.1e-5;
    EXPECT_NEAR(line.overEnableVoltage(), 250.0 * f, tol);
    EXPECT_NEAR(line.overReleaseVoltage(), 245.0 * f, tol);
    EXPECT_NEAR(line.underEnableVoltage(), 200.0 * f, tol);
    EXPECT_NEAR(line.underReleaseVoltage(), 205.0 * f, tol);
    // Exact comparison is possible because the stop voltages are returned as stored, whatever the
    // layout.
    EXPECT_EQ(line.overStopVoltage(), 253.0f);
    EXPECT_EQ(line.underStopVoltage(), 207.0f);
}

constexpr float kSqrt3 = 1.7320508f;

// Layouts 2 and 3 scale only while singlePhase is false. Layout 4 shows that the rule is not
// simply "2 or higher".
INSTANTIATE_TEST_SUITE_P(Layouts, VoltageLayoutTest,
                         ::testing::Values(LayoutCase{0, false, 1.0f}, LayoutCase{1, false, 1.0f},
                                           LayoutCase{2, false, kSqrt3},
                                           LayoutCase{3, false, kSqrt3}, LayoutCase{4, false, 1.0f},
                                           LayoutCase{2, true, 1.0f}, LayoutCase{3, true, 1.0f}));

TEST_F(VoltageLineTest, UpdateStoresTheInputsAndRunsTheStandardOnThisLine) {
    // Stands in for a grid standard: it records what the line exposes at the moment of the call
    // and returns a fixed result, which separates the line's plumbing from any real P(U)
    // calculation.
    struct Probe final : AgfStandard {
        void runPoverF(AgfStandardPoverFInterface&) override { ++frequencyCalls; }
        void runPoverV(AgfStandardPoverVInterface& line) override {
            ++calls;
            seenVoltage = line.voltage();
            seenPower = line.activePower();
            seenEnabled = line.enabled();
            line.setResult(90.0f, -100.0f, true, false);
        }
        int calls = 0;
        int frequencyCalls = 0;
        float seenVoltage = 0.0f;
        float seenPower = 0.0f;
        // Starts as true, the opposite of what update passes, so reading false afterwards proves
        // that the probe really saw the line's flag.
        bool seenEnabled = true;
    } probe;

    AgfLinePowerActiveOverVoltage line;
    line.setReferencePower(4321.0f);
    line.setNominalPower(9000.0f);
    // The inputs must be stored before the standard is called, since the probe reads them back
    // from the line during the call.
    line.update(probe, false, -500.0f, 251.5f);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.frequencyCalls, 0);
    EXPECT_EQ(probe.seenVoltage, 251.5f);
    EXPECT_EQ(probe.seenPower, -500.0f);
    EXPECT_FALSE(probe.seenEnabled);
    // Reference and nominal power have their own setters, and update must leave both alone.
    EXPECT_EQ(line.referencePower(), 4321.0f);
    EXPECT_EQ(line.nominalPower(), 9000.0f);

    float upper = 0.0f;
    float lower = 0.0f;
    // Now true, unlike on a fresh line, because the standard has reported an active overvoltage
    // response. The limits arrive unchanged, including the negative lower one.
    EXPECT_TRUE(line.getLimits(upper, lower));
    EXPECT_EQ(upper, 90.0f);
    EXPECT_EQ(lower, -100.0f);
    EXPECT_TRUE(line.isOverActive());
    EXPECT_FALSE(line.isUnderActive());

    // A negative sample time is not taken over and the value still reads 0.001, while the positive
    // one below is accepted.
    line.setSampleTime(-1.0f);
    EXPECT_EQ(line.sampleTime(), 0.001f);
    line.setSampleTime(0.0005f);
    EXPECT_EQ(line.sampleTime(), 0.0005f);
}

} // namespace
} // namespace line_test
