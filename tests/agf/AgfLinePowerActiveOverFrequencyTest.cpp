/*
 * Checks the line that carries parameters and run-time values to a grid standard for active power
 * over frequency. Parameters enter the object registry when the line is built and take their
 * values from a parameter file by CHID; the getters hand them to the standard. update stores the
 * present inputs, calls the standard on the line, and the standard answers through setResult,
 * which getLimits then reads. The tests fix the order of registration, the start values, the
 * binding of getters to parameters and this round trip.
 */
#include "agf/AgfLinePowerActiveOverFrequency.h"

#include "tests/agf/LineRig.h"
#include "tests/dcac/RegistryExpectations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

namespace line_test {
namespace {

using registry_test::ExpectedParameter;
using registry_test::Kind;

class FrequencyLineTest : public RegistryTest {};

TEST_F(FrequencyLineTest, EntersTheRegistryAheadOfItsParametersInTheirOrder) {
    AgfLinePowerActiveOverFrequency line;
    ASSERT_EQ(ObjectConfigurable::count(), 1u + 33u);
    // The cast compares the address of the registered base part, which need not be the address of
    // the whole object when a class has several bases.
    EXPECT_EQ(ObjectConfigurable::entry(0), static_cast<const ObjectConfigurable*>(&line));

    // CHIDs as the catalogue lists them.
    const ExpectedParameter expected[] = {
        {"POVERFREDUCTION_MODE_U16", 0x12000002, Kind::integer, 0.0f, 1},
        {"POVERFREDUCTION_MODE_GRADIENT_02_U16", 0x15000002, Kind::integer, 0.0f, 1},
        {"smooth transition", 0, Kind::integer, 1.0f, 0},
        {"POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32", 0x700000C4, Kind::real, 0.1f, 1},
        {"POVERFREDUCTION_TIME_RESETDELAY_OVER_F32", 0x770000C4, Kind::real, 0.0f, 1},
        {"POVERFREDUCTION_POWERREL_ACTIVE_DELTAP_OVER_F32", 0x730000C4, Kind::real, 100.0f, 1},
        {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32", 0x370000C4, Kind::real, 0.167f, 1},
        {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_OVER02_F32", 0x710000C4, Kind::real, 0.333f, 1},
        {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_OVER03_F32", 0x720000C4, Kind::real, 0.167f, 1},
        {"POVERFREDUCTION_TIME_ACTIVATIONDEALYTIMECONSTANT_F32", 0xD90000C4, Kind::real, 0.1f, 1},
        {"POVERFREDUCTION_TIME_ACTIVATIONDEALYTIMECONSTANT_F32", 0xD90000C4, Kind::real, 0.1f, 1},
        {"POVERFREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", 0xFA000002, Kind::flag, 1.0f, 1},
        {"symmetric limits", 0, Kind::flag, 1.0f, 0},
        {"GRIDLIMITUAC_MODE_01_U16", 0x23010002, Kind::integer, 0.0f, 1},
        {"POVERFREDUCTION_MODE_GRADCALCMODE_U16", 0xFB000002, Kind::integer, 0.0f, 1},
        {"POVERFREDUCTION_MODE_GRADCALCMODE_U16", 0xFB000002, Kind::integer, 0.0f, 1},
        {"POVERFINCREASING_MODE_POWERREFERENCE_U16", 0xE3000002, Kind::integer, 0.0f, 1},
        {"POVERFREDUCTION_MODE_POWERREFERENCE_U16", 0xE2000002, Kind::integer, 0.0f, 1},
        {"POVERFINCREASING_FREQUENCY_ENABLE_F32", 0xFC0000C4, Kind::real, 38.0f, 1},
        {"POVERFREDUCTION_FREQUENCY_ENABLE_F32", 0x350000C4, Kind::real, 50.2f, 1},
        {"POVERFINCREASING_FREQUENCY_DISABLEMAX_F32", 0xFD0000C4, Kind::real, 65.0f, 1},
        {"POVERFREDUCTION_FREQUENCY_DISABLE_F32", 0x360000C4, Kind::real, 50.05f, 1},
        {"POVERFINCREASING_FREQUENCY_DISABLEMIN_F32", 0xFE0000C4, Kind::real, 38.5f, 1},
        {"POVERFREDUCTION_FREQUENCY_DISABLE_OVER_MIN_F32", 0x6F0000C4, Kind::real, 0.0f, 1},
        {"POVERFINCREASING_PERCENTperHERTZ_GRADIENT_F32", 0xFF0000C4, Kind::real, 40.0f, 1},
        {"POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32", 0x380000C4, Kind::real, 40.0f, 1},
        {"POVERFINCREASING_FREQUENCY_STOP_F32", 0xF90000C4, Kind::real, 0.0f, 1},
        {"POVERFREDUCTION_FREQUENCY_STOP_F32", 0xF80000C4, Kind::real, 0.0f, 1},
        {"POVERFINCREASING_PERCENT_STOP_POWER_F32", 0x0C0100C4, Kind::real, 100.0f, 1},
        {"POVERFREDUCTION_PERCENT_STOP_POWER_F32", 0x0B0100C4, Kind::real, -100.0f, 1},
        {"DEVICE_POWERACTIVE_SELF_CONSUMED_F32", 0x780000C4, Kind::real, 30.0f, 0},
        {"POVERFREDUCTION_FREQUENCY_TRANSITION_F32", 0x790400C4, Kind::real, 50.75f, 2},
        {"POVERFINCREASING_FREQUENCY_TRANSITION_F32", 0x7A0400C4, Kind::real, 49.25f, 2},
    };
    for (std::uint32_t i = 0; i < 33; ++i) {
        const ExpectedParameter& e = expected[i];
        // A CHID of 0 marks the settings with a plain label, which are not in the catalogue and so
        // are not looked up. For the others the literal CHID is compared with the lookup, which
        // catches a change of the catalogue as well as one of the line.
        if (e.chid != 0) {
            EXPECT_EQ(lookupParameterId(e.label), e.chid) << e.label;
        }
        // The line itself is entry 0, so parameter i is entry i + 1. Two names appear twice in the
        // table because two members each register under the same CHID; both entries are expected,
        // one after the other.
        registry_test::expectParameter(ObjectConfigurable::entry(1 + i), e);
    }
}

TEST_F(FrequencyLineTest, RunTimeFieldsStartAsTheLineIsBuilt) {
    AgfLinePowerActiveOverFrequency line;
    // The start values of -1 prove that getLimits writes both outputs even when it returns false.
    // A caller then gets 100 % and 0 % and not its own leftovers.
    float upper = -1.0f;
    float lower = -1.0f;
    EXPECT_FALSE(line.getLimits(upper, lower));
    EXPECT_EQ(upper, 100.0f);
    EXPECT_EQ(lower, 0.0f);
    EXPECT_EQ(line.sampleTime(), 0.001f);
    EXPECT_EQ(line.frequency(), 50.0f);
    EXPECT_EQ(line.nominalPower(), 0.0f);
    EXPECT_EQ(line.referencePower(), 0.0f);
    EXPECT_FALSE(line.enabled());
    EXPECT_FALSE(line.storageAvailable());
    EXPECT_FALSE(line.isOverActive());
    EXPECT_FALSE(line.isUnderActive());
}

// Every getter the standards read must be bound to its own parameter: a set with a distinct
// value for each CHID shows any getter reading the wrong one.
struct GetterCase {
    const char* name;
    // Differs from the parameter's default in each row, so a getter whose parameter was not loaded
    // fails too. The flag for active grid support, for example, is set to 0 because it starts as
    // 1.
    float value;
    // Returns float for all kinds, so integer modes and flags can share one table with the real
    // values; the small whole numbers used here convert exactly.
    std::function<float(const AgfLinePowerActiveOverFrequency&)> read;
};

TEST_F(FrequencyLineTest, EachGetterReadsItsOwnParameter) {
    using L = AgfLinePowerActiveOverFrequency;
    const GetterCase cases[] = {
        {"POVERFREDUCTION_MODE_U16", 3.0f, [](const L& l) { return float(l.reductionMode()); }},
        {"POVERFREDUCTION_MODE_GRADIENT_02_U16", 4.0f,
         [](const L& l) { return float(l.gradientMode02()); }},
        {"POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32", 0.25f,
         [](const L& l) { return l.activationDelay(); }},
        {"POVERFREDUCTION_TIME_RESETDELAY_OVER_F32", 0.75f,
         [](const L& l) { return l.resetDelay(); }},
        {"POVERFREDUCTION_POWERREL_ACTIVE_DELTAP_OVER_F32", 12.0f,
         [](const L& l) { return l.deltaPower(); }},
        {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32", 1.5f,
         [](const L& l) { return l.slewRate01(); }},
        {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_OVER02_F32", 2.5f,
         [](const L& l) { return l.slewRate02(); }},
        {"POVERFREDUCTION_PERCENTperSecond_SLEWRATE_OVER03_F32", 3.5f,
         [](const L& l) { return l.slewRate03(); }},
        {"POVERFREDUCTION_TIME_ACTIVATIONDEALYTIMECONSTANT_F32", 0.3f,
         [](const L& l) { return l.timeConstant1(); }},
        {"POVERFREDUCTION_TIME_ACTIVATIONDEALYTIMECONSTANT_F32", 0.3f,
         [](const L& l) { return l.timeConstant2(); }},
        {"POVERFREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16", 0.0f,
         [](const L& l) { return l.activeGridSupport() ? 1.0f : 0.0f; }},
        {"POVERFREDUCTION_MODE_GRADCALCMODE_U16", 1.0f,
         [](const L& l) { return float(l.gradientCalcModeUnder()); }},
        {"POVERFREDUCTION_MODE_GRADCALCMODE_U16", 1.0f,
         [](const L& l) { return float(l.gradientCalcModeOver()); }},
        {"POVERFINCREASING_MODE_POWERREFERENCE_U16", 2.0f,
         [](const L& l) { return float(l.powerReferenceModeUnder()); }},
        {"POVERFREDUCTION_MODE_POWERREFERENCE_U16", 5.0f,
         [](const L& l) { return float(l.powerReferenceModeOver()); }},
        {"POVERFINCREASING_FREQUENCY_ENABLE_F32", 49.8f,
         [](const L& l) { return l.underEnableFrequency(); }},
        {"POVERFREDUCTION_FREQUENCY_ENABLE_F32", 50.3f,
         [](const L& l) { return l.overEnableFrequency(); }},
        {"POVERFINCREASING_FREQUENCY_DISABLEMAX_F32", 50.01f,
         [](const L& l) { return l.underDisableMaxFrequency(); }},
        {"POVERFREDUCTION_FREQUENCY_DISABLE_F32", 50.02f,
         [](const L& l) { return l.overDisableFrequency(); }},
        {"POVERFINCREASING_FREQUENCY_DISABLEMIN_F32", 49.9f,
         [](const L& l) { return l.underDisableMinFrequency(); }},
        {"POVERFREDUCTION_FREQUENCY_DISABLE_OVER_MIN_F32", 49.95f,
         [](const L& l) { return l.overDisableMinFrequency(); }},
        {"POVERFINCREASING_PERCENTperHERTZ_GRADIENT_F32", 41.0f,
         [](const L& l) { return l.underGradient(); }},
        {"POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32", 42.0f,
         [](const L& l) { return l.overGradient(); }},
        {"POVERFINCREASING_FREQUENCY_STOP_F32", 47.5f,
         [](const L& l) { return l.underStopFrequency(); }},
        {"POVERFREDUCTION_FREQUENCY_STOP_F32", 52.5f,
         [](const L& l) { return l.overStopFrequency(); }},
        {"POVERFINCREASING_PERCENT_STOP_POWER_F32", 90.0f,
         [](const L& l) { return l.underStopPower(); }},
        {"POVERFREDUCTION_PERCENT_STOP_POWER_F32", -90.0f,
         [](const L& l) { return l.overStopPower(); }},
        {"DEVICE_POWERACTIVE_SELF_CONSUMED_F32", 45.0f,
         [](const L& l) { return l.selfConsumption(); }},
        {"POVERFREDUCTION_FREQUENCY_TRANSITION_F32", 51.5f,
         [](const L& l) { return l.overTransitionFrequency(); }},
        {"POVERFINCREASING_FREQUENCY_TRANSITION_F32", 48.5f,
         [](const L& l) { return l.underTransitionFrequency(); }},
    };
    // The line has to exist before loadAll, which reaches only objects that are already in the
    // registry.
    AgfLinePowerActiveOverFrequency line;
    ParameterSetBuilder set;
    for (const GetterCase& c : cases) {
        // Rows that share a CHID add it twice, with the same value both times, so it does not
        // matter which of the two entries the file lookup finds.
        set.add(chid(c.name), c.value);
    }
    // The file is handed a bare pointer and a length, so the bytes are kept in a named vector that
    // lives until loading and all checks are done.
    const std::vector<std::uint8_t> bytes = set.entries();
    FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    ObjectConfigurable::loadAll(file);
    for (const GetterCase& c : cases) {
        // An exact comparison is right here, since the value passes through unchanged and no
        // arithmetic is done on it.
        EXPECT_EQ(c.read(line), c.value) << c.name;
    }
    // The two fixed settings have no CHID and keep their values.
    EXPECT_EQ(line.smoothTransition(), 1);
    EXPECT_TRUE(line.symmetricLimits());
}

// Members that share a CHID are still separate: written directly, each getter shows its own.
TEST_F(FrequencyLineTest, MembersSharingACatalogueEntryAreReadSeparately) {
    AgfLinePowerActiveOverFrequency line;
    // Written past the file on purpose: one CHID can carry only one value, so a loaded set could
    // not show whether two getters read the same member. The two values of each pair differ, 0.2
    // against 0.4 and 1 against 0.
    line.parameters.timeConstant1.value = 0.2f;
    line.parameters.timeConstant2.value = 0.4f;
    line.parameters.gradientCalcModeUnder.value = 1;
    line.parameters.gradientCalcModeOver.value = 0;
    EXPECT_EQ(line.timeConstant1(), 0.2f);
    EXPECT_EQ(line.timeConstant2(), 0.4f);
    EXPECT_EQ(line.gradientCalcModeUnder(), 1);
    EXPECT_EQ(line.gradientCalcModeOver(), 0);
}

TEST_F(FrequencyLineTest, UpdateStoresTheInputsAndRunsTheStandardOnThisLine) {
    // Stands in for a grid standard. It records what the line shows at the moment of the call and
    // answers with a fixed result, so the test sees both directions of the exchange without any
    // real characteristic.
    struct Probe final : AgfStandard {
        void runPoverF(AgfStandardPoverFInterface& line) override {
            ++calls;
            // Read inside the call, not after it: this proves that update stores the inputs before
            // it runs the standard. With the order reversed the probe would see the start value of
            // 50 Hz.
            seenFrequency = line.frequency();
            seenPower = line.activePower();
            seenEnabled = line.enabled();
            // The arguments are the upper limit, the lower limit, over-active and under-active.
            // Only the last is true, so exchanged flags or exchanged limits show up below, and the
            // lower limit may be negative.
            line.setResult(70.0f, -20.0f, false, true);
        }
        // Counted to show that a frequency line never runs the characteristic over voltage.
        void runPoverV(AgfStandardPoverVInterface&) override { ++voltageCalls; }
        int calls = 0;
        int voltageCalls = 0;
        float seenFrequency = 0.0f;
        float seenPower = 0.0f;
        bool seenEnabled = false;
    } probe;

    AgfLinePowerActiveOverFrequency line;
    line.update(probe, true, 1234.0f, 50.31f);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.voltageCalls, 0);
    EXPECT_EQ(probe.seenFrequency, 50.31f);
    EXPECT_EQ(probe.seenPower, 1234.0f);
    EXPECT_TRUE(probe.seenEnabled);

    // Both start at zero, a value the probe does not return, so the checks below cannot pass on
    // untouched variables.
    float upper = 0.0f;
    float lower = 0.0f;
    EXPECT_TRUE(line.getLimits(upper, lower)); // under-active alone counts
    EXPECT_EQ(upper, 70.0f);
    EXPECT_EQ(lower, -20.0f);
    EXPECT_FALSE(line.isOverActive());
    EXPECT_TRUE(line.isUnderActive());
}

TEST_F(FrequencyLineTest, SettersKeepPowersStorageAndOnlyPositiveSampleTimes) {
    AgfLinePowerActiveOverFrequency line;
    // Each power gets its own number, so a setter that wrote into the other field would be
    // noticed.
    line.setReferencePower(4321.0f);
    line.setNominalPower(9000.0f);
    line.setStorageAvailable(true);
    EXPECT_EQ(line.referencePower(), 4321.0f);
    EXPECT_EQ(line.nominalPower(), 9000.0f);
    EXPECT_TRUE(line.storageAvailable());
    // Storage is switched back as well, because a setter that could only set the flag would pass
    // the first check.
    line.setStorageAvailable(false);
    EXPECT_FALSE(line.storageAvailable());

    // NaN is in the list because it compares false with everything: a test for a value of zero or
    // less would let it through, while a test for a value above zero rejects it. A rejected value
    // leaves the previous 1 ms in place and is not clamped.
    for (float rejected : {0.0f, -0.001f, std::nanf("")}) {
        line.setSampleTime(rejected);
        EXPECT_EQ(line.sampleTime(), 0.001f) << rejected;
    }
    // A valid value is still accepted after the rejected ones.
    line.setSampleTime(0.002f);
    EXPECT_EQ(line.sampleTime(), 0.002f);
}

} // namespace
} // namespace line_test
