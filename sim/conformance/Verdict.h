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
    std::string verdict;             // "PASS", "FAIL", "N/A" (nothing to time) or "ERROR"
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

// Judges every step of a procedure on its trace: the steady-state (or slope, min, max)
// measurement against the expected value, and with `response` the time to 90 % of the change.
ProcedureVerdicts judge(const ProcedureExpectation& expect, std::span<const Expectation> expected,
                        const TraceTable& trace, const ToleranceBases& bases);

bool passed(const VerdictRow& row);
