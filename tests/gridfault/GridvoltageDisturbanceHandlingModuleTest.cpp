/*
 * Checks a grid-fault control module from its parameter registration through to the currents it
 * returns. Parameters reach it either through the global registry or by writing its fields
 * directly, and they take effect only once they are applied. The fixture then feeds it voltages
 * and current set-points step by step and reads back the limited or replaced currents, the
 * detected level and the power blocks. Pre-fault averages and hold times carry over from step to
 * step, so tests first run healthy steps and reset the module between scenarios. The registry
 * outlives a single test, which is why the fixture empties it before and after.
 */
#include "gridfault/GridvoltageDisturbanceHandlingModule.h"

#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "framework/ObjectConfigurable.h"
#include "tests/dcac/RegistryExpectations.h"
#include "tests/framework/EventRecorder.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using registry_test::ExpectedParameter;
using registry_test::Kind;

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kUnom = 230.0;                               // [V RMS]
constexpr double kSnom = 6000.0;                              // [VA]
constexpr double kVoltageBase = kSqrt2 * kUnom;               // 325.27 V
// Peak current of one phase at nominal power: 6000 VA / 3 = 2000 VA per phase, / 230 V = 8.696 A
// RMS, times sqrt 2 = 12.30 A. This is the three-phase formula; the single-phase cases leave out
// the division by three.
constexpr double kCurrentBase = kSnom / 3.0 / kUnom * kSqrt2; // 12.30 A
// Single-precision rounding of the set-up arithmetic: a few ulp of the result.
constexpr double kRelativeTolerance = 1e-6;

// Resolves the parameter identifier at run time. Only the registration test compares the result
// with chidNotFound, so that test is the one that points directly at a misspelt name.
std::uint32_t chid(const char* name) {
    return lookupParameterId(name);
}

// Carries set-points into drive() and results out of it. drive() does not forward the
// negative-sequence members of a set-point; it passes zeros in their place.
struct Currents {
    float active = 0.0f;
    float reactive = 0.0f;
    float negativeD = 0.0f;
    float negativeQ = 0.0f;
};

class DisturbanceModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clear runs after the fixture's configuration members exist, so the module is the
        // first to register in an empty registry. The registration test depends on this when it
        // expects the module at entry 0.
        ObjectConfigurable::clear();
        nominalPower.item(ConfigNominalPower::apparentPowerNominal).value =
            static_cast<float>(kSnom);
        module.emplace(nullptr, operatingMode, nominalPower);
    }
    // The registry hands out pointers to the registered objects, so it has to be emptied along
    // with the module; otherwise the next test would start with entries pointing at a destroyed
    // one.
    void TearDown() override {
        module.reset();
        ObjectConfigurable::clear();
    }

    // Loads a parameter set through the registry and applies it, as the device assembly does.
    void load(const ParameterSetBuilder& set) {
        // The file object receives only a pointer and a length, so the bytes are kept in a named
        // vector that lives until loading is done.
        const std::vector<std::uint8_t> bytes = set.entries();
        FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
        // Loading fills in the parameter values; applying then derives the bases, levels and
        // limits from them. The order matters, because applying first would derive everything from
        // the previous values.
        ObjectConfigurable::loadAll(file);
        ObjectConfigurable::applyAll();
    }

    // A swell level at 115 % and dip levels at 80 % and 30 %: reactive current k dU for the
    // swell (k = 2) and the shallow dip (k = 1.5), no current in the deep dip.
    void loadRideThroughSettings(float mode2 = 3.0f) {
        // FRT_MODE_U16 must be 1 here, or the built-in level set would replace these limits, modes
        // and factors. The limits are percentages and become ratios when applied, so 115 turns
        // into 1.15. The negative-sequence factor of level 2 shows up in the currents only when
        // mode2 is 5.
        load(ParameterSetBuilder()
                 .add(chid("GRID_VOLTAGE_NOMINAL_F32"), static_cast<float>(kUnom))
                 .add(chid("FRT_MODE_U16"), 1.0f)
                 .add(chid("FRT_VOLTAGEREL_STATICLIMIT_01_F32"), 115.0f)
                 .add(chid("FRT_VOLTAGEREL_STATICLIMIT_02_F32"), 80.0f)
                 .add(chid("FRT_VOLTAGEREL_STATICLIMIT_03_F32"), 30.0f)
                 .add(chid("FRT_MODE_CURRENTCALCMODE_01_U16"), 3.0f)
                 .add(chid("FRT_MODE_CURRENTCALCMODE_02_U16"), mode2)
                 .add(chid("FRT_MODE_CURRENTCALCMODE_03_U16"), 2.0f)
                 .add(chid("FRT_FACTOR_POSSEQ_K_01_F32"), 2.0f)
                 .add(chid("FRT_FACTOR_POSSEQ_K_02_F32"), 1.5f)
                 .add(chid("FRT_FACTOR_NEGSEQ_K_02_F32"), 2.0f));
    }

    // One millisecond as the grid-support block drives it; voltages per unit of the base.
    Currents drive(double highestPu, double lowestPu, double positiveDPu, double negativeDPu = 0.0,
                   double negativeQPu = 0.0) {
        const double base = kVoltageBase;
        // The highest and lowest amplitudes select the level, while the sequence voltages below
        // determine the injected current. They are separate inputs, so the caller has to keep them
        // consistent for a realistic fault.
        module->setVoltageAmplitudes(static_cast<float>(highestPu * base),
                                     static_cast<float>(lowestPu * base));
        // The positive-sequence q voltage is fixed at zero, so positiveDPu is the whole
        // positive-sequence magnitude.
        module->setSequenceVoltages(static_cast<float>(positiveDPu * base), 0.0f,
                                    static_cast<float>(negativeDPu * base),
                                    static_cast<float>(negativeQPu * base));
        // The set-points are sent again on each call, so a test can change the fixture's set-point
        // between two steps. The negative-sequence set-points are zero, so a negative-sequence
        // current in the result comes from the module's own law.
        module->setCurrentSetpoints(setpoint.active, setpoint.reactive, 0.0f, 0.0f);
        // All inputs must be set before the step, and the outputs are read after it, so the
        // returned currents already answer the voltages of this same call.
        module->step();
        Currents out;
        module->getCurrentSetpoints(out.active, out.reactive, out.negativeD, out.negativeQ);
        return out;
    }
    // At 1000 steps per second, 2000 steps are two seconds of healthy grid, which lets the
    // pre-fault averages settle.
    void driveNominal(int steps) {
        for (int n = 0; n < steps; ++n) {
            drive(1.0, 1.0, 1.0);
        }
    }

    // The configuration objects are declared before the module and are therefore destroyed after
    // it. The module is constructed with them and sees later changes to the nominal power at the
    // next applyParameters().
    ConfigOperatingMode operatingMode;
    ConfigNominalPower nominalPower;
    // Optional, so that the module can be built after the registry is cleared and the nominal
    // power is set, and destroyed early by a test that needs the registry for itself.
    std::optional<GridvoltageDisturbanceHandlingModule> module;
    // 80 % active and 10 % capacitive current of the base, per phase.
    Currents setpoint{static_cast<float>(0.8 * kCurrentBase),
                      static_cast<float>(0.1 * kCurrentBase), 0.0f, 0.0f};
};

