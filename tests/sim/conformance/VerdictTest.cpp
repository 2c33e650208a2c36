#include "sim/conformance/Verdict.h"

#include "sim/outputs/TraceWriter.h"
#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A first-order response of `signal` from 0 to `final` starting at t = 1 s, sampled every 1 ms.
TraceTable firstOrderTrace(double tau, double final, double duration = 12.0) {
    std::vector<double> time;
    std::vector<double> values;
    for (int k = 0; k <= static_cast<int>(duration * 1000.0); ++k) {
        const double t = k * 0.001;
        time.push_back(t);
        values.push_back(t < 1.0 ? 0.0 : final * (1.0 - std::exp(-(t - 1.0) / tau)));
    }
    return TraceTable(time, {"q"}, {values});
}

ProcedureExpectation oneStep(double at, TimeWindow window, bool response) {
    ProcedureExpectation e;
    e.signal = "q";
    e.tolerance = {2.0, 0.0, "s_nom"};
    e.responseTolerance = {0.02, 10.0, "unit"};
    ProcedureStep step;
    step.name = "step";
    step.at = at;
    step.window = window;
    step.response = response;
    e.steps.push_back(step);
    return e;
}

Expectation expecting(double value, std::optional<double> t90 = std::nullopt) {
    Expectation x;
    x.value = value;
    x.responseTime = t90;
    x.quantity = "Q [var]";
    return x;
}

const ToleranceBases bases{50000.0, 50000.0, 100.0};

TEST(ToleranceTest, AbsoluteOfABaseAndRelativeOfTheValue) {
    EXPECT_DOUBLE_EQ(toleranceBand({2.0, 0.0, "p_nom"}, bases, 123.0), 1000.0);
    EXPECT_DOUBLE_EQ(toleranceBand({0.02, 10.0, "unit"}, bases, 2.3), 0.02 + 0.23);
    EXPECT_DOUBLE_EQ(toleranceBand({5.0, 0.0, "i_base"}, bases, 0.0), 5.0);
}

TEST(VerdictTest, SteadyStateAndResponseTimeOfAFirstOrderLag) {
    const TraceTable trace = firstOrderTrace(1.0, 10000.0);
    const ProcedureExpectation e = oneStep(1.0, {10.0, 12.0}, true);
    const Expectation x = expecting(10000.0, 2.302585);
    const ProcedureVerdicts v = judge(e, std::span(&x, 1), trace, bases);
    ASSERT_EQ(v.rows.size(), 2u);
    EXPECT_EQ(v.rows[0].verdict, "PASS");
    EXPECT_NEAR(*v.rows[0].measured, 10000.0, 2.0);
    EXPECT_EQ(v.rows[1].quantity, "t90 [s]");
    EXPECT_EQ(v.rows[1].verdict, "PASS");
    EXPECT_NEAR(*v.rows[1].measured, 2.302585, 0.002);
    ASSERT_EQ(v.bands.size(), 1u);
    EXPECT_DOUBLE_EQ(v.bands[0].tolerance, 1000.0);
}

TEST(VerdictTest, ATwiceAsSlowLagFailsItsResponseTime) {
    const TraceTable trace = firstOrderTrace(2.0, 10000.0, 20.0);
    const ProcedureExpectation e = oneStep(1.0, {18.0, 20.0}, true);
    const Expectation x = expecting(10000.0, 2.302585);
    const ProcedureVerdicts v = judge(e, std::span(&x, 1), trace, bases);
    EXPECT_EQ(v.rows[0].verdict, "PASS");
    EXPECT_EQ(v.rows[1].verdict, "FAIL");
}

TEST(VerdictTest, ATooFastResponseFailsToo) {
    const TraceTable trace = firstOrderTrace(0.2, 10000.0);
    const ProcedureExpectation e = oneStep(1.0, {10.0, 12.0}, true);
    const Expectation x = expecting(10000.0, 2.302585);
    EXPECT_EQ(judge(e, std::span(&x, 1), trace, bases).rows[1].verdict, "FAIL");
}

TEST(VerdictTest, OutsideTheBandFails) {
    const TraceTable trace = firstOrderTrace(1.0, 10000.0);
    const ProcedureExpectation e = oneStep(1.0, {10.0, 12.0}, false);
    Expectation x = expecting(11001.0); // 1001 W off: more than 2 % of 50 kW
    EXPECT_EQ(judge(e, std::span(&x, 1), trace, bases).rows[0].verdict, "FAIL");
    x = expecting(10999.0);
    EXPECT_EQ(judge(e, std::span(&x, 1), trace, bases).rows[0].verdict, "PASS");
}

TEST(VerdictTest, ASmallChangeIsNotTimed) {
    const TraceTable trace = firstOrderTrace(1.0, 500.0);
    const ProcedureExpectation e = oneStep(1.0, {10.0, 12.0}, true);
    const Expectation x = expecting(500.0, 2.3);
    const ProcedureVerdicts v = judge(e, std::span(&x, 1), trace, bases);
    EXPECT_EQ(v.rows[1].verdict, "N/A");
    EXPECT_TRUE(passed(v.rows[1]));
}

