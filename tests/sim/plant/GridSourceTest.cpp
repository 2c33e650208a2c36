#include "sim/plant/GridSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;
constexpr double dt = 1e-4;

// The source's voltage of one phase at each base step, over `steps` steps.
std::vector<double> samples(GridSource& source, std::size_t phase, std::size_t steps) {
    std::vector<double> values;
    for (std::size_t k = 0; k < steps; ++k) {
        values.push_back(source.voltages(0.0)[phase]);
        source.advance();
    }
    return values;
}

// Fourier coefficient of harmonic `order` over a whole number of fundamental periods, as a phasor
// with v(t) = Im(V e^(j order w t)).
std::complex<double> harmonic(const std::vector<double>& values, int order, double frequency) {
    std::complex<double> sum;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double angle = 2.0 * pi * order * frequency * static_cast<double>(k) * dt;
        sum += values[k] * std::complex<double>(std::sin(angle), std::cos(angle));
    }
    return 2.0 * sum / static_cast<double>(values.size());
}

double wrapped(double angle) {
    return std::remainder(angle, 2.0 * pi);
}

TEST(GridSourceTest, PositiveAndReverseSequence) {
    for (const bool reverse : {false, true}) {
        GridParameters parameters;
        parameters.reverse = reverse;
        GridSource source(dt);
        source.reset(parameters);
        const std::complex<double> a = harmonic(samples(source, 0, 200), 1, 50.0);
        source.reset(parameters);
        const std::complex<double> b = harmonic(samples(source, 1, 200), 1, 50.0);
        source.reset(parameters);
        const std::complex<double> c = harmonic(samples(source, 2, 200), 1, 50.0);
        const double peak = 230.0 * std::sqrt(2.0);
        EXPECT_NEAR(std::abs(a), peak, 1e-9);
        EXPECT_NEAR(std::abs(b), peak, 1e-9);
        EXPECT_NEAR(std::abs(c), peak, 1e-9);
        EXPECT_NEAR(std::arg(a), 0.0, 1e-12); // phase a = sqrt(2) U sin(wt)
        // Positive sequence: b lags a by 120 deg and c lags b; reverse sequence: b leads.
        const double lag = reverse ? -2.0 * pi / 3.0 : 2.0 * pi / 3.0;
        EXPECT_NEAR(wrapped(std::arg(a) - std::arg(b)), wrapped(lag), 1e-9) << reverse;
        EXPECT_NEAR(wrapped(std::arg(b) - std::arg(c)), wrapped(lag), 1e-9) << reverse;
    }
}

TEST(GridSourceTest, PerPhaseAmplitudesAndPhaseOffsets) {
    GridParameters parameters;
    parameters.voltage = 100.0;
    parameters.amplitude = {1.0, 0.5, 1.2};
    parameters.phase = {10.0, -20.0, 30.0};
    GridSource source(dt);
    const double offsets[3] = {0.0, -2.0 * pi / 3.0, 2.0 * pi / 3.0};
    for (std::size_t x = 0; x < 3; ++x) {
        source.reset(parameters);
        const std::complex<double> v = harmonic(samples(source, x, 400), 1, 50.0);
        EXPECT_NEAR(std::abs(v), 100.0 * std::sqrt(2.0) * parameters.amplitude[x], 1e-9);
        EXPECT_NEAR(wrapped(std::arg(v) - offsets[x]), parameters.phase[x] * pi / 180.0, 1e-9);
    }
}

