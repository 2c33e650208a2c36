#include "sim/loop/GridSupportWarnings.h"

#include "sim/loop/RunWarnings.h"
#include "sim/scenario/EventSchedule.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

// The scenario's values at the start and after each event (a ramp at its end), with the time.
struct ValuesAt {
    double time;
    ScenarioValues values;
};

std::vector<ValuesAt> valueStates(const Scenario& scenario) {
    std::vector<std::size_t> steps{0};
    for (const ScenarioEvent& event : scenario.events) {
        steps.push_back(event.step);
        steps.push_back(event.step + event.rampSteps);
    }
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    std::vector<ValuesAt> states;
    ScenarioValues values = scenario.initial;
    EventSchedule events(scenario.events);
    for (const std::size_t step : steps) {
        events.apply(step, values);
        states.push_back({static_cast<double>(step) * baseStep, values});
    }
    return states;
}

// What the checks need to know of the assembled device.
struct DeviceFacts {
    double activeNominal = 0.0;   // [W] P_nom
    double apparentNominal = 0.0; // [VA] S_nom
    std::optional<double> cosPhiMin;
    std::optional<double> cosPhiHardwareMin;
    bool activePowerFirst = false; // REACTIVEPOWER_MODE_POWERPRIORITY_U16
    std::optional<double> reactiveMode; // the configuration group's item
    std::optional<double> cosPhiItem;
    std::optional<double> frtMode;
    std::optional<double> startupRampMode;
    std::optional<double> startupRampRate;  // [%/s] the parameter
    std::optional<double> reductionRate;    // [%/s] the configuration group's item
    unsigned gridSet = 0;
};

std::optional<double> valueOf(const DeviceAnalysis& analysis, std::string_view name) {
    for (const ParameterRow& row : analysis.parameters) {
        if (row.name == name) {
            return row.value;
        }
    }
    return std::nullopt;
}

DeviceFacts factsOf(const Scenario& scenario, const DeviceAnalysis& analysis) {
    DeviceFacts facts;
    facts.activeNominal = analysis.nominalActivePower;
    facts.apparentNominal = analysis.nominalApparentPower;
    facts.cosPhiMin = valueOf(analysis, "REACTIVEPOWER_COSPHI_MIN_F32");
    facts.cosPhiHardwareMin = valueOf(analysis, "REACTIVEPOWER_COSPHI_HARDWARE_MIN_F32");
    facts.activePowerFirst = valueOf(analysis, "REACTIVEPOWER_MODE_POWERPRIORITY_U16").value_or(0) != 0;
    facts.reactiveMode = valueOf(analysis, "REACTIVEPOWER_MODE_U16");
    facts.cosPhiItem = valueOf(analysis, "COSPHICONST_COSPHI_SETPOINT_F32");
    facts.frtMode = valueOf(analysis, "FRT_MODE_U16");
    facts.startupRampMode = valueOf(analysis, "STARTUPRAMP_MODE_U16");
    facts.startupRampRate = valueOf(analysis, "STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32");
    facts.reductionRate = valueOf(analysis, "POWERREDUCTION_PERCENTperSecond_F32");
    facts.gridSet = scenario.gridSet;
    return facts;
}

using Check = std::function<std::optional<std::string>(const ValuesAt&)>;

// The first moment a check fails, named when it is not the start.
std::optional<std::string> firstFailure(const std::vector<ValuesAt>& states, const Check& check) {
    for (const ValuesAt& state : states) {
        if (std::optional<std::string> text = check(state)) {
            if (state.time > 0.0) {
                *text += format(" (from t = %.4g s)", state.time);
            }
            return text;
        }
    }
    return std::nullopt;
}

// --- Battery (input port 7) ---------------------------------------------------------------------

constexpr const char* boundsMeaning =
    "the firmware takes command1 as the discharge bound (W, positive) and command2 as the charge "
    "bound (W, negative)";