TEST_F(DisturbanceModuleTest, RegistersItselfThenTwentyParametersInTableOrder) {
    // The row order is part of the check: row i is compared with registry entry i + 1, so a
    // parameter registered in another place fails even if its own data is right.
    const ExpectedParameter expected[] = {
        {"nominal voltage", chid("GRID_VOLTAGE_NOMINAL_F32"), Kind::real, 230.0f, 1},
        {"nominal frequency", chid("DEVICE_FREQUENCY_NOMINAL_F32"), Kind::real, 50.0f, 1},
        {"voltage monitoring", chid("GRIDLIMITUAC_MODE_01_U16"), Kind::integer, 0.0f, 1},
        {"single phase", chid("DEVICE_MODE_ISSINGLEPHASE_U16"), Kind::flag, 0.0f, 0},
        {"FRT mode", chid("FRT_MODE_U16"), Kind::flag, 0.0f, 1},
        {"detection mode", chid("FRT_MODE_DETECTION_01_U16"), Kind::integer, 0.0f, 1},
        {"over-excited limit", chid("GVDH_PERCENT_IACREACT_LIMIT_OVEREXCITED_F32"), Kind::real,
         100.0f, 2},
        {"under-excited limit", chid("GVDH_PERCENT_IACREACT_LIMIT_UNDEREXCITED_F32"), Kind::real,
         100.0f, 2},
        {"static limit 1", chid("FRT_VOLTAGEREL_STATICLIMIT_01_F32"), Kind::real, 125.0f, 1},
        {"static limit 2", chid("FRT_VOLTAGEREL_STATICLIMIT_02_F32"), Kind::real, 40.0f, 1},
        {"static limit 3", chid("FRT_VOLTAGEREL_STATICLIMIT_03_F32"), Kind::real, 0.0f, 1},
        {"current mode 1", chid("FRT_MODE_CURRENTCALCMODE_01_U16"), Kind::integer, 2.0f, 1},
        {"current mode 2", chid("FRT_MODE_CURRENTCALCMODE_02_U16"), Kind::integer, 2.0f, 1},
        {"current mode 3", chid("FRT_MODE_CURRENTCALCMODE_03_U16"), Kind::integer, 2.0f, 1},
        {"positive k 1", chid("FRT_FACTOR_POSSEQ_K_01_F32"), Kind::real, 2.0f, 1},
        {"positive k 2", chid("FRT_FACTOR_POSSEQ_K_02_F32"), Kind::real, 2.0f, 1},
        {"positive k 3", chid("FRT_FACTOR_POSSEQ_K_03_F32"), Kind::real, 2.0f, 1},
        {"negative k 1", chid("FRT_FACTOR_NEGSEQ_K_01_F32"), Kind::real, 2.0f, 1},
        {"negative k 2", chid("FRT_FACTOR_NEGSEQ_K_02_F32"), Kind::real, 2.0f, 1},
        {"negative k 3", chid("FRT_FACTOR_NEGSEQ_K_03_F32"), Kind::real, 2.0f, 1},
    };
    // The module itself plus twenty parameters. It is an ASSERT because the loop below indexes up
    // to entry 20 and must not run past a shorter registry.
    ASSERT_EQ(ObjectConfigurable::count(), 21u);
    EXPECT_EQ(ObjectConfigurable::entry(0), static_cast<ObjectConfigurable*>(&*module));
    for (std::uint32_t i = 0; i < 20; ++i) {
        // Checked before the comparison, so that a name missing from the catalogue is reported
        // with its label rather than as a confusing mismatch.
        ASSERT_NE(expected[i].chid, chidNotFound) << expected[i].label;
        registry_test::expectParameter(ObjectConfigurable::entry(i + 1), expected[i]);
    }
}

