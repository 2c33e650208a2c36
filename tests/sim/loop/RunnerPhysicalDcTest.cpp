#include "sim/loop/Runner.h"
#include "sim/scenario/ScenarioLoader.h"

#include "tests/sim/support/FakeBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

namespace {

// Two arrays of ten 292.5 W modules (2.925 kW at 1000 W/m², at 325 V), one at half the
// irradiance, and a
// battery; the link starts at 2 x 400 V.
constexpr const char* physical = R"(
[block]
variant = 1
grid_set = 1
[simulation]
duration = 0.4
[settings]
startCommand = 1
[dc]
model = "physical"
link = [400, 400]
[pv.1]
isc = 9.5
voc = 40
impp = 9.0
vmpp = 32.5
cells = 60
series = 10
[pv.3]
isc = 9.5
voc = 40
impp = 9.0
vmpp = 32.5
cells = 60
series = 10
irradiance = 500
[storage]
capacity = 10
soc = 0.5
ocv = [[0, 340], [1, 400]]
)";

Scenario load(const std::string& text) {
    ScenarioLoader::Result result = ScenarioLoader::loadText(text, "physical.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&result)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    return std::get<Scenario>(std::move(result));
}

struct PhysicalRun {
    PhysicalRun(const Scenario& s, FakeBlockOptions options) : scenario(s), block(options) {
        Runner runner(scenario, block);
        EXPECT_TRUE(runner.start());
        summary = runner.run(nullptr, nullptr);
        runner.terminate();
        json = summary->json();
    }
    Scenario scenario;
    FakeBlock block;
    std::optional<Summary> summary;
    nlohmann::ordered_json json;
};

TEST(RunnerPhysicalDcTest, ArraysFeedWhatTheBlockDrawsAndTheSummaryCountsIt) {
    FakeBlockOptions options;
    options.syncSteps = 30;
    options.currentAmplitude = 0.0;
    options.stringCommands = {9.0, 0.0, 4.5, 0.0, 0.0}; // each array's MPP current
    const PhysicalRun run(load(physical), options);
    const nlohmann::ordered_json& j = run.json;
    // Available: 2.925 kW + about half that, from t = 0; harvested once the commands flow and
    // the capacitors have come down from open circuit to the maximum power points.
    const double available = j["energy_pv_available_kWh"].get<double>() * 3.6e6 / 0.4; // [W]
    EXPECT_GT(available, 1.45 * 2925.0);
    EXPECT_LT(available, 1.52 * 2925.0);
    EXPECT_GT(j["mppt_efficiency"].get<double>(), 0.99); // the last 0.2 s
    EXPECT_LE(j["mppt_efficiency"].get<double>(), 1.0 + 1e-6);
    // Nothing leaves the link on the AC side: it charges with all the harvest.
    const double harvested = j["energy_pv_harvested_kWh"].get<double>() * 3.6e6; // [J]
    const double stored = 0.5 * 1e-3 * 2 * (std::pow(j["u_dc_max_V"].get<double>() / 2, 2) -
                                            400.0 * 400.0);
    EXPECT_NEAR(stored, harvested, 0.01 * harvested);
    EXPECT_DOUBLE_EQ(j["soc_final"].get<double>(), 0.5);
    EXPECT_EQ(j["energy_storage_out_kWh"].get<double>(), 0.0);
}

TEST(RunnerPhysicalDcTest, TheBlocksFilterAndLinkCapacitancesAreTheDefaults) {
    FakeBlockOptions options;
    options.syncSteps = 30;
    options.currentAmplitude = 0.0;
    options.stringCommands = {9.0, 0.0, 0.0, 0.0, 0.0};
    options.hardware = {28.4e-6, 2e-3, std::nullopt};
    const std::string text = std::string(physical) + "[grid]\nr = 0.1\nl = 0.001\n";
    const PhysicalRun run(load(text), options);
    // The link's halves are twice the firmware's link capacitance each, so that the series pair
    // is the capacitance the firmware balances its energy on: 4 mF per half.
    const nlohmann::ordered_json& j = run.json;
    const double harvested = j["energy_pv_harvested_kWh"].get<double>() * 3.6e6; // [J]
    const double half = j["u_dc_max_V"].get<double>() / 2;
    EXPECT_NEAR(0.5 * 4e-3 * 2 * (half * half - 400.0 * 400.0), harvested, 0.01 * harvested);
    // No bridge current: the filter capacitors alone give the grid 3 U^2 w C of reactive power.
    const double capacitive = 3 * 230.0 * 230.0 * 2 * 3.14159265 * 50 * 28.4e-6;
    EXPECT_NEAR(j["q_ac_mean_var"].get<double>(), capacitive, 0.02 * capacitive);

    // What the scenario says wins.
    const PhysicalRun own(load(text + "[ac]\nc = 0\n"), options);
    EXPECT_NEAR(own.json["q_ac_mean_var"].get<double>(), 0.0, 1e-6);
}

} // namespace
