#include "sim/scenario/ScenarioLoader.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <variant>

namespace {

const char* const minimal = R"(
[block]
variant = 1
grid_set = 1
[simulation]
duration = 0.5
)";

Scenario loaded(const std::string& text, const std::string& file = "scenarios/test.toml") {
    ScenarioLoader::Result result = ScenarioLoader::loadText(text, file);
    if (const ScenarioError* error = std::get_if<ScenarioError>(&result)) {
        ADD_FAILURE() << "unexpected error: " << error->text();
        return {};
    }
    return std::get<Scenario>(std::move(result));
}

ScenarioError failed(const std::string& text) {
    ScenarioLoader::Result result = ScenarioLoader::loadText(text, "scenarios/test.toml");
    if (!std::holds_alternative<ScenarioError>(result)) {
        ADD_FAILURE() << "loaded without error:\n" << text;
        return {};
    }
    return std::get<ScenarioError>(result);
}

std::size_t setting(std::string_view name) {
    return *userSettingsIndex(name);
}

TEST(ScenarioLoaderTest, ReadsEveryKey) {
    const Scenario scenario = loaded(R"(
[block]
variant = 3
grid_set = 2
config = "GRID_VOLTAGE_NOMINAL_F32,240;"

[simulation]
duration = 1.25
trace_interval = 0.0005
trace = ["u_a", "sync_state"]
name = "my-run"

[settings]
startCommand = 1
activePowerLimit = 0.5
pvTrackingMode2 = 3
cosPhiSetpoint = -0.9

[battery]
enable = 1
power_limit = 0.8
scheduled_power = 2000
command1 = 100
command2 = -50

[grid]
voltage = 240
frequency = 60
sequence = "reverse"
amplitude = [1, 0.9, 1.1]
phase = [0, -5, 10.5]
harmonics = [{order = 5, amplitude = 0.04}, {order = 7, amplitude = 0.02, phase = 45}]
r = 0.1
l = 0.002

[ac]
c = 1e-5
lag = 0.0003

[dc]
link = [400, 395]
string_voltage = [600, 610, 620, 630, 350]
string_current = [1, 2, 3, 4, -5]
)");
    EXPECT_EQ(scenario.name, "my-run");
    EXPECT_EQ(scenario.variant, 3);
    EXPECT_EQ(scenario.gridSet, 2);
    EXPECT_EQ(scenario.config, "GRID_VOLTAGE_NOMINAL_F32,240;");
    EXPECT_DOUBLE_EQ(scenario.duration, 1.25);
    EXPECT_EQ(scenario.steps, 12500u);
    EXPECT_EQ(scenario.traceEvery, 5u);
    ASSERT_EQ(scenario.trace.size(), 2u);
    EXPECT_EQ(scenario.trace[0].name, "u_a");
    EXPECT_EQ(scenario.trace[1].name, "sync_state");
    EXPECT_EQ(scenario.trace[1].line, 10);

    const ScenarioValues& v = scenario.initial;
    EXPECT_EQ(v.settings[setting("startCommand")], 1.0);
    EXPECT_EQ(v.settings[setting("activePowerLimit")], 0.5);
    EXPECT_EQ(v.settings[setting("pvTrackingMode2")], 3.0);
    EXPECT_EQ(v.settings[setting("cosPhiSetpoint")], -0.9);
    EXPECT_EQ(v.battery, (std::array<double, 5>{1, 0.8, 2000, 100, -50}));
    EXPECT_EQ(v.grid.voltage, 240.0);
    EXPECT_EQ(v.grid.frequency, 60.0);
    EXPECT_TRUE(v.grid.reverse);
    EXPECT_EQ(v.grid.amplitude, (std::array<double, 3>{1, 0.9, 1.1}));
    EXPECT_EQ(v.grid.phase, (std::array<double, 3>{0, -5, 10.5}));
    ASSERT_EQ(v.grid.harmonicCount, 2u);
    EXPECT_EQ(v.grid.harmonics[0].order, 5);
    EXPECT_EQ(v.grid.harmonics[0].amplitude, 0.04);
    EXPECT_EQ(v.grid.harmonics[0].phase, 0.0);
    EXPECT_EQ(v.grid.harmonics[1].order, 7);
    EXPECT_EQ(v.grid.harmonics[1].phase, 45.0);
    EXPECT_EQ(v.grid.r, 0.1);
    EXPECT_EQ(v.grid.l, 0.002);
    EXPECT_EQ(v.ac.c, 1e-5);
    EXPECT_EQ(v.ac.lag, 0.0003);
    EXPECT_EQ(v.dc.link, (std::array<double, 2>{400, 395}));
    EXPECT_EQ(v.dc.stringVoltage, (std::array<double, 5>{600, 610, 620, 630, 350}));
    EXPECT_EQ(v.dc.stringCurrent, (std::array<double, 5>{1, 2, 3, 4, -5}));
}

