#pragma once

#include "sim/conformance/ExpectedResponse.h"
#include "sim/conformance/Procedure.h"
#include "sim/conformance/TraceTable.h"

#include <optional>
#include <string>
#include <vector>

// One line of the report: a measurement of a step against its expected value.
struct VerdictRow {
    std::string step;
    std::string quantity;
    std::optional<double> expected;
    std::optional<double> measured;
    std::optional<double> tolerance; // half-width of the band around the expected value
    // The IEEE 1547.1 clause 4.2 band's half-width: what the characteristic moves for an input
    // off by 1.5 times its minimum required accuracy, plus 1.5 times the output's (P and Q rows).
    std::optional<double> ieeeTolerance;
    // "PASS", "FAIL", "N/A" (nothing to judge, with the reason), "NOT EVALUABLE" (the bench did
    // not reach the operating point the step needs, with the reason) or "ERROR"
    std::string verdict;
    std::string note;
};

// Where an expected value holds, for the plot: the window and the band.
struct ExpectedBand {
    TimeWindow window;
    double expected = 0.0;
    double tolerance = 0.0;
};

struct ProcedureVerdicts {
    std::vector<VerdictRow> rows;
    std::vector<ExpectedBand> bands;
};

// The expected mean over a step's window: the final value, or where the step settles through a
// first-order lag, the lag's mean over the window.
double expectedOverWindow(const Expectation& expected, const ProcedureStep& step);

// The band's half-width for an expected value.
double toleranceBand(const Tolerance& tolerance, const ToleranceBases& bases, double expected);

// What an error of the characteristic's input (voltage, frequency) moves each step's expected
// value and expected response time by.
struct InputBands {
    std::vector<double> value;
    std::vector<double> response; // [s]
};

// Judges every step of a procedure on its trace: the steady-state (or slope, min, max)
// measurement against the expected value, and with `response` the time to 90 % of the change.
// `bands` widen each step's tolerances (none: nothing).
// `ieeeBands`: the same for inputs off by 1.5 times the IEEE 1547-2018 accuracies, for the
// IEEE 1547.1 band reported beside the project's.
ProcedureVerdicts judge(const ProcedureExpectation& expect, std::span<const Expectation> expected,
                        const TraceTable& trace, const ToleranceBases& bases,
                        const InputBands& bands = {}, const InputBands& ieeeBands = {});

// How far each step's expected value and response time move between `expected` and the same
// computed with the input off (`shifted`, e.g. once high and once low): the larger distance.
InputBands inputBands(const ProcedureExpectation& expect, std::span<const Expectation> expected,
                      std::span<const std::vector<Expectation>> shifted);

bool passed(const VerdictRow& row);

// A number with its quantity's unit ("P [W]", "t90 [s]"), scaled for reading: W as kW, var as
// kvar, VA as kVA from a thousand on.
std::string withUnit(double value, const std::string& quantity);

// The procedure's premise: a steady operating point over its reference window. When the measured
// power moves faster than `limit` (W/s) there, nothing after it can be judged: every row becomes
// NOT EVALUABLE (which does not pass), with the reason.
void requireSteadyReference(const ProcedureExpectation& expect, const TraceTable& trace,
                            double limit, ProcedureVerdicts& verdicts);
