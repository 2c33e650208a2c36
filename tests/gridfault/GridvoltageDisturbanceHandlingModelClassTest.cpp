#include "gridfault/GridvoltageDisturbanceHandlingModelClass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// A voltage base that is a power of two makes every per-unit figure below exact in single
// precision, so detection boundaries can be tested at the limit itself.
constexpr float kBase = 256.0f;       // [V]
constexpr float kCurrentBase = 10.0f; // [A]
constexpr float kMinActive = 0.05f;   // [A] 0.5 % of the current base
// Currents stay below 16 A: an ulp is 1.9e-6 A and no result takes more than a handful of
// roundings, so 1e-5 A separates arithmetic noise from a wrong law.
constexpr double kCurrentTolerance = 1e-5;

struct Currents {
    float active, reactive, negativeD, negativeQ;
};

class DisturbanceModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.parameters.voltageBase = kBase;
        model.parameters.currentBase = kCurrentBase;
        model.initialize();
    }

    // Per-unit voltages; the amplitudes are the phase amplitude extremes.
    void setGrid(float highestPu, float lowestPu, float positiveDPu, float negativeDPu = 0.0f,
                 float negativeQPu = 0.0f) {
        model.inputs.highestAmplitude = highestPu * kBase;
        model.inputs.lowestAmplitude = lowestPu * kBase;
        model.inputs.positiveD = positiveDPu * kBase;
        model.inputs.positiveQ = 0.0f;
        model.inputs.negativeD = negativeDPu * kBase;
        model.inputs.negativeQ = negativeQPu * kBase;
    }
    void setNominal() { setGrid(1.0f, 1.0f, 1.0f); }

    void setCurrents(const Currents& c) {
        model.inputs.activeCurrentIn = c.active;
        model.inputs.reactiveCurrentIn = c.reactive;
        model.inputs.negativeDCurrentIn = c.negativeD;
        model.inputs.negativeQCurrentIn = c.negativeQ;
    }

    Currents outputs() const {
        const auto& o = model.outputs;
        return {o.activeCurrentOut, o.reactiveCurrentOut, o.negativeDCurrentOut,
                o.negativeQCurrentOut};
    }

    void setLevel(int k, float limit, std::int32_t mode, float kPositive = 2.0f,
                  float kNegative = 2.0f) {
        model.parameters.levels[k - 1] = {limit, mode, kPositive, kNegative};
    }

    // Swell level at 110 %, dip levels at 80 % and 30 %.
    void setThreeLevels(std::int32_t mode1, std::int32_t mode2, std::int32_t mode3) {
        setLevel(1, 1.1f, mode1);
        setLevel(2, 0.8f, mode2);
        setLevel(3, 0.3f, mode3);
        model.initialize();
    }

    // Grid conditions that trigger exactly the given level of setThreeLevels.
    void setGridForLevel(int level) {
        switch (level) {
        case 1:
            setGrid(1.2f, 1.0f, 1.1f);
            break;
        case 2:
            setGrid(1.0f, 0.5f, 0.7f);
            break;
        case 3:
            setGrid(1.0f, 0.2f, 0.4f);
            break;
        default:
            setNominal();
            break;
        }
    }

    void stepTimes(int n) {
        for (int i = 0; i < n; ++i) {
            model.step();
        }
    }

    GridvoltageDisturbanceHandlingModelClass model;
};

void expectCurrents(const Currents& actual, const Currents& expected, const char* label) {
    EXPECT_NEAR(actual.active, expected.active, kCurrentTolerance) << label;
    EXPECT_NEAR(actual.reactive, expected.reactive, kCurrentTolerance) << label;
    EXPECT_NEAR(actual.negativeD, expected.negativeD, kCurrentTolerance) << label;
    EXPECT_NEAR(actual.negativeQ, expected.negativeQ, kCurrentTolerance) << label;
}

// --- Detection --------------------------------------------------------------------------------

struct DetectionCase {
    const char* label;
    float limits[3];
    float highestPu;
    float lowestPu;
    std::int32_t expectedLevel;
};

