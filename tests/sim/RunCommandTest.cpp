#include "sim/RunCommand.h"
#include "sim/PlotWriter.h"

#include "tests/sim/FakeBlock.h"
#include "tests/sim/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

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
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "scenario", "duration_s", "wall_s", "realtime_factor", "synchronised_at_s",
                        "phase_sequence", "current_peak_A", "current_rms_A", "energy_grid_kWh",
                        "energy_pv_available_kWh", "energy_pv_harvested_kWh", "mppt_efficiency",
                        "energy_storage_in_kWh", "energy_storage_out_kWh", "soc_final",
                        "u_dc_min_V", "u_dc_max_V", "p_ac_mean_W", "q_ac_mean_var",
                        "energy_link_clipped_kWh", "error",
                        "plots"}));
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

TEST_F(RunCommandTest, AFailedStartWritesTheSummaryWithTheError) {
    std::string text = good;
    text.insert(text.find("[simulation]"), "config = \"GRID_VOLTAGE_NOMINAL_F32,abc\"\n");
    EXPECT_EQ(run(text), 1);
    EXPECT_FALSE(std::filesystem::exists(output("trace.csv")));
    const nlohmann::json json = summary();
    ASSERT_TRUE(json["error"].is_string());
    const std::string error = json["error"];
    EXPECT_EQ(error.rfind("External config error\nEntry 1: ", 0), 0u) << error;
    EXPECT_NE(errors.find("External config error"), std::string::npos);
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
