#include "sim/loop/Runner.h"
#include "sim/scenario/ScenarioLoader.h"

#include "tests/sim/support/FakeBlock.h"
#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <sstream>
#include <variant>

namespace {

constexpr double amplitude = 10.0; // [A] the fake block's default current

Scenario scenarioOf(const std::string& body, const std::string& simulation = "duration = 0.05") {
    const std::string text =
        "[block]\nvariant = 7\ngrid_set = 2\nconfig = \"GRID_VOLTAGE_NOMINAL_F32,230;\"\n"
        "[simulation]\n" +
        simulation + "\n" + body;
    ScenarioLoader::Result result = ScenarioLoader::loadText(text, "runner.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&result)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    return std::get<Scenario>(std::move(result));
}

struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;

    std::size_t column(const std::string& name) const {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name) {
                return i;
            }
        }
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) {
        fields.push_back(field);
    }
    return fields;
}

Csv readCsv(const std::filesystem::path& file) {
    std::stringstream stream(TempDirectory::read(file));
    Csv csv;
    std::string line;
    std::getline(stream, line);
    csv.header = split(line);
    while (std::getline(stream, line)) {
        std::vector<double> row;
        for (const std::string& field : split(line)) {
            row.push_back(std::strtod(field.c_str(), nullptr));
        }
        csv.rows.push_back(row);
    }
    return csv;
}

// Runs a scenario against a fake block with its trace in a temporary folder.
struct FakeRun {
    explicit FakeRun(const Scenario& s, FakeBlockOptions options = {})
        : scenario(s), block(options) {
        Runner runner(scenario, block);
        started = runner.start();
        if (!started) {
            return;
        }
        traceError = runner.resolveTrace();
        if (traceError) {
            return;
        }
        TraceWriter trace;
        EXPECT_TRUE(trace.open(directory.path() / "trace.csv", runner.columns()));
        summary = runner.run(&trace, nullptr);
        EXPECT_TRUE(trace.close());
        runner.terminate();
        csv = readCsv(directory.path() / "trace.csv");
    }

    Scenario scenario;
    FakeBlock block;
    TempDirectory directory;
    bool started = false;
    std::optional<ScenarioError> traceError;
    std::optional<Summary> summary;
    Csv csv;
};

TEST(RunnerTest, SensorFaultsActBetweenPlantAndBlockOnly) {
    // Before the fake block synchronises (at 0.02 s) the bridge currents are 0, so the faulted
    // i_a is the offset alone; the trace shows what the block was given.
    const Scenario scenario = scenarioOf(
        "[settings]\nstartCommand = 1\n"
        "[[fault]]\nsignal = \"u_a\"\nkind = \"nan\"\nat = 0.01\nduration = 0.002\n"
        "[[fault]]\nsignal = \"i_a\"\nkind = \"offset\"\nvalue = 5\nat = 0.005\nduration = 0.001\n"
        "[[fault]]\nsignal = \"i_b\"\nkind = \"inf\"\nat = 0.045\nduration = 0.001\n",
        "duration = 0.05\ntrace_interval = 0.0001\ntrace = [\"u_a\", \"u_b\", \"i_a\", \"i_b\"]");
    FakeRun run(scenario);
    ASSERT_EQ(run.csv.rows.size(), 500u);
    const std::size_t ua = run.csv.column("u_a[V]");
    const std::size_t ub = run.csv.column("u_b[V]");
    const std::size_t ia = run.csv.column("i_a[A]");
    const std::size_t ib = run.csv.column("i_b[A]");
    for (std::size_t k = 0; k < run.csv.rows.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<double>& row = run.csv.rows[k];
        EXPECT_EQ(std::isnan(row[ua]), k >= 100 && k < 120);
        EXPECT_TRUE(std::isfinite(row[ub]));
        if (k < 200) {
            EXPECT_EQ(row[ia], k >= 50 && k < 60 ? 5.0 : 0.0);
        }
        EXPECT_EQ(std::isinf(row[ib]), k >= 450 && k < 460);
    }
    // The summary's currents are the plant's, untouched by what the block was told.
    ASSERT_TRUE(run.summary.has_value());
    for (std::size_t x = 0; x < 3; ++x) {
        EXPECT_TRUE(std::isfinite(run.summary->currentPeak()[x])) << x;
    }
}

