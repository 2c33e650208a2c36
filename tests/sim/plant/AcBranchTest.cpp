#include "sim/plant/AcBranch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;
constexpr double dt = 1e-4;
constexpr double w = 2 * pi * 50;

using Phasor = std::complex<double>;

// Fundamental of samples taken every base step over whole periods, v(t) = Im(V e^(jwt)) with t
// counted from the first sample at `t0`.
Phasor fundamental(const std::vector<double>& values, double t0) {
    Phasor sum;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double angle = w * (t0 + static_cast<double>(k) * dt);
        sum += values[k] * Phasor(std::sin(angle), std::cos(angle));
    }
    return 2.0 * sum / static_cast<double>(values.size());
}

// A grid source with a branch behind it, stepped as the plant steps them.
struct Circuit {
    explicit Circuit(double r, double l, AcParameters ac, GridParameters grid = {})
        : source(dt), branch(dt) {
        source.reset(grid);
        branch.setParameters(r, l, ac);
        branch.reset(source);
    }
    void step(const std::array<double, 3>& references) {
        branch.advance(references, source);
        source.advance();
        ++steps;
    }
    double time() const { return static_cast<double>(steps) * dt; }

    GridSource source;
    AcBranch branch;
    std::size_t steps = 0;
};

const Phasor sourcePhasor = std::polar(230.0 * std::sqrt(2.0), 0.0); // phase a

TEST(AcBranchTest, TheBridgeCurrentReachesItsReferenceAtTheNextStepWithoutLag) {
    Circuit circuit(0.0, 0.0, AcParameters{});
    circuit.step({10.0, -4.0, 0.5});
    EXPECT_EQ(circuit.branch.bridgeCurrents(), (std::array<double, 3>{10.0, -4.0, 0.5}));
    circuit.step({-3.0, 0.0, 0.0});
    EXPECT_EQ(circuit.branch.bridgeCurrents()[0], -3.0);
}

TEST(AcBranchTest, WithALagTheBridgeCurrentRisesExponentially) {
    const double lag = 5e-4;
    Circuit circuit(0.05, 5e-4, AcParameters{20e-6, lag});
    for (int k = 1; k <= 50; ++k) {
        circuit.step({10.0, 10.0, -10.0});
        const double expected = 10.0 * (1.0 - std::exp(-k * dt / lag));
        EXPECT_NEAR(circuit.branch.bridgeCurrents()[0], expected, 1e-12) << k;
        EXPECT_NEAR(circuit.branch.bridgeCurrents()[2], -expected, 1e-12) << k;
    }
}

TEST(AcBranchTest, WithoutCapacitorTheGridBranchCarriesTheBridgeCurrent) {
    // A sinusoidal current reference in phase with the source: at each step the PCC voltage is
    // e + R i + L di/dt, the slope being that of the bridge current over the last step. For
    // sampled sinusoids this is V = E + (R + L (1 - e^(-jw dt)) / dt) I exactly.
    const double r = 0.4;
    const double l = 2e-3;
    Circuit circuit(r, l, AcParameters{});
    const Phasor current = std::polar(20.0, 0.0);
    std::vector<double> v;
    std::vector<double> i;
    for (int k = 0; k < 400; ++k) {
        // The reference given now is the current at the next step.
        const double next = (current * std::exp(Phasor(0, w * (k + 1) * dt))).imag();
        circuit.step({next, 0.0, 0.0});
        if (k >= 199 && k < 399) { // two whole periods from 20 ms
            v.push_back(circuit.branch.pccVoltages()[0]);
            i.push_back(circuit.branch.bridgeCurrents()[0]);
        }
        EXPECT_EQ(circuit.branch.gridCurrents()[0], circuit.branch.bridgeCurrents()[0]);
    }
    const double t0 = 200 * dt;
    const Phasor slope = (1.0 - std::exp(Phasor(0, -w * dt))) / dt;
    const Phasor expected = sourcePhasor + (r + l * slope) * current;
    EXPECT_NEAR(std::abs(fundamental(i, t0) - current), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(fundamental(v, t0) - expected), 0.0, 1e-9);
    // Feeding active current into a resistive-inductive grid raises the voltage at the PCC.
    EXPECT_GT(std::abs(expected), std::abs(sourcePhasor));
}

