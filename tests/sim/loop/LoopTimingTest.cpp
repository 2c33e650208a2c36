#include "sim/engine/InverterBlock.h"
#include "sim/loop/Runner.h"
#include "sim/scenario/ScenarioLoader.h"

#include "tests/sim/support/FakeBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

// The loop's timing: the bridge follows, over the interval that starts at a sample, the
// reference the block computed from that sample, so that its effect is seen one control period
// after the sample, as on the hardware, whose synchroniser leads the angle by exactly that.

namespace {

Scenario load(const std::string& text) {
    ScenarioLoader::Result result = ScenarioLoader::loadText(text, "timing.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&result)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    return std::get<Scenario>(std::move(result));
}

Scenario fakeScenario(const std::string& ac) {
    return load("[block]\nvariant = 7\ngrid_set = 2\nconfig = \"\"\n"
                "[simulation]\nduration = 0.05\n[settings]\nstartCommand = 1\n[ac]\n" +
                ac);
}

FakeBlockOptions quicklySynchronised() {
    FakeBlockOptions options;
    options.syncSteps = 30;
    return options;
}

// The fake block, like the real one, writes at each step the references its update computed at
// the step before: the bridge current measured at the next sample is that reference.
TEST(LoopTimingTest, TheBridgeReachesTheReferenceWrittenInTheSameStep) {
    const Scenario scenario = fakeScenario("lag = 0\n");
    FakeBlock block(quicklySynchronised());
    Runner runner(scenario, block);
    ASSERT_TRUE(runner.start());
    ASSERT_FALSE(runner.resolveTrace());
    runner.begin();
    std::size_t carrying = 0;
    for (std::size_t k = 0; k < scenario.steps; ++k) {
        ASSERT_TRUE(runner.step());
        const std::array<double, 3>& bridge = runner.sources().plant.ac().bridgeCurrents();
        const std::array<double, 3>& reference = block.outputs().phaseCurrentReferences;
        for (std::size_t x = 0; x < 3; ++x) {
            ASSERT_EQ(bridge[x], reference[x]) << "step " << k << " phase " << x;
        }
        carrying += std::fabs(reference[0]) > 1.0 ? 1 : 0;
    }
    EXPECT_GT(carrying, scenario.steps / 2); // the references turn with the grid
    // The last interval is driven by the last update's references too.
    runner.finish();
    for (std::size_t x = 0; x < 3; ++x) {
        EXPECT_EQ(runner.sources().plant.ac().bridgeCurrents()[x],
                  block.outputs().phaseCurrentReferences[x]);
    }
    runner.terminate();
}

// `ac.lag` is a first-order delay on top: over each interval the bridge current goes from its
// value at the sample toward the reference written in that step.
TEST(LoopTimingTest, TheLagDelaysTheBridgeOnTopOfTheControlPeriod) {
    constexpr double lag = 3e-4;
    const Scenario scenario = fakeScenario("lag = 3e-4\n");
    FakeBlock block(quicklySynchronised());
    Runner runner(scenario, block);
    ASSERT_TRUE(runner.start());
    ASSERT_FALSE(runner.resolveTrace());
    runner.begin();
    const double remaining = std::exp(-baseStep / lag);
    std::array<double, 3> before{};
    for (std::size_t k = 0; k < scenario.steps; ++k) {
        ASSERT_TRUE(runner.step());
        const std::array<double, 3>& bridge = runner.sources().plant.ac().bridgeCurrents();
        const std::array<double, 3>& reference = block.outputs().phaseCurrentReferences;
        for (std::size_t x = 0; x < 3; ++x) {
            const double expected = reference[x] + (before[x] - reference[x]) * remaining;
            ASSERT_NEAR(bridge[x], expected, 1e-9 * (1.0 + std::fabs(expected))) << k;
        }
        before = bridge;
    }
    runner.terminate();
}

// The real block at 46 kW: the reactive power and cos phi it is asked for arrive at the grid.
struct ReactiveCase {
    const char* name;
    const char* settings; // reactive power mode and set-point
    bool reverse;
    double expectedQ; // [var] NaN: the block's q_set
    double cosPhi;    // NaN: not judged
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double apparentNominal = 50000.0; // [VA] variant 1

std::ostream& operator<<(std::ostream& out, const ReactiveCase& c) {
    return out << c.name;
}

class LoopTimingReactiveTest : public testing::TestWithParam<ReactiveCase> {};

std::string plantAt46kW(const ReactiveCase& c) {
    std::string text = "[block]\nvariant = 1\ngrid_set = 1\nconfig = \"\"\n"
                       "[simulation]\nduration = 2.5\n"
                       "[settings]\nstartCommand = 1\nstartupRampRate = 1\n"
                       "reactivePowerTimeConstant = 0.2\n";
    text += c.settings;
    text += "\n[grid]\nvoltage = 230\nfrequency = 50\nr = 0.05\nl = 0.0005\n";
    text += c.reverse ? "sequence = \"reverse\"\n" : "";
    text += "[ac]\nlag = 0\n[dc]\nmodel = \"physical\"\nlink = [392.5, 392.5]\n";
    // Four inputs of two strings of modules of 292.5 W: 20 modules (MPP 650 V) on the boosted
    // inputs 2-4, and 22 (MPP 715 V) on input 1, which variant 1 wires to the link without a
    // booster, so that its MPP lies near the link voltage: 47.97 kW at their MPP.
    for (int n = 1; n <= 4; ++n) {
        text += "[pv." + std::to_string(n) +
                "]\nisc = 9.5\nvoc = 40.0\nimpp = 9.0\nvmpp = 32.5\ncells = 60\nseries = " +
                (n == 1 ? "22" : "20") + "\nparallel = 2\n";
    }
    return text;
}

TEST_P(LoopTimingReactiveTest, ArrivesAtTheGrid) {
    const ReactiveCase& c = GetParam();
    const Scenario scenario = load(plantAt46kW(c));
    InverterBlock block(VELTRAX_BLOCK_PATH);
    Runner runner(scenario, block);
    ASSERT_TRUE(runner.start()) << runner.error();
    ASSERT_FALSE(runner.resolveTrace());
    const std::optional<std::size_t> qSet = runner.probeIndex("q_set");
    ASSERT_TRUE(qSet);
    runner.begin();
    // Whole cycles of the last half second.
    const std::size_t from = scenario.steps - 5000;
    double p = 0.0;
    double q = 0.0;
    for (std::size_t k = 0; k < scenario.steps; ++k) {
        ASSERT_TRUE(runner.step()) << runner.error();
        if (k >= from) {
            p += runner.sources().plant.meter().activePower();
            q += runner.sources().plant.meter().reactivePower();
        }
    }
    p /= 5000.0;
    q /= 5000.0;
    const double requested = block.probe(*qSet);
    runner.terminate();

    ASSERT_GT(p, 45000.0);
    // The angle of the grid current against the PCC voltage: a lagging current has positive Q.
    const double angle = -std::atan2(q, p) * 180.0 / std::numbers::pi;
    if (!std::isnan(c.expectedQ)) {
        const double expectedAngle = -std::atan2(c.expectedQ, p) * 180.0 / std::numbers::pi;
        EXPECT_NEAR(angle, expectedAngle, 0.1) << "Q " << q << " var at P " << p << " W";
        EXPECT_NEAR(requested, c.expectedQ, 0.005 * apparentNominal);
    }
    EXPECT_NEAR(q, requested, 0.005 * apparentNominal) << "P " << p << " W";
    if (!std::isnan(c.cosPhi)) {
        EXPECT_NEAR(p / std::hypot(p, q), std::fabs(c.cosPhi), 0.002) << "Q " << q << " var";
        EXPECT_EQ(q > 0.0, c.cosPhi > 0.0) << "a positive set-point is capacitive";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReactiveModes, LoopTimingReactiveTest,
    testing::Values(
        ReactiveCase{"NoReactivePower", "reactivePowerMode = 3\nreactivePowerAbsSetpoint = 0",
                     false, 0.0, nan},
        ReactiveCase{"Capacitive10kvar",
                     "reactivePowerMode = 3\nreactivePowerAbsSetpoint = 10000", false, 1e4, nan},
        ReactiveCase{"Inductive10kvar",
                     "reactivePowerMode = 3\nreactivePowerAbsSetpoint = -10000", false, -1e4, nan},
        ReactiveCase{"Capacitive10kvarReverseSequence",
                     "reactivePowerMode = 3\nreactivePowerAbsSetpoint = 10000", true, 1e4, nan},
        ReactiveCase{"Inductive10kvarReverseSequence",
                     "reactivePowerMode = 3\nreactivePowerAbsSetpoint = -10000", true, -1e4, nan},
        ReactiveCase{"CosPhiCapacitive", "reactivePowerMode = 1\ncosPhiSetpoint = 0.95", false,
                     nan, 0.95},
        ReactiveCase{"CosPhiInductive", "reactivePowerMode = 1\ncosPhiSetpoint = -0.95", false,
                     nan, -0.95}),
    [](const testing::TestParamInfo<ReactiveCase>& param) { return std::string(param.param.name); });

} // namespace
