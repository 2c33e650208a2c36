#include "sim/engine/InverterBlock.h"
#include "sim/engine/SettingsBusHelp.h"
#include "sim/loop/Runner.h"
#include "sim/scenario/ScenarioLoader.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

// What the settings help says of an element's sign, unit and base, held against what the element
// does to the block in the loop. Each case names the help row and the words of it that it checks,
// so that the help and the firmware cannot part without a failure here.

namespace {

constexpr double nominalPower = 50000.0; // [W] variant 1
// The firmware hands a limit of x % on as 1.01 x % of P_nom.
constexpr double limitMargin = 1.01;

// The trace the judges read, one row every 10 ms.
struct Recorded {
    std::vector<double> t, p, q, limit, frtLevel, storage;

    double mean(const std::vector<double>& column, double from, double to) const {
        double sum = 0.0;
        int count = 0;
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (t[k] >= from && t[k] <= to) {
                sum += column[k];
                ++count;
            }
        }
        EXPECT_GT(count, 0) << from << " to " << to;
        return count > 0 ? sum / count : std::nan("");
    }
    double max(const std::vector<double>& column, double from, double to) const {
        double highest = -HUGE_VAL;
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (t[k] >= from && t[k] <= to) {
                highest = std::fmax(highest, column[k]);
            }
        }
        return highest;
    }
    // Least-squares slope per second.
    double slope(const std::vector<double>& column, double from, double to) const {
        double n = 0.0, st = 0.0, sy = 0.0, stt = 0.0, sty = 0.0;
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (t[k] >= from && t[k] <= to) {
                n += 1.0;
                st += t[k];
                sy += column[k];
                stt += t[k] * t[k];
                sty += t[k] * column[k];
            }
        }
        return (n * sty - st * sy) / (n * stt - st * st);
    }
    // The first time the column reaches `level`, NaN if never.
    double reaches(const std::vector<double>& column, double level) const {
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (column[k] >= level) {
                return t[k];
            }
        }
        return std::nan("");
    }
};

struct EffectCase {
    const char* name;
    const char* row;    // a settings bus element, or a traceable signal for the battery inputs
    const char* unit;   // the unit the row must give; null for a signal
    const char* claim;  // words the row's range or meaning must hold
    std::string scenario;
    std::function<void(const Recorded&)> judge;
};

std::ostream& operator<<(std::ostream& out, const EffectCase& c) {
    return out << c.name;
}

const SettingHelp* helpRow(std::string_view name) {
    for (const SettingHelp& row : settingsHelp()) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

std::string pvArrays(int count) {
    // Two strings of modules of 292.5 W on each input: 20 modules (11.7 kW at 650 V) on the
    // boosted inputs, 22 (12.87 kW at 715 V) on input 1, which variant 1 wires to the link
    // without a booster, so that its MPP lies near the link voltage.
    std::string text;
    for (int n = 1; n <= count; ++n) {
        text += "[pv." + std::to_string(n) +
                "]\nisc = 9.5\nvoc = 40.0\nimpp = 9.0\nvmpp = 32.5\ncells = 60\nseries = " +
                (n == 1 ? "22" : "20") + "\nparallel = 2\n";
    }
    return text;
}

// Variant 1 and grid set 1 with four arrays (47.97 kW) and a fast start.
std::string scenarioWith(double duration, const std::string& settings,
                         const std::string& events = "", const std::string& config = "") {
    return "[block]\nvariant = 1\ngrid_set = 1\nconfig = \"" + config +
           "\"\n[simulation]\nduration = " + std::to_string(duration) +
           "\n[settings]\nstartCommand = 1\n" +
           (settings.find("startupRampRate") == std::string::npos ? "startupRampRate = 1\n" : "") +
           settings +
           "\n[grid]\nvoltage = 230\nfrequency = 50\nr = 0.05\nl = 0.0005\n"
           "[ac]\nlag = 0\n[dc]\nmodel = \"physical\"\nlink = [392.5, 392.5]\n" +
           pvArrays(4) + events;
}

// Sets `key = value` in the text: on its line where it has one, else first in [simulation].
void setKey(std::string& text, const std::string& key, const std::string& value) {
    const std::size_t at = text.find("\n" + key + " = ");
    if (at != std::string::npos) {
        const std::size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at - 1, key + " = " + value);
        return;
    }
    const std::size_t simulation = text.find("[simulation]\n");
    ASSERT_NE(simulation, std::string::npos);
    text.insert(simulation + 13, key + " = " + value + "\n");
}

// The bundled battery scenario (two arrays, 10 kW scheduled, the irradiance down to 200 W/m2 at
// 2 s) with the two bounds given.
std::string batteryScenario(const std::string& command1, const std::string& command2) {
    std::string text =
        TempDirectory::read(std::string(VELTRAX_SOURCE_DIR) + "/scenarios/battery.toml");
    setKey(text, "command1", command1);
    setKey(text, "command2", command2);
    return text;
}

