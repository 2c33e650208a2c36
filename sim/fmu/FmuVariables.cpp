#include "sim/fmu/FmuVariables.h"

#include "sim/engine/SettingsBusHelp.h"
#include "sim/engine/UserSettingsBus.h"
#include "sim/plant/Plant.h"
#include "sim/scenario/ScenarioKeys.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// The signals that are the grid's, not the inverter's, or inputs of the inverter form.
constexpr std::array<std::string_view, 13> notInverterOutputs{
    "u_a", "u_b", "u_c", "e_a", "e_b", "e_c", "theta_source", "f_source",
    "battery_enable", "battery_power_limit", "scheduled_power", "battery_command1",
    "battery_command2"};

bool isSetting(std::string_view name) {
    return userSettingsIndex(name).has_value();
}

bool isInverterOutput(const SignalDefinition& signal) {
    if (signal.needsMeasures || isSetting(signal.name)) {
        return false;
    }
    for (std::string_view name : notInverterOutputs) {
        if (signal.name == name) {
            return false;
        }
    }
    return true;
}

class TableBuilder {
public:
    FmuVariable& add(FmuVariable variable) {
        variable.valueReference = static_cast<std::uint32_t>(variables_.size() + 1);
        variables_.push_back(std::move(variable));
        return variables_.back();
    }
    std::vector<FmuVariable> take() { return std::move(variables_); }

private:
    std::vector<FmuVariable> variables_;
};

// The scenario key table's bounds of a value (its section as a file writes it: "pv.1"), so that
// the FMU offers what the scenario's checks take (0 among them where the key takes 0 besides its
// range).
double lowestOf(std::string_view section, std::string_view name) {
    const KeyRange& range = findScenarioKey(section, name)->range;
    return range.orZero ? std::min(0.0, range.min) : range.min;
}

double highestOf(std::string_view section, std::string_view name) {
    return findScenarioKey(section, name)->range.max;
}

FmuVariable signalVariable(const SignalDefinition& signal, Causality causality) {
    FmuVariable v;
    v.name = std::string(signal.name);
    v.causality = causality;
    v.unit = std::string(signal.unit);
    v.description = std::string(signalMeaning(signal.name));
    v.signal = &signal;
    return v;
}

void addBlockParameters(TableBuilder& table, const Scenario& scenario) {
    FmuVariable variant{.name = "variant", .type = FmiType::Integer,
                        .causality = Causality::parameter, .variability = Variability::fixed,
                        .description = "block parameter 1: the hardware variant",
                        .start = static_cast<double>(scenario.variant), .role = FmuRole::Variant};
    table.add(variant);
    FmuVariable gridSet{.name = "grid_set", .type = FmiType::Integer,
                        .causality = Causality::parameter, .variability = Variability::fixed,
                        .description = "block parameter 2: the grid-code parameter set",
                        .start = static_cast<double>(scenario.gridSet), .role = FmuRole::GridSet};
    table.add(gridSet);
    FmuVariable config{.name = "config", .type = FmiType::String,
                       .causality = Causality::parameter, .variability = Variability::fixed,
                       .description = "block parameter 3: the configuration text",
                       .startText = scenario.config, .role = FmuRole::Config};
    table.add(config);
}

void addSettings(TableBuilder& table, const Scenario& scenario) {
    const std::span<const SettingHelp> help = settingsHelp();
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        const bool integer = userSettingsElements[i].type == SettingType::int32;
        FmuVariable v;
        v.name = userSettingsElements[i].name;
        v.type = integer ? FmiType::Integer : FmiType::Real;
        v.causality = Causality::input;
        v.variability = Variability::discrete;
        v.unit = std::string(help[i].unit);
        v.description = std::string(help[i].meaning);
        v.start = scenario.initial.settings[i];
        v.low = help[i].low;
        v.high = help[i].high;
        v.role = FmuRole::Setting;
        v.index = i;
        table.add(v);
    }
}