TEST_F(DisturbanceModelTest, DetectionLevelsFromTheAmplitudeExtremes) {
    const DetectionCase cases[] = {
        // Built-in limits: swell at 125 %, dip at 40 %, level 3 at 0 never triggers.
        {"nominal", {1.25f, 0.4f, 0.0f}, 1.0f, 1.0f, 0},
        {"swell at the limit is not yet a swell", {1.25f, 0.4f, 0.0f}, 1.25f, 1.0f, 0},
        {"swell just above the limit", {1.25f, 0.4f, 0.0f}, 1.2578125f, 1.0f, 1},
        {"dip at the limit is not yet a dip", {1.25f, 0.4f, 0.0f}, 1.0f, 0.4f, 0},
        {"dip just below the limit", {1.25f, 0.4f, 0.0f}, 1.0f, 0.3984375f, 2},
        {"dip to 50 % is inside the built-in band", {1.25f, 0.4f, 0.0f}, 1.0f, 0.5f, 0},
        {"dip to 20 %", {1.25f, 0.4f, 0.0f}, 1.0f, 0.2f, 2},
        {"a limit of 0 never sees a dip, even at 0 V", {1.25f, 0.4f, 0.0f}, 1.0f, 0.0f, 2},
        {"level 2 wins over level 1", {1.25f, 0.4f, 0.0f}, 1.3f, 0.3f, 2},
        // Three dip levels.
        {"dip level 1 only", {0.9f, 0.5f, 0.2f}, 1.0f, 0.8f, 1},
        {"dip level 2 over level 1", {0.9f, 0.5f, 0.2f}, 1.0f, 0.4f, 2},
        {"dip level 3 over levels 1 and 2", {0.9f, 0.5f, 0.2f}, 1.0f, 0.1f, 3},
        // The highest amplitude never triggers a dip level, the lowest never a swell level.
        {"dip levels ignore a swell", {0.9f, 0.5f, 0.2f}, 1.5f, 1.0f, 0},
        {"swell levels ignore a dip", {1.1f, 1.2f, 1.3f}, 1.0f, 0.1f, 0},
        {"swell level 3 over 1 and 2", {1.1f, 1.2f, 1.3f}, 1.35f, 1.0f, 3},
        {"swell level 2 over 1", {1.1f, 1.2f, 1.3f}, 1.25f, 1.0f, 2},
        // Levels rank by number, not by depth.
        {"swell level 3 over dip level 2", {0.9f, 0.5f, 1.1f}, 1.2f, 0.4f, 3},
        {"dip level 1 under swell level 2", {0.9f, 1.1f, 0.0f}, 1.0f, 0.8f, 1},
        // A limit of exactly 1 is a dip level.
        {"limit 1 sees a dip", {1.0f, 0.0f, 0.0f}, 1.0f, 0.99609375f, 1},
        {"limit 1 ignores a swell", {1.0f, 0.0f, 0.0f}, 1.5f, 1.0f, 0},
    };
    for (const DetectionCase& c : cases) {
        for (int k = 1; k <= 3; ++k) {
            setLevel(k, c.limits[k - 1], currentModeZero);
        }
        model.initialize();
        setGrid(c.highestPu, c.lowestPu, 1.0f);
        model.step();
        EXPECT_EQ(model.outputs.detectionLevel, c.expectedLevel) << c.label;
        EXPECT_EQ(model.outputs.disturbanceDetected, c.expectedLevel > 0 ? 1 : 0) << c.label;
    }
}

TEST_F(DisturbanceModelTest, DetectionFollowsTheAmplitudeStepByStep) {
    // A dip that deepens by 10 % per millisecond through the limits 80 % and 30 %, then
    // recovers the same way: the level changes in the very step the amplitude crosses.
    setThreeLevels(currentModeZero, currentModeZero, currentModeZero);
    const float profile[] = {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f,
                             0.1f, 0.2f, 0.3f, 0.4f, 0.7f, 0.8f, 0.9f, 1.0f};
    const std::int32_t expected[] = {0, 0, 0, 2, 2, 2, 2, 2, 3, 3, 3, 2, 2, 2, 0, 0, 0};
    for (std::size_t n = 0; n < std::size(profile); ++n) {
        setGrid(1.0f, profile[n], profile[n]);
        model.step();
        EXPECT_EQ(model.outputs.detectionLevel, expected[n]) << "step " << n;
    }
}