std::string dipTo(double voltage) {
    return "[[event]]\nat = 2.0\ngrid.voltage = " + std::to_string(voltage) +
           "\n[[event]]\nat = 2.15\ngrid.voltage = 230\n";
}

Recorded run(const std::string& text) {
    std::string withTrace = text;
    setKey(withTrace, "trace_interval", "0.01");
    setKey(withTrace, "trace",
           "[\"p_ac_avg\", \"q_ac_avg\", \"p_limit_upper\", \"frt_level\", \"p_storage\"]");
    ScenarioLoader::Result loaded = ScenarioLoader::loadText(withTrace, "effect.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&loaded)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    const Scenario scenario = std::get<Scenario>(std::move(loaded));
    InverterBlock block(VELTRAX_BLOCK_PATH);
    Runner runner(scenario, block);
    Recorded recorded;
    EXPECT_TRUE(runner.start()) << runner.error();
    EXPECT_FALSE(runner.resolveTrace());
    runner.begin();
    while (runner.stepsDone() < scenario.steps && runner.step()) {
        if (runner.traceDue()) {
            const std::span<const double> row = runner.sampleColumns();
            recorded.t.push_back(static_cast<double>(runner.stepsDone() - 1) * baseStep);
            recorded.p.push_back(row[0]);
            recorded.q.push_back(row[1]);
            recorded.limit.push_back(row[2]);
            recorded.frtLevel.push_back(row[3]);
            recorded.storage.push_back(row[4]);
        }
    }
    EXPECT_FALSE(runner.stepError()) << *runner.stepError();
    runner.terminate();
    return recorded;
}

class SettingEffectsTest : public testing::TestWithParam<EffectCase> {};

TEST_P(SettingEffectsTest, TheHelpSaysWhatTheElementDoes) {
    const EffectCase& c = GetParam();
    if (c.unit != nullptr) {
        const SettingHelp* row = helpRow(c.row);
        ASSERT_NE(row, nullptr) << c.row;
        EXPECT_EQ(row->unit, c.unit) << c.row;
        const std::string text = std::string(row->range) + " " + std::string(row->meaning);
        EXPECT_NE(text.find(c.claim), std::string::npos) << c.row << ": " << text;
    } else {
        const std::string_view meaning = signalMeaning(c.row);
        EXPECT_NE(meaning.find(c.claim), std::string_view::npos) << c.row << ": " << meaning;
    }
    c.judge(run(c.scenario));
}

// Over frequency P falls, under frequency it rises, by the gradient times the distance beyond
// the enable frequency (50.2 Hz and 49.8 Hz on grid set 1), per cent of P_M.
double droopOfPM(double pM, double gradient, double distance) {
    return limitMargin * pM * (1.0 + distance * gradient / 100.0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingEffectsTest,
    testing::Values(
        EffectCase{"ActivePowerLimitIsAShareOfNominalPowerReachedAtTheGridSetsRate",
                   "activePowerLimit", "1", "1.67 % of P_nom per second",
                   scenarioWith(40.0, "", "[[event]]\nat = 3.0\nsettings.activePowerLimit = 0.5\n"),
                   [](const Recorded& r) {
                       EXPECT_NEAR(r.slope(r.limit, 5.0, 25.0), -1.6667, 0.05 * 1.6667);
                       EXPECT_NEAR(r.mean(r.p, 35.0, 40.0), 0.5 * nominalPower * limitMargin,
                                   0.01 * nominalPower);
                   }},
        EffectCase{"ActivePowerLimitFromTheStartRisesFromZero", "activePowerLimit", "1",
                   "0.5 given from the start takes 30 s to reach",
                   scenarioWith(35.0, "activePowerLimit = 0.5"),
                   [](const Recorded& r) {
                       EXPECT_NEAR(r.reaches(r.limit, 49.9), 30.0, 1.0);
                       EXPECT_LT(r.mean(r.p, 2.0, 3.0), 0.1 * nominalPower);
                   }},
        EffectCase{"StartupRampRateIsAShareOfNominalPowerPerSecond", "startupRampRate", "1/s",
                   "share of nominal power per second",
                   scenarioWith(5.0, "startupRampRate = 0.1"),
                   [](const Recorded& r) {
                       EXPECT_NEAR(r.slope(r.p, 1.0, 4.0), 0.1 * nominalPower * limitMargin,
                                   0.03 * 0.1 * nominalPower);
                   }},
        EffectCase{"OverFrequencyGradientIsPerCentOfPMPerHertz", "overFrequencyGradient", "%/Hz",
                   "0 (grid sets 1 to 4) P_M",
                   scenarioWith(10.0, "overFrequencyGradient = 80",
                                "[[event]]\nat = 3.0\ngrid.frequency = 50.7\n"),
                   [](const Recorded& r) {
                       const double pM = r.mean(r.p, 2.0, 2.9);
                       EXPECT_NEAR(r.mean(r.p, 8.0, 10.0), droopOfPM(pM, 80.0, -0.5),
                                   0.01 * nominalPower);
                   }},
        EffectCase{"UnderFrequencyGradientIsPerCentOfPMPerHertz", "underFrequencyGradient",
                   "%/Hz", "0 (grid sets 1 to 4) P_M",
                   scenarioWith(45.0, "activePowerLimit = 0.5\nunderFrequencyGradient = 80",
                                "[[event]]\nat = 38.0\ngrid.frequency = 49.5\n"),
                   [](const Recorded& r) {
                       const double pM = r.mean(r.p, 36.0, 37.9);
                       ASSERT_NEAR(pM, 0.5 * nominalPower * limitMargin, 0.01 * nominalPower);
                       EXPECT_NEAR(r.mean(r.p, 43.0, 45.0), droopOfPM(pM, 80.0, 0.3),
                                   0.01 * nominalPower);
                   }},
        // 30 kvar asked at 48 kW: more than the 50 kVA hold, with the cos phi minimum lowered
        // so that the apparent power is what binds.
        EffectCase{"ReactivePowerPriorityZeroKeepsTheActivePower", "reactivePowerPriority", "",
                   "0: active power first",
                   scenarioWith(4.0,
                                "reactivePowerPriority = 0\nreactivePowerMode = 3\n"
                                "reactivePowerAbsSetpoint = 30000\nreactivePowerTimeConstant = 0.2",
                                "", "REACTIVEPOWER_COSPHI_MIN_F32,0.6"),
                   [](const Recorded& r) {
                       EXPECT_GT(r.mean(r.p, 3.0, 4.0), 0.92 * nominalPower);
                       EXPECT_LT(r.mean(r.q, 3.0, 4.0), 25000.0);
                   }},
        EffectCase{"ReactivePowerPriorityOtherwiseGivesTheReactivePower", "reactivePowerPriority",
                   "", "any other value: reactive power first",
                   scenarioWith(4.0,
                                "reactivePowerPriority = 1\nreactivePowerMode = 3\n"
                                "reactivePowerAbsSetpoint = 30000\nreactivePowerTimeConstant = 0.2",
                                "", "REACTIVEPOWER_COSPHI_MIN_F32,0.6"),
                   [](const Recorded& r) {
                       EXPECT_NEAR(r.mean(r.q, 3.0, 4.0), 30000.0, 0.01 * nominalPower);
                       EXPECT_LT(r.mean(r.p, 3.0, 4.0), 0.85 * nominalPower);
                   }},
        // A dip to 70 % of U_nom: a dip level of 80 % sees it, one of 60 % does not.
        EffectCase{"FrtStaticLimitIsPerCentOfNominalVoltageAbove", "frtStaticLimit2", "%",
                   "per cent of the nominal voltage",
                   scenarioWith(3.0, "frtStaticLimit2 = 80", dipTo(0.7 * 230.0)),
                   [](const Recorded& r) { EXPECT_EQ(r.max(r.frtLevel, 2.0, 2.15), 2.0); }},
        EffectCase{"FrtStaticLimitIsPerCentOfNominalVoltageBelow", "frtStaticLimit2", "%",
                   "per cent of the nominal voltage",
                   scenarioWith(3.0, "frtStaticLimit2 = 60", dipTo(0.7 * 230.0)),
                   [](const Recorded& r) { EXPECT_EQ(r.max(r.frtLevel, 2.0, 2.15), 0.0); }},
        EffectCase{"FrtStaticLimitAsAFractionDisablesTheLevel", "frtStaticLimit2", "%",
                   "a fraction such as 0.9 is read as 0.9 % and disables the level",
                   scenarioWith(3.0, "frtStaticLimit2 = 0.9", dipTo(0.5 * 230.0)),
                   [](const Recorded& r) { EXPECT_EQ(r.max(r.frtLevel, 2.0, 2.15), 0.0); }},
        // With 200 W/m2 from 2 s the arrays give less than the 10 kW scheduled.
        EffectCase{"BatteryCommand1IsTheDischargeBound", "battery_command1", nullptr,
                   "discharge bound: positive", batteryScenario("20000", "-20000"),
                   [](const Recorded& r) {
                       EXPECT_GT(r.mean(r.storage, 3.0, 4.0), 4000.0);
                       EXPECT_LT(r.mean(r.storage, 1.0, 2.0), -10000.0);
                   }},
        EffectCase{"BatteryCommand2IsTheChargeBound", "battery_command2", nullptr,
                   "charge bound: negative", batteryScenario("-20000", "20000"),
                   [](const Recorded& r) {
                       EXPECT_NEAR(r.mean(r.storage, 1.0, 2.0), 0.0, 100.0);
                       EXPECT_NEAR(r.mean(r.storage, 3.0, 4.0), 0.0, 100.0);
                   }}),
    [](const testing::TestParamInfo<EffectCase>& param) { return std::string(param.param.name); });

} // namespace
