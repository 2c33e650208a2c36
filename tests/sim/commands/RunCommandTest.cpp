#include "sim/commands/RunCommand.h"
#include "sim/outputs/PlotWriter.h"

#include "tests/sim/support/FakeBlock.h"
#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

const char* const good = R"(
[block]
variant = 1
grid_set = 1
[simulation]
duration = 0.1
[settings]
startCommand = 1
)";

// Runs `veltrax run` on a scenario text with the fake block; keeps what it printed.
class RunCommandTest : public testing::Test {
protected:
    int run(const std::string& text, FakeBlockOptions options = {}, bool withBlock = true) {
        request.scenario = directory.write("case.toml", text);
        request.output = directory.path() / "out";
        request.progress = false;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int status = runScenario(
            request,
            [&](std::string& whyNot) -> std::unique_ptr<SimulatedBlock> {
                if (!withBlock) {
                    whyNot = "none here";
                    return nullptr;
                }
                return std::make_unique<FakeBlock>(options);
            },
            out, err);
        printed = contents(out);
        errors = contents(err);
        return status;
    }

    static std::string contents(std::FILE* file) {
        std::rewind(file);
        std::string text;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
        return text;
    }

    std::filesystem::path output(const std::string& name) const { return *request.output / name; }
    nlohmann::json summary() const {
        return nlohmann::json::parse(TempDirectory::read(output("summary.json")));
    }

    TempDirectory directory;
    RunRequest request;
    std::string printed;
    std::string errors;
};

TEST_F(RunCommandTest, WritesTraceSummaryAndPlots) {
    ASSERT_EQ(run(good), 0) << errors;
    EXPECT_TRUE(std::filesystem::exists(output("trace.csv")));
    const nlohmann::ordered_json json =
        nlohmann::ordered_json::parse(TempDirectory::read(output("summary.json")));
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"scenario",
                                        "duration_s",
                                        "wall_s",
                                        "total_s",
                                        "realtime_factor",
                                        "synchronised_at_s",
                                        "phase_sequence",
                                        "current_peak_A",
                                        "current_rms_A",
                                        "active_power_W",
                                        "reactive_power_var",
                                        "thd_i_percent",
                                        "thd_u_percent",
                                        "short_circuit_ratio",
                                        "tdd_percent",
                                        "metrics",
                                        "energy_grid_kWh",
                                        "energy_pv_available_kWh",
                                        "energy_pv_harvested_kWh",
                                        "mppt_efficiency",
                                        "energy_storage_in_kWh",
                                        "energy_storage_out_kWh",
                                        "soc_final",
                                        "u_dc_min_V",
                                        "u_dc_max_V",
                                        "p_ac_mean_W",
                                        "q_ac_mean_var",
                                        "energy_link_clipped_kWh",
                                        "overmodulation_s",
                                        "error",
                                        "plots",
                                        "warnings"}));
    // The loop alone against everything: loading, files and plots.
    EXPECT_GT(json["total_s"].get<double>(), json["wall_s"].get<double>());
    // The fixed DC side has no arrays and no battery.
    EXPECT_EQ(json["energy_pv_available_kWh"], 0.0);
    EXPECT_TRUE(json["mppt_efficiency"].is_null());
    EXPECT_TRUE(json["soc_final"].is_null());
    EXPECT_EQ(json["scenario"], "case");
    EXPECT_DOUBLE_EQ(json["duration_s"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(json["synchronised_at_s"].get<double>(), 0.02);
    EXPECT_EQ(json["phase_sequence"], 188);
    EXPECT_EQ(json["current_peak_A"].size(), 3u);
    EXPECT_TRUE(json["error"].is_null());
    if (PlotWriter().available()) {
        EXPECT_EQ(json["plots"].size(), 4u);
        EXPECT_TRUE(std::filesystem::exists(output("power.png")));
        EXPECT_TRUE(std::filesystem::exists(output("grid.png")));
        EXPECT_TRUE(std::filesystem::exists(output("plots.gp")));
    }
    EXPECT_NE(printed.find("case: 0.1000 s simulated"), std::string::npos) << printed;
}

// A scenario file is data people exchange: its plot titles reach gnuplot as text only.
TEST_F(RunCommandTest, PlotTitlesOfAScenarioRunNoCommand) {
    if (!PlotWriter().available()) {
        GTEST_SKIP() << "gnuplot is not installed";
    }
    const std::string marker = (directory.path() / "pwned").string();
    const std::string plot = "[simulation]\ntrace = [\"u_a\"]\n[[plot]]\nfile = \"hostile.png\"\n"
                             "title = \"`touch " + marker + "-figure`\"\n[[plot.panel]]\n"
                             "signals = [\"u_a\"]\ntitle = \"x\\nsystem('touch " + marker +
                             "-panel')\\n\"\naxis = \"\\\"; system(\\\"touch " + marker +
                             "-axis\\\"); print \\\"\"\n";
    std::string text = good;
    text.replace(text.find("[simulation]\n"), 13, plot.substr(0, plot.find("[[plot]]")));
    text += plot.substr(plot.find("[[plot]]"));
    ASSERT_EQ(run(text), 0) << errors;
    EXPECT_EQ(summary()["plots"], nlohmann::json::array({"hostile.png"})) << errors;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        EXPECT_NE(entry.path().filename().string().rfind("pwned", 0), 0u) << entry.path();
    }
}

