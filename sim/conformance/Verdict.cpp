#include "sim/conformance/Verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The time before a change over which its initial value is taken [s].
constexpr double initialWindow = 0.2;
constexpr double oneCycle = 0.02; // [s] at 50 Hz
constexpr double ieeePowerAccuracy = 0.05; // of the rating, P and Q

std::string describe(const Tolerance& t) {
    char text[96];
    if (t.base == "unit") {
        std::snprintf(text, sizeof text, "+-%g", t.abs);
    } else {
        std::snprintf(text, sizeof text, "+-%g %% of %s", t.abs, t.base.c_str());
    }
    std::string out = t.abs > 0.0 ? text : "";
    if (t.rel > 0.0) {
        std::snprintf(text, sizeof text, "%s%g %% of the value", out.empty() ? "+-" : " + ", t.rel);
        out += text;
    }
    return out;
}

std::optional<double> measure(const TraceTable& trace, const ProcedureStep& step,
                              const std::string& signal) {
    const double from = step.window.from;
    const double to = step.window.to;
    if (step.measure == "slope") {
        return trace.slope(signal, from, to);
    }
    if (step.measure == "min") {
        return trace.minimum(signal, from, to);
    }
    if (step.measure == "max") {
        return trace.maximum(signal, from, to);
    }
    return trace.mean(signal, from, to);
}

// The response is timed against its final value as the device reaches it.
VerdictRow responseRow(const ProcedureExpectation& expect, const ProcedureStep& step,
                       const Expectation& x, const TraceTable& trace, const std::string& signal,
                       double steadyBand, double inputBand) {
    VerdictRow row;
    row.step = step.name;
    row.quantity = "t90 [s]";
    row.expected = x.responseTime;
    const std::optional<double> initial =
        trace.mean(signal, std::max(0.0, step.at - initialWindow), step.at);
    const std::optional<double> measured = trace.mean(signal, step.window.from, step.window.to);
    if (!initial || !measured) {
        row.verdict = "ERROR";
        row.note = "no samples of " + signal + " around the change";
        return row;
    }
    // Where the window comes before the lag has settled, the measured change so far is scaled by
    // how far the expected lag has got: an error in the final value grows along with the lag.
    const double expectedChange = expectedOverWindow(x, step) - *initial;
    const double final = std::fabs(expectedChange) > 1e-9 * std::fabs(*x.value - *initial)
                             ? *initial + (*measured - *initial) * (*x.value - *initial) /
                                              expectedChange
                             : *measured;
    if (std::fabs(final - *initial) <= steadyBand) {
        row.verdict = "N/A";
        row.note = "the change is within the steady-state tolerance: nothing to time";
        return row;
    }
    row.tolerance = *x.responseTime * expect.responseTolerance.rel / 100.0 +
                    expect.responseTolerance.abs + inputBand;
    // Noise on the signal must not cross the 90 % line early: judged on a short centred mean.
    const double smoothing = std::max(oneCycle, 0.05 * *x.responseTime);
    row.measured =
        trace.timeTo90Percent(signal, step.at, step.window.to, *initial, final, smoothing);
    if (!row.measured) {
        row.verdict = "FAIL";
        row.note = "never reached 90 % of the change";
        return row;
    }
    row.verdict = std::fabs(*row.measured - *row.expected) <= *row.tolerance ? "PASS" : "FAIL";
    row.note = describe(expect.responseTolerance);
    return row;
}

// The unit in a quantity's name: "P [W]" gives "W".
std::string unitOf(const std::string& quantity) {
    const std::size_t open = quantity.rfind('[');
    const std::size_t close = quantity.rfind(']');
    return open != std::string::npos && close != std::string::npos && close > open
               ? quantity.substr(open + 1, close - open - 1)
               : std::string();
}

} // namespace

std::string withUnit(double value, const std::string& quantity) {
    const std::string unit = unitOf(quantity);
    const bool power = unit == "W" || unit == "var" || unit == "VA";
    char text[48];
    if (power && std::fabs(value) >= 1000.0) {
        std::snprintf(text, sizeof text, "%.2f k%s", value / 1000.0, unit.c_str());
    } else if (power || unit == "W/s") {
        std::snprintf(text, sizeof text, "%.1f %s", value, unit.c_str());
    } else if (unit == "s") {
        std::snprintf(text, sizeof text, "%.3f s", value);
    } else if (unit == "A") {
        std::snprintf(text, sizeof text, "%.2f A", value);
    } else {
        std::snprintf(text, sizeof text, "%.4g%s%s", value, unit.empty() ? "" : " ", unit.c_str());
    }
    return text;
}

double expectedOverWindow(const Expectation& x, const ProcedureStep& step) {
    if (!x.settling || x.settling->timeConstant <= 0.0 || step.measure != "mean") {
        return *x.value;
    }
    constexpr int samples = 400;
    double sum = 0.0;
    for (int i = 0; i <= samples; ++i) {
        const double t = step.window.from + (step.window.to - step.window.from) * i / samples;
        sum += settlingValue(*x.settling, *x.value, t - step.at);
    }
    return sum / (samples + 1);
}

