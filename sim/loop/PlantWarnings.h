#pragma once

#include "sim/engine/DeviceAnalysis.h"
#include "sim/engine/SimulatedBlock.h"
#include "sim/loop/PowerSummary.h"
#include "sim/scenario/Scenario.h"

#include <limits>
#include <string>
#include <vector>

// Results of the plant that no hardware would show, said after the run: a DC link outside the
// voltages the hardware works in, and energy the bridge took from an empty link half.

// The DC link's voltages (sum of the halves) in which the hardware works.
struct LinkWindow {
    // [V] the grid's line-to-line peak: below it the bridge cannot form the grid's voltage and
    // loses control of its currents.
    double min = 0.0;
    std::string minReason;
    // [V] the link's measurement range: above it the hardware sees no more and would trip.
    double max = std::numeric_limits<double>::infinity();
    std::string maxReason;
};

// The window for the scenario's grid and, where a variant set gives it, the device's link
// measurement range (`analysis` null: none known).
LinkWindow linkWindow(const Scenario& scenario, const DeviceAnalysis* analysis);

// The link left the window during the run.
std::vector<std::string> linkWindowWarnings(const LinkWindow& window, const PowerSummary& power);
// The bridge took energy from an empty link half (energy_link_clipped_kWh above 0).
std::vector<std::string> linkClippedWarnings(const PowerSummary& power);

// The plant has no filter capacitor (ac.c = 0, at the start or from an event) while the block
// compensates one: the reactive power at the grid is off by that capacitor's.
std::vector<std::string> filterCapacitorWarnings(const Scenario& scenario,
                                                 const BlockHardware& hardware);