TEST(VerdictTest, NoResponseWithinTheWindowFails) {
    // The signal stays at 0 while 10 kvar are expected.
    const TraceTable trace = firstOrderTrace(1.0, 0.0);
    const ProcedureExpectation e = oneStep(1.0, {10.0, 12.0}, false);
    const Expectation x = expecting(10000.0);
    EXPECT_EQ(judge(e, std::span(&x, 1), trace, bases).rows[0].verdict, "FAIL");
}

TEST(VerdictTest, MissingSignalOrExpectationIsAnError) {
    const TraceTable trace = firstOrderTrace(1.0, 100.0);
    ProcedureExpectation e = oneStep(1.0, {10.0, 12.0}, false);
    e.signal = "p";
    const Expectation x = expecting(100.0);
    EXPECT_EQ(judge(e, std::span(&x, 1), trace, bases).rows[0].verdict, "ERROR");
    e.signal = "q";
    Expectation none;
    none.error = "the assembled device holds no parameter X";
    const ProcedureVerdicts v = judge(e, std::span(&none, 1), trace, bases);
    EXPECT_EQ(v.rows[0].verdict, "ERROR");
    EXPECT_EQ(v.rows[0].note, none.error);
    EXPECT_FALSE(passed(v.rows[0]));
}

TEST(VerdictTest, SlopeOverAWindow) {
    std::vector<double> time;
    std::vector<double> values;
    for (int k = 0; k <= 4000; ++k) {
        time.push_back(k * 0.001);
        values.push_back(1000.0 + 83.35 * k * 0.001);
    }
    const TraceTable trace(time, {"p"}, {values});
    ProcedureExpectation e = oneStep(0.0, {1.0, 4.0}, false);
    e.signal = "p";
    e.steps[0].measure = "slope";
    e.steps[0].tolerance = Tolerance{0.0, 10.0, "unit"};
    Expectation x = expecting(83.35);
    ProcedureVerdicts v = judge(e, std::span(&x, 1), trace, bases);
    EXPECT_NEAR(*v.rows[0].measured, 83.35, 1e-6);
    EXPECT_EQ(v.rows[0].verdict, "PASS");
    x = expecting(166.7); // twice the rate
    EXPECT_EQ(judge(e, std::span(&x, 1), trace, bases).rows[0].verdict, "FAIL");
}

TEST(VerdictTest, NoiseDoesNotMoveTheNinetyPercentCrossing) {
    // A lag of 1 s with +-8 % noise on every other sample: raw samples keep falling back below
    // 90 % of the change long after the lag has crossed it, a short centred mean does not.
    const TraceTable clean = firstOrderTrace(1.0, 10000.0);
    std::vector<double> noisy = *clean.column("q");
    for (std::size_t i = 0; i < noisy.size(); ++i) {
        noisy[i] += (i % 2 == 0 ? 800.0 : -800.0) * (clean.time()[i] >= 1.0 ? 1.0 : 0.0);
    }
    const TraceTable trace(clean.time(), {"q"}, {noisy});
    EXPECT_GT(*trace.timeTo90Percent("q", 1.0, 12.0, 0.0, 10000.0), 2.8);
    const ProcedureExpectation e = oneStep(1.0, {10.0, 12.0}, true);
    const Expectation x = expecting(10000.0, 2.302585);
    const ProcedureVerdicts v = judge(e, std::span(&x, 1), trace, bases);
    EXPECT_NEAR(*v.rows[1].measured, 2.302585, 0.01);
    EXPECT_EQ(v.rows[1].verdict, "PASS");
}

TEST(VerdictTest, AnEarlyTransientThroughTheLineDoesNotCount) {
    // The lag of 1 s, with a 50 ms dip to the final value right after the step.
    const TraceTable clean = firstOrderTrace(1.0, 10000.0);
    std::vector<double> values = *clean.column("q");
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double t = clean.time()[i];
        values[i] = t >= 1.2 && t < 1.25 ? 10000.0 : values[i];
    }
    const TraceTable trace(clean.time(), {"q"}, {values});
    EXPECT_NEAR(*trace.timeTo90Percent("q", 1.0, 12.0, 0.0, 10000.0, 0.02), 2.302585, 0.02);
    EXPECT_FALSE(trace.timeTo90Percent("q", 1.0, 2.0, 0.0, 10000.0)); // not yet there at 2 s
}