void addInverterInputs(TableBuilder& table, const Scenario& scenario) {
    // The PCC voltages at t = 0 of the scenario's grid, so that an importer that sets nothing at
    // the start begins where the scenario does.
    GridSource source(baseStep);
    source.reset(scenario.initial.grid);
    const std::array<double, 3> atStart = source.voltages(0.0);
    for (std::size_t x = 0; x < 3; ++x) {
        FmuVariable v = signalVariable(*findSignal(std::array{"u_a", "u_b", "u_c"}[x]),
                                       Causality::input);
        v.start = atStart[x];
        v.role = FmuRole::PccVoltage;
        v.index = x;
        table.add(v);
    }
    FmuVariable f{.name = "grid.frequency", .causality = Causality::input, .unit = "Hz",
                  .description = "grid frequency at the PCC, for the one-cycle means of the "
                                 "power meter (the block measures its own)",
                  .start = scenario.initial.grid.frequency, .role = FmuRole::ScenarioValue,
                  .key = "grid.frequency"};
    table.add(f);
    addSettings(table, scenario);
    for (std::size_t i = 0; i < 5; ++i) {
        const SignalDefinition& signal = *findSignal(std::array{
            "battery_enable", "battery_power_limit", "scheduled_power", "battery_command1",
            "battery_command2"}[i]);
        FmuVariable v = signalVariable(signal, Causality::input);
        v.variability = Variability::discrete;
        v.start = scenario.initial.battery[i];
        v.role = FmuRole::Battery;
        v.index = i;
        table.add(v);
    }
    if (scenario.dcModel == DcModel::Physical) {
        for (std::size_t n = 0; n < 4; ++n) {
            if (!scenario.dcPlant.pv[n]) {
                continue;
            }
            const std::string number = std::to_string(n + 1);
            const std::string section = "pv." + number;
            table.add({.name = section + ".irradiance", .causality = Causality::input,
                       .unit = "W/m2",
                       .description = "irradiance on the plane of PV array " + number,
                       .start = scenario.initial.dc.pv[n].irradiance,
                       .low = lowestOf("pv.1", "irradiance"),
                       .high = highestOf("pv.1", "irradiance"),
                       .role = FmuRole::ScenarioValue, .key = section + ".irradiance"});
            table.add({.name = section + ".temperature", .causality = Causality::input,
                       .unit = "degC", .description = "cell temperature of PV array " + number,
                       .start = scenario.initial.dc.pv[n].temperature,
                       .low = lowestOf("pv.1", "temperature"),
                       .high = highestOf("pv.1", "temperature"), .role = FmuRole::ScenarioValue,
                       .key = section + ".temperature"});
        }
    }
}

void addPlantParameters(TableBuilder& table, const Scenario& scenario) {
    table.add({.name = "ac.c", .causality = Causality::parameter,
               .variability = Variability::fixed, .unit = "F",
               .description = "filter capacitance per phase, to neutral; NaN: the variant's own",
               .start = scenario.initial.ac.c, .low = lowestOf("ac", "c"), .high = highestOf("ac", "c"),
               .role = FmuRole::ScenarioValue, .key = "ac.c"});
    table.add({.name = "ac.lag", .causality = Causality::parameter,
               .variability = Variability::fixed, .unit = "s",
               .description = "time constant of the bridge current following its reference; 0: "
                              "reached within the step",
               .start = scenario.initial.ac.lag, .low = lowestOf("ac", "lag"),
               .high = highestOf("ac", "lag"),
               .role = FmuRole::ScenarioValue, .key = "ac.lag"});
    if (scenario.dcModel != DcModel::Physical) {
        return;
    }
    for (std::size_t half = 0; half < 2; ++half) {
        table.add({.name = "dc.capacitance[" + std::to_string(half + 1) + "]",
                   .causality = Causality::parameter, .variability = Variability::fixed,
                   .unit = "F",
                   .description = std::string(half == 0 ? "upper" : "lower") +
                                  " DC-link half's capacitance; NaN: twice the variant's link "
                                  "capacitance",
                   .start = scenario.initial.dc.capacitance[half],
                   .low = lowestOf("dc", "capacitance"), .high = highestOf("dc", "capacitance"),
                   .role = FmuRole::ScenarioValue, .index = half, .key = "dc.capacitance"});
    }
    table.add({.name = "dc.bridge_resistance", .causality = Causality::parameter,
               .variability = Variability::fixed, .unit = "Ohm",
               .description = "the bridge's loss resistance per phase",
               .start = scenario.initial.dc.bridgeResistance,
               .low = lowestOf("dc", "bridge_resistance"),
               .high = highestOf("dc", "bridge_resistance"),
               .role = FmuRole::ScenarioValue, .key = "dc.bridge_resistance"});
}

