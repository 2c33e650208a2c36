#include "sim/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

const std::string head = "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 0.5\n";

Scenario loaded(const std::string& text) {
    ScenarioLoader::Result result = ScenarioLoader::loadText(text, "sim.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&result)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    return std::get<Scenario>(std::move(result));
}

TEST(SimulationReaderTest, TraceAddNamesSignalsBesidesTheDefaultSet) {
    const Scenario s = loaded(head + "trace_add = [\"u_pos_seq\", \"s_ac[VA]\"]\n");
    EXPECT_TRUE(s.trace.empty());
    ASSERT_EQ(s.traceAdd.size(), 2u);
    EXPECT_EQ(s.traceAdd[0].name, "u_pos_seq");
    EXPECT_EQ(s.traceAdd[1].name, "s_ac");
    EXPECT_EQ(s.traceAdd[1].line, 6);
    EXPECT_EQ(s.traceAdd[1].column, 27);
}

TEST(SimulationReaderTest, TheTraceLimitIsTenGigabytesUnlessTheScenarioSaysOtherwise) {
    const Scenario standard = loaded(head);
    EXPECT_EQ(standard.maxTraceBytes, 10e9);
    EXPECT_EQ(standard.traceLimitAt.name, "simulation.duration");
    EXPECT_EQ(standard.traceLimitAt.line, 5);
    const Scenario larger = loaded(head + "max_trace_gb = 250\n");
    EXPECT_EQ(larger.maxTraceBytes, 250e9);
    EXPECT_EQ(larger.traceLimitAt.name, "simulation.max_trace_gb");
    EXPECT_EQ(larger.traceLimitAt.line, 6);
    EXPECT_EQ(larger.traceLimitAt.column, 16);
}

struct EdgeCase {
    const char* name;
    std::string text;
    int line;
    int column;
    std::string message;
};

class SimulationEdgeTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(SimulationEdgeTest, IsAClearError) {
    const EdgeCase& c = GetParam();
    const ScenarioLoader::Result result = ScenarioLoader::loadText(c.text, "sim.toml");
    ASSERT_TRUE(std::holds_alternative<ScenarioError>(result)) << c.text;
    const ScenarioError& error = std::get<ScenarioError>(result);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, c.line) << error.text();
    EXPECT_EQ(error.column, c.column) << error.text();
}

INSTANTIATE_TEST_SUITE_P(
    Edges, SimulationEdgeTest,
    testing::Values(
        EdgeCase{"trace_and_trace_add", head + "trace = [\"u_a\"]\ntrace_add = [\"u_b\"]\n", 7, 1,
                 "simulation.trace_add: adds to the default signals, while simulation.trace "
                 "replaces them; give one of the two"},
        EdgeCase{"trace_add_twice", head + "trace_add = [\"s_ac\", \"s_ac[VA]\"]\n", 6, 22,
                 "simulation.trace_add[1]: signal 's_ac' is already traced (line 6)"},
        EdgeCase{"trace_add_empty", head + "trace_add = []\n", 6, 13,
                 "simulation.trace_add: expected a non-empty array of signal names (strings), "
                 "got an empty array"},
        EdgeCase{"no_trace_limit", head + "max_trace_gb = 0\n", 6, 16,
                 "simulation.max_trace_gb: expected a number greater than 0 and at most 1000000 "
                 "[GB], got 0"},
        // Below one base step the plant cannot resolve the bridge current's time constant; it
        // would settle sooner than with 0.
        EdgeCase{"lag_below_the_base_step", head + "[ac]\nlag = 5e-5\n", 7, 7,
                 "ac.lag: expected 0 or a number from 0.0001 to 10 [s], got 5e-05"},
        EdgeCase{"lag_below_the_base_step_in_an_event",
                 head + "[[event]]\nat = 0.1\nac.lag = 1e-6\n", 8, 10,
                 "ac.lag: expected 0 or a number from 0.0001 to 10 [s], got 1e-06"}),
    [](const testing::TestParamInfo<EdgeCase>& param) { return std::string(param.param.name); });

TEST(SimulationReaderTest, ALagOfZeroOrOfAtLeastOneStepIsTaken) {
    EXPECT_EQ(loaded(head + "[ac]\nlag = 0\n").initial.ac.lag, 0.0);
    EXPECT_EQ(loaded(head + "[ac]\nlag = 1e-4\n").initial.ac.lag, 1e-4);
}

} // namespace
