#pragma once

#include "sim/engine/SimulatedBlock.h"
#include "sim/loop/AcMeasures.h"
#include "sim/plant/Plant.h"
#include "sim/scenario/Scenario.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where a traced value comes from at one instant.
struct SignalSources {
    const BlockInputs& inputs;
    const BlockOutputs& outputs;
    const Plant& plant;
    const ScenarioValues& values;
    const AcMeasures& measures; // kept up to date only while a signal that needs it is read
};

using SignalGetter = double (*)(const SignalSources& sources, std::size_t index);

// One signal the runner can trace besides the block's probes: every element of the block's
// inputs and outputs and the plant's states. `index` picks the element for getters that serve
// several.
struct SignalDefinition {
    std::string_view name;
    std::string_view unit; // empty for a dimensionless value
    SignalGetter get;
    std::size_t index = 0;
    bool needsMeasures = false; // reads the runner's one-cycle AC measures
};

std::span<const SignalDefinition> signalDefinitions();
const SignalDefinition* findSignal(std::string_view name);

// What a scenario traces when it does not say, before the block's probes (all of which are
// traced then too).
std::span<const std::string_view> defaultTraceSignals();

// What a scenario with this physical DC side traces besides, when it does not say: the signals
// of the parts it has.
std::vector<std::string> physicalDcTraceSignals(const PhysicalDcConfig& config);
