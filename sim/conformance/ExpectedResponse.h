#pragma once

#include "sim/conformance/DeviceParameters.h"
#include "sim/conformance/Procedure.h"
#include "sim/conformance/TraceTable.h"
#include "sim/scenario/Scenario.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// What the run offers the expected-value functions: the scenario's values at any time (the
// inputs the procedure applies) and the measured trace.
class RunObservations {
public:
    // `inputShift`: a relative error of the grid's voltage and frequency as the device measures
    // them, for the tolerance of the characteristic's input; `frequencyShift` apart when given.
    RunObservations(const Scenario& scenario, const TraceTable& trace, double inputShift = 0.0,
                    std::optional<double> frequencyShift = std::nullopt)
        : scenario_(scenario), trace_(trace), inputShift_(inputShift),
          frequencyShift_(frequencyShift.value_or(inputShift)) {}

    // The scenario's values (grid, battery, settings) in force at time t.
    ScenarioValues valuesAt(double t) const;
    std::optional<double> mean(const std::string& signal, TimeWindow window) const {
        return trace_.mean(signal, window.from, window.to);
    }
    const TraceTable& trace() const { return trace_; }
    // Whether the DC side can take power from the grid: a battery on the physical DC side, or
    // the fixed DC side; PV arrays alone cannot.
    bool canImport() const;
    // The highest of the phases' mean RMS voltages at the PCC over the window; none without them
    // in the trace.
    std::optional<double> highestPccVoltage(TimeWindow window) const;

private:
    const Scenario& scenario_;
    const TraceTable& trace_;
    double inputShift_;
    double frequencyShift_;
};

// How a first-order response approaches its final value: a lag from `from`, after `delay`, with
// the time constant [s], towards `target` (none: the final value), seen through the bounds that
// act after it: a limit that lags towards 100 % while the power stops at what the source gives,
// a reactive demand filtered first and clamped to Q_max after.
struct Settling {
    double from = 0.0;
    double delay = 0.0;        // [s] after the step
    double timeConstant = 0.0; // [s]
    std::optional<double> target;
    std::optional<double> lowest;
    std::optional<double> highest;
};

// The settling response's value `elapsed` seconds after its step, heading for `final`.
double settlingValue(const Settling& settling, double final, double elapsed);

// The time from the step until a settling response has covered 90 % of its way from where it
// starts to where it ends (the bounds included), with the measurement's own lags
// (`measurementLags`, s) in front of it; 0 when it does not move.
double settlingTime90(const Settling& settling, double final,
                      std::span<const double> measurementLags = {});

// The expected value of one step, in the measured signal's unit (per second for a slope).
struct Expectation {
    std::optional<double> value;        // the final (steady-state) value
    std::optional<Settling> settling;   // the way there, where the window may come before the end
    std::optional<double> responseTime; // [s] to 90 % of the change
    std::string quantity;               // e.g. "P [W]"
    std::string basis;                  // how the value follows from the characteristic
    std::string error;                  // why there is no value
    std::string notApplicable;          // why the step has nothing to judge (N/A)
};

// The characteristic's base quantities, for tolerances: P_nom [W], S_nom [VA] and the fault
// current base [A].
struct ToleranceBases {
    double pNom = 0.0;
    double sNom = 0.0;
    double iBase = 0.0;
};
ToleranceBases toleranceBases(const DeviceParameters& parameters);

// The expected values of every step of a procedure, in step order. `parameters` are the
// device's as assembled; each step adds the host settings in force at its window. A parameter
// the device does not hold gives every step that error.
std::vector<Expectation> expectedValues(const ProcedureExpectation& expect,
                                        const DeviceParameters& parameters,
                                        const RunObservations& run);