std::optional<std::string> batteryBounds(const ValuesAt& state) {
    const auto& [enable, powerLimit, scheduled, discharge, charge] = state.values.battery;
    if (enable == 0.0) {
        return std::nullopt;
    }
    if (discharge == 0.0 && charge == 0.0) {
        return format("battery.enable is set but battery.command1 and battery.command2 are 0 (not "
                      "given?): %s, so the battery neither charges nor discharges and the "
                      "scheduled %.6g W come from the arrays alone; give both bounds, for example "
                      "command1 = 20000 and command2 = -20000",
                      boundsMeaning, scheduled);
    }
    if (discharge < 0.0 && charge > 0.0) {
        return format("battery.command1 = %.6g and battery.command2 = %.6g look swapped: %s, so "
                      "with these the battery neither charges nor discharges; swap them",
                      discharge, charge, boundsMeaning);
    }
    if (discharge <= 0.0 && scheduled > 0.0) {
        return format("battery.command1 = %.6g forbids discharging (%s): the scheduled %.6g W "
                      "reach the grid only while the arrays give them; give command1 > 0 for the "
                      "battery to make up the rest",
                      discharge, boundsMeaning, scheduled);
    }
    if (charge >= 0.0 && scheduled < 0.0) {
        return format("battery.command2 = %.6g forbids charging (%s): the scheduled %.6g W drawn "
                      "from the grid cannot charge the battery; give command2 < 0",
                      charge, boundsMeaning, scheduled);
    }
    return std::nullopt;
}

// Port 7's power, limit and bounds reach the firmware only with the battery enabled; without it
// the export target is the nominal power, whatever is scheduled.
std::optional<std::string> batteryDisabled(const ValuesAt& state) {
    const auto& [enable, powerLimit, scheduled, discharge, charge] = state.values.battery;
    if (enable != 0.0) {
        return std::nullopt;
    }
    std::string keys;
    auto note = [&keys](bool differs, const char* key) {
        if (differs) {
            keys += std::string(keys.empty() ? "" : ", ") + "battery." + key;
        }
    };
    note(powerLimit != 1.0, "power_limit");
    note(scheduled != 0.0, "scheduled_power");
    note(discharge != 0.0, "command1");
    note(charge != 0.0, "command2");
    if (keys.empty()) {
        return std::nullopt;
    }
    return keys + " given, but battery.enable is 0: the firmware reads input port 7's power "
                  "limit, schedule and bounds only with the battery enabled, and otherwise "
                  "exports what the arrays give; set battery.enable = 1";
}

// --- Reactive power -----------------------------------------------------------------------------

constexpr int modeCosPhiConstant = 1;
constexpr int modeTanPhiOverU = 7;

struct ModeInForce {
    double mode;
    std::string source; // "settings.reactivePowerMode" or the grid set's item
};

std::optional<ModeInForce> modeInForce(const UserSettings& settings, const DeviceFacts& facts) {
    if (isGiven(settings.reactivePowerMode)) {
        return ModeInForce{static_cast<double>(settings.reactivePowerMode),
                           "settings.reactivePowerMode"};
    }
    if (facts.reactiveMode) {
        return ModeInForce{std::trunc(*facts.reactiveMode),
                           "REACTIVEPOWER_MODE_U16 of grid set " + std::to_string(facts.gridSet)};
    }
    return std::nullopt;
}

// tan phi of a displacement factor, infinite at 0.
double tanOf(double cosPhi) {
    const double c = std::min(std::fabs(cosPhi), 1.0);
    return c > 0.0 ? std::sqrt(1.0 - c * c) / c : std::numeric_limits<double>::infinity();
}

