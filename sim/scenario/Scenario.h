#pragma once

#include "sim/engine/UserSettingsBus.h"
#include "sim/plant/PhysicalDcSide.h"
#include "sim/plant/Plant.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The scenario room: the scenario file format, its key table (ScenarioKeys) and its reader
// (ScenarioLoader, with one reader per section), the checks of its text (ScenarioTextCheck), the
// events that change values during a run (EventSchedule) and the sensor faults laid over the
// block's inputs (SensorFaults). A scenario is data people exchange: every value read here is
// range-checked against the key table before the loop sees it.

// Everything a scenario sets that may change during the run.
struct ScenarioValues : PlantValues {
    // Input port 7: enable, power limit, scheduled power, command 1, command 2.
    std::array<double, 5> battery{0.0, 1.0, 0.0, 0.0, 0.0};
    std::array<double, userSettingsCount> settings{};
};

// The numbers one scenario key stands for, e.g. grid.phase -> the three phase offsets.
using ValueSlot = std::span<double> (*)(ScenarioValues& values, std::size_t index);

// One change of an event: numbers (steps or ramps), the phase sequence or the harmonics.
struct ScenarioChange {
    enum class Kind { Numbers, Sequence, Harmonics };
    Kind kind = Kind::Numbers;
    ValueSlot slot = nullptr; // Numbers
    std::size_t index = 0;    // the settings element, for a settings key
    std::array<double, 5> target{};
    std::size_t count = 0;
    bool reverse = false;                // Sequence
    std::vector<GridHarmonic> harmonics; // Harmonics
    std::string key;                     // "grid.voltage", for messages

    // Sets the values to the change's target.
    void applyTo(ScenarioValues& values) const;
};

struct ScenarioEvent {
    double at = 0.0;      // [s]
    double ramp = 0.0;    // [s] 0 for a step
    std::size_t step = 0; // the first base step at or after `at`
    std::size_t rampSteps = 0;
    std::vector<ScenarioChange> changes;
    int line = 0;
};

// A measurement fault between plant and block: from `at` for `duration` the block sees one of its
// measured inputs (input ports 2 to 6, see SensorFaults.h) replaced or distorted.
struct SensorFault {
    enum class Kind { nan, inf, negativeInf, stuck, offset, gain, noise };
    std::size_t input = 0; // position in measuredInputs()
    Kind kind = Kind::nan;
    std::optional<double> value; // stuck: the value held (else the reading at the start);
                                 // offset [signal's unit]; gain [1]; noise: amplitude
    std::uint64_t seed = 1;      // noise
    double at = 0.0;             // [s]
    double duration = 0.0;       // [s]
    std::size_t step = 0;        // the first base step at or after `at`
    std::size_t steps = 0;       // base steps it lasts, at least one
    int line = 0;
};

// One requested trace signal, with where it was asked for.
struct TraceRequest {
    std::string name;
    int line = 0;
    int column = 0;
};

// One panel of a figure: its title, y-axis label and signals (dashed ones drawn as references).
struct PlotPanel {
    std::string title;
    std::string axis;
    std::vector<std::string> solid;
    std::vector<std::string> dashed;
};

// One figure of the plots: a PNG of one or more panels over the time axis.
struct PlotFigure {
    std::string file; // "grid.png"
    std::string title;
    std::vector<PlotPanel> panels;
};

// A response metric: when `signal` first enters [low, high] after `after` and then stays in it.
struct ResponseMetricRequest {
    std::string signal;
    double low = 0.0;
    double high = 0.0;
    std::optional<double> after; // [s] default: the time of the last event (0 without events)
    int line = 0;
    int column = 0;
};

enum class TraceFormat { csv, hdf5 };
// Which DC side the plant has: the scenario's fixed values, or PV arrays, battery, converters and
// DC link.
enum class DcModel { Fixed, Physical };

struct Scenario {
    std::string name;           // the output folder's name: the file's stem unless given
    std::filesystem::path file; // as given on the command line
    std::uint8_t variant = 0;
    std::uint8_t gridSet = 0;
    std::string config;
    double duration = 0.0;           // [s]
    std::size_t steps = 0;           // base steps to run
    double traceInterval = 1e-3;     // [s]
    std::size_t traceEvery = 10;     // base steps per trace row
    std::vector<TraceRequest> trace; // empty: the default set
    std::vector<TraceRequest> traceAdd; // traced besides the default set
    double maxTraceBytes = 10e9;        // a run whose trace would be larger is refused
    TraceRequest traceLimitAt;          // where the limit stands, else the duration that sets it
    TraceFormat traceFormat = TraceFormat::csv;
    std::vector<PlotFigure> plots; // empty: the default figures
    std::vector<ResponseMetricRequest> metrics;
    double summaryWindow = 0.0;      // [s] of the run's end that summary means cover
    DcModel dcModel = DcModel::Fixed;
    PhysicalDcConfig dcPlant;        // with DcModel::Physical
    ScenarioValues initial;
    std::vector<ScenarioEvent> events; // in time order
    std::vector<SensorFault> faults;   // in file order
};

// A scenario file's fault, with where it is.
struct ScenarioError {
    std::string file;
    int line = 0;
    int column = 0;
    std::string message;

    // "FILE:LINE:COLUMN: MESSAGE"
    std::string text() const;
};
