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

TEST(SimulationReaderTest, ALagOfZeroOrOfAtLeastOneStepIsTaken) {
    EXPECT_EQ(loaded(head + "[ac]\nlag = 0\n").initial.ac.lag, 0.0);
    EXPECT_EQ(loaded(head + "[ac]\nlag = 1e-4\n").initial.ac.lag, 1e-4);
}

} // namespace