TEST_F(RunCommandTest, AScenarioErrorWritesNothing) {
    EXPECT_EQ(run(std::string(good) + "[grid]\nvoltage = \"high\"\n"), 1);
    EXPECT_FALSE(std::filesystem::exists(*request.output));
    EXPECT_NE(errors.find("case.toml:10:11: grid.voltage: expected a number"), std::string::npos)
        << errors;
}

TEST_F(RunCommandTest, AnUnknownTraceSignalWritesNothing) {
    std::string text = good;
    text.insert(text.find("duration"), "trace = [\"u_q\"]\n");
    EXPECT_EQ(run(text), 1);
    EXPECT_FALSE(std::filesystem::exists(*request.output));
    EXPECT_NE(errors.find("case.toml:6:10: simulation.trace: unknown signal 'u_q'"),
              std::string::npos)
        << errors;
}

TEST_F(RunCommandTest, WithoutABlockNothingIsWritten) {
    EXPECT_EQ(run(good, {}, false), 1);
    EXPECT_FALSE(std::filesystem::exists(*request.output));
    EXPECT_NE(errors.find("none here"), std::string::npos);
}

TEST_F(RunCommandTest, AFailedStartWritesTheSummaryWithTheErrorAndNullFigures) {
    const std::string withMetric =
        std::string(good) + "[[metric]]\nsignal = \"p_ac\"\nband = [0, 1]\n";
    ASSERT_EQ(run(withMetric), 0) << errors;
    const nlohmann::ordered_json ran = summary();
    FakeBlockOptions options;
    options.startError = "Memory allocation failure";
    EXPECT_EQ(run(withMetric, options), 1);
    EXPECT_FALSE(std::filesystem::exists(output("trace.csv")));
    const nlohmann::json json = summary();
    EXPECT_EQ(json["error"], "Memory allocation failure");
    EXPECT_NE(errors.find("the block failed to start: Memory allocation failure"),
              std::string::npos);
    // No step was run: nothing is known of currents, power, speed or synchronisation.
    for (const char* figure : {"current_peak_A", "current_rms_A", "active_power_W",
                               "reactive_power_var", "realtime_factor", "synchronised_at_s",
                               "phase_sequence"}) {
        EXPECT_TRUE(json[figure].is_null()) << figure << ": " << json[figure];
    }
    // Every key a run writes, in the same order; every figure of the plant's energies is null.
    const nlohmann::ordered_json failed = summary();
    std::vector<std::string> ranKeys;
    std::vector<std::string> failedKeys;
    for (const auto& [key, value] : ran.items()) {
        ranKeys.push_back(key);
    }
    for (const auto& [key, value] : failed.items()) {
        failedKeys.push_back(key);
    }
    EXPECT_EQ(failedKeys, ranKeys);
    for (const char* figure : {"energy_grid_kWh", "energy_pv_available_kWh", "mppt_efficiency",
                               "soc_final", "u_dc_min_V", "p_ac_mean_W", "q_ac_mean_var",
                               "energy_link_clipped_kWh", "overmodulation_s"}) {
        EXPECT_TRUE(failed[figure].is_null()) << figure << ": " << failed[figure];
    }
    ASSERT_EQ(failed["metrics"].size(), 1u);
    EXPECT_EQ(failed["metrics"][0]["signal"], "p_ac");
    EXPECT_TRUE(failed["metrics"][0]["response_s"].is_null());
}

TEST_F(RunCommandTest, AMalformedConfigurationTextIsAScenarioErrorAndWritesNothing) {
    std::string text = good;
    text.insert(text.find("[simulation]"), "config = \"GRID_VOLTAGE_NOMINAL_F32,abc\"\n");
    EXPECT_EQ(run(text), 1);
    EXPECT_FALSE(std::filesystem::exists(*request.output));
    EXPECT_NE(errors.find("case.toml:5:10: block.config: the block would refuse this "
                          "configuration text: Entry 1: value is not numeric"),
              std::string::npos)
        << errors;
}

