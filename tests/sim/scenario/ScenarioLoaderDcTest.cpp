#include "sim/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

namespace {

// Six lines; what a case adds starts on line 7.
const char* const head = R"(
[block]
variant = 1
grid_set = 1
[simulation]
duration = 2
)";

const char* const module = "isc = 9.5\nvoc = 40\nimpp = 9.0\nvmpp = 32.5\ncells = 60\n";

std::variant<Scenario, ScenarioError> load(const std::string& body) {
    return ScenarioLoader::loadText(std::string(head) + body, "dc.toml");
}

TEST(ScenarioLoaderDcTest, ReadsThePhysicalDcSide) {
    const std::string body = std::string(R"(
[dc]
model = "physical"
capacitance = [2e-3, 1.5e-3]
link = [380, 385]
bridge_resistance = 0.02
[pv.2]
)") + module + R"(series = 12
parallel = 2
capacitance = 1e-4
alpha_isc = 0.04
beta_voc = -0.28
ideality = 1.0
bypass_drop = 0.5
irradiance = 800
temperature = 45
shading = 0.25
shaded_irradiance = 150
[storage]
capacity = 50
soc = 0.7
ocv = [[0, 320], [0.5, 370], [1, 410]]
r0 = 0.06
r1 = 0.02
c1 = 2000
soc_min = 0.1
soc_max = 0.95
[converter]
lag = 0.001
efficiency = 0.98
[[event]]
at = 1
ramp = 0.5
pv.2.irradiance = 200
pv.2.temperature = 30
[[event]]
at = 1.5
pv.2.shading = 0.5
)";
    const auto result = load(body);
    ASSERT_TRUE(std::holds_alternative<Scenario>(result))
        << std::get<ScenarioError>(result).text();
    const Scenario& s = std::get<Scenario>(result);
    EXPECT_EQ(s.dcModel, DcModel::Physical);
    EXPECT_EQ(s.initial.dc.capacitance, (std::array<double, 2>{2e-3, 1.5e-3}));
    EXPECT_EQ(s.initial.dc.link, (std::array<double, 2>{380, 385}));
    EXPECT_EQ(s.initial.dc.bridgeResistance, 0.02);
    EXPECT_FALSE(s.dcPlant.pv[0]);
    ASSERT_TRUE(s.dcPlant.pv[1]);
    const PvArrayConfig& pv = *s.dcPlant.pv[1];
    EXPECT_EQ(pv.module.isc, 9.5);
    EXPECT_EQ(pv.module.vmpp, 32.5);
    EXPECT_EQ(pv.module.cells, 60);
    EXPECT_EQ(pv.series, 12);
    EXPECT_EQ(pv.parallel, 2);
    EXPECT_EQ(pv.capacitance, 1e-4);
    EXPECT_EQ(pv.module.alphaIsc, 0.04);
    EXPECT_EQ(pv.module.betaVoc, -0.28);
    EXPECT_EQ(pv.module.ideality, 1.0);
    EXPECT_EQ(pv.bypassDrop, 0.5);
    const PvConditions& seen = s.initial.dc.pv[1];
    EXPECT_EQ(seen.irradiance, 800.0);
    EXPECT_EQ(seen.temperature, 45.0);
    EXPECT_EQ(seen.shading, 0.25);
    EXPECT_EQ(seen.shadedIrradiance, 150.0);
    ASSERT_TRUE(s.dcPlant.storage);
    const BatteryConfig& b = *s.dcPlant.storage;
    EXPECT_EQ(b.capacity, 50.0);
    EXPECT_EQ(b.soc, 0.7);
    ASSERT_EQ(b.ocv.size(), 3u);
    EXPECT_EQ(b.ocv[1], (std::pair<double, double>{0.5, 370.0}));
    EXPECT_EQ(b.r0, 0.06);
    EXPECT_EQ(b.r1, 0.02);
    EXPECT_EQ(b.c1, 2000.0);
    EXPECT_EQ(b.socMin, 0.1);
    EXPECT_EQ(b.socMax, 0.95);
    EXPECT_EQ(s.dcPlant.converter.lag, 0.001);
    EXPECT_EQ(s.dcPlant.converter.efficiency, 0.98);
    ASSERT_EQ(s.events.size(), 2u);
    ASSERT_EQ(s.events[0].changes.size(), 2u);
    EXPECT_EQ(s.events[0].changes[0].key, "pv.2.irradiance");
    EXPECT_EQ(s.events[0].rampSteps, 5000u);
    ScenarioValues values = s.initial;
    s.events[1].changes[0].applyTo(values);
    EXPECT_EQ(values.dc.pv[1].shading, 0.5);
    EXPECT_EQ(s.summaryWindow, 1.0); // half the run
}

TEST(ScenarioLoaderDcTest, DefaultsAreTheFixedDcSideAndTheBlocksCapacitances) {
    const auto result = load("");
    ASSERT_TRUE(std::holds_alternative<Scenario>(result));
    const Scenario& s = std::get<Scenario>(result);
    EXPECT_EQ(s.dcModel, DcModel::Fixed);
    EXPECT_TRUE(std::isnan(s.initial.ac.c));
    EXPECT_TRUE(std::isnan(s.initial.dc.capacitance[0]));
}

