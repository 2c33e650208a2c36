#pragma once

#include "sim/scenario/Scenario.h"

#include <optional>
#include <string>
#include <vector>

// A band around an expected value: abs in percent of a base quantity (or in the signal's own
// unit when the base is "unit"), plus rel in percent of the expected value's magnitude, plus what
// the characteristic moves when its input (voltage, frequency) is off by `input` percent: the
// accuracy of measuring the input.
struct Tolerance {
    double abs = 0.0;
    double rel = 0.0;
    std::string base = "unit"; // "unit", "p_nom", "s_nom", "i_base"
    double input = 0.0;        // [%] of the input
};

// The time window [from, to] of a measurement [s].
struct TimeWindow {
    double from = 0.0;
    double to = 0.0;
};

// One measurement of a procedure: at `at` the procedure's events change the input; the steady
// state is judged over `window`, and with `response` also the time to 90 % of the change.
struct ProcedureStep {
    std::string name;
    double at = 0.0;
    TimeWindow window;
    std::string measure = "mean"; // "mean", "slope", "min", "max"
    std::string quantity;         // the function's quantity; empty: its main one
    std::string signal;           // empty: the procedure's signal
    bool response = false;
    // The step means to test the characteristic's slope: where the device's characteristic puts
    // its input inside a dead band, the step has nothing to judge (N/A), never a vacuous pass.
    bool onSlope = false;
    std::optional<Tolerance> tolerance;
    int line = 0;
};

// What a procedure expects: the function whose characteristic gives the expected values, the
// signal measured, the operating point before the first step and the tolerances.
struct ProcedureExpectation {
    std::string function; // "p_of_f", "p_of_u", "reactive", "ride_through", "ramp"
    std::string signal;
    std::string powerSignal = "p_ac_avg"; // the active power that sets the operating point
    TimeWindow reference;                 // the operating point before the first step
    Tolerance tolerance;
    Tolerance responseTolerance{0.02, 10.0, "unit"}; // [s] and % of the expected time
    std::vector<ProcedureStep> steps;
};

struct Procedure {
    std::string name; // the file's stem
    std::string title;
    std::string fileHash; // SHA-256 of the file's text
    Scenario scenario; // the block and the run, as for `veltrax run`
    // [block] variant and grid_set when the procedure gives them; the command line decides
    // otherwise.
    std::optional<unsigned> variant;
    std::optional<unsigned> gridSet;
    ProcedureExpectation expect;
};