// One configuration entry no object takes: said on stderr and in the summary, and nothing else.
TEST_F(RunCommandTest, AnUnusedConfigurationEntryIsTheOnlyWarning) {
    std::string text = good;
    text.insert(text.find("[simulation]"),
                "config = \"GRID_VOLTAGE_NOMINAL_F32,230;FANCONTROL_CURRENT_BOOST_ON_01_F32,2\"\n");
    ASSERT_EQ(run(text), 0) << errors;
    const std::string warning =
        "configuration entry FANCONTROL_CURRENT_BOOST_ON_01_F32: no object of this device takes it";
    EXPECT_EQ(summary()["warnings"], nlohmann::json::array({warning}));
    EXPECT_NE(errors.find("veltrax run: warning: " + warning), std::string::npos) << errors;
}

TEST_F(RunCommandTest, InputsWithoutEffectAreWarnedAndTheRunStillSucceeds) {
    const std::string text = R"(
[block]
variant = 0
grid_set = 7
[simulation]
duration = 0.1
[settings]
startCommand = 1
[[event]]
at = 0.05
settings.overFrequencyEnable = 50.2
)";
    ASSERT_EQ(run(text), 0) << errors;
    const nlohmann::json warnings = summary()["warnings"];
    ASSERT_EQ(warnings.size(), 3u) << warnings;
    EXPECT_EQ(warnings[0], "grid set 7: no grid set loaded (grid sets are 1 to 4)");
    EXPECT_EQ(warnings[1].get<std::string>().rfind("variant 0 has no variant set", 0), 0u);
    EXPECT_EQ(warnings[2].get<std::string>().rfind(
                  "settings.overFrequencyEnable changes at 0.05 s but the firmware reads it "
                  "only at a start",
                  0),
              0u)
        << warnings[2];
}

TEST_F(RunCommandTest, ARunThatNeverStartsOrSynchronisesSaysSo) {
    const std::string text = "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 0.05\n";
    ASSERT_EQ(run(text), 0) << errors;
    const nlohmann::json warnings = summary()["warnings"];
    EXPECT_EQ(warnings,
              nlohmann::json::array({"settings.startCommand never rises from 0: the block never "
                                     "starts, so it neither synchronises nor feeds current",
                                     "the block never synchronised to the grid"}));
}

// 3000 s at 100 us is 30 million rows: the size is said before the run (stopped here by the
// block's error at its second step).
TEST_F(RunCommandTest, ATraceOverAGigabyteIsSaidBeforeTheRun) {
    const std::string text = "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 3000\n"
                             "trace_interval = 0.0001\ntrace = [\"u_a\", \"u_b\", \"u_c\", \"i_a\"]\n"
                             "[settings]\nstartCommand = 1\n";
    FakeBlockOptions options;
    options.failAtStep = 1;
    EXPECT_EQ(run(text, options), 1);
    // (4 signals + the time) x 14 bytes x 30 million rows.
    const std::string warning = "the trace will take about 2.1 GB";
    EXPECT_NE(errors.find("veltrax run: warning: " + warning), std::string::npos) << errors;
    EXPECT_LT(errors.find(warning), errors.find("the block reported an error"));
    const nlohmann::json warnings = summary()["warnings"];
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().get<std::string>().rfind(warning, 0), 0u);
}

TEST_F(RunCommandTest, ARerunLeavesNoStaleFiles) {
    ASSERT_EQ(run(good), 0) << errors;
    std::ofstream(output("stale.txt")) << "from an earlier run";
    ASSERT_EQ(run(good), 0) << errors;
    EXPECT_FALSE(std::filesystem::exists(output("stale.txt")));
    EXPECT_TRUE(std::filesystem::exists(output("summary.json")));
    // Nothing is left beside the output folder either.
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        beside.push_back(entry.path().filename().string());
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"case.toml", "out"}));
}

TEST_F(RunCommandTest, AnHdf5TraceHasOneDatasetPerSignal) {
    std::string text = good;
    text.insert(text.find("duration"), "trace_format = \"hdf5\"\ntrace = [\"u_a\", \"i_a\"]\n");
    ASSERT_EQ(run(text), 0) << errors;
    EXPECT_FALSE(std::filesystem::exists(output("trace.csv")));
    const std::string file = TempDirectory::read(output("trace.h5"));
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(file.substr(0, 8), std::string("\x89HDF\r\n\x1a\n", 8));
}

