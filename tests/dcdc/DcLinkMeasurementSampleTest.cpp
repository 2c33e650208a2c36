// The 100 µs path of the DC-link measurement: link voltage, ripple and imbalance signals.

#include "tests/dcdc/DcLinkFixture.h"

#include "dcdc/DcLinkMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace {

using namespace dclink_test;

constexpr double rippleOmega = 628.3185; // the 100 Hz tuning after apply [rad/s]
constexpr double rippleGain = 0.7;
constexpr int settleSamples = 3000; // 0.3 s: the SOGI transients decay with 220 1/s

class DcLinkSampleTest : public DcLinkFixture {
protected:
    void SetUp() override {
        DcLinkFixture::SetUp();
        configure();
    }
};

TEST_F(DcLinkSampleTest, BalancedHalvesGiveTheLinkVoltageAndNoDifference) {
    EXPECT_EQ(link->sampleValid, 0);
    EXPECT_EQ(link->sampleCount, 0);

    sample(392.5f, 392.5f);
    EXPECT_EQ(link->capacitorVoltage1, 392.5f);
    EXPECT_EQ(link->capacitorVoltage2, 392.5f);
    EXPECT_EQ(link->linkVoltageRaw, 785.0f);
    EXPECT_FLOAT_EQ(link->linkVoltageInverse, 1.0f / 785.0f);
    EXPECT_EQ(link->halfDifference, 0.0f);
    EXPECT_EQ(link->sampleValid, 1);
    EXPECT_EQ(link->sampleCount, 1);
    // The first output of the 200 Hz low-pass is only a fraction of its input.
    EXPECT_GT(link->linkVoltage(), 0.0f);
    EXPECT_LT(link->linkVoltage(), 0.1f * 785.0f);

    for (int n = 1; n < settleSamples; ++n) {
        sample(392.5f, 392.5f);
    }
    EXPECT_EQ(link->sampleCount, settleSamples);
    // Settled to single-precision rounding of the filter recursions (a few ulp of 785 V).
    EXPECT_NEAR(link->linkVoltage(), 785.0f, 1e-3f);
    EXPECT_NEAR(link->rippleFilter.inPhase, 0.0f, 1e-3f);
    // Quadrature path and offset estimator both settle at k x 785 V = 549.5 V. Their DC gains
    // are 4 bQuadrature / (1 - a1 - a2), with 1 - a1 - a2 = 0.004: one ulp of a1 or a2 moves the
    // gain by 6e-5, some 0.03 V of 549.5 V, so the difference is not exactly 0.
    EXPECT_NEAR(link->rippleFilter.quadrature, 0.7f * 785.0f, 0.1f);
    EXPECT_NEAR(link->rippleFilter.quadratureCorrected, 0.0f, 0.05f);
    EXPECT_EQ(link->differenceFilter.output, 0.0f);
}

TEST_F(DcLinkSampleTest, HalfDifferenceIsLowerMinusUpperAndAccumulates) {
    // Upper half 380 V, lower half 405 V: the difference is +25 V.
    float returned = 0.0f;
    for (int n = 1; n <= 1000; ++n) {
        returned = sample(380.0f, 405.0f);
        ASSERT_EQ(returned, link->halfDifferenceSum);
    }
    EXPECT_EQ(link->halfDifference, 25.0f);
    EXPECT_EQ(link->halfDifferenceSum, 25000.0f); // exact: every partial sum is an integer
    EXPECT_NEAR(link->differenceFilter.output, 25.0f, 1e-4f);

    // Reversed imbalance; the running sum keeps everything it has seen.
    for (int n = 0; n < 400; ++n) {
        sample(405.0f, 380.0f);
    }
    EXPECT_EQ(link->halfDifference, -25.0f);
    EXPECT_EQ(link->halfDifferenceSum, 15000.0f);
    EXPECT_NEAR(link->differenceFilter.output, -25.0f, 1e-4f);
}

TEST_F(DcLinkSampleTest, SampleIsReachedThroughTheMeasurementInterface) {
    DcLinkMeasurement& measurement = *link;
    link->inputVoltage1 = 100.0f;
    link->inputVoltage2 = 130.0f;
    EXPECT_EQ(measurement.sample(), 30.0f);
    EXPECT_EQ(measurement.sample(), 60.0f);
    EXPECT_EQ(measurement.linkVoltageRaw, 230.0f);
}