TEST_F(DisturbanceModuleTest, ConstructionPresetsTheModelForTheBuiltInSet) {
    // Nothing has been loaded or applied at this point, so these are the values the constructor
    // alone leaves behind.
    const GridvoltageDisturbanceHandlingParameters& p = module->parameters;
    EXPECT_EQ(p.sampleRate, 1000.0f);
    EXPECT_NEAR(p.voltageBase, kVoltageBase, kRelativeTolerance * kVoltageBase);
    // The preset is a fixed 20.5 A, although the fixture has already set 6000 VA, which would give
    // 12.30 A. The nominal power only enters with applyParameters().
    EXPECT_EQ(p.currentBase, 20.5f);
    EXPECT_EQ(module->currentBaseCopy(), 20.5f);
    EXPECT_EQ(p.minActiveCurrentRatio, 0.005f);
    EXPECT_EQ(p.reactiveLimitOverexcited, 1.0f);
    EXPECT_EQ(p.reactiveLimitUnderexcited, 1.0f);
    EXPECT_EQ(p.activeHoldTime, 0.25f);
    EXPECT_EQ(p.reactiveHoldTime, 0.02f);
    EXPECT_EQ(p.voltageTimeConstant, 25.0f);
    EXPECT_EQ(p.currentTimeConstant, 0.05f);
    EXPECT_EQ(p.currentFilterDamping, 1.4142f);
    const float limits[3] = {1.25f, 0.4f, 0.0f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(p.levels[k].limit, limits[k]);
        EXPECT_EQ(p.levels[k].mode, currentModeZero);
        EXPECT_EQ(p.levels[k].kPositive, 2.0f);
        EXPECT_EQ(p.levels[k].kNegative, 2.0f);
    }
    // The derived model state matches the preset: a healthy grid passes the set-points.
    const Currents out = drive(1.0, 1.0, 1.0);
    EXPECT_FALSE(module->isDisturbanceDetected());
    EXPECT_EQ(out.active, setpoint.active);
    EXPECT_EQ(out.reactive, setpoint.reactive);
}

// One layout of the voltage measurement and phase count with the bases it must produce; both bases
// are peak values.
struct BaseCase {
    const char* label;
    int monitoring;
    bool singlePhase;
    double voltageNominal; // [V]
    double apparentPower;  // [VA]
    double expectedVoltageBase;
    double expectedCurrentBase;
};

