#include "sim/scenario/ScenarioLoader.h"
#include "sim/scenario/SensorFaults.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

// Six lines; [[fault]] tables follow from line 7.
const std::string minimal =
    "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 2\ntrace_interval = 0.001\n";

ScenarioLoader::Result load(const std::string& faults) {
    return ScenarioLoader::loadText(minimal + faults, "faults.toml");
}

} // namespace

TEST(SensorFaultLoaderTest, ReadsEveryKindWithItsKeys) {
    const ScenarioLoader::Result result = load(R"([[fault]]
signal = "u_a"
at = 1.0
duration = 0.2
kind = "nan"

[[fault]]
signal = "i_pv3"
kind = "noise"
value = 0.5
seed = 42
at = 0.00015
duration = 0.00001

[[fault]]
signal = "u_dc1"
kind = "stuck"
at = 2
duration = 5

[[fault]]
signal = "u_bat"
kind = "-inf"
at = 0
duration = 1e-4
)");
    ASSERT_TRUE(std::holds_alternative<Scenario>(result)) << std::get<ScenarioError>(result).text();
    const std::vector<SensorFault>& faults = std::get<Scenario>(result).faults;
    ASSERT_EQ(faults.size(), 4u);
    EXPECT_EQ(measuredInputs()[faults[0].input].name, "u_a");
    EXPECT_EQ(faults[0].kind, SensorFault::Kind::nan);
    EXPECT_EQ(faults[0].step, 10000u);
    EXPECT_EQ(faults[0].steps, 2000u);
    EXPECT_FALSE(faults[0].value.has_value());
    EXPECT_EQ(faults[0].line, 7);
    EXPECT_EQ(measuredInputs()[faults[1].input].name, "i_pv3");
    EXPECT_EQ(faults[1].kind, SensorFault::Kind::noise);
    EXPECT_EQ(faults[1].value, 0.5);
    EXPECT_EQ(faults[1].seed, 42u);
    // 0.15 ms starts at the next base step; a duration under one step still lasts one.
    EXPECT_EQ(faults[1].step, 2u);
    EXPECT_EQ(faults[1].steps, 1u);
    // Running past the end of the simulation is allowed.
    EXPECT_EQ(faults[2].kind, SensorFault::Kind::stuck);
    EXPECT_EQ(faults[2].steps, 50000u);
    EXPECT_EQ(faults[3].kind, SensorFault::Kind::negativeInf);
    EXPECT_EQ(faults[3].step, 0u);
}

struct FaultError {
    const char* what;
    const char* text;
    int line;
    int column;
    const char* message; // a part of the message
};

class SensorFaultLoaderErrorTest : public testing::TestWithParam<FaultError> {};

TEST_P(SensorFaultLoaderErrorTest, SaysWhereAndWhatWasExpected) {
    const FaultError& c = GetParam();
    const ScenarioLoader::Result result = load(c.text);
    ASSERT_TRUE(std::holds_alternative<ScenarioError>(result)) << c.what;
    const ScenarioError& error = std::get<ScenarioError>(result);
    EXPECT_EQ(error.text().rfind("faults.toml:" + std::to_string(c.line) + ":" +
                                     std::to_string(c.column) + ": ",
                                 0),
              0u)
        << error.text();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SensorFaultLoaderErrorTest,
    testing::Values(
        FaultError{"not an array of tables", "[fault]\nsignal = \"u_a\"\n", 7, 1,
                   "fault: expected an array of tables ([[fault]]), got a table"},
        FaultError{"unknown signal",
                   "[[fault]]\nsignal = \"i_a_ref\"\nkind = \"nan\"\nat = 1\nduration = 1\n", 8, 10,
                   "fault[0].signal: expected a measured input: u_pv1, u_pv2"},
        FaultError{"signal not a string",
                   "[[fault]]\nsignal = 3\nkind = \"nan\"\nat = 1\nduration = 1\n", 8, 10,
                   "got an integer"},
        FaultError{"unknown kind",
                   "[[fault]]\nsignal = \"u_a\"\nkind = \"NaN\"\nat = 1\nduration = 1\n", 9, 8,
                   "fault[0].kind: expected \"nan\", \"inf\", \"-inf\", \"stuck\", \"offset\", "
                   "\"gain\" or \"noise\", got \"NaN\""},
        FaultError{"unknown key",
                   "[[fault]]\nsignal = \"u_a\"\nkind = \"nan\"\nat = 1\nduration = 1\nramp = 1\n",
                   12, 1, "unknown key 'fault[0].ramp'; expected one of: signal, kind, at"},
        FaultError{"missing duration", "[[fault]]\nsignal = \"u_a\"\nkind = \"nan\"\nat = 1\n", 7,
                   1, "fault[0]: missing key duration"},
        FaultError{"missing signal", "[[fault]]\nkind = \"nan\"\nat = 1\nduration = 1\n", 7, 1,
                   "fault[0]: missing key signal"},
        FaultError{"after the end",
                   "[[fault]]\nsignal = \"u_a\"\nkind = \"nan\"\nat = 2.5\n"
                   "duration = 1\n",
                   10, 6, "fault[0].at: expected a number from 0 to 2 [s], got 2.5"},
        FaultError{"no duration",
                   "[[fault]]\nsignal = \"u_a\"\nkind = \"nan\"\nat = 1\n"
                   "duration = 0\n",
                   11, 12, "fault[0].duration: expected a number greater than 0"},
        FaultError{"offset without value",
                   "[[fault]]\nsignal = \"u_a\"\nkind = \"offset\"\nat = 1\nduration = 1\n", 7, 1,
                   "fault[0]: missing key value: expected the offset added to the signal"},
        FaultError{"value not finite",
                   "[[fault]]\nsignal = \"u_a\"\nkind = \"gain\"\nvalue = inf\nat = 1\n"
                   "duration = 1\n",
                   10, 9, "fault[0].value: expected a finite number, got inf"},
        FaultError{"value on nan",
                   "[[fault]]\nsignal = \"u_a\"\nkind = \"nan\"\nat = 1\nduration = 1\nvalue = 1\n",
                   12, 9, "fault[0].value: a fault of this kind takes no value"},
        FaultError{"negative noise",
                   "[[fault]]\nsignal = \"u_a\"\nkind = \"noise\"\nvalue = -1\nat = 1\n"
                   "duration = 1\n",
                   10, 9, "expected a noise amplitude of at least 0, got -1"},
        FaultError{"seed without noise",
                   "[[fault]]\nsignal = \"u_a\"\nkind = \"gain\"\nvalue = 2\nseed = 3\nat = 1\n"
                   "duration = 1\n",
                   11, 8, "fault[0].seed: only a noise fault takes a seed"},
        FaultError{"the second table's fault",
                   "[[fault]]\nsignal = \"u_a\"\nkind = \"nan\"\nat = 1\nduration = 1\n"
                   "[[fault]]\nsignal = \"u_x\"\nkind = \"nan\"\nat = 1\nduration = 1\n",
                   13, 10, "fault[1].signal"}),
    [](const testing::TestParamInfo<FaultError>& param) {
        return "Case" + std::to_string(param.index);
    });