TEST(GridSourceTest, HarmonicsAreFractionsOfTheirPhasesFundamental) {
    GridParameters parameters;
    parameters.amplitude = {1.0, 0.8, 1.0};
    parameters.harmonicCount = 2;
    parameters.harmonics[0] = {5, 0.05, 0.0};
    parameters.harmonics[1] = {7, 0.03, 90.0};
    GridSource source(dt);
    for (std::size_t x = 0; x < 2; ++x) {
        source.reset(parameters);
        const std::vector<double> values = samples(source, x, 400);
        const double fundamental = std::abs(harmonic(values, 1, 50.0));
        const std::complex<double> fifth = harmonic(values, 5, 50.0);
        const std::complex<double> seventh = harmonic(values, 7, 50.0);
        EXPECT_NEAR(fundamental, 230.0 * std::sqrt(2.0) * parameters.amplitude[x], 1e-9);
        EXPECT_NEAR(std::abs(fifth) / fundamental, 0.05, 1e-12);
        EXPECT_NEAR(std::abs(seventh) / fundamental, 0.03, 1e-12);
        EXPECT_NEAR(std::abs(harmonic(values, 3, 50.0)), 0.0, 1e-9);
        // The harmonic turns with its phase: the 5th of phase b sits 5 x 120 deg behind phase
        // a's (a negative-sequence set), the 7th keeps its 90 deg offset.
        const double fundamentalOffset = x == 0 ? 0.0 : -2.0 * pi / 3.0;
        EXPECT_NEAR(wrapped(std::arg(fifth) - 5.0 * fundamentalOffset), 0.0, 1e-9);
        EXPECT_NEAR(wrapped(std::arg(seventh) - 7.0 * fundamentalOffset), pi / 2.0, 1e-9);
    }
}

TEST(GridSourceTest, AngleFollowsTheIntegralOfAFrequencyRamp) {
    // 50 Hz, then from 0.1 s a ramp to 51.5 Hz over 1 s, as the runner feeds it step by step.
    GridParameters parameters;
    GridSource source(dt);
    source.reset(parameters);
    auto frequencyAt = [](double t) {
        return t <= 0.1 ? 50.0 : (t >= 1.1 ? 51.5 : 50.0 + 1.5 * (t - 0.1));
    };
    // The angle is 2 pi times the integral of the frequency.
    auto exactAngle = [](double t) {
        const double ramp = std::clamp(t - 0.1, 0.0, 1.0);
        const double after = std::max(t - 1.1, 0.0);
        return 2.0 * pi * (50.0 * t + 0.75 * ramp * ramp + 1.5 * after);
    };
    double largestStep = 0.0;
    double previous = source.voltages(0.0)[0];
    for (std::size_t k = 1; k <= 15000; ++k) {
        const double t = static_cast<double>(k) * dt;
        parameters.frequency = frequencyAt(t);
        source.setParameters(parameters);
        // Within an interval the angle moves smoothly as well.
        const double middle = source.voltages(dt / 2.0)[0];
        EXPECT_NEAR(std::sin(source.angle() +
                             pi * (frequencyAt(t - dt) + frequencyAt(t - dt / 2)) * dt / 2.0) *
                        230.0 * std::sqrt(2.0),
                    middle, 1e-6);
        source.advance();
        EXPECT_NEAR(wrapped(source.angle() - exactAngle(t)), 0.0, 1e-9) << t;
        const double value = source.voltages(0.0)[0];
        largestStep = std::max(largestStep, std::fabs(value - previous));
        previous = value;
    }
    // No jump: a step is never more than the steepest slope of the sine times the step.
    EXPECT_LE(largestStep, 230.0 * std::sqrt(2.0) * 2.0 * pi * 51.5 * dt);
    EXPECT_DOUBLE_EQ(source.frequency(), 51.5);
}

TEST(GridSourceTest, AFrequencyStepKeepsTheVoltageContinuous) {
    GridParameters parameters;
    GridSource source(dt);
    source.reset(parameters);
    for (int k = 0; k < 37; ++k) { // an odd place in the cycle
        source.advance();
    }
    const double before = source.voltages(0.0)[1];
    parameters.frequency = 60.0;
    source.setParameters(parameters);
    EXPECT_DOUBLE_EQ(source.voltages(0.0)[1], before);
    source.advance();
    EXPECT_LE(std::fabs(source.voltages(0.0)[1] - before),
              230.0 * std::sqrt(2.0) * 2 * pi * 60 * dt);
}