TEST_F(DisturbanceModuleTest, BasesFollowTheVoltageLayoutAndThePhaseCount) {
    constexpr double kept = 111.0; // a voltage base left from before
    // Line-to-line monitoring (modes 2 and 3) adds a factor sqrt 3 to the voltage base only: sqrt
    // 2 * sqrt 3 * 230 V = 563.38 V. A single-phase device carries the full power on one phase:
    // 4600 VA / 230 V * sqrt 2 = 28.28 A, with no division by three.
    const BaseCase cases[] = {
        {"phase to neutral", 0, false, 230.0, 6000.0, kSqrt2 * 230.0,
         6000.0 / 3.0 / 230.0 * kSqrt2},
        {"phase to neutral, mode 1", 1, false, 230.0, 6000.0, kSqrt2 * 230.0,
         6000.0 / 3.0 / 230.0 * kSqrt2},
        {"line to line: U_nom sqrt 6", 2, false, 230.0, 500.0, 563.382640840131,
         500.0 / 3.0 / 230.0 * kSqrt2},
        {"line to line, mode 3", 3, false, 240.0, 500.0, kSqrt2 * kSqrt3 * 240.0,
         500.0 / 3.0 / 240.0 * kSqrt2},
        {"unknown layout counts as phase to neutral", 4, false, 230.0, 500.0, kSqrt2 * 230.0,
         500.0 / 3.0 / 230.0 * kSqrt2},
        {"single phase", 0, true, 230.0, 4600.0, kSqrt2 * 230.0, 4600.0 / 230.0 * kSqrt2},
        {"single phase keeps its voltage base with line-to-line monitoring", 2, true, 230.0, 4600.0,
         kept, 4600.0 / 230.0 * kSqrt2},
    };
    for (const BaseCase& c : cases) {
        module->voltageMonitoringMode.value = c.monitoring;
        module->singlePhase.value = c.singlePhase;
        module->voltageNominal.value = static_cast<float>(c.voltageNominal);
        nominalPower.item(ConfigNominalPower::apparentPowerNominal).value =
            static_cast<float>(c.apparentPower);
        // Overwritten before each case, so a recomputed base can be told from an untouched one.
        // Only the single-phase device with line-to-line monitoring may still hold 111 V
        // afterwards.
        module->parameters.voltageBase = static_cast<float>(kept);
        // Taken before applying, to show that applyParameters() reports 0 and leaves the
        // configuration state as it was.
        const std::uint32_t configState = module->configState;
        EXPECT_EQ(module->applyParameters(), 0) << c.label;
        EXPECT_EQ(module->configState, configState) << c.label;
        const GridvoltageDisturbanceHandlingParameters& p = module->parameters;
        EXPECT_NEAR(p.voltageBase, c.expectedVoltageBase,
                    kRelativeTolerance * c.expectedVoltageBase)
            << c.label;
        EXPECT_NEAR(p.currentBase, c.expectedCurrentBase,
                    kRelativeTolerance * c.expectedCurrentBase)
            << c.label;
        EXPECT_EQ(module->currentBaseCopy(), p.currentBase) << c.label;
        // Compared exactly, because the expected value is the same single-precision product: half
        // a percent of the current base, about 0.061 A at 12.30 A.
        EXPECT_EQ(module->states.minActiveCurrent, p.currentBase * 0.005f) << c.label;
        EXPECT_EQ(p.unused, 0.0f);
    }
}