TEST(RunnerTest, TheBlockGetsItsParametersAndEverySetting) {
    const Scenario scenario =
        scenarioOf("[settings]\nstartCommand = 1\nreactivePowerMode = 3\n"
                   "[[event]]\nat = 0.02\nsettings.startCommand = 0\n"
                   "[[event]]\nat = 0.03\nramp = 0.001\nsettings.activePowerLimit = 0.5\n");
    FakeRun run(scenario);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.block.variant, 7);
    EXPECT_EQ(run.block.gridSet, 2);
    EXPECT_EQ(run.block.config, "GRID_VOLTAGE_NOMINAL_F32,230;");
    EXPECT_EQ(run.block.terminateCalls, 1);
    EXPECT_EQ(run.block.steps, 500u);
    // All 32 elements at the start, in bus order; afterwards only what changes: startCommand at
    // its event, and activePowerLimit, not given before its ramp, once at its target.
    ASSERT_EQ(run.block.settingCalls.size(), 34u);
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        EXPECT_EQ(run.block.settingCalls[i], i);
    }
    EXPECT_EQ(run.block.settingCalls[32], 0u);
    EXPECT_EQ(run.block.settingCalls[33], 1u);
    EXPECT_EQ(run.block.settings[0], 0.0);
    EXPECT_EQ(run.block.settings[1], 0.5);
    EXPECT_EQ(run.block.settings[*userSettingsIndex("reactivePowerMode")], 3.0);
    EXPECT_EQ(run.block.settings[*userSettingsIndex("pvTrackingMode1")], -1.0);
    EXPECT_TRUE(std::isnan(run.block.settings[*userSettingsIndex("frtFactor3")]));
}

TEST(RunnerTest, ARampedSettingReachesTheBlockAtEveryStepOfTheRamp) {
    const Scenario scenario =
        scenarioOf("[settings]\nactivePowerLimit = 0\n"
                   "[[event]]\nat = 0.01\nramp = 0.001\nsettings.activePowerLimit = 1\n",
                   "duration = 0.05\ntrace_interval = 0.0001\ntrace = [\"activePowerLimit\"]");
    FakeRun run(scenario);
    ASSERT_EQ(run.block.settingCalls.size(), 32u + 10u); // steps 101 to 110 of the ramp
    const std::size_t column = run.csv.column("activePowerLimit");
    EXPECT_EQ(run.csv.rows[100][column], 0.0);
    EXPECT_NEAR(run.csv.rows[105][column], 0.5, 1e-12);
    EXPECT_EQ(run.csv.rows[110][column], 1.0);
}

TEST(RunnerTest, DefaultTraceIsTheUsefulSetAndEveryProbe) {
    FakeRun run(scenarioOf(""));
    const std::vector<std::string> expected{
        "t[s]",         "startCommand", "u_a[V]",         "u_b[V]",        "u_c[V]",
        "i_a[A]",       "i_b[A]",       "i_c[A]",         "i_a_ref[A]",    "i_b_ref[A]",
        "i_c_ref[A]",   "e_a[V]",       "e_b[V]",         "e_c[V]",        "f_source[Hz]",
        "u_dc1[V]",     "u_dc2[V]",     "u_dc[V]",        "p_ac[W]",       "q_ac[var]",
        "p_ac_avg[W]",  "q_ac_avg[var]", "sync_state",    "synchronised",  "f_grid[Hz]",
        "phase_sequence", "u_dc_demand[V]"};
    EXPECT_EQ(run.csv.header, expected);
}

