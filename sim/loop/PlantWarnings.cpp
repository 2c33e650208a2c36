#include "sim/loop/PlantWarnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr double joulesPerKWh = 3.6e6;
constexpr char linkRangeName[] = "DCLINK_VOLTAGE_MEASRANGE_01_F32";

std::string volts(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f V", value);
    return text;
}

} // namespace

LinkWindow linkWindow(const Scenario& scenario, const DeviceAnalysis* analysis) {
    LinkWindow window;
    const GridParameters& grid = scenario.initial.grid;
    const double phase =
        grid.voltage * *std::max_element(std::begin(grid.amplitude), std::end(grid.amplitude));
    window.min = std::sqrt(6.0) * phase;
    window.minReason = "the " + volts(window.min);
    window.minReason.append(" the bridge needs to form the grid's line-to-line peak (sqrt(6) x ")
        .append(volts(phase))
        .append(")");
    // Without a variant set the device holds defaults, not a hardware's figures.
    if (analysis == nullptr || !analysis->variantSetLoaded) {
        return window;
    }
    for (const ParameterRow& row : analysis->parameters) {
        if (row.name == linkRangeName && row.value > 0.0) {
            window.max = row.value;
            window.maxReason = "the " + volts(row.value);
            window.maxReason.append(" the hardware measures (")
                .append(linkRangeName)
                .append(" of variant ")
                .append(std::to_string(scenario.variant))
                .append(")");
            break;
        }
    }
    return window;
}

std::vector<std::string> linkWindowWarnings(const LinkWindow& window, const PowerSummary& power) {
    std::vector<std::string> warnings;
    if (power.linkMinimum() < window.min) {
        std::string text = "the DC link fell to " + volts(power.linkMinimum());
        text.append(" (u_dc_min_V), below ")
            .append(window.minReason)
            .append(": the results from there on are not the hardware's; check the DC side's "
                    "sources, dc.capacitance and the power asked for");
        warnings.push_back(std::move(text));
    }
    if (power.linkMaximum() > window.max) {
        std::string text = "the DC link rose to " + volts(power.linkMaximum());
        text.append(" (u_dc_max_V), above ")
            .append(window.maxReason)
            .append(": the hardware would trip there; check dc.link, dc.capacitance and the DC "
                    "side's sources");
        warnings.push_back(std::move(text));
    }
    return warnings;
}

std::vector<std::string> linkClippedWarnings(const PowerSummary& power) {
    const double clipped = power.linkClipped() / joulesPerKWh;
    if (!(clipped > 0.0)) {
        return {};
    }
    char text[384];
    std::snprintf(text, sizeof text,
                  "the bridge took %.3g kWh from an empty DC link half (energy_link_clipped_kWh): "
                  "a link cannot give what it does not hold, so the results from there on are "
                  "not physical; give the DC side more capacitance or source power, or ask for "
                  "less AC power",
                  clipped);
    return {text};
}

std::vector<std::string> filterCapacitorWarnings(const Scenario& scenario,
                                                 const BlockHardware& hardware) {
    if (!hardware.filterCapacitance || !(*hardware.filterCapacitance > 0.0)) {
        return {};
    }
    std::string where;
    if (scenario.initial.ac.c == 0.0) {
        where = "ac.c = 0";
    }
    for (const ScenarioEvent& event : scenario.events) {
        for (const ScenarioChange& change : event.changes) {
            if (where.empty() && change.key == "ac.c" && change.target[0] == 0.0) {
                where = "ac.c = 0 (the event at line " + std::to_string(event.line) + ")";
            }
        }
    }
    if (where.empty()) {
        return {};
    }
    // The capacitors' reactive power at the grid's voltage: 3 w C U^2.
    const GridParameters& grid = scenario.initial.grid;
    const double capacitance = *hardware.filterCapacitance;
    const double reactive =
        3.0 * 2.0 * std::numbers::pi * grid.frequency * capacitance * grid.voltage * grid.voltage;
    char text[384];
    std::snprintf(text, sizeof text,
                  " takes the filter capacitor out of the plant, while the block compensates "
                  "the %.1f uF per phase of its variant: the reactive power at the grid differs "
                  "from the block's by about %.0f var; leave ac.c out to have the variant's",
                  capacitance * 1e6, reactive);
    return {where + text};
}