TEST_F(DisturbanceModuleTest, LevelSettingsComeFromTheParametersOnlyInFrtMode) {
    // Leaves out FRT_MODE_U16 on purpose, so the same values can be loaded once with the mode off
    // and once with it on. Each value differs from the built-in one, so the source of a setting is
    // visible.
    const ParameterSetBuilder set =
        ParameterSetBuilder()
            .add(chid("GVDH_PERCENT_IACREACT_LIMIT_OVEREXCITED_F32"), 80.0f)
            .add(chid("GVDH_PERCENT_IACREACT_LIMIT_UNDEREXCITED_F32"), 60.0f)
            .add(chid("FRT_VOLTAGEREL_STATICLIMIT_01_F32"), 110.0f)
            .add(chid("FRT_VOLTAGEREL_STATICLIMIT_02_F32"), 85.0f)
            .add(chid("FRT_VOLTAGEREL_STATICLIMIT_03_F32"), 20.0f)
            .add(chid("FRT_MODE_CURRENTCALCMODE_01_U16"), 4.0f)
            .add(chid("FRT_MODE_CURRENTCALCMODE_02_U16"), 5.0f)
            .add(chid("FRT_MODE_CURRENTCALCMODE_03_U16"), 1.0f)
            .add(chid("FRT_FACTOR_POSSEQ_K_01_F32"), 1.0f)
            .add(chid("FRT_FACTOR_POSSEQ_K_02_F32"), 2.5f)
            .add(chid("FRT_FACTOR_POSSEQ_K_03_F32"), 3.0f)
            .add(chid("FRT_FACTOR_NEGSEQ_K_01_F32"), 0.5f)
            .add(chid("FRT_FACTOR_NEGSEQ_K_02_F32"), 1.5f)
            .add(chid("FRT_FACTOR_NEGSEQ_K_03_F32"), 4.0f);

    // Without FRT mode the built-in set wins, and even hand-made changes to its hold times
    // are restored.
    module->parameters.activeHoldTime = 1.0f;
    module->parameters.minActiveCurrentRatio = 0.1f;
    load(set);
    {
        const GridvoltageDisturbanceHandlingParameters& p = module->parameters;
        EXPECT_EQ(p.activeHoldTime, 0.25f);
        EXPECT_EQ(p.minActiveCurrentRatio, 0.005f);
        EXPECT_EQ(p.reactiveLimitOverexcited, 1.0f);
        EXPECT_EQ(p.levels[0].limit, 1.25f);
        EXPECT_EQ(p.levels[1].limit, 0.4f);
        EXPECT_EQ(p.levels[2].limit, 0.0f);
        EXPECT_EQ(p.levels[1].mode, currentModeZero);
        EXPECT_EQ(p.levels[2].kNegative, 2.0f);
    }

    // Copies the set and adds the mode switch, so nothing but that switch separates this load from
    // the previous one.
    load(ParameterSetBuilder(set).add(chid("FRT_MODE_U16"), 1.0f));
    const GridvoltageDisturbanceHandlingParameters& p = module->parameters;
    EXPECT_FLOAT_EQ(p.reactiveLimitOverexcited, 0.8f);
    EXPECT_FLOAT_EQ(p.reactiveLimitUnderexcited, 0.6f);
    const float limits[3] = {1.1f, 0.85f, 0.2f};
    const std::int32_t modes[3] = {4, 5, 1};
    const float kPositive[3] = {1.0f, 2.5f, 3.0f};
    const float kNegative[3] = {0.5f, 1.5f, 4.0f};
    for (int k = 0; k < 3; ++k) {
        // Limits are scaled from percent to a ratio and may round, hence the tolerant comparison;
        // modes and factors are taken over unscaled and must match exactly.
        EXPECT_FLOAT_EQ(p.levels[k].limit, limits[k]) << "level " << k + 1;
        EXPECT_EQ(p.levels[k].mode, modes[k]) << "level " << k + 1;
        EXPECT_EQ(p.levels[k].kPositive, kPositive[k]) << "level " << k + 1;
        EXPECT_EQ(p.levels[k].kNegative, kNegative[k]) << "level " << k + 1;
    }
    // The reactive limits of the levels: over-excited for dips, under-excited for the swell.
    const double base = p.currentBase;
    // With a base of 12.30 A, the swell level is limited to 0.6 * 12.30 = 7.38 A and both dip
    // levels to 0.8 * 12.30 = 9.84 A.
    EXPECT_NEAR(module->states.reactiveCurrentLimit[0], 0.6 * base, kRelativeTolerance * base);
    EXPECT_NEAR(module->states.reactiveCurrentLimit[1], 0.8 * base, kRelativeTolerance * base);
    EXPECT_NEAR(module->states.reactiveCurrentLimit[2], 0.8 * base, kRelativeTolerance * base);
}

struct ModeParameterCase {
    int parameter;
    std::int32_t expectedMode;
};

TEST_F(DisturbanceModuleTest, CurrentModeParameterCountsByItsLow16Bits) {
    // Only the low 16 bits count, and a result outside 1 to 5 becomes 0. So 131074 = 2 * 65536 + 2
    // gives 2, and -65535 has the low bits 0x0001 and gives 1, while -1 reads as 65535 and gives
    // 0.
    const ModeParameterCase cases[] = {
        {1, 1},  {2, 2},  {3, 3},     {4, 4},         {5, 5},     {0, 0},      {6, 0},      {7, 0},
        {-1, 0}, {-5, 0}, {65537, 1}, {65536 + 5, 5}, {65536, 0}, {131074, 2}, {-65535, 1},
    };
    // Without FRT mode the levels would come from the built-in set, and the parameter under test
    // would have no effect.
    module->frtMode.value = true;
    for (const ModeParameterCase& c : cases) {
        for (int k = 0; k < 3; ++k) {
            module->currentCalculationMode[k].value = c.parameter;
        }
        module->applyParameters();
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(module->parameters.levels[k].mode, c.expectedMode)
                << "parameter " << c.parameter << ", level " << k + 1;
        }
    }
}

TEST_F(DisturbanceModuleTest, ModeOutsideOneToFivePassesTheSetpointsThroughTheActiveRule) {
    // Mode 7 is stored as 0 for level 2. The dip to 50 % is still detected as level 2, since it
    // lies between the 80 % and 30 % limits, but no ride-through law replaces the set-points.
    loadRideThroughSettings(7.0f);
    driveNominal(2000);
    const Currents out = drive(1.0, 0.5, 0.5);
    EXPECT_EQ(module->detectionLevel(), 2);
    EXPECT_EQ(module->outputs.appliedMode, currentModePassThrough);
    EXPECT_EQ(out.active, setpoint.active);
    EXPECT_EQ(out.reactive, setpoint.reactive);
    // Only the active current rule is left: a vanishing set-point becomes the minimum.
    setpoint.active = 0.0f;
    // The minimum is 0.005 * 12.30 A = 0.061 A, so the active current does not drop to zero even
    // for a zero set-point.
    const Currents small = drive(1.0, 0.5, 0.5);
    EXPECT_FLOAT_EQ(small.active, module->parameters.currentBase * 0.005f);
}