TEST(RunnerTest, TraceHasTheChosenSignalsAtTheTraceInterval) {
    const Scenario scenario =
        scenarioOf("[dc]\nlink = [390, 395]\nstring_voltage = [600, 601, 602, 603, 350]\n"
                   "string_current = [1, 2, 3, 4, -2]\n"
                   "[battery]\nenable = 1\nscheduled_power = 1500\n"
                   "[[event]]\nat = 0.03\ndc.link = [380, 385]\n",
                   "duration = 0.05\ntrace_interval = 0.002\n"
                   "trace = [\"u_dc2\", \"sync_state\", \"u_pv4\", \"i_bat\", \"battery_enable\", "
                   "\"scheduled_power\", \"f_grid\"]");
    FakeRun run(scenario);
    const std::vector<std::string> expected{
        "t[s]",     "u_dc2[V]",       "sync_state",         "u_pv4[V]",
        "i_bat[A]", "battery_enable", "scheduled_power[W]", "f_grid[Hz]"};
    EXPECT_EQ(run.csv.header, expected);
    ASSERT_EQ(run.csv.rows.size(), 25u); // 500 steps, a row every 20th from the first
    for (std::size_t r = 0; r < run.csv.rows.size(); ++r) {
        EXPECT_NEAR(run.csv.rows[r][0], 0.002 * static_cast<double>(r), 1e-12);
    }
    const std::vector<double>& first = run.csv.rows[0];
    EXPECT_EQ(first[1], 395.0);
    EXPECT_EQ(first[3], 603.0);
    EXPECT_EQ(first[4], -2.0);
    EXPECT_EQ(first[5], 1.0);
    EXPECT_EQ(first[6], 1500.0);
    EXPECT_EQ(run.csv.rows[14][1], 395.0); // 28 ms
    EXPECT_EQ(run.csv.rows[15][1], 385.0); // 30 ms: the event's step
}

TEST(RunnerTest, AnUnknownTraceSignalIsAScenarioErrorAtItsLine) {
    const Scenario scenario = scenarioOf("", "duration = 0.05\ntrace = [\"u_a\",\n  \"u_x\"]");
    FakeRun run(scenario);
    ASSERT_TRUE(run.traceError.has_value());
    EXPECT_EQ(run.traceError->line, 8);
    EXPECT_EQ(run.traceError->column, 3);
    EXPECT_NE(run.traceError->message.find("unknown signal 'u_x'"), std::string::npos);
    EXPECT_EQ(run.block.steps, 0u);
}

TEST(RunnerTest, SummaryOfASynchronisedRun) {
    // startCommand rises at 0.1 s; the fake block is synchronised 200 steps later, asks for
    // current from then on and reports the phase sequence of what it measures.
    const std::string startLater = "[[event]]\nat = 0.1\nsettings.startCommand = 1\n";
    for (const bool reverse : {false, true}) {
        const std::string grid = reverse ? "[grid]\nsequence = \"reverse\"\n" : "";
        FakeRun run(scenarioOf(grid + startLater, "duration = 1.5\ntrace_interval = 0.0001\n"
                                                  "trace = [\"i_a\", \"i_b\", \"i_c\"]"));
        ASSERT_TRUE(run.summary.has_value());
        const Summary& summary = *run.summary;
        EXPECT_FALSE(summary.error.has_value());
        EXPECT_EQ(summary.scenario, "runner");
        EXPECT_NEAR(summary.duration, 1.5, 1e-12);
        ASSERT_TRUE(summary.synchronisedAt.has_value());
        EXPECT_NEAR(*summary.synchronisedAt, 0.12, 1e-12);
        ASSERT_TRUE(summary.phaseSequence.has_value());
        EXPECT_EQ(*summary.phaseSequence, reverse ? 203.0 : 188.0);
        // The last second holds 50 whole periods of the current, sampled 200 times each: its RMS
        // is exactly amplitude / sqrt(2), and its largest sample lies within half a step's angle
        // of the crest.
        const double halfStep = 2 * std::numbers::pi * 50 * 1e-4 / 2;
        for (std::size_t x = 0; x < 3; ++x) {
            EXPECT_NEAR(summary.currentRms()[x], amplitude / std::sqrt(2.0), 1e-9);
            EXPECT_LE(summary.currentPeak()[x], amplitude + 1e-9);
            EXPECT_GE(summary.currentPeak()[x], amplitude * std::cos(halfStep));
        }
    }
}

