#include "sim/loop/Signals.h"

#include <array>
#include <vector>

namespace {

using S = const SignalSources&;
using I = std::size_t;

double setting(S s, I i) {
    return s.values.settings[i];
}
double stringVoltage(S s, I i) {
    return s.inputs.stringVoltages[i];
}
double linkHalf(S s, I i) {
    return s.inputs.dcLinkHalfVoltages[i];
}
double phaseVoltage(S s, I i) {
    return s.inputs.phaseVoltages[i];
}
double stringCurrent(S s, I i) {
    return s.inputs.stringCurrents[i];
}
double phaseCurrent(S s, I i) {
    return s.inputs.phaseCurrents[i];
}
double battery(S s, I i) {
    return s.inputs.batteryInputs[i];
}
double stringCommand(S s, I i) {
    return s.outputs.stringCommands[i];
}
double currentReference(S s, I i) {
    return s.outputs.phaseCurrentReferences[i];
}
double sourceVoltage(S s, I i) {
    return s.plant.grid().voltages(0.0)[i];
}
double gridCurrent(S s, I i) {
    return s.plant.ac().gridCurrents()[i];
}
double currentRms(S s, I i) {
    return s.measures.currentRms(i);
}
// Sum over the phases of RMS voltage times RMS current into the grid, one cycle each.
double apparentPower(S s, I) {
    double power = 0.0;
    for (std::size_t x = 0; x < 3; ++x) {
        power += s.plant.meter().rms(x) * s.measures.currentRms(x);
    }
    return power;
}
double stringPower(S s, I i) {
    return s.inputs.stringVoltages[i] * s.inputs.stringCurrents[i];
}
double maximumPower(S s, I i) {
    return s.plant.dc().plantState().maximumPower[i];
}
double irradiance(S s, I i) {
    return s.plant.dc().plantState().irradiance[i];
}
double voltageRms(S s, I i) {
    return s.plant.meter().rms(i);
}

std::vector<SignalDefinition> buildDefinitions() {
    std::vector<SignalDefinition> signals;
    // Input port 1: the settings bus as the runner sends it.
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        signals.push_back({userSettingsElements[i].name, "", setting, i});
    }
    const std::vector<SignalDefinition> table{
        // Input port 2
        {"u_pv1", "V", stringVoltage, 0},
        {"u_pv2", "V", stringVoltage, 1},
        {"u_pv3", "V", stringVoltage, 2},
        {"u_pv4", "V", stringVoltage, 3},
        {"u_bat", "V", stringVoltage, 4},
        // Input port 3
        {"u_dc1", "V", linkHalf, 0},
        {"u_dc2", "V", linkHalf, 1},
        // Input port 4
        {"u_a", "V", phaseVoltage, 0},
        {"u_b", "V", phaseVoltage, 1},
        {"u_c", "V", phaseVoltage, 2},
        // Input port 5
        {"i_pv1", "A", stringCurrent, 0},
        {"i_pv2", "A", stringCurrent, 1},
        {"i_pv3", "A", stringCurrent, 2},
        {"i_pv4", "A", stringCurrent, 3},
        {"i_bat", "A", stringCurrent, 4},
        // Input port 6
        {"i_a", "A", phaseCurrent, 0},
        {"i_b", "A", phaseCurrent, 1},
        {"i_c", "A", phaseCurrent, 2},
        // Input port 7
        {"battery_enable", "", battery, 0},
        {"battery_power_limit", "", battery, 1},
        {"scheduled_power", "W", battery, 2},
        {"battery_command1", "W", battery, 3},
        {"battery_command2", "W", battery, 4},
        // Output port 1
        {"i_pv1_cmd", "A", stringCommand, 0},
        {"i_pv2_cmd", "A", stringCommand, 1},
        {"i_pv3_cmd", "A", stringCommand, 2},
        {"i_pv4_cmd", "A", stringCommand, 3},
        {"i_bat_cmd", "A", stringCommand, 4},
        // Output port 2
        {"i_a_ref", "A", currentReference, 0},
        {"i_b_ref", "A", currentReference, 1},
        {"i_c_ref", "A", currentReference, 2},
        // One-cycle measures of the AC side
        {"i_rms_a", "A", currentRms, 0, true},
        {"i_rms_b", "A", currentRms, 1, true},
        {"i_rms_c", "A", currentRms, 2, true},
        {"s_ac", "VA", apparentPower, 0, true},
        {"u_pos_seq", "V", [](S s, I) { return s.measures.positiveSequenceVoltage(); }, 0, true},
        // Plant states
        {"e_a", "V", sourceVoltage, 0},
        {"e_b", "V", sourceVoltage, 1},
        {"e_c", "V", sourceVoltage, 2},
        {"i_grid_a", "A", gridCurrent, 0},
        {"i_grid_b", "A", gridCurrent, 1},
        {"i_grid_c", "A", gridCurrent, 2},
        {"theta_source", "rad", [](S s, I) { return s.plant.grid().angle(); }},
        {"f_source", "Hz", [](S s, I) { return s.plant.grid().frequency(); }},
        {"u_dc", "V",
         [](S s, I) { return s.inputs.dcLinkHalfVoltages[0] + s.inputs.dcLinkHalfVoltages[1]; }},
        // At the grid side of the PCC, generator convention (positive Q over-excited).
        {"p_ac", "W", [](S s, I) { return s.plant.meter().activePower(); }},
        {"q_ac", "var", [](S s, I) { return s.plant.meter().reactivePower(); }},
        {"p_ac_avg", "W", [](S s, I) { return s.plant.meter().activePowerMean(); }},
        {"q_ac_avg", "var", [](S s, I) { return s.plant.meter().reactivePowerMean(); }},
        {"cos_phi", "", [](S s, I) { return s.plant.meter().cosPhi(); }},
        {"u_rms_a", "V", voltageRms, 0},
        {"u_rms_b", "V", voltageRms, 1},
        {"u_rms_c", "V", voltageRms, 2},
        // The DC plant: arrays, battery, link
        {"p_pv1", "W", stringPower, 0},
        {"p_pv2", "W", stringPower, 1},
        {"p_pv3", "W", stringPower, 2},
        {"p_pv4", "W", stringPower, 3},
        {"p_mpp1", "W", maximumPower, 0},
        {"p_mpp2", "W", maximumPower, 1},
        {"p_mpp3", "W", maximumPower, 2},
        {"p_mpp4", "W", maximumPower, 3},
        {"irradiance_1", "W/m2", irradiance, 0},
        {"irradiance_2", "W/m2", irradiance, 1},
        {"irradiance_3", "W/m2", irradiance, 2},
        {"irradiance_4", "W/m2", irradiance, 3},
        {"soc", "", [](S s, I) { return s.plant.dc().plantState().soc; }},
        {"u_ocv", "V", [](S s, I) { return s.plant.dc().plantState().openCircuitVoltage; }},
        {"i_storage", "A", [](S s, I) { return s.plant.dc().plantState().storageCurrent; }},
        {"p_storage", "W", [](S s, I) { return s.plant.dc().plantState().storagePower; }},
        {"e_link", "J", [](S s, I) { return s.plant.dc().plantState().linkEnergy; }},
        {"overmodulation", "",
         [](S s, I) { return static_cast<double>(s.plant.ac().overmodulatedPhases()); }},
    };
    signals.insert(signals.end(), table.begin(), table.end());
    return signals;
}

