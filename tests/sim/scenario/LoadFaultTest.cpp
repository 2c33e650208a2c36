#include "sim/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

// A file the loader refuses: where and what it says.
struct LoadFault {
    const char* name;
    std::string text;
    int line;
    int column;
    std::string message;
};

class LoadFaultTest : public testing::TestWithParam<LoadFault> {};

TEST_P(LoadFaultTest, SaysWhereAndWhat) {
    const LoadFault& c = GetParam();
    const ScenarioLoader::Result result = ScenarioLoader::loadText(c.text, "load.toml");
    ASSERT_TRUE(std::holds_alternative<ScenarioError>(result)) << c.text;
    const ScenarioError& error = std::get<ScenarioError>(result);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, c.line) << error.text();
    EXPECT_EQ(error.column, c.column) << error.text();
}

std::string nameOf(const testing::TestParamInfo<LoadFault>& param) {
    return param.param.name;
}

const std::string head = "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 0.5\n";

const std::string physical = head + "[dc]\nmodel = \"physical\"\n";

const std::string module = R"(isc = 9.5
voc = 40
impp = 9.0
vmpp = 32.5
cells = 60
)";

// Values that run without a fault in the arithmetic but give what no hardware shows are refused
// where they stand.
INSTANTIATE_TEST_SUITE_P(
    PlantRanges, LoadFaultTest,
    testing::Values(
        LoadFault{"link_capacitor_of_1e_300_F", physical + "capacitance = [1e-300, 1e-3]\n", 8, 16,
                  "dc.capacitance[0]: expected a number from 0.0001 to 1 [F], got 1e-300"},
        LoadFault{"link_capacitor_of_1_pF", physical + "capacitance = [4e-3, 1e-12]\n", 8, 22,
                  "dc.capacitance[1]: expected a number from 0.0001 to 1 [F], got 1e-12"},
        LoadFault{"link_starting_at_20_kV", physical + "link = [10000, 10000]\n", 8, 9,
                  "dc.link[0]: expected a number from 0 to 1000 [V], got 10000"},
        LoadFault{"fixed_string_of_20_kV",
                  "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 0.5\n[dc]\n"
                  "string_voltage = [20000, 0, 0, 0, 0]\n",
                  7, 19, "dc.string_voltage[0]: expected a number from 0 to 1500 [V], got 20000"},
        LoadFault{"battery_of_5_kV",
                  physical + "[storage]\ncapacity = 10\nocv = [[0, 300], [1, 5000]]\n", 10, 22,
                  "storage.ocv[1][1]: expected a number greater than 0 and at most 1500 [V], "
                  "got 5000"},
        LoadFault{"ten_thousand_by_ten_thousand_modules",
                  physical + "[pv.1]\n" + module + "series = 10000\nparallel = 10000\n", 14, 10,
                  "pv.1: 10000 modules in series give an open-circuit voltage of 400000 V at "
                  "25 °C (the default); a solar input takes at most 1500 V (the low-voltage "
                  "limit for DC): expected at most 37 of these modules in series"},
        LoadFault{"a_cold_event_takes_the_string_past_the_limit",
                  physical + "[pv.1]\n" + module +
                      "series = 30\nbeta_voc = -0.9\n[[event]]\nat = 0.2\nramp = 0.1\n"
                      "pv.1.temperature = -40\n",
                  14, 10,
                  "pv.1: 30 modules in series give an open-circuit voltage of 1902 V at -40 °C "
                  "(the event at line 16); a solar input takes at most 1500 V (the "
                  "low-voltage limit for DC): expected at most 23 of these modules in series"},
        LoadFault{"voc_below_0_at_the_arrays_temperature",
                  physical + "[pv.1]\n" + module + "beta_voc = -2\ntemperature = 120\n", 14, 12,
                  "pv.1.beta_voc: -2 %/K takes the module's open-circuit voltage to -36 V at "
                  "120 °C (pv.1.temperature, line 15), where the array would give no power; "
                  "expected a coefficient that keeps it above 0 V at every temperature of the "
                  "run"},
        LoadFault{"voc_0_at_a_temperature_an_event_sets",
                  physical + "[pv.1]\n" + module +
                      "beta_voc = -1.6\n[[event]]\nat = 0.1\npv.1.temperature = 87.5\n",
                  14, 12,
                  "pv.1.beta_voc: -1.6 %/K takes the module's open-circuit voltage to 0 V at "
                  "87.5 °C (the event at line 15), where the array would give no power; "
                  "expected a coefficient that keeps it above 0 V at every temperature of the "
                  "run"}),
    nameOf);

// Simulation keys whose surprising values are said at load.
INSTANTIATE_TEST_SUITE_P(
    SimulationEdges, LoadFaultTest,
    testing::Values(
        LoadFault{"trace_and_trace_add", head + "trace = [\"u_a\"]\ntrace_add = [\"u_b\"]\n", 7, 1,
                  "simulation.trace_add: adds to the default signals, while simulation.trace "
                  "replaces them; give one of the two"},
        LoadFault{"trace_add_twice", head + "trace_add = [\"s_ac\", \"s_ac[VA]\"]\n", 6, 22,
                  "simulation.trace_add[1]: signal 's_ac' is already traced (line 6)"},
        LoadFault{"trace_add_empty", head + "trace_add = []\n", 6, 13,
                  "simulation.trace_add: expected a non-empty array of signal names (strings), "
                  "got an empty array"},
        LoadFault{"no_trace_limit", head + "max_trace_gb = 0\n", 6, 16,
                  "simulation.max_trace_gb: expected a number greater than 0 and at most 1000000 "
                  "[GB], got 0"},
        // Below one base step the plant cannot resolve the bridge current's time constant; it
        // would settle sooner than with 0.
        LoadFault{"lag_below_the_base_step", head + "[ac]\nlag = 5e-5\n", 7, 7,
                  "ac.lag: expected 0 or a number from 0.0001 to 10 [s], got 5e-05"},
        LoadFault{"lag_below_the_base_step_in_an_event",
                  head + "[[event]]\nat = 0.1\nac.lag = 1e-6\n", 8, 10,
                  "ac.lag: expected 0 or a number from 0.0001 to 10 [s], got 1e-06"}),
    nameOf);

// The edges themselves are hardware: a string just within the limit at its coldest, a coefficient
// that keeps some voltage at the hottest.
TEST(PlantRangeTest, TakesWhatHardwareCanBe) {
    const std::string text = physical + "capacitance = [1e-4, 1]\nlink = [1000, 0]\n[pv.1]\n" +
                             module +
                             "series = 30\nparallel = 10000\nbeta_voc = -0.4\ntemperature = 50\n"
                             "[[event]]\nat = 0.1\npv.1.temperature = -10\n"
                             "[[event]]\nat = 0.2\npv.1.temperature = 120\n";
    const ScenarioLoader::Result result = ScenarioLoader::loadText(text, "plant.toml");
    ASSERT_TRUE(std::holds_alternative<Scenario>(result)) << std::get<ScenarioError>(result).text();
}

} // namespace