// --- Hold timing ------------------------------------------------------------------------------

struct HoldCase {
    const char* label;
    std::int32_t modes[3];
    std::vector<int> levels; // detected level of each disturbed step
    int expectedHold;        // steps after the disturbance with the current mode in force
    std::int32_t expectedMode;
};

TEST_F(DisturbanceModelTest, RideThroughCurrentsOutlastTheDisturbanceOnlyAfterSequenceMode) {
    const HoldCase cases[] = {
        {"zero-current dip of 10 ms", {3, 2, 2}, std::vector<int>(10, 2), 0, 2},
        {"reactive dip of 10 ms", {3, 3, 2}, std::vector<int>(10, 2), 0, 3},
        {"sequence-mode dip of 10 ms", {3, 5, 2}, std::vector<int>(10, 2), 20, 5},
        {"sequence-mode dip of two steps", {3, 5, 2}, {2, 2}, 20, 5},
        // The hold is granted by the step before the last: one step grants nothing yet.
        {"sequence-mode dip of one step", {3, 5, 2}, {2}, 0, 5},
        // The hold keeps the mode of the last level, granted by the sequence-mode step.
        {"sequence dip deepening in its last step", {3, 5, 3}, {2, 2, 2, 3}, 20, 3},
        {"deep sequence dip recovering in its last step", {3, 2, 5}, {3, 3, 2}, 20, 2},
        {"sequence dip followed by two steps of another mode", {3, 5, 2}, {2, 2, 3, 3}, 0, 2},
        {"sequence swell", {5, 2, 2}, std::vector<int>(5, 1), 20, 5},
    };
    const Currents setpoints{6.0f, 1.5f, 0.0f, 0.0f};
    for (const HoldCase& c : cases) {
        setThreeLevels(c.modes[0], c.modes[1], c.modes[2]);
        setCurrents(setpoints);
        setNominal();
        stepTimes(5);
        for (int level : c.levels) {
            setGridForLevel(level);
            model.step();
            ASSERT_EQ(model.outputs.detectionLevel, level) << c.label;
            // The level's mode is in force from its first step; both powers are blocked.
            EXPECT_EQ(model.outputs.appliedMode, c.modes[level - 1]) << c.label;
            EXPECT_EQ(model.outputs.reactivePowerBlock, 1) << c.label;
            EXPECT_EQ(model.outputs.activePowerBlock, 1) << c.label;
        }
        setNominal();
        int held = 0;
        for (int n = 0; n < 40; ++n) {
            model.step();
            EXPECT_EQ(model.outputs.detectionLevel, 0) << c.label;
            if (model.outputs.appliedMode == currentModePassThrough) {
                EXPECT_EQ(model.outputs.reactivePowerBlock, 0) << c.label << " step " << n;
                expectCurrents(outputs(), setpoints, c.label);
                continue;
            }
            EXPECT_EQ(held, n) << c.label << ": the hold is one stretch right after the fault";
            EXPECT_EQ(model.outputs.appliedMode, c.expectedMode) << c.label;
            EXPECT_EQ(model.outputs.reactivePowerBlock, 1) << c.label;
            ++held;
        }
        EXPECT_EQ(held, c.expectedHold) << c.label;
    }
}

TEST_F(DisturbanceModelTest, ReactiveHoldTimeSetsTheLengthOfTheSequenceModeHold) {
    const float holdTimes[] = {0.005f, 0.02f, 0.1f, 0.0f};
    const int expectedHold[] = {5, 20, 100, 1}; // at least one step
    for (std::size_t i = 0; i < std::size(holdTimes); ++i) {
        model.parameters.reactiveHoldTime = holdTimes[i];
        setThreeLevels(currentModeZero, currentModeReactiveSequences, currentModeZero);
        setGridForLevel(2);
        stepTimes(3);
        setNominal();
        int held = 0;
        for (int n = 0; n < 200; ++n) {
            model.step();
            held += model.outputs.appliedMode != currentModePassThrough ? 1 : 0;
        }
        EXPECT_EQ(held, expectedHold[i]) << "hold time " << holdTimes[i];
    }
}

