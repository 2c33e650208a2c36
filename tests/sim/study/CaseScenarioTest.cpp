#include "sim/study/CaseScenario.h"

#include "sim/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

namespace {

const std::string base = std::string(VELTRAX_SOURCE_DIR) + "/scenarios/q-of-u.toml";

SweepFile sweep(const std::string& axes) {
    SweepFile::Result read =
        SweepFile::loadText("scenario = \"" + base + "\"\n" + axes, "study.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&read)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    return std::get<SweepFile>(read);
}

double value(const Scenario& scenario, std::string_view key) {
    const std::optional<ScenarioLoader::ValueReference> where = ScenarioLoader::findValue(key);
    EXPECT_TRUE(where.has_value()) << key;
    ScenarioValues values = scenario.initial;
    return where->slot(values, where->index)[0];
}

TEST(CaseScenario, WritesEachAxisValueAtItsKey) {
    const SweepFile file = sweep(R"(
[[axis]]
key = "grid.r"
values = [0.2]
[[axis]]
key = "pv.1.irradiance"
values = [500]
[[axis]]
key = "settings.reactivePowerMode"
values = [6]
[[axis]]
key = "config.QOVERU_TIME_TIMECONSTANT_F32"
values = [0.5]
[[axis]]
key = "config.GRID_VOLTAGE_NOMINAL_F32"
values = [231]
[[axis]]
key = "event.1.at"
values = [2.5]
[[axis]]
key = "block.grid_set"
values = [2]
)");
    const CaseList::Result made = CaseList::make(file, false);
    const CaseList& cases = std::get<CaseList>(made);
    const CaseScenario::Result read = CaseScenario::load(file);
    ASSERT_TRUE(std::holds_alternative<CaseScenario>(read));
    const CaseScenario& scenarios = std::get<CaseScenario>(read);
    EXPECT_FALSE(scenarios.check(cases).has_value());
    const std::variant<Scenario, ScenarioError> loaded = scenarios.scenario(0, cases.values(0));
    ASSERT_TRUE(std::holds_alternative<Scenario>(loaded)) << std::get<ScenarioError>(loaded).text();
    const Scenario& scenario = std::get<Scenario>(loaded);
    EXPECT_EQ(scenario.name, "q-of-u-0");
    EXPECT_EQ(value(scenario, "grid.r"), 0.2);
    EXPECT_EQ(value(scenario, "pv.1.irradiance"), 500.0);
    EXPECT_EQ(value(scenario, "pv.2.irradiance"), 1000.0) << "the other inputs keep the base's";
    EXPECT_EQ(value(scenario, "settings.reactivePowerMode"), 6.0);
    EXPECT_EQ(value(scenario, "grid.voltage"), 230.0);
    // The base's entry replaced, the new one joined.
    EXPECT_EQ(scenario.config, "QOVERU_TIME_TIMECONSTANT_F32,0.5;GRID_VOLTAGE_NOMINAL_F32,231;");
    ASSERT_EQ(scenario.events.size(), 1u);
    EXPECT_EQ(scenario.events[0].at, 2.5);
    EXPECT_EQ(scenario.gridSet, 2);
    EXPECT_EQ(scenario.duration, 4.0);
}

struct BadValue {
    const char* axes;
    int line;
    int column;
    const char* message;
};

class CaseScenarioFaults : public testing::TestWithParam<BadValue> {};

TEST_P(CaseScenarioFaults, AreSaidAtTheSweepFilesPlace) {
    const BadValue& bad = GetParam();
    const SweepFile file = sweep(bad.axes);
    const CaseList::Result made = CaseList::make(file, false);
    const CaseScenario::Result read = CaseScenario::load(file);
    const std::optional<ScenarioError> error =
        std::get<CaseScenario>(read).check(std::get<CaseList>(made));
    ASSERT_TRUE(error.has_value()) << bad.axes;
    EXPECT_EQ(error->file, "study.toml");
    EXPECT_EQ(error->line, bad.line) << error->text();
    EXPECT_EQ(error->column, bad.column) << error->text();
    EXPECT_NE(error->message.find(bad.message), std::string::npos) << error->text();
}

INSTANTIATE_TEST_SUITE_P(
    AxisValues, CaseScenarioFaults,
    testing::Values(
        BadValue{"[[axis]]\nkey = \"grid.rr\"\nvalues = [1]\n", 3, 7,
                 "unknown key 'grid.rr' (did you mean r?)"},
        BadValue{"[[axis]]\nkey = \"grid.r\"\nvalues = [0.1, -1]\n", 4, 16,
                 "grid.r: expected a number from 0 to 1000 [Ohm], got -1"},
        BadValue{"[[axis]]\nkey = \"grid.r\"\nlinear = [-2, 1, 4]\n", 4, 10,
                 "expected a number from 0"},
        BadValue{"samples = 10\n[[axis]]\nkey = \"grid.voltage\"\nuniform = [100, 1e6]\n", 5, 11,
                 "grid.voltage: expected"},
        BadValue{"[[axis]]\nkey = \"event.2.at\"\nvalues = [1]\n", 3, 7,
                 "the base scenario has 1 [[event]] tables"},
        BadValue{"[[axis]]\nkey = \"event.1.at\"\nvalues = [5]\n", 4, 11, "event"},
        BadValue{"[[axis]]\nkey = \"settings.reactivePowerMode\"\nvalues = [\"five\"]\n", 4, 11,
                 "settings.reactivePowerMode: expected"},
        BadValue{"[[axis]]\nkey = \"config.NO_SUCH_PARAMETER\"\nvalues = [1]\n", 4, 11,
                 "the block would refuse this configuration text"},
        BadValue{"[[axis]]\nkey = \"grid\"\nvalues = [1]\n", 3, 7, "names no value of a table"},
        BadValue{"[[axis]]\nkey = \"block.variant\"\nvalues = [1, 300]\n", 4, 14,
                 "block.variant: expected an integer from 0 to 255"}));

} // namespace
