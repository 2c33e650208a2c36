#pragma once

#include "sim/engine/DeviceAnalysis.h"
#include "sim/engine/SimulatedBlock.h"
#include "sim/loop/Summary.h"
#include "sim/scenario/Scenario.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// How a scenario's settings meet the block's start path: the block starts on each rise of the
// integer part of startCommand from 0.
struct StartTimeline {
    std::vector<double> starts; // [s] the times of the rises
    // The settings at the first start, as the block will copy them.
    std::optional<UserSettings> firstStart;
    // Settings read only at start that change with no start at or after the change.
    std::vector<std::string> unreadChanges;
};

StartTimeline startTimeline(const Scenario& scenario);

// Inputs of a device that have no effect: configuration entries no object took, no grid set, a
// variant without a variant set.
std::vector<std::string> deviceWarnings(const DeviceRequest& request,
                                        const DeviceAnalysis& analysis);

// Everything a scenario asks for that has no effect, before it runs: the device's warnings and
// the settings that the firmware never reads when they are given.
std::vector<std::string> scenarioWarnings(const Scenario& scenario, const DeviceRequest& request,
                                          const DeviceAnalysis& analysis);

// The settings record the block copies from the scenario's values.
UserSettings settingsRecord(const ScenarioValues& values);

// What a run warns of, for every front end alike (the command line, the Python package). The
// device this tool assembles from the scenario's block table; none when it cannot assemble it
// (the block's own start then says why).
std::optional<DeviceAnalysis> scenarioDevice(const Scenario& scenario);

// Before the run: scenarioWarnings for that device.
std::vector<std::string> runStartWarnings(const Scenario& scenario,
                                          const std::optional<DeviceAnalysis>& device);

// After a run that went to its end: a block with the synchronised probe that never synchronised
// (without an error, which says more), the export that the device's settings held back, and what
// the plant did that no hardware would (a DC link outside the hardware's window, clipped energy).
std::vector<std::string> runEndWarnings(const Summary& summary, const Scenario& scenario,
                                        const std::optional<DeviceAnalysis>& device,
                                        std::span<const ProbeInfo> probes);