TEST(VerdictTest, AnInputErrorWidensTheBandByWhatItMovesTheCharacteristic) {
    const ProcedureExpectation e = oneStep(1.0, {10.0, 12.0}, false);
    const Expectation x = expecting(10000.0);
    const std::vector<Expectation> shifted[] = {{expecting(9000.0)}, {expecting(11500.0)}};
    const InputBands bands = inputBands(e, std::span(&x, 1), shifted);
    ASSERT_EQ(bands.value.size(), 1u);
    EXPECT_DOUBLE_EQ(bands.value[0], 1500.0);
    const Expectation timed = expecting(10000.0, 2.0);
    const std::vector<Expectation> later[] = {{expecting(10000.0, 2.3)}, {expecting(10000.0, 1.9)}};
    EXPECT_NEAR(inputBands(e, std::span(&timed, 1), later).response[0], 0.3, 1e-12);
    // 12000 is 2000 off: outside +-1000, inside +-1000 + 1500
    const TraceTable trace = firstOrderTrace(1.0, 12000.0);
    EXPECT_EQ(judge(e, std::span(&x, 1), trace, bases).rows[0].verdict, "FAIL");
    EXPECT_EQ(judge(e, std::span(&x, 1), trace, bases, bands).rows[0].verdict, "PASS");
}

TEST(VerdictTest, TheIeeeBandStandsBesideTheProjectsWithoutChangingTheVerdict) {
    const ProcedureExpectation e = oneStep(1.0, {10.0, 12.0}, false);
    const Expectation x = expecting(10000.0);
    const std::vector<Expectation> shifted[] = {{expecting(9000.0)}, {expecting(10400.0)}};
    const InputBands ieee = inputBands(e, std::span(&x, 1), shifted);
    // 12000 is 2000 off: outside the project's +-1000, inside IEEE's 1000 + 1.5 x 5 % x 50 kVA
    const TraceTable trace = firstOrderTrace(1.0, 12000.0);
    const VerdictRow row = judge(e, std::span(&x, 1), trace, bases, {}, ieee).rows[0];
    EXPECT_DOUBLE_EQ(*row.tolerance, 1000.0);
    EXPECT_DOUBLE_EQ(*row.ieeeTolerance, 1000.0 + 3750.0);
    EXPECT_EQ(row.verdict, "FAIL");
}

TEST(VerdictTest, ARisingOperatingPointMakesEveryRowNotEvaluable) {
    // 100 W/s over the reference window [0.5, 0.9]: the power before the event is not steady.
    std::vector<double> time;
    std::vector<double> power;
    for (int k = 0; k <= 2000; ++k) {
        time.push_back(k * 0.001);
        power.push_back(1000.0 + 100.0 * k * 0.001);
    }
    const TraceTable trace(time, {"p"}, {power});
    ProcedureExpectation e = oneStep(1.0, {1.5, 2.0}, false);
    e.signal = "p";
    e.powerSignal = "p";
    e.reference = {0.5, 0.9};
    const Expectation x = expecting(1175.0);
    ProcedureVerdicts v = judge(e, std::span(&x, 1), trace, bases);
    ASSERT_EQ(v.rows[0].verdict, "PASS");
    requireSteadyReference(e, trace, 150.0, v);
    EXPECT_EQ(v.rows[0].verdict, "PASS");
    requireSteadyReference(e, trace, 50.0, v);
    EXPECT_EQ(v.rows[0].verdict, "NOT EVALUABLE");
    EXPECT_FALSE(passed(v.rows[0]));
}

TEST(TraceTableTest, ReadsWhatTheTraceWriterWrites) {
    TempDirectory folder;
    const std::filesystem::path file = folder.path() / "trace.csv";
    TraceWriter writer;
    const TraceColumnInfo columns[] = {{"p_ac", "W"}, {"synchronised", ""}};
    ASSERT_TRUE(writer.open(file, columns));
    for (int k = 0; k < 5; ++k) {
        const double row[] = {100.0 * k, k >= 2 ? 1.0 : 0.0};
        writer.writeRow(k * 0.001, row);
    }
    ASSERT_TRUE(writer.close());
    const std::optional<TraceTable> trace = TraceTable::read(file);
    ASSERT_TRUE(trace);
    EXPECT_NEAR(*trace->mean("p_ac", 0.001, 0.003), 200.0, 1e-9); // edges included
    EXPECT_EQ(*trace->minimum("synchronised", 0.002, 0.004), 1.0);
    EXPECT_EQ(*trace->maximum("p_ac", 0.0, 1.0), 400.0);
    EXPECT_FALSE(trace->mean("p_ac", 0.0101, 0.02));
    EXPECT_FALSE(trace->has("q_ac"));
    EXPECT_FALSE(TraceTable::read(folder.path() / "missing.csv"));
}

TEST(WithUnitTest, PowersInKiloFromAThousandOnTimesAndCurrentsFixed) {
    const std::pair<std::pair<double, const char*>, const char*> cases[] = {
        {{37640.0, "P [W]"}, "37.64 kW"},     {{-11290.0, "Q [var]"}, "-11.29 kvar"},
        {{472.8, "Q [var]"}, "472.8 var"},     {{83.35, "dP/dt [W/s]"}, "83.3 W/s"},
        {{7.6684, "t90 [s]"}, "7.668 s"},      {{101.94, "i_q+ [A]"}, "101.94 A"},
        {{1.0, "synchronised"}, "1"},
    };
    for (const auto& [input, text] : cases) {
        EXPECT_EQ(withUnit(input.first, input.second), text) << input.second;
    }
}

} // namespace