TEST(RunnerTest, ShortRunSummarisesTheWholeRun) {
    FakeRun run(scenarioOf("[[event]]\nat = 0.25\nsettings.startCommand = 1\n",
                           "duration = 0.5\ntrace_interval = 0.0001\ntrace = [\"i_a\", \"i_b\", "
                           "\"i_c\"]"));
    ASSERT_TRUE(run.summary.has_value());
    ASSERT_EQ(run.csv.rows.size(), 5000u);
    for (std::size_t x = 0; x < 3; ++x) {
        // Over every step of the run, from the trace (whose 9 digits bound the agreement).
        double sum = 0.0;
        double peak = 0.0;
        for (const std::vector<double>& row : run.csv.rows) {
            sum += row[x + 1] * row[x + 1];
            peak = std::max(peak, std::fabs(row[x + 1]));
        }
        EXPECT_NEAR(run.summary->currentRms()[x], std::sqrt(sum / 5000.0), 1e-7);
        EXPECT_NEAR(run.summary->currentPeak()[x], peak, 1e-7);
        EXPECT_LT(run.summary->currentRms()[x], 0.8 * amplitude / std::sqrt(2.0));
    }
}

TEST(RunnerTest, WithoutProbesTheSummaryHasNoSynchronisationOrSequence) {
    class Silent : public SimulatedBlock {
    public:
        bool start(std::uint8_t, std::uint8_t, const std::string&) override { return true; }
        bool setSetting(std::size_t, double) override { return true; }
        void setInputs(const BlockInputs&) override {}
        bool writeOutputs() override { return true; }
        bool update() override { return true; }
        const BlockOutputs& outputs() const override { return outputs_; }
        std::optional<std::string> error() const override { return std::nullopt; }
        std::span<const ProbeInfo> probes() const override { return {}; }
        double probe(std::size_t) const override { return 0.0; }
        void terminate() override {}

    private:
        BlockOutputs outputs_;
    };
    const Scenario scenario = scenarioOf("");
    Silent block;
    Runner runner(scenario, block);
    ASSERT_TRUE(runner.start());
    ASSERT_FALSE(runner.resolveTrace());
    EXPECT_EQ(runner.columns().size(), defaultTraceSignals().size());
    const Summary summary = runner.run(nullptr, nullptr);
    EXPECT_FALSE(summary.synchronisedAt.has_value());
    EXPECT_FALSE(summary.phaseSequence.has_value());
    const nlohmann::ordered_json json = summary.json();
    EXPECT_TRUE(json["synchronised_at_s"].is_null());
    EXPECT_TRUE(json["phase_sequence"].is_null());
    EXPECT_TRUE(json["error"].is_null());
}

TEST(RunnerTest, TheBlocksErrorStopsTheRun) {
    FakeBlockOptions options;
    options.failAtStep = 1234;
    FakeRun run(scenarioOf("[settings]\nstartCommand = 1\n", "duration = 0.5"), options);
    ASSERT_TRUE(run.summary.has_value());
    ASSERT_TRUE(run.summary->error.has_value());
    EXPECT_EQ(*run.summary->error, "fake block failure at step 1234");
    EXPECT_EQ(run.block.steps, 1234u); // no step after the failing one
    EXPECT_NEAR(run.summary->duration, 0.1234, 1e-12);
    ASSERT_EQ(run.csv.rows.size(), 124u); // rows at 0, 1 ms, ..., 123 ms
    EXPECT_NEAR(run.csv.rows.back()[0], 0.123, 1e-12);
    EXPECT_EQ(run.summary->json()["error"], "fake block failure at step 1234");
}

TEST(RunnerTest, AFailedStartReportsTheBlocksText) {
    const std::string text = "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 0.1\n";
    const Scenario scenario = std::get<Scenario>(ScenarioLoader::loadText(text, "bad.toml"));
    FakeBlockOptions options;
    options.startError = "External config error\nEntry 1: value is not numeric";
    FakeBlock block(options);
    Runner runner(scenario, block);
    EXPECT_FALSE(runner.start());
    EXPECT_EQ(runner.error(), "External config error\nEntry 1: value is not numeric");
}