TEST(ScenarioLoaderTest, DefaultsWhereTheFileSaysNothing) {
    const Scenario scenario = loaded(minimal, "some/where/startup.toml");
    EXPECT_EQ(scenario.name, "startup");
    EXPECT_EQ(scenario.config, "");
    EXPECT_EQ(scenario.traceEvery, 10u); // 1 ms
    EXPECT_TRUE(scenario.trace.empty());
    EXPECT_TRUE(scenario.events.empty());
    const ScenarioValues& v = scenario.initial;
    EXPECT_EQ(v.grid.voltage, 230.0);
    EXPECT_EQ(v.grid.frequency, 50.0);
    EXPECT_FALSE(v.grid.reverse);
    EXPECT_EQ(v.grid.amplitude, (std::array<double, 3>{1, 1, 1}));
    EXPECT_EQ(v.grid.phase, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(v.grid.harmonicCount, 0u);
    EXPECT_EQ(v.grid.r, 0.0);
    EXPECT_EQ(v.grid.l, 0.0);
    EXPECT_TRUE(std::isnan(v.ac.c)); // the block's own
    EXPECT_EQ(v.ac.lag, 0.0);
    EXPECT_EQ(v.battery[0], 0.0); // NaN would count as enabled
    // Elements not given are sent as not given: NaN for double, -1 for int32 elements.
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        if (userSettingsElements[i].type == SettingType::int32) {
            EXPECT_EQ(v.settings[i], -1.0) << userSettingsElements[i].name;
        } else {
            EXPECT_TRUE(std::isnan(v.settings[i])) << userSettingsElements[i].name;
        }
    }
}

TEST(ScenarioLoaderTest, EventsWithStepsRampsAndEveryKindOfChange) {
    const Scenario scenario = loaded(std::string(minimal) + R"(
[[event]]
at = 0.3
ramp = 0.1
grid.frequency = 51.5
grid.phase = [30, 30, 30]
settings.activePowerLimit = 0.4

[[event]]
at = 0.00015
grid.sequence = "reverse"
grid.harmonics = [{order = 3, amplitude = 0.1}]
settings.startCommand = 0
settings.reactivePowerMode = 2
battery.enable = 1
dc.link = [380, 380]
ac.c = 2e-6
)");
    ASSERT_EQ(scenario.events.size(), 2u);
    // In time order, whatever the file's order; a time between steps takes the next step.
    const ScenarioEvent& first = scenario.events[0];
    EXPECT_EQ(first.step, 2u);
    EXPECT_EQ(first.rampSteps, 0u);
    ASSERT_EQ(first.changes.size(), 7u);
    EXPECT_EQ(first.changes[0].kind, ScenarioChange::Kind::Sequence);
    EXPECT_TRUE(first.changes[0].reverse);
    EXPECT_EQ(first.changes[1].kind, ScenarioChange::Kind::Harmonics);
    ASSERT_EQ(first.changes[1].harmonics.size(), 1u);
    EXPECT_EQ(first.changes[1].harmonics[0].order, 3);
    EXPECT_EQ(first.changes[2].key, "settings.startCommand");
    EXPECT_EQ(first.changes[3].key, "settings.reactivePowerMode");
    EXPECT_EQ(first.changes[3].target[0], 2.0);
    EXPECT_EQ(first.changes[4].key, "battery.enable");
    EXPECT_EQ(first.changes[5].key, "dc.link");
    EXPECT_EQ(first.changes[5].count, 2u);
    EXPECT_EQ(first.changes[6].key, "ac.c");

    const ScenarioEvent& second = scenario.events[1];
    EXPECT_EQ(second.step, 3000u);
    EXPECT_EQ(second.rampSteps, 1000u);
    ASSERT_EQ(second.changes.size(), 3u);
    EXPECT_EQ(second.changes[0].key, "grid.frequency");
    EXPECT_EQ(second.changes[0].target[0], 51.5);
    EXPECT_EQ(second.changes[1].count, 3u);
    EXPECT_EQ(second.changes[2].key, "settings.activePowerLimit");
    // The change reaches the values through its slot.
    ScenarioValues values;
    second.changes[0].applyTo(values);
    EXPECT_EQ(values.grid.frequency, 51.5);
}