// A constant cos phi below REACTIVEPOWER_COSPHI_MIN_F32 asks for more reactive power than the
// firmware allows (Q_max = 1.01 S_nom sin phi_min). Active power first keeps P and clips Q; the
// proportional priority that constant cos phi has otherwise scales P and Q down together.
std::optional<std::string> cosPhiBelowMinimum(const ValuesAt& state, const DeviceFacts& facts) {
    const UserSettings settings = settingsRecord(state.values);
    const std::optional<ModeInForce> mode = modeInForce(settings, facts);
    if (!mode || mode->mode != modeCosPhiConstant || !facts.cosPhiMin) {
        return std::nullopt;
    }
    const bool given = isGiven(settings.cosPhiSetpoint);
    const double cosPhi = given ? settings.cosPhiSetpoint : facts.cosPhiItem.value_or(1.0);
    const double minimum = *facts.cosPhiMin;
    if (!(std::fabs(cosPhi) < minimum)) {
        return std::nullopt;
    }
    const double apparentMax = 1.01 * facts.apparentNominal;
    const double reactiveMax = apparentMax * std::sqrt(std::max(1.0 - minimum * minimum, 0.0));
    double tanPhi = tanOf(cosPhi);
    const double hardware = facts.cosPhiHardwareMin.value_or(0.0);
    if (hardware != 0.0) {
        tanPhi = std::min(tanPhi, hardware > 1.0 ? 0.0 : tanOf(hardware));
    }
    const bool activeFirst = isGiven(settings.reactivePowerPriority)
                                 ? settings.reactivePowerPriority == 0
                                 : facts.activePowerFirst;
    const double nominal = facts.activeNominal;
    // At P_nom the apparent power limit leaves less room for Q than Q_max.
    const double room = std::sqrt(std::max(apparentMax * apparentMax - nominal * nominal, 0.0));
    const double reactiveAtNominal = std::min({nominal * tanPhi, reactiveMax, room});
    const double cosPhiAtNominal =
        nominal / std::sqrt(nominal * nominal + reactiveAtNominal * reactiveAtNominal);
    std::string text = format("%s = %.4g is below the device's cos φ minimum %.4g "
                              "(REACTIVEPOWER_COSPHI_MIN_F32): the firmware holds the reactive "
                              "power to %.1f kvar (1.01 × S_nom × sin φ_min)",
                              given ? "settings.cosPhiSetpoint"
                                    : "COSPHICONST_COSPHI_SETPOINT_F32 of the grid set",
                              cosPhi, minimum, reactiveMax / 1e3);
    if (activeFirst || !(reactiveMax < nominal * tanPhi)) {
        return text + format(" and keeps P, so at P_nom (%.1f kW) the cos φ is %.3f, not %.4g; "
                             "give |cosPhiSetpoint| >= %.4g",
                             nominal / 1e3, cosPhiAtNominal, std::fabs(cosPhi), minimum);
    }
    // Proportional: P = T x Q_max / (T tan phi), the same bound on P whatever the target T.
    double active = std::isinf(tanPhi) ? 0.0 : reactiveMax / tanPhi;
    const double apparent = std::hypot(active, reactiveMax);
    if (apparent > apparentMax) {
        active *= apparentMax / apparent;
    }
    active = std::min(active, nominal);
    return text + format(", and with the proportional priority of constant cos φ it scales P down "
                         "with it: P never exceeds %.1f kW (%.0f %% of P_nom), so at full power P "
                         "is curtailed by %.0f %%; give |cosPhiSetpoint| >= %.4g, or "
                         "reactivePowerPriority = 0 (active power first: P stays and the cos φ "
                         "at P_nom is %.3f)",
                         active / 1e3, 100.0 * active / nominal, 100.0 * (1.0 - active / nominal),
                         minimum, cosPhiAtNominal);
}

// The tan phi(U) line has no catalogue entries: its curve is the firmware's own.
std::optional<std::string> tanPhiOfVoltage(const ValuesAt& state, const DeviceFacts& facts) {
    const std::optional<ModeInForce> mode = modeInForce(settingsRecord(state.values), facts);
    if (!mode || mode->mode < modeTanPhiOverU) {
        return std::nullopt;
    }
    // Its working points: 0.4 up to 95 % of U_nom, then the segment from (10 %, 0) to (105 %,
    // -0.2), flat beyond.
    auto tanPhiAt = [](double percent) { return -0.2 * (percent - 10.0) / 95.0; };
    return format("%s = %.0f: modes 7 and above run the tan φ(U) characteristic, a curve built "
                  "into the firmware that no parameter reaches: Q = +0.4 × P up to 95 %% of the "
                  "nominal voltage, %.3f × P just above it and %.3f × P at 100 %% (to -0.2 × P "
                  "at 105 %%), with a 5 s time constant; near the nominal voltage the inverter "
                  "absorbs about %.0f %% of P as inductive reactive power; for a characteristic "
                  "of your own take mode 5 (Q(U)) or 4 (cos φ(P)), for none mode 0",
                  mode->source.c_str(), mode->mode, tanPhiAt(95.0), tanPhiAt(100.0),
                  -100.0 * tanPhiAt(97.5));
}

// --- Fault ride-through levels ------------------------------------------------------------------

struct FrtLevel {
    double UserSettings::*limit;
    std::int32_t UserSettings::*currentMode;
    double UserSettings::*factor;
};

constexpr FrtLevel frtLevels[] = {
    {&UserSettings::frtStaticLimit1, &UserSettings::frtCurrentMode1, &UserSettings::frtFactor1},
    {&UserSettings::frtStaticLimit2, &UserSettings::frtCurrentMode2, &UserSettings::frtFactor2},
    {&UserSettings::frtStaticLimit3, &UserSettings::frtCurrentMode3, &UserSettings::frtFactor3},
};