TEST(RunnerTest, FeedingOnAWeakGridRaisesTheVoltage) {
    // In phase current into a resistive grid: power flows into the grid and the PCC voltage
    // rises above the source's by about R times the current.
    FakeRun run(scenarioOf("[settings]\nstartCommand = 1\n[grid]\nr = 1.0\n",
                           "duration = 0.2\ntrace_interval = 0.0001\n"
                           "trace = [\"u_a\", \"e_a\", \"i_a\", \"p_ac\"]"));
    const Csv& csv = run.csv;
    double power = 0.0;
    double rise = 0.0;
    for (std::size_t r = 1800; r < 2000; ++r) { // the last period
        power += csv.rows[r][4] / 200.0;
        rise = std::max(rise, csv.rows[r][1] - csv.rows[r][2]);
    }
    const double peak = 230.0 * std::sqrt(2.0);
    EXPECT_NEAR(power, 1.5 * (peak + amplitude * 1.0) * amplitude, 0.02 * 1.5 * peak * amplitude);
    EXPECT_NEAR(rise, amplitude * 1.0, 0.05 * amplitude);
}

TEST(RunnerTest, TheSameScenarioGivesTheSameTraceBytes) {
    const Scenario scenario =
        scenarioOf("[settings]\nstartCommand = 1\n"
                   "[grid]\nr = 0.2\nl = 0.001\nharmonics = [{order = 5, amplitude = 0.03}]\n"
                   "[ac]\nc = 1e-5\nlag = 0.0002\n"
                   "[[event]]\nat = 0.05\nramp = 0.05\ngrid.frequency = 51\n"
                   "[[event]]\nat = 0.08\ngrid.phase = [30, 30, 30]\n",
                   "duration = 0.15\ntrace_interval = 0.0001");
    FakeRun first(scenario);
    FakeRun second(scenario);
    const std::string a = TempDirectory::read(first.directory.path() / "trace.csv");
    const std::string b = TempDirectory::read(second.directory.path() / "trace.csv");
    EXPECT_GT(a.size(), 100000u);
    EXPECT_TRUE(a == b);
}

// Runs a scenario one step at a time, as a caller closing its own loop does, writing the trace
// rows run() writes; `changes` are made before the step of their index.
std::string steppedTrace(const Scenario& scenario,
                         const std::map<std::size_t, std::string>& changes = {}) {
    FakeBlock block;
    TempDirectory directory;
    Runner runner(scenario, block);
    EXPECT_TRUE(runner.start());
    EXPECT_FALSE(runner.resolveTrace());
    TraceWriter trace;
    EXPECT_TRUE(trace.open(directory.path() / "trace.csv", runner.columns()));
    runner.begin();
    while (runner.stepsDone() < scenario.steps) {
        if (const auto change = changes.find(runner.stepsDone()); change != changes.end()) {
            auto loaded = ScenarioLoader::loadChanges(change->second, "changes");
            for (const ScenarioChange& c : std::get<std::vector<ScenarioChange>>(loaded)) {
                runner.change(c);
            }
        }
        EXPECT_TRUE(runner.step());
        if (runner.traceDue()) {
            trace.writeRow(static_cast<double>(runner.stepsDone() - 1) * baseStep,
                           runner.sampleColumns());
        }
    }
    EXPECT_FALSE(runner.finish().error);
    EXPECT_TRUE(trace.close());
    runner.terminate();
    return TempDirectory::read(directory.path() / "trace.csv");
}

const char* const rampsAndSteps = "[settings]\nstartCommand = 1\n"
                                  "[grid]\nr = 0.2\nl = 0.001\n[ac]\nc = 1e-5\nlag = 0.0002\n"
                                  "[[event]]\nat = 0.02\nramp = 0.02\ngrid.frequency = 51\n";

TEST(RunnerTest, StepByStepIsTheWholeRun) {
    const Scenario scenario = scenarioOf(std::string(rampsAndSteps) +
                                             "[[event]]\nat = 0.03\ngrid.phase = [30, 30, 30]\n",
                                         "duration = 0.06\ntrace_interval = 0.0001");
    FakeRun whole(scenario);
    const std::string expected = TempDirectory::read(whole.directory.path() / "trace.csv");
    EXPECT_GT(expected.size(), 50000u);
    EXPECT_EQ(steppedTrace(scenario), expected);
}