struct ActiveHoldCase {
    float activeHoldTime; // [s]
    int expectedStepsAfter;
};

TEST_F(DisturbanceModelTest, ActivePowerBlockOutlastsTheLastDetectedStep) {
    const ActiveHoldCase cases[] = {
        {0.25f, 249}, // 250 steps from the last detected one
        {0.1f, 99},
        {0.0f, 0},   // at least the detected steps themselves
        {1.0f, 250}, // the counter saturates at 250 once the disturbance has gone
    };
    for (const ActiveHoldCase& c : cases) {
        model.parameters.activeHoldTime = c.activeHoldTime;
        setThreeLevels(currentModeZero, currentModeZero, currentModeZero);
        setGridForLevel(2);
        stepTimes(4);
        EXPECT_EQ(model.outputs.activePowerBlock, 1);
        setNominal();
        int after = 0;
        for (int n = 0; n < 1200; ++n) {
            model.step();
            if (model.outputs.activePowerBlock != 0) {
                EXPECT_EQ(after, n) << "the block is one stretch";
                ++after;
            }
        }
        EXPECT_EQ(after, c.expectedStepsAfter) << "hold time " << c.activeHoldTime;
        // The block never lasts longer than the currents' own mode: they pass at once.
        EXPECT_EQ(model.outputs.appliedMode, currentModePassThrough);
    }
}

TEST_F(DisturbanceModelTest, AnotherDisturbanceRestartsTheActivePowerBlock) {
    setThreeLevels(currentModeZero, currentModeZero, currentModeZero);
    setGridForLevel(2);
    model.step();
    setNominal();
    stepTimes(200);
    ASSERT_EQ(model.outputs.activePowerBlock, 1);
    setGridForLevel(1);
    model.step();
    setNominal();
    stepTimes(249);
    EXPECT_EQ(model.outputs.activePowerBlock, 1);
    model.step();
    EXPECT_EQ(model.outputs.activePowerBlock, 0);
}

// --- Current modes ----------------------------------------------------------------------------

struct ModeCase {
    const char* label;
    float limit;
    std::int32_t mode;
    float kPositive;
    float kNegative;
    float limitOverexcited;
    float limitUnderexcited;
    float preFaultVoltagePu;
    Currents preFault;
    float voltagePu; // amplitudes and positive-sequence d during the fault
    float negativeDPu;
    float negativeQPu;
    Currents setpoints;
    Currents expected;
};

