#include "sim/loop/GridSupportWarnings.h"

#include "sim/engine/InverterBlock.h"
#include "sim/loop/RunWarnings.h"
#include "sim/loop/Runner.h"
#include "sim/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <variant>

namespace {

Scenario load(const std::string& text) {
    ScenarioLoader::Result result = ScenarioLoader::loadText(text, "warnings.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&result)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    return std::get<Scenario>(std::move(result));
}

std::string bundled(const std::string& name) {
    std::ifstream file(std::string(VELTRAX_SOURCE_DIR) + "/scenarios/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A bundled scenario with lines replaced: each pair is (the line's start, its replacement).
std::string edited(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [start, replacement] : edits) {
        const std::size_t at = text.find("\n" + start);
        EXPECT_NE(at, std::string::npos) << start;
        if (at == std::string::npos) {
            continue;
        }
        const std::size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at - 1, replacement);
    }
    return text;
}

std::vector<std::string> warningsOf(const Scenario& scenario) {
    DeviceRequest request;
    request.variant = scenario.variant;
    request.gridSet = scenario.gridSet;
    request.config = scenario.config;
    std::string error;
    const std::optional<DeviceAnalysis> analysis = analyseDevice(request, error);
    EXPECT_TRUE(analysis) << error;
    return analysis ? gridSupportWarnings(scenario, *analysis) : std::vector<std::string>{};
}

std::string joined(const std::vector<std::string>& warnings) {
    std::string text;
    for (const std::string& warning : warnings) {
        text += warning + "\n";
    }
    return text;
}

struct Case {
    const char* what;
    std::string scenario;
    const char* expected; // a part of the one warning; null: no warning
};

TEST(GridSupportWarningsTest, EachSurprisingInputIsSaidWithWhatToChange) {
    const std::string battery = bundled("battery.toml");
    const std::string cosPhi = bundled("constant-cos-phi.toml");
    const std::string dip = bundled("voltage-dip.toml");
    const Case cases[] = {
        {"the bundled battery", battery, nullptr},
        {"bounds as the documentation had them",
         edited(battery, {{"command1", "command1 = -20000"}, {"command2", "command2 = 20000"}}),
         "battery.command1 = -20000 and battery.command2 = 20000 look swapped: the firmware takes "
         "command1 as the discharge bound (W, positive) and command2 as the charge bound (W, "
         "negative), so with these the battery neither charges nor discharges; swap them"},
        {"no bounds", edited(battery, {{"command1", ""}, {"command2", ""}}),
         "battery.command1 and battery.command2 are 0 (not given?)"},
        {"no discharge with a positive schedule", edited(battery, {{"command1", "command1 = 0"}}),
         "battery.command1 = 0 forbids discharging"},
        {"no charge while drawing from the grid",
         edited(battery, {{"command2", "command2 = 0"}, {"scheduled_power", "scheduled_power = -5000"}}),
         "battery.command2 = 0 forbids charging"},
        {"a schedule without the battery", edited(battery, {{"enable", "enable = 0"}}),
         "battery.scheduled_power, battery.command1, battery.command2 given, but battery.enable "
         "is 0"},
        {"the bundled constant cos phi (0.95 on grid set 1's minimum 0.95)", cosPhi, nullptr},
        {"cos phi below the minimum", edited(cosPhi, {{"cosPhiSetpoint", "cosPhiSetpoint = -0.8"}}),
         "settings.cosPhiSetpoint = -0.8 is below the device's cos φ minimum 0.95 "
         "(REACTIVEPOWER_COSPHI_MIN_F32): the firmware holds the reactive power to 15.8 kvar "
         "(1.01 × S_nom × sin φ_min), and with the proportional priority of constant cos φ it "
         "scales P down with it: P never exceeds 21.0 kW (42 % of P_nom), so at full power P is "
         "curtailed by 58 %; give |cosPhiSetpoint| >= 0.95, or reactivePowerPriority = 0 (active "
         "power first: P stays and the cos φ at P_nom is 0.990)"},
        {"cos phi below the minimum, active power first",
         edited(cosPhi, {{"cosPhiSetpoint", "cosPhiSetpoint = -0.8\nreactivePowerPriority = 0"}}),
         "and keeps P, so at P_nom (50.0 kW) the cos φ is 0.990, not 0.8"},
        {"cos phi below the minimum in another mode",
         edited(cosPhi, {{"cosPhiSetpoint", "cosPhiSetpoint = -0.8"},
                         {"reactivePowerMode", "reactivePowerMode = 3"}}),
         nullptr},
        {"tan phi(U)", edited(cosPhi, {{"reactivePowerMode", "reactivePowerMode = 7"}}),
         "settings.reactivePowerMode = 7: modes 7 and above run the tan φ(U) characteristic, a "
         "curve built into the firmware that no parameter reaches"},
        {"mode 200 is tan phi(U) too",
         edited(cosPhi, {{"reactivePowerMode", "reactivePowerMode = 200"}}), "absorbs about 18 % of P"},
        {"the bundled voltage dip", dip, nullptr},
        {"a ride-through limit as a fraction",
         edited(dip, {{"startupRampRate", "startupRampRate = 1\nfrtStaticLimit2 = 0.9"}}),
         "settings.frtStaticLimit2 = 0.9 is read as per cent of the nominal voltage (0.9 %, not "
         "90 %): level 2 then triggers only when the lowest phase falls below 0.9 % of nominal, "
         "so in effect it is off; give 90 for 90 %"},
        {"a level switched off", edited(dip, {{"startupRampRate", "startupRampRate = 1\nfrtStaticLimit3 = 0"}}),
         nullptr},
        {"ride-through settings on a grid set that ignores them",
         edited(dip, {{"grid_set", "grid_set = 4"},
                      {"startupRampRate", "startupRampRate = 1\nfrtStaticLimit2 = 50\nfrtFactor2 = 2"}}),
         "settings.frtStaticLimit2, settings.frtFactor2 have no effect: FRT_MODE_U16 is 0 on grid "
         "set 4"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> warnings = warningsOf(load(c.scenario));
        if (c.expected == nullptr) {
            EXPECT_TRUE(warnings.empty()) << c.what << ":\n" << joined(warnings);
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.what << ":\n" << joined(warnings);
        EXPECT_NE(warnings[0].find(c.expected), std::string::npos) << c.what << ":\n" << warnings[0];
    }
}

TEST(GridSupportWarningsTest, AnEventThatMakesTheInputSurprisingIsNamedWithItsTime) {
    const std::string text = bundled("battery.toml") +
                             "\n[[event]]\nat = 3.0\nbattery.command1 = -1000\n";
    const std::vector<std::string> warnings = warningsOf(load(text));
    ASSERT_EQ(warnings.size(), 1u) << joined(warnings);
    EXPECT_NE(warnings[0].find("battery.command1 = -1000 forbids discharging"), std::string::npos);
    EXPECT_NE(warnings[0].find("(from t = 3 s)"), std::string::npos) << warnings[0];
}

// The scenario's warnings include these: `veltrax run` and `veltrax params` say them.
TEST(GridSupportWarningsTest, AreAmongTheScenariosWarnings) {
    const Scenario scenario = load(edited(bundled("constant-cos-phi.toml"),
                                          {{"reactivePowerMode", "reactivePowerMode = 9"}}));
    DeviceRequest request{scenario.variant, scenario.gridSet, scenario.config, std::nullopt};
    std::string error;
    const std::optional<DeviceAnalysis> analysis = analyseDevice(request, error);
    ASSERT_TRUE(analysis) << error;
    EXPECT_NE(joined(scenarioWarnings(scenario, request, *analysis)).find("tan φ(U)"),
              std::string::npos);
}

// The claims the warnings make, measured on the firmware in the loop.
struct BlockRun {
    explicit BlockRun(const std::string& text) : scenario(load(text)), block(VELTRAX_BLOCK_PATH) {
        Runner runner(scenario, block);
        EXPECT_TRUE(runner.start()) << runner.error();
        EXPECT_FALSE(runner.resolveTrace());
        runner.begin();
        while (runner.stepsDone() < scenario.steps && runner.step()) {
        }
        const Summary last = runner.finish();
        summary = last.json();
        exports = last.exports;
        pSet = probe(runner, "p_set");
        qSet = probe(runner, "q_set");
        runner.terminate();
    }
    double probe(const Runner& runner, const char* name) const {
        const std::optional<std::size_t> index = runner.probeIndex(name);
        EXPECT_TRUE(index) << name;
        return index ? block.probe(*index) : 0.0;
    }
    Scenario scenario;
    InverterBlock block;
    nlohmann::ordered_json summary;
    std::optional<ExportWatch> exports;
    double pSet = 0.0; // [W] at the end
    double qSet = 0.0; // [var]
};

// The export the start-up ramp or a limit held below the arrays' power, measured in the loop.
std::vector<std::string> exportWarningsOf(const std::string& text) {
    const BlockRun run(text);
    EXPECT_TRUE(run.exports);
    DeviceRequest request{run.scenario.variant, run.scenario.gridSet, run.scenario.config,
                          std::nullopt};
    std::string error;
    const std::optional<DeviceAnalysis> analysis = analyseDevice(request, error);
    EXPECT_TRUE(analysis) << error;
    return run.exports && analysis ? exportWarnings(*run.exports, run.scenario, *analysis)
                                   : std::vector<std::string>{};
}

TEST(GridSupportWarningsTest, AStartUpRampOrALimitThatHeldTheExportBackIsSaid) {
    const std::string pv = bundled("pv-startup.toml");
    EXPECT_TRUE(exportWarningsOf(pv).empty()) << joined(exportWarningsOf(pv));

    const std::vector<std::string> ramp =
        exportWarningsOf(edited(pv, {{"startupRampRate", ""}}));
    ASSERT_EQ(ramp.size(), 1u) << joined(ramp);
    // From the synchronisation at 0.155 s to 3 s at 0.1667 %/s of 50 kW: 237 W of 46.8 kW at
    // the bridge, a little less at the grid.
    const std::string reached = "export reached ";
    ASSERT_EQ(ramp[0].rfind(reached, 0), 0u) << ramp[0];
    EXPECT_NEAR(std::stod(ramp[0].substr(reached.size())), 0.5, 0.02) << ramp[0];
    EXPECT_NE(ramp[0].find("% of the available power: the start-up ramp held it back for most of "
                           "the run; grid set 1's start-up ramp is 10 % of P_nom per minute "
                           "(STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32 = 0.1667 %/s); set "
                           "settings.startupRampRate (1 = 100 %/s)"),
              std::string::npos)
        << ramp[0];

    const std::vector<std::string> slow = exportWarningsOf(
        edited(pv, {{"startupRampRate", "startupRampRate = 0.002"}}));
    ASSERT_EQ(slow.size(), 1u) << joined(slow);
    EXPECT_NE(slow[0].find("settings.startupRampRate = 0.002 makes the start-up ramp 0.2 % of "
                           "P_nom per second (12 % per minute)"),
              std::string::npos)
        << slow[0];

    const std::vector<std::string> reduction = exportWarningsOf(
        edited(pv, {{"startupRampRate", "startupRampRate = 1\nactivePowerLimit = 0.8"}}));
    ASSERT_EQ(reduction.size(), 1u) << joined(reduction);
    EXPECT_NE(reduction[0].find("the power reduction held it back for most of the run; a limit "
                                "given from the start ramps up from the power fed in at that "
                                "moment (none yet) at POWERREDUCTION_PERCENTperSecond_F32 = "
                                "1.667 %/s of P_nom"),
              std::string::npos)
        << reduction[0];
    EXPECT_NE(reduction[0].find("so reaching 80 % takes 48 s"), std::string::npos);
    // At exactly 1 the target is the one the start path left: no ramp.
    EXPECT_TRUE(exportWarningsOf(edited(
                    pv, {{"startupRampRate", "startupRampRate = 1\nactivePowerLimit = 1"}}))
                    .empty());
}

TEST(GridSupportWarningsTest, ALimitThatHeldTheWholeRunIsNamedByItsReason) {
    // The reduction reaches 50 % after 30 s and holds it.
    const std::vector<std::string> held = exportWarningsOf(
        edited(bundled("pv-startup.toml"), {{"startupRampRate", "startupRampRate = 1\nactivePowerLimit = 0.5"},
                                            {"duration", "duration = 40.0"}}));
    ASSERT_EQ(held.size(), 1u) << joined(held);
    EXPECT_NE(held[0].find("the upper active power limit kept reason code 2 (the power "
                           "reduction) for the whole run while the export stayed below the "
                           "available power"),
              std::string::npos)
        << held[0];
}

TEST(GridSupportWarningsTest, SwappedBatteryBoundsLeaveTheBatteryIdleOnTheFirmware) {
    const std::string battery = bundled("battery.toml");
    const BlockRun right(battery);
    const BlockRun swapped(
        edited(battery, {{"command1", "command1 = -20000"}, {"command2", "command2 = 20000"}}));
    EXPECT_GT(right.summary["energy_storage_in_kWh"].get<double>(), 1e-3);
    EXPECT_GT(right.summary["energy_storage_out_kWh"].get<double>(), 1e-3);
    EXPECT_LT(swapped.summary["energy_storage_in_kWh"].get<double>(), 1e-6);
    EXPECT_LT(swapped.summary["energy_storage_out_kWh"].get<double>(), 1e-6);
}

TEST(GridSupportWarningsTest, ACosPhiBelowTheMinimumCurtailsPToTheFigureTheWarningGives) {
    // Three arrays (35.1 kW): the warning says P never exceeds 21.0 kW.
    const BlockRun run(edited(bundled("constant-cos-phi.toml"),
                              {{"cosPhiSetpoint", "cosPhiSetpoint = -0.8"}}));
    EXPECT_NEAR(run.pSet, 21.0e3, 0.1e3);
    EXPECT_NEAR(run.qSet, -15.8e3, 0.1e3);
}

TEST(GridSupportWarningsTest, TanPhiOfVoltageAbsorbsAboutAFifthOfPNearNominalVoltage) {
    // Its fixed 5 s time constant: 25 s to settle.
    const BlockRun run(edited(bundled("constant-cos-phi.toml"),
                              {{"reactivePowerMode", "reactivePowerMode = 7"},
                               {"duration", "duration = 25.0"}}));
    EXPECT_GT(run.pSet, 30e3);
    EXPECT_NEAR(run.qSet / run.pSet, -0.189, 0.006);
}

TEST(GridSupportWarningsTest, ARideThroughLimitGivenAsAFractionDetectsNoDip) {
    // The bundled dip is 50 % for 150 ms; grid set 1's level 2 is 90 %.
    auto deepestLevel = [](const std::string& text) {
        const Scenario scenario = load(text);
        InverterBlock block(VELTRAX_BLOCK_PATH);
        Runner runner(scenario, block);
        EXPECT_TRUE(runner.start());
        EXPECT_FALSE(runner.resolveTrace());
        const std::optional<std::size_t> level = runner.probeIndex("frt_level");
        EXPECT_TRUE(level);
        double deepest = 0.0;
        runner.begin();
        while (level && runner.stepsDone() < scenario.steps && runner.step()) {
            deepest = std::max(deepest, block.probe(*level));
        }
        runner.terminate();
        return deepest;
    };
    const std::string dip = bundled("voltage-dip.toml");
    EXPECT_EQ(deepestLevel(edited(dip, {{"startupRampRate", "startupRampRate = 1\nfrtStaticLimit2 = 90"}})), 2.0);
    EXPECT_EQ(deepestLevel(edited(dip, {{"startupRampRate", "startupRampRate = 1\nfrtStaticLimit2 = 0.9"}})), 0.0);
}

} // namespace