TEST(RunnerTest, AChangeBetweenStepsActsAsAnEventAtTheNextStep) {
    const std::string simulation = "duration = 0.06\ntrace_interval = 0.0001";
    const Scenario scheduled = scenarioOf(
        std::string(rampsAndSteps) + "[[event]]\nat = 0.03\ngrid.voltage = 115\n"
                                     "settings.startCommand = 0\n",
        simulation);
    FakeRun whole(scheduled);
    const Scenario unscheduled = scenarioOf(rampsAndSteps, simulation);
    EXPECT_EQ(steppedTrace(unscheduled, {{300, "grid.voltage = 115\nsettings.startCommand = 0"}}),
              TempDirectory::read(whole.directory.path() / "trace.csv"));
}

TEST(RunnerTest, AChangeBeforeTheFirstStepIsTheInitialValue) {
    const std::string simulation = "duration = 0.02\ntrace_interval = 0.0001";
    FakeRun whole(scenarioOf(std::string(rampsAndSteps) + "[dc]\nlink = [400, 380]\n", simulation));
    EXPECT_EQ(steppedTrace(scenarioOf(rampsAndSteps, simulation), {{0, "dc.link = [400, 380]"}}),
              TempDirectory::read(whole.directory.path() / "trace.csv"));
}

} // namespace

namespace {

double column(const Csv& csv, const std::string& name, std::size_t row) {
    return csv.rows[row][csv.column(name)];
}

// The fake block asks 10 A peak in phase with the voltage once synchronised (after 20 ms): on a
// stiff 230 V grid that is 7.07 A RMS per phase and 3 x 230 V x 7.07 A = 4879 VA, all of it
// active power.
TEST(RunnerTest, OneCycleMeasuresOfABalancedFeedIn) {
    FakeRun run(scenarioOf("[settings]\nstartCommand = 1\n",
                           "duration = 0.2\ntrace_interval = 0.001\n"
                           "trace = [\"i_rms_a\", \"i_rms_b\", \"i_rms_c\", \"s_ac\", "
                           "\"u_pos_seq\"]"));
    ASSERT_FALSE(run.traceError.has_value());
    const Csv& csv = run.csv;
    const double rms = amplitude / std::numbers::sqrt2;
    for (std::size_t r = 100; r < csv.rows.size(); ++r) {
        for (const char* phase : {"i_rms_a[A]", "i_rms_b[A]", "i_rms_c[A]"}) {
            EXPECT_NEAR(column(csv, phase, r), rms, 0.01 * rms) << phase << " row " << r;
        }
        EXPECT_NEAR(column(csv, "s_ac[VA]", r), 3 * 230 * rms, 0.01 * 3 * 230 * rms) << r;
        EXPECT_NEAR(column(csv, "u_pos_seq[V]", r), 230.0, 0.01) << r;
    }
    // Before the start there is no current, and the voltage is there from the first period on.
    EXPECT_NEAR(column(csv, "i_rms_a[A]", 10), 0.0, 1e-9);
    EXPECT_NEAR(column(csv, "u_pos_seq[V]", 30), 230.0, 0.01);
}

TEST(RunnerTest, AReverseGridHasNoPositiveSequenceVoltage) {
    FakeRun run(scenarioOf("[grid]\nsequence = \"reverse\"\n",
                           "duration = 0.05\ntrace = [\"u_pos_seq\"]"));
    ASSERT_FALSE(run.traceError.has_value());
    EXPECT_LT(std::fabs(column(run.csv, "u_pos_seq[V]", run.csv.rows.size() - 1)), 0.01);
}

TEST(RunnerTest, TheSummaryHasTheActivePowerOfTheLastSecond) {
    FakeRun run(scenarioOf("[settings]\nstartCommand = 1\n", "duration = 1.2"));
    ASSERT_TRUE(run.summary.has_value());
    const std::optional<Summary::Statistics> power = run.summary->activePower();
    ASSERT_TRUE(power.has_value());
    // One base step of delay between the reference and the current costs cos(1.8 deg).
    const double expected = 1.5 * 230 * std::numbers::sqrt2 * amplitude;
    EXPECT_NEAR(power->mean, expected, 0.005 * expected);
    EXPECT_NEAR(power->min, expected, 0.005 * expected);
    EXPECT_NEAR(power->max, expected, 0.005 * expected);
}

// A 50 % dip at 0.1 s: the one-period positive-sequence voltage reaches the new level within a
// period, so the response metric (measured from the last event by default) is below 20 ms.
TEST(RunnerTest, AResponseMetricTimesTheDipOfThePositiveSequenceVoltage) {
    FakeRun run(scenarioOf("[[event]]\nat = 0.1\ngrid.voltage = 115\n"
                           "[[metric]]\nsignal = \"u_pos_seq\"\nband = [113, 117]\n",
                           "duration = 0.2"));
    ASSERT_TRUE(run.summary.has_value());
    ASSERT_EQ(run.summary->metrics.size(), 1u);
    const ResponseMetric& metric = run.summary->metrics[0];
    ASSERT_TRUE(metric.responseTime().has_value());
    EXPECT_GT(*metric.responseTime(), 0.015);
    EXPECT_LE(*metric.responseTime(), 0.0201);
    EXPECT_NEAR(metric.json()["after_s"].get<double>(), 0.1, 1e-12);
}

TEST(RunnerTest, AMetricOfAnUnknownSignalIsAScenarioError) {
    FakeRun run(scenarioOf("[[metric]]\nsignal = \"u_pos\"\nband = [1, 2]\n"));
    ASSERT_TRUE(run.traceError.has_value());
    EXPECT_NE(run.traceError->text().find("metric[0].signal: unknown signal 'u_pos'"),
              std::string::npos)
        << run.traceError->text();
}

} // namespace