TEST_F(DisturbanceModelTest, CurrentModesDuringADisturbance) {
    const Currents preFault{3.0f, 1.0f, 0.3f, -0.2f};
    const Currents setpoints{4.0f, 0.5f, 0.1f, 0.05f};
    const Currents setpointsHighActive{9.0f, 0.5f, 0.0f, 0.0f};
    const Currents noPreFault{0.0f, 0.0f, 0.0f, 0.0f};
    // Mode 5, with the negative-sequence voltage (0.1, -0.05) p.u. and kNegative 1:
    // n = 10 A * 1 * (-0.05, 0.1) = (-0.5, 1.0) A, |n| = sqrt(1.25) A.
    const double n = std::sqrt(1.25);
    const double s = 6.0 / (8.5 + n);
    auto f = [](double x) { return static_cast<float>(x); };
    // clang-format off
    const ModeCase cases[] = {
        // label, limit, mode, k+, k-, over-, under-excited limit, pre-fault U [p.u.],
        // pre-fault currents, U during the fault, negative-sequence d, q [p.u.], set-points,
        // expected outputs.
        {"0: the set-points pass", 0.9f, 0, 1.5f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 0.5f, 0.1f, -0.05f, setpoints, {4.0f, 0.5f, 0.1f, 0.05f}},
        {"0: a small active set-point is raised to the minimum", 0.9f, 0, 1.5f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 0.5f, 0.0f, 0.0f, {0.01f, 0.5f, 0.0f, 0.0f},
         {kMinActive, 0.5f, 0.0f, 0.0f}},
        {"1: the pre-fault currents, active no more than asked", 0.9f, 1, 1.5f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 0.5f, 0.1f, -0.05f, setpoints, {3.0f, 1.0f, 0.3f, -0.2f}},
        {"2: no current but the minimum active current", 0.9f, 2, 1.5f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 0.5f, 0.1f, -0.05f, setpoints, {kMinActive, 0.0f, 0.0f, 0.0f}},
        // dU = 0.5: 0.5 * 10 A * 1.5 + 1 A.
        {"3: reactive k dU on the pre-fault reactive current", 0.9f, 3, 1.5f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 0.5f, 0.1f, -0.05f, setpoints, {kMinActive, 8.5f, 0.0f, 0.0f}},
        // Half the voltage at k = 2: I_b + I_qpre = 11 A, limited to 10 A.
        {"3: limited to the current base", 0.9f, 3, 2.0f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 0.5f, 0.0f, 0.0f, setpoints, {kMinActive, 10.0f, 0.0f, 0.0f}},
        // A swell to 130 %: dU = -0.3, inductive current.
        {"3: a swell draws inductive current", 1.1f, 3, 2.0f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 1.3f, 0.0f, 0.0f, setpoints, {kMinActive, -5.0f, 0.0f, 0.0f}},
        {"3: inductive current limited too", 1.1f, 3, 5.0f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 1.3f, 0.0f, 0.0f, setpoints, {kMinActive, -10.0f, 0.0f, 0.0f}},
        // From 97.5 % to 87.5 %: dU = 0.1 = 1 - limit.
        {"4: nothing added at dU = 1 - limit", 0.9f, 4, 2.0f, 1.0f, 1.0f, 1.0f,
         0.975f, preFault, 0.875f, 0.0f, 0.0f, setpoints, {kMinActive, 1.0f, 0.0f, 0.0f}},
        // (0.5 - 0.1) * 10 A * 2 + 1 A.
        {"4: k (dU - (1 - limit)) at dU = 0.5", 0.9f, 4, 2.0f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 0.5f, 0.0f, 0.0f, setpoints, {kMinActive, 9.0f, 0.0f, 0.0f}},
        // q+ = 8.5 A and |n| = 1.118 A fit into 10 A: no scaling, the active current takes what
        // the current base leaves.
        {"5: both sequences within the limit", 0.9f, 5, 1.5f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 0.5f, 0.1f, -0.05f, setpointsHighActive,
         {f(std::sqrt((10.0 - n) * (10.0 - n) - 8.5 * 8.5)), 8.5f, -0.5f, 1.0f}},
        {"5: active current no more than asked", 0.9f, 5, 1.5f, 1.0f, 1.0f, 1.0f,
         1.0f, preFault, 0.5f, 0.1f, -0.05f, {1.5f, 0.0f, 0.0f, 0.0f},
         {1.5f, 8.5f, -0.5f, 1.0f}},
        // A 6 A limit scales both sequences by s = 6 / (8.5 + 1.118).
        {"5: both sequences scaled into the reactive limit", 0.9f, 5, 1.5f, 1.0f, 0.6f, 1.0f,
         1.0f, preFault, 0.5f, 0.1f, -0.05f, setpointsHighActive,
         {f(std::sqrt(std::pow(10.0 - n * s, 2.0) - std::pow(8.5 * s, 2.0))), f(8.5 * s),
          f(-0.5 * s), f(1.0 * s)}},
        // q+ = 16 A against a 12 A limit: 12 A reactive leave no active current.
        {"5: reactive beyond the current base leaves the minimum active", 0.9f, 5, 3.0f, 1.0f,
         1.2f, 1.0f, 1.0f, preFault, 0.5f, 0.0f, 0.0f, setpointsHighActive,
         {kMinActive, 12.0f, 0.0f, 0.0f}},
        // kNegative 14: n = (-7, 14) A, |n| = 15.65 A scaled to the 15 A limit exceeds the
        // current base on its own.
        {"5: negative sequence beyond the current base leaves no active", 0.5f, 5, 1.5f, 14.0f,
         1.5f, 1.0f, 0.4f, noPreFault, 0.4f, 0.1f, -0.05f, setpointsHighActive,
         {kMinActive, 0.0f, f(-7.0 * 15.0 / std::sqrt(245.0)),
          f(14.0 * 15.0 / std::sqrt(245.0))}},
        {"5: no reactive demand and a zero limit", 0.5f, 5, 1.5f, 1.0f, 0.0f, 1.0f,
         0.4f, noPreFault, 0.4f, 0.0f, 0.0f, setpointsHighActive, {9.0f, 0.0f, 0.0f, 0.0f}},
        // A swell level is bounded by the under-excited limit: -4 A scaled to 3 A.
        {"5: a swell uses the under-excited limit", 1.1f, 5, 2.0f, 1.0f, 1.0f, 0.3f,
         1.0f, noPreFault, 1.2f, 0.0f, 0.0f, setpointsHighActive, {9.0f, -3.0f, 0.0f, 0.0f}},
    };
    // clang-format on
    for (const ModeCase& c : cases) {
        setLevel(1, c.limit, c.mode, c.kPositive, c.kNegative);
        setLevel(2, 0.0f, currentModeZero);
        setLevel(3, 0.0f, currentModeZero);
        model.parameters.reactiveLimitOverexcited = c.limitOverexcited;
        model.parameters.reactiveLimitUnderexcited = c.limitUnderexcited;
        model.initialize();
        // The pre-fault references as the fault finds them; they freeze in a detected step.
        model.states.preFaultVoltage = c.preFaultVoltagePu * kBase;
        model.states.preFaultCurrents[0] = c.preFault.active;
        model.states.preFaultCurrents[1] = c.preFault.reactive;
        model.states.preFaultCurrents[2] = c.preFault.negativeD;
        model.states.preFaultCurrents[3] = c.preFault.negativeQ;
        setGrid(c.voltagePu, c.voltagePu, c.voltagePu, c.negativeDPu, c.negativeQPu);
        setCurrents(c.setpoints);
        model.step();
        ASSERT_EQ(model.outputs.detectionLevel, 1) << c.label;
        EXPECT_EQ(model.outputs.appliedMode, c.mode) << c.label;
        expectCurrents(outputs(), c.expected, c.label);
    }
}