constexpr std::array<std::string_view, 21> defaultSignals{
    "startCommand", "u_a",   "u_b",   "u_c",  "i_a",  "i_b",  "i_c",
    "i_a_ref",      "i_b_ref", "i_c_ref", "e_a", "e_b", "e_c", "f_source",
    "u_dc1",        "u_dc2", "u_dc",  "p_ac", "q_ac", "p_ac_avg", "q_ac_avg",
};


} // namespace

std::span<const SignalDefinition> signalDefinitions() {
    static const std::vector<SignalDefinition> definitions = buildDefinitions();
    return definitions;
}

const SignalDefinition* findSignal(std::string_view name) {
    for (const SignalDefinition& signal : signalDefinitions()) {
        if (signal.name == name) {
            return &signal;
        }
    }
    return nullptr;
}

std::span<const std::string_view> defaultTraceSignals() {
    return defaultSignals;
}

std::vector<std::string> physicalDcTraceSignals(const PhysicalDcConfig& config) {
    std::vector<std::string> names;
    for (std::size_t n = 0; n < 4; ++n) {
        if (config.pv[n]) {
            const std::string number = std::to_string(n + 1);
            for (const char* signal : {"u_pv", "p_pv", "p_mpp", "irradiance_"}) {
                names.push_back(signal + number);
            }
        }
    }
    if (config.storage) {
        names.insert(names.end(), {"u_bat", "soc", "u_ocv", "i_storage", "p_storage"});
    }
    names.insert(names.end(),
                 {"e_link", "overmodulation", "cos_phi", "u_rms_a", "u_rms_b", "u_rms_c"});
    return names;
}