// The static limit is per cent of the nominal voltage: 0.9 is a level at 0.9 %, which no dip
// reaches. 0 (and below) is the grid sets' own way to switch a level off.
std::optional<std::string> frtLimitAsFraction(const ValuesAt& state, std::size_t level) {
    const double limit = settingsRecord(state.values).*frtLevels[level].limit;
    if (!isGiven(limit) || !(limit > 0.0 && limit < 1.0)) {
        return std::nullopt;
    }
    return format("settings.frtStaticLimit%zu = %.4g is read as per cent of the nominal voltage "
                  "(%.4g %%, not %.4g %%): level %zu then triggers only when the lowest phase "
                  "falls below %.4g %% of nominal, so in effect it is off; give %.4g for %.4g %%",
                  level + 1, limit, limit, 100.0 * limit, level + 1, limit, 100.0 * limit,
                  100.0 * limit);
}

// Without FRT_MODE_U16 the disturbance handling takes its built-in levels and ignores the host's.
std::optional<std::string> frtWithoutMode(const ValuesAt& state, const DeviceFacts& facts) {
    if (!facts.frtMode || *facts.frtMode != 0.0) {
        return std::nullopt;
    }
    const UserSettings settings = settingsRecord(state.values);
    std::string names;
    for (std::size_t k = 0; k < std::size(frtLevels); ++k) {
        const std::string n = std::to_string(k + 1);
        auto note = [&names](bool given, const std::string& name) {
            if (given) {
                names += (names.empty() ? "settings." : ", settings.") + name;
            }
        };
        note(isGiven(settings.*frtLevels[k].limit), "frtStaticLimit" + n);
        note(isGiven(settings.*frtLevels[k].currentMode), "frtCurrentMode" + n);
        note(isGiven(settings.*frtLevels[k].factor), "frtFactor" + n);
    }
    if (names.empty()) {
        return std::nullopt;
    }
    const bool several = names.find(',') != std::string::npos;
    return names + format(" %s no effect: FRT_MODE_U16 is 0 on grid set %u, so the disturbance "
                          "handling takes its built-in levels (125 %%, 40 %% and 0 %% of the "
                          "nominal voltage) instead; give \"FRT_MODE_U16,1\" in block.config",
                          several ? "have" : "has", facts.gridSet);
}

} // namespace

std::vector<std::string> gridSupportWarnings(const Scenario& scenario,
                                             const DeviceAnalysis& analysis) {
    const std::vector<ValuesAt> states = valueStates(scenario);
    const DeviceFacts facts = factsOf(scenario, analysis);
    std::vector<Check> checks{
        batteryBounds,
        batteryDisabled,
        [&facts](const ValuesAt& state) { return cosPhiBelowMinimum(state, facts); },
        [&facts](const ValuesAt& state) { return tanPhiOfVoltage(state, facts); },
        [&facts](const ValuesAt& state) { return frtWithoutMode(state, facts); },
    };
    for (std::size_t level = 0; level < std::size(frtLevels); ++level) {
        checks.push_back([level](const ValuesAt& state) { return frtLimitAsFraction(state, level); });
    }
    std::vector<std::string> warnings;
    for (const Check& check : checks) {
        if (std::optional<std::string> text = firstFailure(states, check)) {
            warnings.push_back(std::move(*text));
        }
    }
    return warnings;
}