// --- Disturbances through the block's interface ------------------------------------------------

struct ScenarioCase {
    const char* label;
    double highestPu, lowestPu, positiveDPu; // during the disturbance
    // Level 1 is the swell, level 2 the shallow dip and level 3 the deep dip.
    std::int32_t expectedLevel;
    std::int32_t expectedMode;
    double expectedReactivePu; // of the current base, ideal pre-fault references
};

// The reactive current is k times the voltage drop plus the pre-fault reactive current. At 50 %
// this is 1.5 * 0.5 + 0.1 = 0.85 of the base, or 10.45 A. At 35 % it would be 1.5 * 0.65 + 0.1 =
// 1.075 and is cut to 1.0. In the unbalanced case the lowest phase, 60 %, selects the level, but
// the drop is taken from the positive sequence, 0.133, which gives 0.3.
TEST_F(DisturbanceModuleTest, DipsAndSwellSwitchToTheirLevelsRideThroughCurrents) {
    // Pre-fault reactive current 0.1; dip levels k = 1.5 (80 %), zero current (30 %), swell
    // k = 2 (115 %).
    const ScenarioCase cases[] = {
        {"dip to 50 %", 1.0, 0.5, 0.5, 2, currentModeReactive, 1.5 * 0.5 + 0.1},
        {"dip to 20 %", 1.0, 0.2, 0.2, 3, currentModeZero, 0.0},
        {"swell to 120 %", 1.2, 1.0, 1.2, 1, currentModeReactive, 2.0 * -0.2 + 0.1},
        {"dip to 35 %, limited to the base", 1.0, 0.35, 0.35, 2, currentModeReactive, 1.0},
        // Positive sequence (1 + 1 + 0.6) / 3.
        {"unbalanced dip: phase a at 60 %", 1.0, 0.6, 2.6 / 3.0, 2, currentModeReactive,
         1.5 * (0.4 / 3.0) + 0.1},
    };
    const double minActive = 0.005 * kCurrentBase;
    for (const ScenarioCase& c : cases) {
        // Removes the averages and holds of the previous case, so each scenario settles from the
        // same start.
        module->resetState();
        loadRideThroughSettings();
        // Two seconds settle the pre-fault current filter (slowest pole 8.3 rad/s).
        driveNominal(2000);
        ASSERT_FALSE(module->isActivePowerBlocked()) << c.label;
        // Read just before the disturbance and compared with all 100 disturbed steps below. That
        // comparison holds only while the module keeps its references frozen during the fault.
        const double preFaultVoltage = module->states.preFaultVoltage;
        const double preFaultReactive = module->states.preFaultCurrents[1];

        // 100 ms of disturbance: the level and its currents from the first step.
        for (int n = 0; n < 100; ++n) {
            const Currents out = drive(c.highestPu, c.lowestPu, c.positiveDPu);
            ASSERT_EQ(module->detectionLevel(), c.expectedLevel) << c.label;
            ASSERT_TRUE(module->isDisturbanceDetected()) << c.label;
            ASSERT_TRUE(module->isActivePowerBlocked()) << c.label;
            ASSERT_TRUE(module->isReactivePowerBlocked()) << c.label;
            ASSERT_EQ(module->outputs.appliedMode, c.expectedMode) << c.label;
            // The pre-fault average is single precision at a 25 s time constant and settles up
            // to 0.14 % low; k <= 2 turns that into at most 3e-3 of the current base.
            EXPECT_NEAR(out.reactive, c.expectedReactivePu * kCurrentBase, 4e-3 * kCurrentBase)
                << c.label;
            // The exact law is checked only where it reaches the output unaltered, so the
            // zero-current level and the case cut to the limit are left out.
            if (c.expectedMode == currentModeReactive && c.expectedReactivePu < 1.0) {
                // Against the frozen references themselves the law holds to rounding.
                const double k = c.expectedLevel == 1 ? 2.0 : 1.5;
                // Signed: a swell to 120 % gives -0.2, which turns the reactive current negative,
                // 2 * -0.2 + 0.1 = -0.3 of the base.
                const double drop = (preFaultVoltage - c.positiveDPu * kVoltageBase) / kVoltageBase;
                EXPECT_NEAR(out.reactive, k * drop * kCurrentBase + preFaultReactive,
                            1e-5 * kCurrentBase)
                    << c.label;
            }
            // Both modes in this table leave only the minimum active current, whatever the
            // set-point asks for.
            EXPECT_FLOAT_EQ(out.active, static_cast<float>(minActive)) << c.label;
            EXPECT_EQ(out.negativeD, 0.0f) << c.label;
            EXPECT_EQ(out.negativeQ, 0.0f) << c.label;
        }

        // Recovery: the set-points pass in the first healthy step, reactive power resumes;
        // active power stays blocked for 249 more steps.
        const Currents recovered = drive(1.0, 1.0, 1.0);
        EXPECT_FALSE(module->isDisturbanceDetected()) << c.label;
        EXPECT_FALSE(module->isReactivePowerBlocked()) << c.label;
        EXPECT_EQ(recovered.active, setpoint.active) << c.label;
        EXPECT_EQ(recovered.reactive, setpoint.reactive) << c.label;
        // The first healthy step is counted as well. The 0.25 s hold is 250 steps at 1 kHz, and
        // 249 blocked healthy steps fit a hold that starts with the last disturbed one. The 300
        // steps that follow are enough to see the block end.
        int blocked = module->isActivePowerBlocked() ? 1 : 0;
        for (int n = 0; n < 300; ++n) {
            drive(1.0, 1.0, 1.0);
            blocked += module->isActivePowerBlocked() ? 1 : 0;
        }
        EXPECT_EQ(blocked, 249) << c.label;
    }
}

