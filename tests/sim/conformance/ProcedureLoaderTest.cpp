#include "sim/conformance/ProcedureLoader.h"

#include "sim/conformance/ConformanceRun.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

const std::string procedure = R"(
[procedure]
title = "P(f) over-frequency"

[simulation]
duration = 10.0
trace = ["f_source"]

[settings]
startCommand = 1

[[event]]
at = 4.0
grid.frequency = 50.7

[expect]
function = "p_of_f"
signal = "p_ac_avg"
reference = [3.0, 4.0]
tolerance = { abs = 2.0, base = "p_nom" }
response_tolerance = { abs = 0.02, rel = 10.0 }

[[expect.step]]
name = "50.7 Hz"
at = 4.0
window = [8.0, 10.0]
response = true

[[expect.step]]
at = 4.0
window = [4.5, 6.0]
measure = "slope"
signal = "p_ac"
tolerance = { rel = 5.0 }
)";

ScenarioError failure(const std::string& text) {
    ProcedureLoader::Result result = ProcedureLoader::loadText(text, "conformance/pf.toml");
    if (!std::holds_alternative<ScenarioError>(result)) {
        ADD_FAILURE() << "loaded:\n" << text;
        return {};
    }
    return std::get<ScenarioError>(result);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(ProcedureLoaderTest, ReadsTheScenarioAndTheExpectation) {
    ProcedureLoader::Result result = ProcedureLoader::loadText(procedure, "conformance/pf.toml");
    ASSERT_TRUE(std::holds_alternative<Procedure>(result)) << std::get<ScenarioError>(result).text();
    const Procedure& p = std::get<Procedure>(result);
    EXPECT_EQ(p.name, "pf");
    EXPECT_EQ(p.title, "P(f) over-frequency");
    EXPECT_FALSE(p.variant);
    EXPECT_FALSE(p.gridSet);
    EXPECT_EQ(p.scenario.events.size(), 1u);
    EXPECT_EQ(p.expect.function, "p_of_f");
    EXPECT_EQ(p.expect.reference.from, 3.0);
    EXPECT_EQ(p.expect.tolerance.base, "p_nom");
    EXPECT_EQ(p.expect.responseTolerance.rel, 10.0);
    ASSERT_EQ(p.expect.steps.size(), 2u);
    EXPECT_TRUE(p.expect.steps[0].response);
    EXPECT_EQ(p.expect.steps[1].measure, "slope");
    // a step's tolerance starts from the procedure's
    ASSERT_TRUE(p.expect.steps[1].tolerance);
    EXPECT_EQ(p.expect.steps[1].tolerance->abs, 2.0);
    EXPECT_EQ(p.expect.steps[1].tolerance->rel, 5.0);
    // the measured signals and the PCC's phase voltages are traced besides what the procedure
    // asks for
    std::vector<std::string> traced;
    for (const TraceRequest& r : p.scenario.trace) {
        traced.push_back(r.name);
    }
    EXPECT_EQ(traced, (std::vector<std::string>{"f_source", "p_ac_avg", "p_ac", "u_rms_a",
                                                 "u_rms_b", "u_rms_c", "u_pos_seq"}));
}

struct FaultCase {
    const char* from;
    const char* to;
    int line;
    const char* message;
};

TEST(ProcedureLoaderTest, FaultsSayFileLineAndColumn) {
    const FaultCase cases[] = {
        {"function = \"p_of_f\"", "function = \"p_of_x\"", 17, "expect.function: expected one of"},
        {"window = [8.0, 10.0]", "window = [8.0, 11.0]", 26, "expect.step[0].window"},
        {"window = [4.5, 6.0]", "window = [3.5, 6.0]", 29, "must start at or after the change"},
        {"measure = \"slope\"", "measure = \"median\"", 32, "expect.step[1].measure"},
        {"response = true", "response = 1", 27, "expected true or false"},
        {"base = \"p_nom\"", "base = \"watts\"", 20, "expect.tolerance.base"},
        {"name = \"50.7 Hz\"", "nme = \"50.7 Hz\"", 24, "unknown key 'expect.step[0].nme'"},
        {"title =", "titel =", 3, "unknown key 'procedure.titel'"},
        {"grid.frequency = 50.7", "grid.frequenzy = 50.7", 14, "unknown key 'grid.frequenzy'"},
    };
    for (const FaultCase& c : cases) {
        const ScenarioError error = failure(replaced(procedure, c.from, c.to));
        EXPECT_EQ(error.file, "conformance/pf.toml");
        EXPECT_EQ(error.line, c.line) << c.to << ": " << error.text();
        EXPECT_GT(error.column, 0) << c.to;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.text();
    }
}

TEST(ProcedureLoaderTest, AnExpectationNeedsItsFunctionSignalAndSteps) {
    const std::size_t expect = procedure.find("[expect]");
    EXPECT_NE(failure(procedure.substr(0, expect)).message.find("missing table [expect]"),
              std::string::npos);
    const std::size_t steps = procedure.find("[[expect.step]]");
    EXPECT_NE(failure(procedure.substr(0, steps)).message.find("at least one [[expect.step]]"),
              std::string::npos);
    EXPECT_NE(failure(replaced(procedure, "signal = \"p_ac_avg\"\n", "")).message.find("signal"),
              std::string::npos);
}

TEST(ProcedureLoaderTest, ABlockTableMayGiveTheConfigurationAlone) {
    ProcedureLoader::Result result = ProcedureLoader::loadText(
        "[block]\nconfig = \"DEVICE_VALUE_GRIDCODE_STANDARD_U16,1\"\n" + procedure, "pf.toml");
    ASSERT_TRUE(std::holds_alternative<Procedure>(result)) << std::get<ScenarioError>(result).text();
    const Procedure& p = std::get<Procedure>(result);
    EXPECT_EQ(p.scenario.config, "DEVICE_VALUE_GRIDCODE_STANDARD_U16,1");
    EXPECT_FALSE(p.variant);
    result = ProcedureLoader::loadText("[block]\nvariant = 2\ngrid_set = 3\n" + procedure, "pf.toml");
    ASSERT_TRUE(std::holds_alternative<Procedure>(result));
    EXPECT_EQ(std::get<Procedure>(result).variant, 2u);
    EXPECT_EQ(std::get<Procedure>(result).gridSet, 3u);
}

TEST(ConfigurationJoinTest, LaterEntriesReplaceEarlierOnesOfTheSameParameter) {
    EXPECT_EQ(joinConfigurations("A_F32,1;B_F32,2", "A_F32, 3;"), "B_F32,2;A_F32,3;");
    EXPECT_EQ(joinConfigurations("", ""), "");
    EXPECT_EQ(joinConfigurations(";;A_F32,1;", ""), "A_F32,1;");
}

} // namespace