TEST(ScenarioLoaderTest, ReadsAFile) {
    TempDirectory directory;
    const std::filesystem::path file = directory.write("dip.toml", minimal);
    ScenarioLoader::Result result = ScenarioLoader::loadFile(file);
    ASSERT_TRUE(std::holds_alternative<Scenario>(result));
    EXPECT_EQ(std::get<Scenario>(result).name, "dip");
    EXPECT_EQ(std::get<Scenario>(result).file, file);

    ScenarioLoader::Result missing = ScenarioLoader::loadFile(directory.path() / "none.toml");
    ASSERT_TRUE(std::holds_alternative<ScenarioError>(missing));
    EXPECT_NE(std::get<ScenarioError>(missing).text().find("none.toml: cannot open"),
              std::string::npos);
}

TEST(ScenarioLoaderTest, ANulInTheConfigurationTextIsAFaultOfTheFile) {
    auto withConfig = [](const std::string& config) {
        return "[block]\nvariant = 1\ngrid_set = 1\nconfig = \"" + config +
               "\"\n[simulation]\nduration = 1\n";
    };
    const ScenarioError error =
        failed(withConfig("PV_MODE_MPP_01_U16,1\\u0000;GRID_VOLTAGE_NOMINAL_F32,2"));
    EXPECT_EQ(error.file, "scenarios/test.toml");
    EXPECT_EQ(error.line, 4);
    EXPECT_EQ(error.column, 10) << "where the string starts";
    EXPECT_EQ(error.message, "block.config: expected the configuration text without NUL "
                             "characters, got one at byte 21 of the text");
    EXPECT_EQ(loaded(withConfig("PV_MODE_MPP_01_U16,1;GRID_VOLTAGE_NOMINAL_F32,2")).config,
              "PV_MODE_MPP_01_U16,1;GRID_VOLTAGE_NOMINAL_F32,2");
}

struct ErrorCase {
    const char* what;
    const char* text; // appended to the minimal scenario (lines 1 to 6) unless it has [block]
    int line;
    const char* message; // a part of the message
};

class ScenarioLoaderErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ScenarioLoaderErrorTest, SaysWhereAndWhatWasExpected) {
    const ErrorCase& c = GetParam();
    const std::string text = std::string(c.text).find("[block]") != std::string::npos
                                 ? std::string(c.text)
                                 : std::string(minimal) + c.text;
    const ScenarioError error = failed(text);
    EXPECT_EQ(error.file, "scenarios/test.toml");
    EXPECT_EQ(error.line, c.line) << error.text();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.text();
    EXPECT_EQ(error.text().rfind("scenarios/test.toml:" + std::to_string(c.line) + ":", 0), 0u)
        << error.text();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScenarioLoaderErrorTest,
    testing::Values(
        ErrorCase{"unknown table", "[grids]\nvoltage = 1\n", 7,
                  "unknown key 'grids' (did you mean grid?)"},
        ErrorCase{"unknown table far from any", "[frobnicate]\nvoltage = 1\n", 7,
                  "unknown key 'frobnicate'; expected one of: block, simulation"},
        ErrorCase{"unknown key", "[grid]\nvoltage = 230\nvotlage = 1\n", 9,
                  "unknown key 'grid.votlage' (did you mean voltage?)"},
        ErrorCase{"unknown key far from any", "[grid]\nvoltage = 230\nimpedance = 1\n", 9,
                  "unknown key 'grid.impedance'; expected one of: voltage, frequency"},
        ErrorCase{"unknown settings element", "[settings]\nstartcommand = 1\n", 8,
                  "unknown key 'settings.startcommand' (did you mean startCommand?): not an "
                  "element of UserSettingsBus"},
        ErrorCase{"unknown settings element far from any", "[settings]\nspeed = 1\n", 8,
                  "unknown key 'settings.speed': not an element of UserSettingsBus"},
        ErrorCase{"unknown block key",
                  "[block]\nvariant = 1\ngrid_set = 1\nconfg = \"\"\n"
                  "[simulation]\nduration = 1\n",
                  4, "unknown key 'block.confg'"},
        ErrorCase{"unknown simulation key",
                  "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 1\nstep = 1\n", 6,
                  "unknown key 'simulation.step'"},
        ErrorCase{"wrong type", "[grid]\nvoltage = \"230\"\n", 8,
                  "grid.voltage: expected a number from 0 to 100000 [V RMS], got a string"},
        ErrorCase{"out of range", "[grid]\nvoltage = -5\n", 8,
                  "grid.voltage: expected a number from 0 to 100000 [V RMS], got -5"},
        ErrorCase{"zero frequency", "[grid]\nfrequency = 0\n", 8,
                  "expected a number greater than 0 and at most 1000 [Hz], got 0"},
        ErrorCase{"infinite value", "[ac]\nc = inf\n", 8, "ac.c: expected a number from 0"},
        ErrorCase{"nan where a number must be finite", "[grid]\nl = nan\n", 8,
                  "grid.l: expected a number from 0 to 10 [H], got nan"},
        ErrorCase{"variant out of range",
                  "[block]\nvariant = 256\ngrid_set = 1\n[simulation]\nduration = 1\n", 2,
                  "block.variant: expected an integer from 0 to 255, got 256"},
        ErrorCase{"variant not an integer",
                  "[block]\nvariant = 1.0\ngrid_set = 1\n[simulation]\nduration = 1\n", 2,
                  "block.variant: expected an integer from 0 to 255, got a floating-point"},
        ErrorCase{"config not a string",
                  "[block]\nvariant = 1\ngrid_set = 1\nconfig = 5\n[simulation]\nduration = 1\n", 4,
                  "block.config: expected the configuration text (a string), got an integer"},
        ErrorCase{"missing variant", "[block]\ngrid_set = 1\n[simulation]\nduration = 1\n", 1,
                  "missing key block.variant"},
        ErrorCase{"missing block", "[simulation]\nduration = 1\n# [block]\n", 1,
                  "missing table [block]"},
        ErrorCase{"missing duration", "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\n", 4,
                  "missing key simulation.duration"},
        ErrorCase{"negative duration",
                  "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = -1\n", 5,
                  "simulation.duration: expected a number greater than 0"},
        ErrorCase{"trace interval not a multiple of the base step",
                  "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 1\n"
                  "trace_interval = 0.00015\n",
                  6, "simulation.trace_interval: expected a multiple of the 0.0001 s base step"},
        ErrorCase{"trace interval below the base step",
                  "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 1\n"
                  "trace_interval = 0.00005\n",
                  6, "simulation.trace_interval: expected a number from 0.0001"},
        ErrorCase{"trace not strings",
                  "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 1\n"
                  "trace = [\"u_a\", 3]\n",
                  6, "simulation.trace[1]: expected a signal name (a string), got an integer"},
        ErrorCase{"trace twice the same",
                  "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 1\n"
                  "trace = [\"u_a\",\n \"u_a\"]\n",
                  7, "signal 'u_a' is already traced (line 6)"},
        ErrorCase{"bad name",
                  "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 1\n"
                  "name = \"../x\"\n",
                  6, "simulation.name: expected a folder name"},
        ErrorCase{"int32 setting with a fraction", "[settings]\npvTrackingMode1 = 1.5\n", 8,
                  "settings.pvTrackingMode1: expected an integer from -2147483648 to 2147483647"},
        ErrorCase{"array of the wrong size", "[grid]\namplitude = [1, 1]\n", 8,
                  "grid.amplitude: expected an array of 3 numbers, each a number from 0 to 10, "
                  "got an array of 2"},
        ErrorCase{"array element out of range", "[dc]\nlink = [400, -1]\n", 8,
                  "dc.link[1]: expected a number from 0 to 1000 [V], got -1"},
        ErrorCase{"bad sequence", "[grid]\nsequence = \"negative\"\n", 8,
                  "grid.sequence: expected \"positive\" or \"reverse\", got \"negative\""},
        ErrorCase{"harmonic order out of range",
                  "[grid]\nharmonics = [{order = 1, amplitude = 0.1}]\n", 8,
                  "grid.harmonics[0].order: expected an integer from 2 to 100, got 1"},
        ErrorCase{"harmonic without amplitude", "[grid]\nharmonics = [{order = 5}]\n", 8,
                  "grid.harmonics[0]: expected both order"},
        ErrorCase{"harmonic with an unknown key",
                  "[grid]\nharmonics = [{order = 5, amplitude = 0.1, angle = 3}]\n", 8,
                  "unknown key 'grid.harmonics[0].angle'"},
        ErrorCase{"section not a table",
                  "grid = 5\n[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 1\n", 1,
                  "grid: expected a table ([grid]), got an integer"},
        ErrorCase{"event as a table", "[event]\nat = 1\n", 7,
                  "event: expected an array of tables ([[event]]), got a table"},
        ErrorCase{"bad event key", "[[event]]\nat = 0.1\ngrid.votage = 115\n", 9,
                  "unknown key 'grid.votage' (did you mean voltage?)"},
        ErrorCase{"event changes the block", "[[event]]\nat = 0.1\nblock.variant = 2\n", 9,
                  "unknown key 'event[0].block'; expected at, ramp or a value to change"},
        ErrorCase{"event without time", "[[event]]\ngrid.voltage = 115\n", 7,
                  "event[0]: missing key at"},
        ErrorCase{"event after the end", "[[event]]\nat = 0.6\ngrid.voltage = 115\n", 8,
                  "event[0].at: expected a number from 0 to 0.5 [s], got 0.6"},
        ErrorCase{"event without change", "[[event]]\nat = 0.1\nramp = 0.1\n", 7,
                  "event[0]: expected at least one value to change"},
        ErrorCase{"zero ramp", "[[event]]\nat = 0.1\nramp = 0\ngrid.voltage = 115\n", 9,
                  "event[0].ramp: expected a number greater than 0"},
        ErrorCase{"ramp of the sequence",
                  "[[event]]\nat = 0.1\nramp = 0.1\ngrid.sequence = \"reverse\"\n", 10,
                  "grid.sequence cannot ramp"},
        ErrorCase{"ramp of an int32 setting",
                  "[[event]]\nat = 0.1\nramp = 0.1\nsettings.reactivePowerMode = 1\n", 10,
                  "settings.reactivePowerMode cannot ramp"},
        ErrorCase{"second event's fault",
                  "[[event]]\nat = 0.1\ngrid.voltage = 1\n"
                  "[[event]]\nat = 0.2\ngrid.voltage = true\n",
                  12, "grid.voltage: expected a number from 0 to 100000 [V RMS], got a boolean"},
        ErrorCase{"TOML syntax", "[grid]\nvoltage = \n", 8, "expected value"},
        // A misspelt key is named as such, not as the key it should have been that is missing.
        ErrorCase{"misspelt duration",
                  "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\ndurration = 1\n", 5,
                  "unknown key 'simulation.durration' (did you mean duration?)"},
        ErrorCase{"misspelt simulation table",
                  "[block]\nvariant = 1\ngrid_set = 1\n[simulaton]\nduration = 1\n", 4,
                  "unknown key 'simulaton' (did you mean simulation?)"},
        // The configuration text is the block's third parameter: checked here as the block
        // checks it at its start, with the parser's own message.
        ErrorCase{"malformed configuration text",
                  "[block]\nvariant = 1\ngrid_set = 1\nconfig = \"GRID_VOLTAGE_NOMINAL_F32,abc\"\n"
                  "[simulation]\nduration = 1\n",
                  4, "block.config: the block would refuse this configuration text: Entry 1: "
                     "value is not numeric"},
        ErrorCase{"configuration text with a CHID",
                  "[block]\nvariant = 1\ngrid_set = 1\nconfig = \"0x090000C4,230\"\n"
                  "[simulation]\nduration = 1\n",
                  4, "Entry 1: CHID not found: 0x090000C4 (the configuration text takes "
                     "parameter names only"},
        ErrorCase{"configuration text without the comma",
                  "[block]\nvariant = 1\ngrid_set = 1\nconfig = \"GRID_VOLTAGE_NOMINAL_F32 230\"\n"
                  "[simulation]\nduration = 1\n",
                  4, "block.config: a comma is missing between the name and the value in entry "
                     "1: write \"GRID_VOLTAGE_NOMINAL_F32,230\" (the block would refuse this "
                     "configuration text: Entry 1: CHID not found: GRID_VOLTAGE_NOMINAL_F32230)"},
        ErrorCase{"configuration text with a misspelt name and no comma",
                  "[block]\nvariant = 1\ngrid_set = 1\n"
                  "config = \"GRID_VOLTAGE_NOMINAL_F32,230;PV_MODE_DYNAMIKPEAK_01_U16 1\"\n"
                  "[simulation]\nduration = 1\n",
                  4, "a comma is missing between the name and the value in entry 2: write "
                     "\"PV_MODE_DYNAMICPEAK_01_U16,1\""},
        ErrorCase{"configuration text with a misspelt name",
                  "[block]\nvariant = 1\ngrid_set = 1\nconfig = \"GRID_VOLTAGE_NOMINL_F32,230\"\n"
                  "[simulation]\nduration = 1\n",
                  4, "block.config: the block would refuse this configuration text: Entry 1: "
                     "CHID not found: GRID_VOLTAGE_NOMINL_F32 (did you mean "
                     "GRID_VOLTAGE_NOMINAL_F32?)"},
        ErrorCase{"configuration text with a name in lower case",
                  "[block]\nvariant = 1\ngrid_set = 1\nconfig = \"frt_mode_u16,1\"\n"
                  "[simulation]\nduration = 1\n",
                  4, "CHID not found: frt_mode_u16 (did you mean FRT_MODE_U16?)"},
        ErrorCase{"configuration text with a tab in a name",
                  "[block]\nvariant = 1\ngrid_set = 1\nconfig = \"FRT_MODE_U16\\t,1\"\n"
                  "[simulation]\nduration = 1\n",
                  4, "(a tab stays part of the name (only blanks and line breaks are removed): "
                     "write \"FRT_MODE_U16\")"},
        ErrorCase{"configuration text with an unknown name far from any",
                  "[block]\nvariant = 1\ngrid_set = 1\nconfig = \"A_F32,1\"\n"
                  "[simulation]\nduration = 1\n",
                  4, "configuration text: Entry 1: CHID not found: A_F32"},
        ErrorCase{"unknown trace format", "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\n"
                                          "duration = 1\ntrace_format = \"mat\"\n",
                  6, "simulation.trace_format: expected \"csv\" or \"hdf5\", got \"mat\""},
        ErrorCase{"plot without panel", "[[plot]]\ntitle = \"p\"\n", 7,
                  "plot[0]: expected at least one [[plot.panel]]"},
        ErrorCase{"plot panel without signals", "[[plot]]\n[[plot.panel]]\ntitle = \"p\"\n", 8,
                  "plot[0].panel[0]: missing key signals"},
        ErrorCase{"plot file not a png", "[[plot]]\nfile = \"x.svg\"\n"
                                         "[[plot.panel]]\nsignals = [\"u_a\"]\n",
                  8, "plot[0].file: expected a PNG file name"},
        ErrorCase{"two plots into one file",
                  "[[plot]]\nfile = \"a.png\"\n[[plot.panel]]\nsignals = [\"u_a\"]\n"
                  "[[plot]]\nfile = \"a.png\"\n[[plot.panel]]\nsignals = [\"u_b\"]\n",
                  11, "plot[1]: the file a.png is already drawn"},
        ErrorCase{"metric without band", "[[metric]]\nsignal = \"u_a\"\n", 7,
                  "metric[0]: expected signal (a traced signal's name) and band"},
        ErrorCase{"metric band upside down",
                  "[[metric]]\nsignal = \"u_a\"\nband = [2, 1]\n", 9,
                  "metric[0].band: expected an array [low, high] of two numbers, low <= high"},
        ErrorCase{"metric after the end",
                  "[[metric]]\nsignal = \"u_a\"\nband = [1, 2]\nafter = 0.6\n", 10,
                  "metric[0].after: expected a number from 0 to 0.5 [s], got 0.6"}),
    [](const testing::TestParamInfo<ErrorCase>& param) {
        std::string name;
        for (const char* c = param.param.what; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

} // namespace