TEST_F(DisturbanceModelTest, UnknownModeInTheParameterBlockPassesTheSetpoints) {
    for (std::int32_t mode : {-1, 6, 100}) {
        setLevel(2, 0.8f, mode);
        model.initialize();
        setGridForLevel(2);
        setCurrents({0.02f, 3.0f, 0.5f, 0.25f});
        model.step();
        EXPECT_EQ(model.outputs.appliedMode, currentModePassThrough) << mode;
        expectCurrents(outputs(), {kMinActive, 3.0f, 0.5f, 0.25f}, "unknown mode");
    }
}

struct ActiveRuleCase {
    float setpoint;
    float computed;
    float expected;
};

TEST_F(DisturbanceModelTest, ActiveCurrentNeverExceedsNorReversesTheSetpoint) {
    const ActiveRuleCase cases[] = {
        {5.0f, 3.0f, 3.0f},
        {3.0f, 5.0f, 3.0f},
        {5.0f, -2.0f, kMinActive},
        {5.0f, 0.0f, kMinActive},
        {-5.0f, -3.0f, -3.0f},
        {-3.0f, -5.0f, -3.0f},
        {-5.0f, 2.0f, kMinActive},
        {-5.0f, 0.0f, kMinActive},
        {0.0f, 3.0f, kMinActive},
        {0.0f, -3.0f, kMinActive},
        {5.0f, 0.01f, kMinActive},
        // Below the minimum in magnitude the minimum is fed in, even while charging.
        {-5.0f, -0.01f, kMinActive},
        {5.0f, 0.05f, 0.05f},
        {-5.0f, -0.05f, -0.05f},
    };
    setThreeLevels(currentModeZero, currentModeHoldPreFault, currentModeZero);
    for (const ActiveRuleCase& c : cases) {
        model.initialize();
        model.states.preFaultCurrents[0] = c.computed;
        setGridForLevel(2);
        setCurrents({c.setpoint, 0.0f, 0.0f, 0.0f});
        model.step();
        // 4 ulp: the minimum is 0.005 of 10 A, rounded once.
        EXPECT_FLOAT_EQ(model.outputs.activeCurrentOut, c.expected)
            << "set-point " << c.setpoint << ", computed " << c.computed;
    }
}