TEST(AcBranchTest, TheCapacitorStartsInItsSteadyState) {
    // No bridge current: V = E / (1 + jwC Z) from the first step on, with no start-up ringing.
    const double r = 0.1;
    const double l = 1e-3;
    const double c = 50e-6;
    Circuit circuit(r, l, AcParameters{c, 0.0});
    const Phasor expected = sourcePhasor / (1.0 + Phasor(0, w * c) * Phasor(r, w * l));
    const double voltage = expected.imag(); // t = 0
    EXPECT_NEAR(circuit.branch.pccVoltages()[0], voltage, 1e-9);
    double largest = 0.0;
    for (int k = 1; k <= 400; ++k) {
        circuit.step({0.0, 0.0, 0.0});
        const double exact = (expected * std::exp(Phasor(0, w * k * dt))).imag();
        largest = std::max(largest, std::fabs(circuit.branch.pccVoltages()[0] - exact));
    }
    // The trapezoidal rule's 50 Hz error at 10 us sub-steps is about 1e-7 of the amplitude.
    EXPECT_LT(largest, 1e-5 * std::abs(expected));
    EXPECT_GT(std::abs(expected), std::abs(sourcePhasor)); // the capacitor's voltage rise
}

TEST(AcBranchTest, LoadedSteadyStateMatchesThePhasorSolution) {
    // Bridge current I into the PCC, capacitor C, grid R-L: V = (E + Z I) / (1 + jwC Z).
    const double r = 0.5;
    const double l = 1e-3; // L-C resonance near 700 Hz, damped within a few ms by R
    const double c = 50e-6;
    Circuit circuit(r, l, AcParameters{c, 0.0});
    const Phasor current = std::polar(20.0, -0.5);
    std::vector<double> v;
    std::vector<double> i;
    for (int k = 0; k < 2000; ++k) {
        const double next = (current * std::exp(Phasor(0, w * (k + 1) * dt))).imag();
        circuit.step({next, 0.0, 0.0});
        if (k >= 1599 && k < 1999) { // two whole periods from 160 ms
            v.push_back(circuit.branch.pccVoltages()[0]);
            i.push_back(circuit.branch.bridgeCurrents()[0]);
        }
    }
    const Phasor z(r, w * l);
    const Phasor expected = (sourcePhasor + z * current) / (1.0 + Phasor(0, w * c) * z);
    // Between steps the bridge current is interpolated linearly, which shifts its fundamental by
    // about (w dt)^2 / 12 = 8e-5 of I; that times |Z| bounds the difference.
    EXPECT_NEAR(std::abs(fundamental(i, 1600 * dt) - current), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(fundamental(v, 1600 * dt) - expected), 0.0, 1e-4 * 20.0 * std::abs(z));
}

TEST(AcBranchTest, LosslessRingingKeepsItsAmplitudeAndFrequency) {
    // A 10 A current step into C with a lossless L behind it, on a dead grid: with the bridge
    // current ramping to 10 A over the first step, v(t) = (L I / dt)(cos w0 (t - dt) - cos w0 t)
    // for t >= dt, w0 = 1 / sqrt(LC).
    const double l = 1e-3;
    const double c = 20e-6;
    GridParameters dead;
    dead.voltage = 0.0;
    Circuit circuit(0.0, l, AcParameters{c, 0.0}, dead);
    const double w0 = 1.0 / std::sqrt(l * c);
    const double amplitude = l * 10.0 / dt * 2.0 * std::sin(w0 * dt / 2.0);
    const double h = dt / circuit.branch.subSteps();
    EXPECT_LE(w0 * h, 0.05 + 1e-12);
    double firstPeak = 0.0;
    double lastPeak = 0.0;
    for (int k = 1; k <= 400; ++k) {
        circuit.step({10.0, 0.0, 0.0});
        const double t = k * dt;
        const double exact = l * 10.0 / dt * (std::cos(w0 * (t - dt)) - std::cos(w0 * t));
        // The rule's phase drift w0^3 h^2 t / 12, with room for its growth within a step.
        const double bound = 1.5 * amplitude * std::pow(w0, 3) * h * h * (t + dt) / 12.0 + 1e-9;
        ASSERT_NEAR(circuit.branch.pccVoltages()[0], exact, bound) << t;
        const double value = std::fabs(circuit.branch.pccVoltages()[0]);
        (k <= 40 ? firstPeak : lastPeak) = std::max(k <= 40 ? firstPeak : lastPeak, value);
    }
    // No numerical damping: the ringing is as large at the end as at the start (the samples'
    // largest values differ only by where they fall on the wave).
    EXPECT_NEAR(lastPeak / firstPeak, 1.0, 0.01);
}