// Input ports 2 to 7 and output ports 1 and 2, in port order, by their signal names.
constexpr std::array<std::string_view, 23> blockInputNames{
    "u_pv1", "u_pv2", "u_pv3", "u_pv4", "u_bat", "u_dc1", "u_dc2", "u_a", "u_b", "u_c",
    "i_pv1", "i_pv2", "i_pv3", "i_pv4", "i_bat", "i_a", "i_b", "i_c", "battery_enable",
    "battery_power_limit", "scheduled_power", "battery_command1", "battery_command2"};
constexpr std::array<std::string_view, 8> blockOutputNames{
    "i_pv1_cmd", "i_pv2_cmd", "i_pv3_cmd", "i_pv4_cmd", "i_bat_cmd", "i_a_ref", "i_b_ref",
    "i_c_ref"};

void addBlockPorts(TableBuilder& table, const Scenario& scenario) {
    addSettings(table, scenario);
    for (std::size_t i = 0; i < blockInputNames.size(); ++i) {
        FmuVariable v = signalVariable(*findSignal(blockInputNames[i]), Causality::input);
        const bool port7 = i >= 18;
        v.variability = port7 ? Variability::discrete : Variability::continuous;
        v.start = port7 ? scenario.initial.battery[i - 18] : 0.0;
        v.role = FmuRole::BlockInput;
        v.index = i;
        table.add(v);
    }
    for (std::size_t i = 0; i < blockOutputNames.size(); ++i) {
        FmuVariable v = signalVariable(*findSignal(blockOutputNames[i]), Causality::output);
        v.role = FmuRole::BlockOutput;
        v.index = i;
        table.add(v);
    }
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
    for (unsigned char c : text) {
        hash = (hash ^ c) * 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

std::string_view formName(FmuForm form) {
    return form == FmuForm::Inverter ? "inverter" : "block";
}

std::optional<FmuForm> formNamed(std::string_view name) {
    for (FmuForm form : {FmuForm::Inverter, FmuForm::Block}) {
        if (formName(form) == name) {
            return form;
        }
    }
    return std::nullopt;
}

std::vector<FmuVariable> fmuVariables(FmuForm form, const Scenario& scenario) {
    TableBuilder table;
    addBlockParameters(table, scenario);
    if (form == FmuForm::Block) {
        addBlockPorts(table, scenario);
        return table.take();
    }
    addPlantParameters(table, scenario);
    addInverterInputs(table, scenario);
    for (const SignalDefinition& signal : signalDefinitions()) {
        if (isInverterOutput(signal)) {
            table.add(signalVariable(signal, Causality::output));
        }
    }
    return table.take();
}

Scenario fmuScenario(Scenario scenario) {
    scenario.events.clear();
    scenario.faults.clear();
    scenario.trace.clear();
    scenario.plots.clear();
    scenario.metrics.clear();
    return scenario;
}

std::string fmuGuid(FmuForm form, std::string_view scenarioText,
                    const std::vector<FmuVariable>& variables) {
    std::string text(formName(form));
    text += '\n';
    text += scenarioText;
    for (const FmuVariable& v : variables) {
        text += '\n' + v.name + ' ' + std::to_string(v.valueReference);
    }
    const std::uint64_t a = fnv1a(text, 0xcbf29ce484222325ULL);
    const std::uint64_t b = fnv1a(text, a ^ 0x9e3779b97f4a7c15ULL);
    char guid[40];
    std::snprintf(guid, sizeof guid, "{%08x-%04x-%04x-%04x-%012llx}",
                  static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xffff),
                  static_cast<unsigned>(a & 0xffff), static_cast<unsigned>(b >> 48),
                  static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return guid;
}