TEST(ScenarioLoaderDcTest, SummaryWindowIsPartOfTheRun) {
    const std::string simulation = "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 2\n";
    const auto fine = ScenarioLoader::loadText(simulation + "summary_window = 0.5\n", "w.toml");
    ASSERT_TRUE(std::holds_alternative<Scenario>(fine));
    EXPECT_EQ(std::get<Scenario>(fine).summaryWindow, 0.5);
    const auto beyond = ScenarioLoader::loadText(simulation + "summary_window = 3\n", "w.toml");
    ASSERT_TRUE(std::holds_alternative<ScenarioError>(beyond));
    EXPECT_EQ(std::get<ScenarioError>(beyond).text(),
              "w.toml:6:18: simulation.summary_window: expected a number greater than 0 and at "
              "most 2 [s], got 3");
}

struct DcFault {
    const char* name;
    std::string text;
    int line;
    const char* message;
};

class ScenarioLoaderDcErrorTest : public testing::TestWithParam<DcFault> {};

TEST_P(ScenarioLoaderDcErrorTest, SaysWhereAndWhatWasExpected) {
    const DcFault& c = GetParam();
    const auto result = load(c.text);
    ASSERT_TRUE(std::holds_alternative<ScenarioError>(result)) << c.text;
    const ScenarioError& error = std::get<ScenarioError>(result);
    EXPECT_EQ(error.line, c.line) << error.text();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.text();
    EXPECT_EQ(error.text().rfind("dc.toml:" + std::to_string(c.line) + ":", 0), 0u);
}

const std::string physical = "[dc]\nmodel = \"physical\"\n"; // lines 7 and 8

INSTANTIATE_TEST_SUITE_P(
    Faults, ScenarioLoaderDcErrorTest,
    testing::Values(
        DcFault{"unknown model", "[dc]\nmodel = \"ideal\"\n", 8,
                "dc.model: expected \"fixed\" or \"physical\", got \"ideal\""},
        DcFault{"unknown solar input", physical + "[pv.5]\n" + module, 9,
                "unknown key 'pv.5'; expected 1, 2, 3 or 4"},
        DcFault{"unknown pv key", physical + "[pv.1]\n" + module + "irradiation = 1\n", 15,
                "unknown key 'pv.1.irradiation'; expected one of: irradiance, temperature"},
        DcFault{"missing module data", physical + "[pv.1]\nisc = 9.5\nvoc = 40\n", 9,
                "pv.1: missing key impp"},
        DcFault{"unphysical module", physical + "[pv.1]\nisc = 9.5\nvoc = 40\nimpp = 9.6\n"
                                                "vmpp = 32\ncells = 60\n",
                9, "pv.1: impp must lie between 0 and isc"},
        DcFault{"cells not an integer", physical + "[pv.1]\n" + module + "series = 1.5\n", 15,
                "pv.1.series: expected an integer from 1 to 10000, got a floating-point"},
        DcFault{"shading out of range", physical + "[pv.1]\n" + module + "shading = 1.2\n", 15,
                "pv.1.shading: expected a number from 0 to 1, got 1.2"},
        DcFault{"storage without ocv", physical + "[storage]\ncapacity = 10\n", 9,
                "storage: missing key ocv"},
        DcFault{"ocv not rising", physical + "[storage]\ncapacity = 10\nocv = [[0.5, 300], [0.5, 310]]\n",
                11, "storage.ocv[1]: expected soc above the previous pair's"},
        DcFault{"ocv pair of three", physical + "[storage]\ncapacity = 10\nocv = [[0, 300, 1]]\n",
                11, "storage.ocv[0]: expected a pair [soc, V]"},
        DcFault{"soc limits crossed",
                physical + "[storage]\ncapacity = 10\nocv = [[0, 300]]\nsoc_min = 0.8\nsoc_max = 0.2\n",
                9, "storage: expected soc_min below soc_max"},
        DcFault{"unknown storage key", physical + "[storage]\ncapcity = 10\n", 10,
                "unknown key 'storage.capcity'"},
        DcFault{"efficiency zero", physical + "[converter]\nefficiency = 0\n", 10,
                "converter.efficiency: expected a number greater than 0 and at most 1"},
        DcFault{"arrays on the fixed DC side", std::string("[pv.1]\n") + module, 7,
                "pv.1: only the physical DC side has it; add [dc] model = \"physical\""},
        DcFault{"string values on the physical DC side",
                physical + "string_voltage = [1, 2, 3, 4, 5]\n", 9,
                "dc.string_voltage: the physical DC side computes it"},
        DcFault{"link set by an event on the physical DC side",
                physical + "[[event]]\nat = 1\ndc.link = [1, 1]\n", 11,
                "dc.link: the physical DC side computes it"},
        DcFault{"module data in an event",
                physical + "[pv.1]\n" + module + "[[event]]\nat = 1\npv.1.isc = 5\n", 17,
                "event[0].pv.1.isc: cannot change during a run; set it in [pv.1]"},
        DcFault{"capacitance in an event", physical + "[[event]]\nat = 1\ndc.capacitance = [1, 1]\n",
                11, "dc.capacitance cannot change during a run; set it in [dc]"},
        DcFault{"model in an event", "[[event]]\nat = 1\ndc.model = \"physical\"\n", 9,
                "event[0].dc.model: cannot change during a run"},
        DcFault{"storage in an event", "[[event]]\nat = 1\nstorage.soc = 0.5\n", 9,
                "event[0].storage: cannot change during a run"},
        DcFault{"irradiance of a missing input in an event", "[[event]]\nat = 1\npv.7.irradiance = 1\n",
                9, "unknown key 'event[0].pv.7'"}),
    [](const testing::TestParamInfo<DcFault>& fault) {
        std::string name = fault.param.name;
        for (char& ch : name) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

} // namespace
