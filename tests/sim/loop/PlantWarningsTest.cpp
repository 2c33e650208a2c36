#include "sim/loop/PlantWarnings.h"
#include "sim/loop/Runner.h"
#include "sim/scenario/ScenarioLoader.h"

#include "tests/sim/support/FakeBlock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

namespace {

Scenario load(const std::string& text) {
    ScenarioLoader::Result result = ScenarioLoader::loadText(text, "plant.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&result)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    return std::get<Scenario>(std::move(result));
}

PowerSummary run(const Scenario& scenario, FakeBlockOptions options = {}) {
    FakeBlock block(options);
    Runner runner(scenario, block);
    EXPECT_TRUE(runner.start());
    const Summary summary = runner.run(nullptr, nullptr);
    runner.terminate();
    return *summary.power;
}

std::string scenarioText(const std::string& variant, const std::string& dc) {
    return "[block]\nvariant = " + variant +
           "\ngrid_set = 1\n[simulation]\nduration = 0.3\n[settings]\nstartCommand = 1\n[dc]\n" +
           dc;
}

LinkWindow windowOf(const Scenario& scenario) {
    DeviceRequest request;
    request.variant = scenario.variant;
    request.gridSet = scenario.gridSet;
    std::string error;
    const std::optional<DeviceAnalysis> analysis = analyseDevice(request, error);
    EXPECT_TRUE(analysis) << error;
    return linkWindow(scenario, analysis ? &*analysis : nullptr);
}

// A physical link with no source behind it, drained by the bridge on a stiff grid: the bridge
// overmodulates, and only drives near the source's zero crossings, so the link falls but never
// empties; the collapse below the grid's peak is said.
TEST(PlantWarningsTest, ADrainedLinkIsBelowTheWindowAndNotClipped) {
    const Scenario scenario = load(scenarioText("1", "model = \"physical\"\n"));
    FakeBlockOptions options;
    options.syncSteps = 20;
    options.currentAmplitude = 20.0;
    const PowerSummary power = run(scenario, options);
    const std::vector<std::string> window = linkWindowWarnings(windowOf(scenario), power);
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0].rfind("the DC link fell to ", 0), 0u) << window[0];
    EXPECT_NE(window[0].find(" V (u_dc_min_V), below the 563 V the bridge needs to form the "
                             "grid's line-to-line peak (sqrt(6) x 230 V)"),
              std::string::npos)
        << window[0];
    EXPECT_TRUE(linkClippedWarnings(power).empty());
    nlohmann::ordered_json figures;
    power.writeTo(figures);
    EXPECT_GT(figures["u_dc_min_V"].get<double>(), 0.0);
    EXPECT_GT(figures["overmodulation_s"].get<double>(), 0.0);
}

// A DC side whose link ran empty: what the bridge took from it is said.
class EmptiedDcSide final : public DcSide {
public:
    EmptiedDcSide() { state_.linkClipped = 1800.0; }
    void setParameters(const DcParameters&) override {}
    void advance(double, const DcSideInputs&) override {}
    const DcMeasurements& measurements() const override { return measured_; }
    const DcPlantState& plantState() const override { return state_; }

private:
    DcMeasurements measured_{};
    DcPlantState state_;
};

TEST(PlantWarningsTest, EnergyFromAnEmptyLinkIsSaid) {
    Plant plant(std::make_unique<EmptiedDcSide>());
    plant.reset(PlantValues{});
    PowerSummary power(baseStep, 1, 0.0);
    power.record(0, plant);
    const std::vector<std::string> clipped = linkClippedWarnings(power);
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_EQ(clipped[0].rfind("the bridge took ", 0), 0u);
    EXPECT_NE(clipped[0].find(" kWh from an empty DC link half (energy_link_clipped_kWh)"),
              std::string::npos)
        << clipped[0];
}

// A link held above the variant's measurement range is said with the range and where it is from.
TEST(PlantWarningsTest, ALinkAboveTheMeasurementRangeIsSaid) {
    const Scenario scenario = load(scenarioText("1", "link = [700, 700]\n"));
    const std::vector<std::string> window = linkWindowWarnings(windowOf(scenario), run(scenario));
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0].rfind("the DC link rose to 1400 V (u_dc_max_V), above the 1300 V the "
                              "hardware measures (DCLINK_VOLTAGE_MEASRANGE_01_F32 of variant 1)",
                              0),
              0u)
        << window[0];
}

// Within the window, and for a device without a variant set (defaults, no hardware's figures),
// nothing is said.
TEST(PlantWarningsTest, ALinkWithinTheWindowIsNotSaid) {
    for (const auto& [variant, dc] :
         {std::pair{"1", "link = [392.5, 392.5]\n"}, std::pair{"1", "link = [640, 640]\n"},
          std::pair{"0", "link = [700, 700]\n"}}) {
        const Scenario scenario = load(scenarioText(variant, dc));
        const PowerSummary power = run(scenario);
        EXPECT_TRUE(linkWindowWarnings(windowOf(scenario), power).empty()) << variant << dc;
        EXPECT_TRUE(linkClippedWarnings(power).empty()) << variant << dc;
    }
}

} // namespace
