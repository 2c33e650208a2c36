#include "sim/conformance/GridSequenceCurrents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

struct Case {
    const char* name;
    double frequency;
    double step;          // [s] trace interval
    double active;        // [A] positive-sequence d, export
    double reactive;      // [A] positive-sequence q, over-excited
    double negative;      // [A] negative-sequence current, which must not show
    double voltageAngle;  // [rad] of phase a at t = 0
    double phaseAVoltage; // [pu] an unbalanced dip on phase a
};

// Phase voltages and grid currents of the case, 0.2 s at the case's trace interval.
TraceTable phaseTrace(const Case& c) {
    const double w = 2.0 * std::numbers::pi * c.frequency;
    const double third = 2.0 * std::numbers::pi / 3.0;
    std::vector<double> time;
    std::vector<std::vector<double>> columns(6);
    // The voltage's own negative sequence from the dip leaves its positive sequence's angle at
    // the voltage's: the dip of phase a alone moves the magnitude only.
    for (int k = 0; k * c.step <= 0.2 + 1e-12; ++k) {
        const double t = k * c.step;
        time.push_back(t);
        for (int p = 0; p < 3; ++p) {
            const double shift = p * third;
            const double amplitude = 325.0 * (p == 0 ? c.phaseAVoltage : 1.0);
            columns[static_cast<std::size_t>(p)].push_back(
                amplitude * std::cos(w * t + c.voltageAngle - shift));
            // Lagging current for q > 0; the negative sequence turns the other way.
            const double positive = c.active * std::cos(w * t + c.voltageAngle - shift) +
                                    c.reactive * std::sin(w * t + c.voltageAngle - shift);
            columns[static_cast<std::size_t>(3 + p)].push_back(
                positive + c.negative * std::cos(w * t + shift + 0.4));
        }
    }
    return TraceTable(time, {"u_a", "u_b", "u_c", "i_grid_a", "i_grid_b", "i_grid_c"}, columns);
}

TEST(GridSequenceCurrents, ActiveAndReactiveComponentsOfThePositiveSequence) {
    const Case cases[] = {
        {"balanced 50 Hz", 50.0, 0.001, 80.0, 20.0, 0.0, 0.3, 1.0},
        {"under-excited", 50.0, 0.001, 40.0, -35.0, 0.0, -1.1, 1.0},
        {"negative sequence, phase a dipped", 50.0, 0.001, 60.0, 30.0, 25.0, 0.0, 0.5},
        {"60 Hz, no whole samples a cycle", 60.0, 0.001, 70.0, 10.0, 5.0, 2.0, 1.0},
        {"importing, fine trace", 50.0, 0.0001, -50.0, 0.0, 0.0, 0.7, 1.0},
    };
    for (const Case& c : cases) {
        TraceTable trace = phaseTrace(c);
        ASSERT_FALSE(GridSequenceCurrents::addTo(trace, c.frequency)) << c.name;
        const auto d = trace.mean(GridSequenceCurrents::activeSignal, 0.1, 0.2);
        const auto q = trace.mean(GridSequenceCurrents::reactiveSignal, 0.1, 0.2);
        ASSERT_TRUE(d && q) << c.name;
        EXPECT_NEAR(*d, c.active, 0.05) << c.name;
        EXPECT_NEAR(*q, c.reactive, 0.05) << c.name;
    }
}

TEST(GridSequenceCurrents, SaysWhyItCannotMeasure) {
    Case c{"coarse", 50.0, 0.004, 80.0, 20.0, 0.0, 0.0, 1.0};
    TraceTable coarse = phaseTrace(c);
    EXPECT_TRUE(GridSequenceCurrents::addTo(coarse, 50.0));
    EXPECT_FALSE(coarse.has(GridSequenceCurrents::activeSignal));

    TraceTable partial({0.0, 0.001}, {"u_a"}, {{0.0, 1.0}});
    const auto why = GridSequenceCurrents::addTo(partial, 50.0);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("u_b"), std::string::npos);
}

} // namespace