TEST_F(DisturbanceModuleTest, BuiltInSetSwitchesTheCurrentOffOutsideTheBand) {
    // FRT mode stays off, so the built-in limits of 125 % and 40 % apply. Applying the set also
    // replaces the preset current base of 20.5 A by the 12.30 A that the minimum current below is
    // computed from.
    load(ParameterSetBuilder().add(chid("GRID_VOLTAGE_NOMINAL_F32"), static_cast<float>(kUnom)));
    const double minActive = 0.005 * kCurrentBase;
    struct Case {
        const char* label;
        double highestPu, lowestPu;
        std::int32_t expectedLevel;
    };
    // The third built-in limit is 0 %, so a dip to 20 % stops at level 2. Voltages of 50 % and 120
    // % lie inside the band and count as no disturbance at all.
    const Case cases[] = {
        {"dip to 50 % rides through on the set-points", 1.0, 0.5, 0},
        {"swell to 120 % rides through on the set-points", 1.2, 1.0, 0},
        {"dip to 20 %", 1.0, 0.2, 2},
        {"swell to 130 %", 1.3, 1.0, 1},
    };
    for (const Case& c : cases) {
        module->resetState();
        // Half a second is enough here, because the expected currents are either the set-points or
        // fixed values and do not depend on settled pre-fault averages.
        driveNominal(500);
        const Currents out = drive(c.highestPu, c.lowestPu, c.lowestPu);
        EXPECT_EQ(module->detectionLevel(), c.expectedLevel) << c.label;
        if (c.expectedLevel == 0) {
            EXPECT_EQ(out.active, setpoint.active) << c.label;
            EXPECT_EQ(out.reactive, setpoint.reactive) << c.label;
            EXPECT_FALSE(module->isActivePowerBlocked()) << c.label;
            continue;
        }
        EXPECT_FLOAT_EQ(out.active, static_cast<float>(minActive)) << c.label;
        EXPECT_EQ(out.reactive, 0.0f) << c.label;
        EXPECT_EQ(out.negativeD, 0.0f) << c.label;
        EXPECT_EQ(out.negativeQ, 0.0f) << c.label;
    }
}

