#pragma once

#include "sim/loop/Signals.h"
#include "sim/scenario/Scenario.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fmu room: the inverter as an FMI 2.0 and 3.0 co-simulation FMU. Its variables
// (FmuVariables), the model descriptions written from them (ModelDescription), one instance over
// the runner or the bare block (FmuInstance), the exported functions (FmiEntryPoints.cpp,
// Fmi3EntryPoints.cpp), and the packing of the .fmu archive (FmuPackage, StoredZip). The
// descriptions and the instance read the same table, so that what a description promises is what
// the binary does.

enum class FmuForm {
    // The block with the scenario's DC plant and LC filter, cut at the PCC: the importer gives the
    // PCC voltages and takes the grid currents.
    Inverter,
    // The bare block: the S-function's ports as inputs and outputs, for a tool with its own plant.
    Block,
};

std::string_view formName(FmuForm form);
std::optional<FmuForm> formNamed(std::string_view name);

enum class FmiType { Real, Integer, String };
enum class Causality { parameter, input, output };
enum class Variability { fixed, discrete, continuous };

// What a variable stands for in the instance.
enum class FmuRole {
    Variant,
    GridSet,
    Config,
    ScenarioValue, // a changeable scenario value by its key ("ac.c", "pv.1.irradiance", ...)
    PccVoltage,    // index: phase
    Setting,       // index: settings-bus element
    Battery,       // index: input port 7 element
    Signal,        // an output read through its signal definition
    BlockInput,    // index: position over input ports 2 to 7
    BlockOutput,   // index: position over output ports 1 and 2
};

struct FmuVariable {
    std::string name{};
    std::uint32_t valueReference = 0;
    FmiType type = FmiType::Real;
    Causality causality = Causality::output;
    Variability variability = Variability::continuous;
    std::string unit{}; // empty: dimensionless
    std::string description{};
    double start = 0.0;     // Real and Integer inputs and parameters
    std::string startText{}; // String parameters
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    FmuRole role = FmuRole::Signal;
    std::size_t index = 0;
    std::string key{};                        // ScenarioValue
    const SignalDefinition* signal = nullptr; // Signal

    bool hasStart() const { return causality != Causality::output; }
};

// Every variable of the FMU of this form for this scenario, value references from 1 in order,
// unique over all types.
std::vector<FmuVariable> fmuVariables(FmuForm form, const Scenario& scenario);

// The scenario as the FMU runs it: its values and plant, without its events and sensor faults
// (the importer changes the inputs) and without trace, plots and metrics.
Scenario fmuScenario(Scenario scenario);

// A GUID that names this form, scenario text and variable list, so that a description and a
// binary's resources that do not belong together are told apart at instantiation.
std::string fmuGuid(FmuForm form, std::string_view scenarioText,
                    const std::vector<FmuVariable>& variables);

// The independent variable time [s]: FMI 3.0's description lists it, FMI 2.0's leaves it implicit.
inline constexpr std::uint32_t timeValueReference = 0;

// The one base step every communication step is a multiple of [s].
inline constexpr double fmuBaseStep = 1e-4;
