#include "sim/loop/HarmonicAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double step = 1e-4; // [s]

struct Component {
    double order;     // multiple of the fundamental, not necessarily whole
    double amplitude; // [A] or [V] RMS
    double phase;     // [rad]
};

// Phase x of a balanced three-phase set made of these components, at time t.
double waveform(const std::vector<Component>& components, double frequency, std::size_t x,
                double t) {
    double value = 0.0;
    for (const Component& c : components) {
        const double shift = 2.0 * std::numbers::pi / 3.0 * static_cast<double>(x) * c.order;
        value += std::sqrt(2.0) * c.amplitude *
                 std::sin(2.0 * std::numbers::pi * frequency * c.order * t - shift + c.phase);
    }
    return value;
}

HarmonicAnalysis record(const std::vector<Component>& voltage,
                        const std::vector<Component>& current, double frequency, double seconds) {
    HarmonicAnalysis analysis(step);
    const auto steps = static_cast<std::size_t>(std::round(seconds / step));
    for (std::size_t k = 0; k < steps; ++k) {
        const double t = static_cast<double>(k) * step;
        analysis.record({waveform(voltage, frequency, 0, t), waveform(voltage, frequency, 1, t),
                         waveform(voltage, frequency, 2, t)},
                        {waveform(current, frequency, 0, t), waveform(current, frequency, 1, t),
                         waveform(current, frequency, 2, t)});
    }
    return analysis;
}

const std::vector<Component> currentWithHarmonics{
    {1, 72.0, 0.3}, {5, 2.0, 1.0}, {7, 1.5, -0.4}, {11, 0.8, 2.0}, {2, 0.3, 0.0}, {40, 0.1, 0.5}};
const std::vector<Component> cleanVoltage{{1, 230.0, 0.0}, {5, 4.6, 0.2}};

} // namespace

// Known harmonics come out at their orders, in every phase, at 50 Hz (ten-cycle windows) and at
// 60 Hz (twelve), and so do the distortion figures built from them.
TEST(HarmonicAnalysisTest, KnownHarmonicsAreFoundAtTheirOrders) {
    for (const double frequency : {50.0, 60.0}) {
        HarmonicAnalysis analysis = record(cleanVoltage, currentWithHarmonics, frequency, 1.0);
        const std::optional<HarmonicAnalysis::Result> result = analysis.evaluate(frequency);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->windows, 5u);
        for (std::size_t x = 0; x < 3; ++x) {
            const HarmonicAnalysis::Spectrum& i = result->current[x];
            EXPECT_NEAR(i[1], 72.0, 1e-9) << frequency;
            EXPECT_NEAR(i[2], 0.3, 1e-9);
            EXPECT_NEAR(i[5], 2.0, 1e-9);
            EXPECT_NEAR(i[7], 1.5, 1e-9);
            EXPECT_NEAR(i[11], 0.8, 1e-9);
            EXPECT_NEAR(i[40], 0.1, 1e-9);
            EXPECT_NEAR(i[3], 0.0, 1e-9);
            EXPECT_NEAR(result->voltage[x][5], 4.6, 1e-9);
            const double harmonics = std::sqrt(0.3 * 0.3 + 2.0 * 2.0 + 1.5 * 1.5 + 0.8 * 0.8 + 0.1 * 0.1);
            EXPECT_NEAR(totalHarmonicDistortion(i), 100.0 * harmonics / 72.0, 1e-9);
            EXPECT_NEAR(totalDemandDistortion(i, 72.5), 100.0 * harmonics / 72.5, 1e-9);
            EXPECT_NEAR(totalHarmonicDistortion(result->voltage[x]), 2.0, 1e-9);
        }
    }
}

// A grid a little off its nominal frequency spreads each line over its neighbours: the subgroup
// keeps the harmonic's content where a single line would lose part of it.
TEST(HarmonicAnalysisTest, SubgroupsHoldAHarmonicThatDriftsOffItsLine) {
    const std::vector<Component> drifting{{1.004, 72.0, 0.0}, {5.02, 2.0, 0.0}};
    HarmonicAnalysis analysis = record(cleanVoltage, drifting, 50.0, 1.0);
    const std::optional<HarmonicAnalysis::Result> result = analysis.evaluate(50.0);
    ASSERT_TRUE(result);
    EXPECT_NEAR(result->current[0][1], 72.0, 0.02 * 72.0);
    EXPECT_NEAR(result->current[0][5], 2.0, 0.1 * 2.0);
}

// Less than one whole window, or a non-finite sample in the windows, gives no figures rather than
// numbers that would hide the gap.
TEST(HarmonicAnalysisTest, NoFiguresWithoutAWholeFiniteWindow) {
    HarmonicAnalysis partWindow = record(cleanVoltage, currentWithHarmonics, 50.0, 0.15);
    EXPECT_FALSE(partWindow.evaluate(50.0));
    HarmonicAnalysis oneWindow = record(cleanVoltage, currentWithHarmonics, 50.0, 0.2);
    EXPECT_TRUE(oneWindow.evaluate(50.0));
    HarmonicAnalysis analysis = record(cleanVoltage, currentWithHarmonics, 50.0, 0.5);
    EXPECT_FALSE(analysis.evaluate(0.0));
    analysis.record({0.0, std::numeric_limits<double>::quiet_NaN(), 0.0}, {0.0, 0.0, 0.0});
    EXPECT_FALSE(analysis.evaluate(50.0));
    EXPECT_TRUE(std::isnan(totalDemandDistortion(HarmonicAnalysis::Spectrum{}, 0.0)));
    EXPECT_TRUE(std::isnan(totalHarmonicDistortion(HarmonicAnalysis::Spectrum{})));
}

// IEEE 519's current limits by short-circuit ratio and order, the even orders a quarter of the
// odd, and the ratio from the grid's impedance.
TEST(HarmonicAnalysisTest, Ieee519LimitsFollowTheShortCircuitRatio) {
    struct Case {
        double ratio;
        std::size_t order;
        double limit; // [%]
    };
    for (const Case c : {Case{19.3, 5, 4.0}, Case{19.3, 11, 2.0}, Case{19.3, 2, 1.0},
                         Case{20.0, 7, 7.0}, Case{75.0, 17, 4.0}, Case{500.0, 23, 2.0},
                         Case{500.0, 40, 0.25}, Case{1e4, 35, 1.4}}) {
        EXPECT_DOUBLE_EQ(ieee519CurrentLimit(c.order, c.ratio), c.limit) << c.ratio << " " << c.order;
    }
    EXPECT_DOUBLE_EQ(ieee519DemandDistortionLimit(19.3), 5.0);
    EXPECT_DOUBLE_EQ(ieee519DemandDistortionLimit(std::numeric_limits<double>::infinity()), 20.0);
    // 230 V behind 0.05 Ohm and 0.5 mH at 50 Hz: 1396 A, 19.3 times the 72.2 A of 50 kVA.
    EXPECT_NEAR(shortCircuitRatio(230.0, 0.05, 0.5e-3, 50.0, 50000.0 / (3 * 230.94)), 19.33, 0.01);
    EXPECT_TRUE(std::isinf(shortCircuitRatio(230.0, 0.0, 0.0, 50.0, 72.2)));
}