TEST(AcBranchTest, WithAStiffGridThePccIsTheSource) {
    GridParameters grid;
    grid.phase = {0.0, 10.0, 20.0};
    Circuit circuit(0.0, 0.0, AcParameters{10e-6, 0.0}, grid);
    for (int k = 0; k < 100; ++k) {
        circuit.step({5.0, 5.0, 5.0});
        const std::array<double, 3> e = circuit.source.voltages(0.0);
        for (std::size_t x = 0; x < 3; ++x) {
            EXPECT_NEAR(circuit.branch.pccVoltages()[x], e[x], 1e-9);
        }
    }
    // The grid takes the bridge current less what charges the capacitor.
    EXPECT_NEAR(circuit.branch.gridCurrents()[0], 5.0, 10e-6 * 325.0 * w * 1.01);
}

// A bridge exporting 60 A peak in phase with the grid from a link of `link` volts, over a period
// after one to settle, in each topology: with the frequency steady (the node's interval map) and
// ramping (its sub-steps).
struct BoundCase {
    const char* name;
    double r, l, c;
    bool ramping;
};

class AcBranchBoundTest : public testing::TestWithParam<BoundCase> {};

struct BoundRun {
    double maxVoltage = 0.0; // [V] highest |PCC voltage| over the measured period
    double shortfall = 0.0;  // [A] largest reference minus bridge current
    double power = 0.0;      // [W] mean bridge power into the PCC
    int overmodulated = 0;   // steps with a saturated leg
    bool finite = true;
};

BoundRun runBounded(const BoundCase& c, double link) {
    GridParameters grid;
    Circuit circuit(c.r, c.l, AcParameters{c.c, 0.0}, grid);
    circuit.branch.setRails({0.5 * link, 0.5 * link});
    BoundRun run;
    for (int k = 0; k < 400; ++k) {
        if (c.ramping) {
            // A slow ramp: the node is stepped sub-step by sub-step.
            grid.frequency = 50.0 + 1e-5 * k;
            circuit.source.setParameters(grid);
        }
        const double angle = w * circuit.time();
        std::array<double, 3> references{};
        for (std::size_t x = 0; x < 3; ++x) {
            references[x] = 60.0 * std::sin(angle - 2.0 * pi / 3.0 * static_cast<double>(x));
        }
        circuit.step(references);
        if (k < 200) {
            continue;
        }
        const AcBranch& b = circuit.branch;
        for (std::size_t x = 0; x < 3; ++x) {
            run.finite = run.finite && std::isfinite(b.pccVoltages()[x]) &&
                         std::isfinite(b.bridgeCurrents()[x]);
            run.maxVoltage = std::fmax(run.maxVoltage, std::fabs(b.pccVoltages()[x]));
            run.shortfall =
                std::fmax(run.shortfall, std::fabs(references[x] - b.bridgeCurrents()[x]));
            run.power += b.pccVoltages()[x] * b.bridgeCurrents()[x] / 200.0;
        }
        run.overmodulated += b.overmodulatedPhases() > 0 ? 1 : 0;
    }
    return run;
}

TEST_P(AcBranchBoundTest, TheLinkBoundsTheBridgeOnlyWhereItIsTooLow) {
    const BoundCase& c = GetParam();
    // 800 V give each phase 462 V, well above the 325 V peak: the references pass exactly.
    const BoundRun ample = runBounded(c, 800.0);
    EXPECT_TRUE(ample.finite);
    EXPECT_EQ(ample.overmodulated, 0);
    EXPECT_LT(ample.shortfall, 1e-9);
    EXPECT_GT(ample.power, 25000.0); // 3/2 x 325 V x 60 A

    // 436 V give 252 V: the legs saturate near the peaks, the PCC stays within the rail where a
    // rail can hold it, and the bridge gives less than asked.
    const BoundRun low = runBounded(c, 436.0);
    EXPECT_TRUE(low.finite);
    EXPECT_GT(low.overmodulated, 20);
    EXPECT_GT(low.shortfall, 10.0);
    EXPECT_LT(low.power, 0.8 * ample.power);
    if (c.r > 0.0 || c.l > 0.0) {
        EXPECT_LE(low.maxVoltage, 436.0 / std::numbers::sqrt3 + 1e-9);
    }

    // An empty link drives nothing; nothing turns NaN.
    const BoundRun empty = runBounded(c, 0.0);
    EXPECT_TRUE(empty.finite);
    EXPECT_LE(empty.power, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Topologies, AcBranchBoundTest,
                         testing::Values(BoundCase{"NoCapacitor", 0.05, 0.5e-3, 0.0, false},
                                         BoundCase{"NoImpedance", 0.0, 0.0, 0.0, false},
                                         BoundCase{"StiffGrid", 0.0, 0.0, 20e-6, false},
                                         BoundCase{"NodeByMap", 0.05, 0.5e-3, 20e-6, false},
                                         BoundCase{"NodeBySubSteps", 0.05, 0.5e-3, 20e-6, true}),
                         [](const testing::TestParamInfo<BoundCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