TEST_F(DisturbanceModelTest, WithoutDisturbanceEverySetpointPassesUnchanged) {
    setThreeLevels(currentModeZero, currentModeZero, currentModeZero);
    const Currents cases[] = {{5.0f, -2.0f, 0.5f, -0.5f},
                              {0.0f, 0.0f, 0.0f, 0.0f},
                              {0.001f, 0.0f, 0.0f, 0.0f}, // no minimum active current
                              {-8.0f, 3.0f, 0.0f, 0.0f}};
    for (const Currents& c : cases) {
        setNominal();
        setCurrents(c);
        model.step();
        EXPECT_EQ(model.outputs.detectionLevel, 0);
        EXPECT_EQ(model.outputs.appliedMode, currentModePassThrough);
        EXPECT_EQ(model.outputs.activeCurrentOut, c.active);
        EXPECT_EQ(model.outputs.reactiveCurrentOut, c.reactive);
        EXPECT_EQ(model.outputs.negativeDCurrentOut, c.negativeD);
        EXPECT_EQ(model.outputs.negativeQCurrentOut, c.negativeQ);
    }
}

// --- Pre-fault references ---------------------------------------------------------------------

TEST_F(DisturbanceModelTest, PreFaultCurrentsFollowAnOverdampedSecondOrderLowPass) {
    // 50 ms and damping 1.4142: poles at -20 (1.4142 -+ 1) rad/s. The bilinear design
    // samples the response half a period late (slope below 6 A/s per A, so 3e-3) and
    // single-precision rounding of the recursion leaves a DC error of 4e-4: 5e-3 of the step.
    setThreeLevels(currentModeZero, currentModeZero, currentModeZero);
    setNominal();
    setCurrents({1.0f, -2.0f, 0.5f, 0.25f});
    const double zeta = 1.4142;
    const double p1 = -20.0 * (zeta - std::sqrt(zeta * zeta - 1.0));
    const double p2 = -20.0 * (zeta + std::sqrt(zeta * zeta - 1.0));
    const float inputs[4] = {1.0f, -2.0f, 0.5f, 0.25f};
    for (int n = 1; n <= 2000; ++n) {
        model.step();
        const double t = n * 1e-3;
        const double response = 1.0 - (p2 * std::exp(p1 * t) - p1 * std::exp(p2 * t)) / (p2 - p1);
        for (int i = 0; i < 4; ++i) {
            const double input = inputs[i];
            ASSERT_NEAR(model.states.preFaultCurrents[i], input * response, 5e-3 * std::fabs(input))
                << "current " << i << " at " << n << " ms";
        }
    }
}

TEST_F(DisturbanceModelTest, PreFaultReferencesFreezeWhileACurrentModeIsInForce) {
    setThreeLevels(currentModeZero, currentModeReactiveSequences, currentModeZero);
    setNominal();
    setCurrents({5.0f, 1.0f, 0.0f, 0.0f});
    stepTimes(1000);
    const float voltage = model.states.preFaultVoltage;
    const float active = model.states.preFaultCurrents[0];
    const float reactive = model.states.preFaultCurrents[1];
    // The set-points change during the fault and its 20 ms hold; the references do not.
    setCurrents({2.0f, 3.0f, 0.0f, 0.0f});
    setGridForLevel(2);
    for (int n = 0; n < 100; ++n) {
        model.step();
        ASSERT_EQ(model.states.preFaultVoltage, voltage);
        ASSERT_EQ(model.states.preFaultCurrents[0], active);
        ASSERT_EQ(model.states.preFaultCurrents[1], reactive);
    }
    setNominal();
    for (int n = 0; n < 20; ++n) {
        model.step();
        ASSERT_EQ(model.outputs.appliedMode, currentModeReactiveSequences);
        ASSERT_EQ(model.states.preFaultVoltage, voltage);
        ASSERT_EQ(model.states.preFaultCurrents[1], reactive);
    }
    // The voltage average ran on through the fault; the references take it up again.
    model.step();
    EXPECT_EQ(model.outputs.appliedMode, currentModePassThrough);
    EXPECT_EQ(model.states.preFaultVoltage, model.outputs.filteredVoltage);
    EXPECT_LT(model.states.preFaultVoltage, voltage);
    EXPECT_GT(model.states.preFaultCurrents[1], reactive);
    EXPECT_LT(model.states.preFaultCurrents[0], active);
}