// A source with everything that moves the angles: per-phase offsets and amplitudes, reverse
// sequence, two harmonics.
GridParameters unevenGrid() {
    GridParameters parameters;
    parameters.reverse = true;
    parameters.amplitude = {1.0, 0.9, 1.1};
    parameters.phase = {5.0, -12.0, 40.0};
    parameters.harmonicCount = 2;
    parameters.harmonics[0] = {5, 0.05, 20.0};
    parameters.harmonics[1] = {13, 0.02, -70.0};
    return parameters;
}

TEST(GridSourceTest, TheSweepFollowsTheDirectSinesThroughARamp) {
    // At the ends of the sub-steps the rotated phasors give what fresh sines of the integrated
    // angle give, at a steady frequency and through a ramp whose frequency changes each interval.
    for (const int subSteps : {1, 7, 29}) {
        GridParameters parameters = unevenGrid();
        GridSource source(dt);
        source.reset(parameters);
        GridSource::Sweep sweep;
        double largest = 0.0;
        for (std::size_t k = 0; k < 3000; ++k) {
            if (k >= 1000) {
                parameters.frequency = 50.0 + 2.0 * static_cast<double>(k - 1000) / 2000.0;
                source.setParameters(parameters);
            }
            sweep.begin(source, subSteps);
            for (int n = 1; n <= subSteps; ++n) {
                const std::array<double, 3> rotated = sweep.next();
                const std::array<double, 3> direct = source.voltages(dt * n / subSteps);
                for (std::size_t x = 0; x < 3; ++x) {
                    largest = std::max(largest, std::fabs(rotated[x] - direct[x]));
                }
            }
            source.advance();
        }
        EXPECT_LT(largest, 1e-12 * 230.0 * std::sqrt(2.0)) << subSteps;
    }
}

TEST(GridSourceTest, SinusoidPhasorsGiveTheVoltageWithinASteadyInterval) {
    GridSource source(dt);
    source.reset(unevenGrid());
    GridSource::SinusoidPhasors phasors{};
    const double w = 2.0 * pi * 50.0;
    for (std::size_t k = 0; k < 500; ++k) {
        ASSERT_TRUE(source.frequencySteady());
        source.sinusoidPhasors(phasors);
        for (const double s : {0.0, 0.3 * dt, dt}) {
            const std::array<double, 3> direct = source.voltages(s);
            for (std::size_t x = 0; x < 3; ++x) {
                double sum = 0.0;
                for (std::size_t c = 0; c < source.sinusoids(); ++c) {
                    const double angle = source.sinusoidOrder(c) * w * s;
                    sum += (phasors[x][c] * std::polar(1.0, angle)).imag();
                }
                ASSERT_NEAR(sum, direct[x], 1e-12 * 325.0) << k << " " << s << " " << x;
            }
        }
        source.advance();
    }
}

TEST(GridSourceTest, TheTurnedPhasorStaysOnTheIntegratedAngle) {
    // Turning a phasor by a fixed rotation drifts by about 1e-16 rad per turn, systematically:
    // 2e-11 after the 200 000 intervals here, 4e-9 after an hour. Taken afresh from the angle at
    // regular turns it stays within a few hundred roundings however long the run.
    GridParameters parameters;
    parameters.frequency = 49.987;
    GridSource source(dt);
    source.reset(parameters);
    double largest = 0.0;
    for (std::size_t k = 0; k < 200000; ++k) {
        if (k == 100000) {
            parameters.frequency = 50.21;
            source.setParameters(parameters);
        }
        source.advance();
        largest = std::max(largest, std::abs(source.unit() - std::polar(1.0, source.angle())));
    }
    EXPECT_LT(largest, 1e-13);
}

} // namespace