namespace {

std::vector<std::string> columnNames(const Runner& runner) {
    std::vector<std::string> names;
    for (const TraceColumnInfo& column : runner.columns()) {
        names.push_back(column.name);
    }
    return names;
}

// trace_add extends the default set by its signals, after it, in its order.
TEST(RunnerTest, TraceAddExtendsTheDefaultSignals) {
    FakeBlock block;
    const Scenario standard = scenarioOf("");
    Runner defaults(standard, block);
    ASSERT_TRUE(defaults.start());
    ASSERT_FALSE(defaults.resolveTrace());
    const std::vector<std::string> base = columnNames(defaults);
    defaults.terminate();

    const Scenario extended = scenarioOf("", "duration = 0.05\ntrace_add = [\"u_pos_seq\", \"s_ac\"]");
    Runner runner(extended, block);
    ASSERT_TRUE(runner.start());
    ASSERT_FALSE(runner.resolveTrace());
    std::vector<std::string> expected = base;
    expected.push_back("u_pos_seq");
    expected.push_back("s_ac");
    EXPECT_EQ(columnNames(runner), expected);
    runner.terminate();
}

TEST(RunnerTest, TraceAddOfADefaultOrUnknownSignalIsAnError) {
    FakeBlock block;
    const Scenario again = scenarioOf("", "duration = 0.05\ntrace_add = [\"u_pos_seq\", \"u_a\"]");
    Runner runner(again, block);
    ASSERT_TRUE(runner.start());
    const std::optional<ScenarioError> error = runner.resolveTrace();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(),
              "runner.toml:7:27: simulation.trace_add: signal 'u_a' is traced by default already");
    runner.terminate();

    const Scenario typo = scenarioOf("", "duration = 0.05\ntrace_add = [\"u_pos_sq\"]");
    Runner other(typo, block);
    ASSERT_TRUE(other.start());
    const std::optional<ScenarioError> unknown = other.resolveTrace();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->text().rfind("runner.toml:7:14: simulation.trace_add: ", 0), 0u)
        << unknown->text();
    EXPECT_NE(unknown->text().find("u_pos_seq"), std::string::npos) << unknown->text();
    other.terminate();
}

} // namespace