TEST_F(DisturbanceModelTest, PreFaultVoltageIsASlowAverageStartingAtTheVoltageBase) {
    // A 25 s time constant at 1 kHz moves the average by 2e-5 of the difference per step, close
    // to the single-precision resolution of the state: the average settles up to 0.2 % low.
    EXPECT_EQ(model.states.preFaultVoltage, kBase);
    setNominal();
    stepTimes(1000);
    EXPECT_NEAR(model.outputs.filteredVoltage, kBase, 2e-3 * double{kBase});
    EXPECT_EQ(model.states.preFaultVoltage, model.outputs.filteredVoltage);
    // A lasting drop to 50 % (inside the built-in limits) is followed with 25 s.
    const double start = model.outputs.filteredVoltage;
    setGrid(0.5f, 0.5f, 0.5f);
    stepTimes(10000);
    const double base = kBase;
    const double expected = 0.5 * base + (start - 0.5 * base) * std::exp(-10.0 / 25.0);
    EXPECT_NEAR(model.outputs.filteredVoltage, expected, 2e-3 * base);
    EXPECT_EQ(model.outputs.detectionLevel, 0);
}

// --- Set-up -----------------------------------------------------------------------------------

TEST_F(DisturbanceModelTest, TinyVoltageBaseKeepsTheOutputsFinite) {
    for (float voltageBase : {0.0f, 1e-20f, -5.0f}) {
        model.parameters.voltageBase = voltageBase;
        setThreeLevels(currentModeReactive, currentModeReactiveSequences, currentModeZero);
        EXPECT_EQ(model.states.voltageBaseInverse, 4.5035996e15f);
        model.inputs.highestAmplitude = 230.0f;
        model.inputs.lowestAmplitude = 220.0f;
        model.inputs.positiveD = 225.0f;
        setCurrents({5.0f, 0.0f, 0.0f, 0.0f});
        model.step();
        EXPECT_EQ(model.outputs.detectionLevel, 1) << voltageBase;
        EXPECT_TRUE(std::isfinite(model.outputs.activeCurrentOut));
        EXPECT_TRUE(std::isfinite(model.outputs.reactiveCurrentOut));
        EXPECT_TRUE(std::isfinite(model.outputs.filteredVoltage));
        EXPECT_LE(std::fabs(model.outputs.reactiveCurrentOut), kCurrentBase);
    }
}

TEST_F(DisturbanceModelTest, InitializeEndsEveryDisturbanceAndHold) {
    setThreeLevels(currentModeZero, currentModeReactiveSequences, currentModeZero);
    setGridForLevel(2);
    setCurrents({5.0f, 1.0f, 0.0f, 0.0f});
    stepTimes(10);
    ASSERT_EQ(model.outputs.activePowerBlock, 1);
    model.initialize();
    EXPECT_EQ(model.inputs.lowestAmplitude, 0.0f);
    EXPECT_EQ(model.inputs.activeCurrentIn, 0.0f);
    EXPECT_EQ(model.outputs.activeCurrentOut, 0.0f);
    EXPECT_EQ(model.outputs.activePowerBlock, 0);
    EXPECT_EQ(model.outputs.reactivePowerBlock, 0);
    EXPECT_EQ(model.outputs.detectionLevel, 0);
    EXPECT_EQ(model.states.lastLevel, 0);
    EXPECT_EQ(model.states.preFaultCurrents[0], 0.0f);
    EXPECT_EQ(model.states.preFaultVoltage, kBase);
    // The first step on a healthy grid passes through and blocks nothing: no hold survived.
    setNominal();
    setCurrents({5.0f, 1.0f, 0.0f, 0.0f});
    model.step();
    EXPECT_EQ(model.outputs.appliedMode, currentModePassThrough);
    EXPECT_EQ(model.outputs.activePowerBlock, 0);
    EXPECT_EQ(model.outputs.reactivePowerBlock, 0);
    EXPECT_EQ(model.outputs.activeCurrentOut, 5.0f);
}

} // namespace