TEST_F(RunCommandTest, ABlockErrorDuringTheRunStopsItWithStatusOne) {
    FakeBlockOptions options;
    options.failAtStep = 300;
    EXPECT_EQ(run(good, options), 1);
    const nlohmann::json json = summary();
    EXPECT_EQ(json["error"], "fake block failure at step 300");
    EXPECT_DOUBLE_EQ(json["duration_s"].get<double>(), 0.03);
    EXPECT_TRUE(std::filesystem::exists(output("trace.csv")));
    EXPECT_NE(errors.find("error at t = 0.0300 s: fake block failure at step 300"),
              std::string::npos)
        << errors;
}

TEST_F(RunCommandTest, WithoutGnuplotTheRunStillWritesCsvAndJson) {
    const char* previous = std::getenv("VELTRAX_GNUPLOT");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("VELTRAX_GNUPLOT", "/nonexistent/gnuplot", 1);
    const int status = run(good);
    if (previous != nullptr) {
        ::setenv("VELTRAX_GNUPLOT", saved.c_str(), 1);
    } else {
        ::unsetenv("VELTRAX_GNUPLOT");
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(output("trace.csv")));
    EXPECT_TRUE(summary()["plots"].empty());
    EXPECT_FALSE(std::filesystem::exists(output("grid.png")));
    EXPECT_NE(errors.find("plots skipped: gnuplot not found"), std::string::npos) << errors;
}

} // namespace

// What the plant did that no hardware would is a warning on stderr and in the summary.
TEST_F(RunCommandTest, ALinkOutsideTheHardwaresWindowIsWarned) {
    std::string text = good;
    text += "[dc]\nlink = [700, 700]\n";
    ASSERT_EQ(run(text), 0) << errors;
    const nlohmann::json warnings = summary()["warnings"];
    ASSERT_EQ(warnings.size(), 1u) << warnings;
    const std::string warning = warnings[0];
    EXPECT_EQ(warning.rfind("the DC link rose to 1400 V (u_dc_max_V)", 0), 0u) << warning;
    EXPECT_NE(errors.find("veltrax run: warning: " + warning), std::string::npos) << errors;
}

// A trace estimated above the limit is refused before anything is written, where the limit is
// said (or the duration that makes it, by default); a scenario that asks for more gets it.
TEST_F(RunCommandTest, ATraceAboveItsLimitIsRefusedUnlessTheScenarioWantsIt) {
    std::string text = good;
    text.insert(text.find("[settings]"), "max_trace_gb = 0.000001\n");
    EXPECT_EQ(run(text), 1);
    EXPECT_FALSE(std::filesystem::exists(*request.output));
    EXPECT_NE(errors.find("case.toml:7:16: simulation.max_trace_gb: the trace would take about "),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find(" GB, above the limit of 1e-06 GB; "), std::string::npos) << errors;

    std::string day = good;
    day.replace(day.find("duration = 0.1"), 14, "duration = 86400\ntrace_interval = 0.0001");
    EXPECT_EQ(run(day), 1);
    EXPECT_FALSE(std::filesystem::exists(*request.output));
    EXPECT_NE(errors.find("case.toml:6:12: simulation.duration: the trace would take about "),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("above the limit of 10 GB"), std::string::npos) << errors;

    text.replace(text.find("0.000001"), 8, "1");
    EXPECT_EQ(run(text), 0) << errors;
}

// ac.c = 0 takes the filter capacitor out of the plant; the block still compensates its own.
TEST_F(RunCommandTest, NoFilterCapacitorWhileTheBlockCompensatesOneIsWarned) {
    FakeBlockOptions options;
    options.hardware.filterCapacitance = 28.4e-6;
    ASSERT_EQ(run(good, options), 0) << errors;
    EXPECT_TRUE(summary()["warnings"].empty()) << summary()["warnings"];

    ASSERT_EQ(run(std::string(good) + "[ac]\nc = 0\n", options), 0) << errors;
    const nlohmann::json warnings = summary()["warnings"];
    ASSERT_EQ(warnings.size(), 1u) << warnings;
    EXPECT_EQ(warnings[0], "ac.c = 0 takes the filter capacitor out of the plant, while the block "
                           "compensates the 28.4 uF per phase of its variant: the reactive power "
                           "at the grid differs from the block's by about 1416 var; leave ac.c "
                           "out to have the variant's");
    EXPECT_NE(errors.find("veltrax run: warning: ac.c = 0 takes"), std::string::npos) << errors;
}