double toleranceBand(const Tolerance& t, const ToleranceBases& bases, double expected) {
    double base = 1.0;
    if (t.base == "p_nom") {
        base = bases.pNom / 100.0;
    } else if (t.base == "s_nom") {
        base = bases.sNom / 100.0;
    } else if (t.base == "i_base") {
        base = bases.iBase / 100.0;
    }
    return t.abs * base + t.rel / 100.0 * std::fabs(expected);
}

InputBands inputBands(const ProcedureExpectation& expect, std::span<const Expectation> expected,
                      std::span<const std::vector<Expectation>> shifted) {
    InputBands bands{std::vector<double>(expected.size(), 0.0),
                     std::vector<double>(expected.size(), 0.0)};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!expected[i].value) {
            continue;
        }
        const double centre = expectedOverWindow(expected[i], expect.steps[i]);
        for (const std::vector<Expectation>& other : shifted) {
            if (i >= other.size() || !other[i].value) {
                continue;
            }
            bands.value[i] = std::max(
                bands.value[i], std::fabs(expectedOverWindow(other[i], expect.steps[i]) - centre));
            if (expected[i].responseTime && other[i].responseTime) {
                bands.response[i] = std::max(
                    bands.response[i], std::fabs(*other[i].responseTime - *expected[i].responseTime));
            }
        }
    }
    return bands;
}

ProcedureVerdicts judge(const ProcedureExpectation& expect, std::span<const Expectation> expected,
                        const TraceTable& trace, const ToleranceBases& bases,
                        const InputBands& bands, const InputBands& ieeeBands) {
    ProcedureVerdicts verdicts;
    for (std::size_t i = 0; i < expect.steps.size(); ++i) {
        const ProcedureStep& step = expect.steps[i];
        const Expectation& x = expected[i];
        const std::string& signal = step.signal.empty() ? expect.signal : step.signal;
        const Tolerance& tolerance = step.tolerance ? *step.tolerance : expect.tolerance;
        VerdictRow row;
        row.step = step.name;
        row.quantity = x.quantity.empty() ? signal : x.quantity;
        row.note = x.basis;
        if (!x.notApplicable.empty()) {
            row.verdict = "N/A";
            row.note = x.notApplicable;
            verdicts.rows.push_back(std::move(row));
            continue;
        }
        if (!x.error.empty() || !x.value) {
            row.verdict = "ERROR";
            row.note = x.error.empty() ? "no expected value" : x.error;
            verdicts.rows.push_back(std::move(row));
            continue;
        }
        const double windowMean = expectedOverWindow(x, step);
        row.expected = windowMean;
        row.tolerance = toleranceBand(tolerance, bases, windowMean) +
                        (i < bands.value.size() ? bands.value[i] : 0.0);
        // IEEE 1547-2018 Table 3: active and reactive power within 5 % of the rating.
        if (step.measure == "mean" && (row.quantity == "P [W]" || row.quantity == "Q [var]")) {
            row.ieeeTolerance = (i < ieeeBands.value.size() ? ieeeBands.value[i] : 0.0) +
                                1.5 * ieeePowerAccuracy * bases.sNom;
        }
        row.measured = measure(trace, step, signal);
        if (!row.measured) {
            row.verdict = "ERROR";
            row.note = "no samples of " + signal + " in the window";
        } else {
            row.verdict =
                std::fabs(*row.measured - windowMean) <= *row.tolerance ? "PASS" : "FAIL";
        }
        if (windowMean != *x.value) {
            row.note += "; " + withUnit(*x.value, row.quantity) + " at the end of its lag";
        }
        // The plot draws the procedure's own signal: one quantity on its axis.
        if (step.measure == "mean" && signal == expect.signal) {
            verdicts.bands.push_back({step.window, windowMean, *row.tolerance});
        }
        const double steadyBand = *row.tolerance;
        verdicts.rows.push_back(std::move(row));
        if (step.response && x.responseTime) {
            verdicts.rows.push_back(responseRow(expect, step, x, trace, signal, steadyBand,
                                                i < bands.response.size() ? bands.response[i]
                                                                          : 0.0));
        }
    }
    return verdicts;
}

void requireSteadyReference(const ProcedureExpectation& expect, const TraceTable& trace,
                            double limit, ProcedureVerdicts& verdicts) {
    if (expect.reference.to <= expect.reference.from) {
        return;
    }
    const std::optional<double> slope =
        trace.slope(expect.powerSignal, expect.reference.from, expect.reference.to);
    if (!slope || std::fabs(*slope) <= limit) {
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "no steady operating point: %s moves at %.4g W/s over the reference window",
                  expect.powerSignal.c_str(), *slope);
    for (VerdictRow& row : verdicts.rows) {
        row.verdict = "NOT EVALUABLE";
        row.note = text;
    }
}

bool passed(const VerdictRow& row) {
    return row.verdict == "PASS" || row.verdict == "N/A";
}