TEST_F(DisturbanceModuleTest, UnbalancedDipInSequenceModeInjectsBothSequencesAndHolds20Ms) {
    loadRideThroughSettings(5.0f);
    driveNominal(2000);
    // Phase a down to 40 %: positive sequence 80 %, negative sequence 20 % along d.
    const double positive = 0.8;
    // With one phase at 40 % and the others at 100 %, the positive sequence is (0.4 + 1 + 1) / 3 =
    // 0.8 and the negative sequence has the magnitude (1 - 0.4) / 3 = 0.2.
    const double negative = 0.2;
    Currents out;
    for (int n = 0; n < 60; ++n) {
        out = drive(1.0, 0.4, positive, negative, 0.0);
        ASSERT_EQ(module->detectionLevel(), 2);
        ASSERT_EQ(module->outputs.appliedMode, currentModeReactiveSequences);
    }
    // q+ = 1.5 * 0.2 + 0.1 = 0.4, n = 2 * 0.2 = 0.4 along q (a d voltage gives a q current):
    // together within the base, so no scaling; the active current takes the remaining
    // sqrt((1 - 0.4)^2 - 0.4^2) = 0.447 of the base. The pre-fault average error (3e-3 of the
    // base on q+) reaches the active current amplified by q+/active < 1.
    const double ib = kCurrentBase;
    EXPECT_NEAR(out.reactive, 0.4 * ib, 4e-3 * ib);
    EXPECT_NEAR(out.negativeD, 0.0, 1e-6 * ib);
    EXPECT_NEAR(out.negativeQ, 0.4 * ib, 1e-5 * ib);
    EXPECT_NEAR(out.active, std::sqrt(0.36 - 0.16) * ib, 4e-3 * ib);

    // The currents stay for 20 ms after the voltage has returned, with the reactive block.
    int held = 0;
    // The reactive hold time of 0.02 s makes 20 steps; running 40 also shows the return to the
    // set-points. Comparing held with n makes the test fail if the mode drops out and comes back
    // later.
    for (int n = 0; n < 40; ++n) {
        const Currents after = drive(1.0, 1.0, 1.0);
        if (module->outputs.appliedMode == currentModeReactiveSequences) {
            EXPECT_TRUE(module->isReactivePowerBlocked());
            EXPECT_EQ(held, n) << "one stretch right after the dip";
            ++held;
        } else {
            EXPECT_FALSE(module->isReactivePowerBlocked());
            // The active set-point passes as soon as the currents are released, although the
            // active power block is still reported; that block lasts longer and is checked after
            // the loop.
            EXPECT_EQ(after.active, setpoint.active);
            EXPECT_EQ(after.negativeQ, 0.0f);
        }
    }
    EXPECT_EQ(held, 20);
    EXPECT_TRUE(module->isActivePowerBlocked());
}

TEST_F(DisturbanceModuleTest, HostSettingsWrittenIntoTheParametersTakeEffectOnResetAndApply) {
    loadRideThroughSettings();
    driveNominal(100);
    drive(1.0, 0.5, 0.5);
    ASSERT_EQ(module->detectionLevel(), 2);
    // As the device's start path: values written directly, then reset and apply.
    module->staticLimit[2].value = 60.0f;
    // Mode 1 holds the pre-fault currents. With the third limit raised from 30 % to 60 %, the same
    // dip to 50 % that was level 2 above must now be level 3.
    module->currentCalculationMode[2].value = 1;
    // The reset drops the block and the outputs left by the dip, and applying then brings in the
    // two values written above. Both effects are checked before another step runs.
    module->resetState();
    module->applyParameters();
    EXPECT_FALSE(module->isActivePowerBlocked());
    EXPECT_EQ(module->outputs.activeCurrentOut, 0.0f);
    driveNominal(2000);
    // Captured before the dip, so the comparison below also shows that the disturbed step does not
    // move the active reference.
    const float preFaultActive = module->states.preFaultCurrents[0];
    const Currents out = drive(1.0, 0.5, 0.5);
    EXPECT_EQ(module->detectionLevel(), 3);
    EXPECT_EQ(module->outputs.appliedMode, currentModeHoldPreFault);
    // The held active current is capped by the present set-point, so the average may lower the
    // output but cannot raise it above the request. The reactive reference is passed on without
    // such a cap.
    EXPECT_EQ(out.active, std::min(preFaultActive, setpoint.active));
    EXPECT_EQ(out.reactive, module->states.preFaultCurrents[1]);
}

TEST_F(DisturbanceModuleTest, HooksForwardToNotify) {
    // The fixture's module is destroyed and the registry emptied first, so the recording instance
    // does not register next to it.
    module.reset();
    ObjectConfigurable::clear();
    testing_support::RecordingEvents<GridvoltageDisturbanceHandlingModule> recording(
        nullptr, operatingMode, nominalPower);
    // The first argument, 9, does not appear in the journal. The first hook notifies with code 0
    // and the second with code 32, each passing on its last two arguments.
    EXPECT_EQ(recording.moduleHook1(9, 3, 4), 1);
    EXPECT_EQ(recording.moduleHook2(9, 5, 6), 1);
    EXPECT_EQ(recording.moduleHook3(), nullptr);
    // The third hook adds no notification, so two are expected. The ASSERT guards the indexing
    // below.
    ASSERT_EQ(recording.journal.notifications.size(), 2u);
    EXPECT_EQ(recording.journal.notifications[0].code, 0);
    EXPECT_EQ(recording.journal.notifications[0].a, 3);
    EXPECT_EQ(recording.journal.notifications[0].b, 4);
    EXPECT_EQ(recording.journal.notifications[1].code, 32);
    EXPECT_EQ(recording.journal.notifications[1].a, 5);
    EXPECT_EQ(recording.journal.notifications[1].b, 6);
    // No diagnostic events of its own.
    EXPECT_TRUE(recording.journal.entries.empty());
    EXPECT_EQ(recording.owner, nullptr);
}

} // namespace