TEST_F(DcLinkSampleTest, InverseKeepsItsLastValueWhileTheSumIsNotPositive) {
    sample(250.0f, 250.0f);
    const float inverse = link->linkVoltageInverse;
    EXPECT_FLOAT_EQ(inverse, 0.002f);

    const float notPositive[][2] = {{0.0f, 0.0f},
                                    {-5.0f, 5.0f},
                                    {-10.0f, -20.0f},
                                    {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    for (const auto& halves : notPositive) {
        sample(halves[0], halves[1]);
        EXPECT_EQ(link->linkVoltageInverse, inverse) << halves[0] << " + " << halves[1];
    }
    sample(0.25f, 0.25f);
    EXPECT_EQ(link->linkVoltageInverse, 2.0f);
}

// Steady-state response of a measured signal to a sine riding on the balanced 785 V link.
struct SineCase {
    double frequency; // [Hz]
    double amplitude; // [V]
};

void PrintTo(const SineCase& c, std::ostream* os) {
    *os << c.frequency << " Hz, " << c.amplitude << " V";
}

// The rounding of a 785 V operating point (half an ulp, 3e-5 V per sample), carried through the
// recursions of the SOGI and the low-pass, stays well below 1e-5 of a sine of several volts; the
// DFT over 1000 samples averages it further. 1e-4 of the amplitude leaves room for the rounding
// of the coefficients.
constexpr double responseTolerance = 1e-4;

class LinkVoltageResponseTest : public DcLinkSampleTest,
                                public ::testing::WithParamInterface<SineCase> {};

// linkVoltage = 200 Hz low-pass of (sum - ripple in-phase component): a notch at the ripple
// frequency followed by the low-pass.
TEST_P(LinkVoltageResponseTest, MatchesNotchThenLowPass) {
    const SineCase c = GetParam();
    const double omegaT = 2.0 * pi * c.frequency * samplePeriod;
    const int recordLength = 1000; // 0.1 s: whole periods of every case
    std::vector<double> input, output;
    for (long n = 0; n < settleSamples + recordLength; ++n) {
        const double ripple = c.amplitude * std::sin(omegaT * static_cast<double>(n));
        const float half = static_cast<float>(392.5 + 0.5 * ripple);
        sample(half, half);
        if (n >= settleSamples) {
            input.push_back(2.0 * double(half) - 785.0);
            output.push_back(double(link->linkVoltage()) - 785.0);
        }
    }
    const Complex s = warpedFrequency(2.0 * pi * c.frequency, samplePeriod);
    const Complex expected = (1.0 - sogiBandPass(s, rippleOmega, rippleGain)) * lowPass(s, 200.0);
    const Complex measured =
        phasor(output, omegaT, settleSamples) / phasor(input, omegaT, settleSamples);
    EXPECT_NEAR(std::abs(measured - expected), 0.0, responseTolerance)
        << "measured |H| " << std::abs(measured) << ", expected " << std::abs(expected);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, LinkVoltageResponseTest,
                         ::testing::Values(SineCase{20.0, 10.0}, SineCase{100.0, 20.0},
                                           SineCase{200.0, 10.0}, SineCase{400.0, 10.0},
                                           SineCase{1000.0, 10.0}));

class DifferenceResponseTest : public DcLinkSampleTest,
                               public ::testing::WithParamInterface<SineCase> {};

TEST_P(DifferenceResponseTest, MatchesTheOneKilohertzLowPass) {
    const SineCase c = GetParam();
    const double omegaT = 2.0 * pi * c.frequency * samplePeriod;
    const int settle = 200; // the 1 kHz low-pass settles within 0.2 ms per e-fold
    const int recordLength = 1000;
    std::vector<double> input, output;
    for (long n = 0; n < settle + recordLength; ++n) {
        const double difference = c.amplitude * std::sin(omegaT * static_cast<double>(n));
        sample(static_cast<float>(392.5 - 0.5 * difference),
               static_cast<float>(392.5 + 0.5 * difference));
        if (n >= settle) {
            input.push_back(double(link->halfDifference));
            output.push_back(double(link->differenceFilter.output));
        }
    }
    const Complex s = warpedFrequency(2.0 * pi * c.frequency, samplePeriod);
    const Complex measured = phasor(output, omegaT, settle) / phasor(input, omegaT, settle);
    // No operating point rides on the difference: the rounding is relative to the signal
    // (1e-7) and the recursion's gain 1 / (1 - a1) is below 4.
    EXPECT_NEAR(std::abs(measured - lowPass(s, 1000.0)), 0.0, 1e-5)
        << "measured |H| " << std::abs(measured);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, DifferenceResponseTest,
                         ::testing::Values(SineCase{100.0, 20.0}, SineCase{1000.0, 20.0},
                                           SineCase{3000.0, 20.0}));

// Root sum of squares of the ripple components over one period of the ripple.
struct RippleRange {
    double smallest = std::numeric_limits<double>::infinity();
    double largest = 0.0;
    double linkDeviation = 0.0; // largest |linkVoltage - 785| over the same period [V]
};

class DcLinkRippleTest : public DcLinkSampleTest {
protected:
    // Feeds 785 V plus a ripple for `settle` samples and evaluates the following period. Every
    // tenth sample the 1 ms task runs, as in the device.
    RippleRange feedRipple(double frequency, double amplitude, int settle) {
        const double omegaT = 2.0 * pi * frequency * samplePeriod;
        const int period = static_cast<int>(std::lround(1.0 / (frequency * samplePeriod)));
        RippleRange range;
        for (long n = 0; n < settle + period; ++n) {
            const float half =
                static_cast<float>(392.5 + 0.5 * amplitude * std::sin(omegaT * double(n)));
            sample(half, half);
            if ((n + 1) % samplesPerMillisecond == 0) {
                link->tick();
            }
            if (n < settle) {
                continue;
            }
            const double i = link->rippleFilter.inPhase;
            const double q = link->rippleFilter.quadratureCorrected;
            const double rss = std::sqrt(i * i + q * q);
            range.smallest = std::min(range.smallest, rss);
            range.largest = std::max(range.largest, rss);
            range.linkDeviation =
                std::max(range.linkDeviation, std::fabs(double(link->linkVoltage()) - 785.0));
        }
        return range;
    }
};

// Without pre-warping the discrete SOGI sits 0.03 % (tan(x)/x - 1 at x = omega T / 2) off its
// nominal frequency, so in-phase and quadrature gains differ by that much; the offset
// estimator adds a response to the small residual ripple in the error. 0.2 % bounds both.
constexpr double rippleAmplitudeTolerance = 2e-3;

TEST_F(DcLinkRippleTest, HundredHertzRippleShowsInTheRippleFilterAndNotInTheLinkVoltage) {
    const double amplitude = 20.0;
    const RippleRange range = feedRipple(100.0, amplitude, settleSamples);
    EXPECT_NEAR(range.smallest, amplitude, rippleAmplitudeTolerance * amplitude);
    EXPECT_NEAR(range.largest, amplitude, rippleAmplitudeTolerance * amplitude);
    // The same detuning leaves 0.1 % of the ripple in front of the low-pass.
    EXPECT_LT(range.linkDeviation, 2e-3 * amplitude);

    // The in-phase component is the ripple itself, sample by sample.
    const float upper = link->capacitorVoltage1;
    EXPECT_NEAR(link->rippleFilter.inPhase, 2.0f * upper - 785.0f, 2e-3 * amplitude);
}

TEST_F(DcLinkRippleTest, RippleTrackingFollowsTheGridFrequencyOnceTheDeviceRuns) {
    const double amplitude = 15.0;
    link->gridFrequency = 60.0f;

    // Before the device state reaches 20 the filter stays at 100 Hz: a 120 Hz ripple passes the
    // notch by about half.
    deviceState = 0;
    const RippleRange untuned = feedRipple(120.0, amplitude, settleSamples);
    EXPECT_GT(untuned.linkDeviation, 0.2 * amplitude);

    deviceState = 20;
    const RippleRange tuned = feedRipple(120.0, amplitude, settleSamples);
    EXPECT_NEAR(tuned.smallest, amplitude, rippleAmplitudeTolerance * amplitude);
    EXPECT_NEAR(tuned.largest, amplitude, rippleAmplitudeTolerance * amplitude);
    EXPECT_LT(tuned.linkDeviation, 3e-3 * amplitude);
}

} // namespace