namespace {

constexpr int reasonReduction = 2;

// The start-up ramp's rate as the start path sets it: 100 x startupRampRate when given, with
// STARTUPRAMP_MODE_U16; without the mode, the block's default of 10 %/s.
std::string startupRampText(const UserSettings& settings, const DeviceFacts& facts) {
    constexpr double defaultRate = 10.0; // [%/s]
    if (facts.startupRampMode.value_or(0.0) == 0.0) {
        return format("STARTUPRAMP_MODE_U16 is 0, so the ramp runs at its default %.4g %% of "
                      "P_nom per second and settings.startupRampRate has no effect; give "
                      "\"STARTUPRAMP_MODE_U16,1\" in block.config and startupRampRate",
                      defaultRate);
    }
    if (isGiven(settings.startupRampRate)) {
        const double rate = 100.0 * settings.startupRampRate;
        return format("settings.startupRampRate = %.4g makes the start-up ramp %.4g %% of P_nom "
                      "per second (%.4g %% per minute); a larger startupRampRate shortens it "
                      "(1 = 100 %%/s)",
                      settings.startupRampRate, rate, 60.0 * rate);
    }
    return format("grid set %u's start-up ramp is %.4g %% of P_nom per minute "
                  "(STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32 = %.4g %%/s); set "
                  "settings.startupRampRate (1 = 100 %%/s)",
                  facts.gridSet, 60.0 * facts.startupRampRate.value_or(0.0),
                  facts.startupRampRate.value_or(0.0));
}

// The power reduction's target as the device writes it: 100 x activePowerLimit; with the
// battery the lower of it and the battery's power limit, never below 0.
std::optional<double> reductionTarget(const ScenarioValues& values) {
    const double limit = settingsRecord(values).activePowerLimit;
    if (values.battery[0] == 0.0) {
        return isGiven(limit) ? std::optional<double>(100.0 * limit) : std::nullopt;
    }
    const double battery = values.battery[1];
    const double share = std::isnan(limit) ? battery : std::isnan(battery) ? limit
                                                                           : std::min(limit, battery);
    return std::isnan(share) ? std::nullopt : std::optional<double>(100.0 * std::max(share, 0.0));
}

std::string reductionRampText(double target, const DeviceFacts& facts) {
    const double rate = facts.reductionRate.value_or(0.0);
    const std::string time =
        rate > 0.0 ? format(", so reaching %.4g %% takes %.0f s", target, target / rate) : "";
    return format("a limit given from the start ramps up from the power fed in at that moment "
                  "(none yet) at "
                  "POWERREDUCTION_PERCENTperSecond_F32 = %.4g %%/s of P_nom, an item of grid set "
                  "%u's active power configuration group that the configuration text cannot "
                  "reach%s; leave settings.activePowerLimit out (or give exactly 1) to start at "
                  "full power, or run longer",
                  rate, facts.gridSet, time.c_str());
}

const char* reasonName(int reason) {
    switch (reason) {
    case 1: return "the start-up ramp";
    case 2: return "the power reduction";
    case 3: return "P(f)";
    case 4: return "P(U)";
    case 6: return "the irradiation ramp";
    case 9: return "the apparent power or current limit";
    default: return "an unknown limit";
    }
}

const char* reasonAdvice(int reason) {
    switch (reason) {
    case 2: return "settings.activePowerLimit (with the battery also battery.power_limit) sets it";
    case 3: return "the grid frequency stays in the P(f) band (see settings.overFrequencyEnable)";
    case 4: return "the voltage at the PCC stays above the P(U) threshold of the grid set";
    case 6: return "the irradiation ramp limits every rise (its parameters are in the grid set "
                   "and the configuration text)";
    case 9: return "the reactive power takes the room (see the Q set-points and "
                   "reactivePowerPriority) or the current limit binds";
    default: return "see the reason codes in power.png";
    }
}

} // namespace

std::vector<std::string> exportWarnings(const ExportWatch& watch, const Scenario& scenario,
                                        const DeviceAnalysis& analysis) {
    if (watch.samples() == 0 || !watch.hadAvailablePower()) {
        return {};
    }
    const DeviceFacts facts = factsOf(scenario, analysis);
    const std::string reached =
        format("export reached %.3g %% of the available power", 100.0 * watch.bestRatio());
    const std::size_t ramp = watch.heldByStartupRamp();
    const std::size_t reduction = watch.heldByReduction();
    if (2 * (ramp + reduction) > watch.samples()) {
        if (ramp >= reduction) {
            return {reached + ": the start-up ramp held it back for most of the run; " +
                    startupRampText(settingsRecord(scenario.initial), facts)};
        }
        const std::optional<double> target = reductionTarget(scenario.initial);
        if (target && watch.lastUpperPercent() < *target - 0.5) {
            return {reached + ": the power reduction held it back for most of the run; " +
                    reductionRampText(*target, facts)};
        }
    }
    const int steady = watch.steadyReason();
    if (steady != 0 && steady != 7) {
        return {format("the upper active power limit kept reason code %d (%s) for the whole run "
                       "while the export stayed below the available power (it reached %.3g %% "
                       "of it): %s",
                       steady, reasonName(steady), 100.0 * watch.bestRatio(),
                       reasonAdvice(steady))};
    }
    return {};
}
