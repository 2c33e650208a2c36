#include "framework/SogiFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <ostream>

namespace {

constexpr double floatEpsilon = std::numeric_limits<float>::epsilon();

using Complex = std::complex<double>;

constexpr double pi = 3.14159265358979323846;

struct Tuning {
    float omega; // [rad/s]
    float k;
    float samplePeriod; // [s]
};

void PrintTo(const Tuning& t, std::ostream* os) {
    *os << "omega " << t.omega << " k " << t.k << " T " << t.samplePeriod;
}

// The tunings the measurements and controllers use, plus the ends of the ripple tracker's range.
const Tuning tunings[] = {
    {628.3185f, 0.7f, 1e-4f},   {314.15927f, 0.7f, 1e-4f},   {6283.1855f, 0.7f, 1e-4f},
    {2.6179938f, 1.0f, 0.001f}, {10.4719753f, 1.0f, 0.001f}, {10000.0f, 1.4142135f, 2.5e-5f},
};

// Each coefficient passes through at most six single-precision roundings of well-conditioned
// operations (no cancellation: d and e are small against 4), so four float epsilons
// relative bound the difference to the exact value of the formula.
double coefficientTolerance(double expected) {
    return 4.0 * floatEpsilon * std::fabs(expected);
}

struct BandCoefficients {
    double a1, a2, bQuadrature, bInPhase;
};

BandCoefficients bandFormula(double omega, double k, double t) {
    const double x = omega * t;
    const double d = x * x;
    const double e = 2.0 * k * x;
    const double n = d + 4.0 + e;
    return {2.0 * (4.0 - d) / n, (e - d - 4.0) / n, k * d / n, e / n};
}

void expectBand(const SogiFilter& f, const BandCoefficients& c) {
    EXPECT_NEAR(f.a1, c.a1, coefficientTolerance(c.a1));
    EXPECT_NEAR(f.a2, c.a2, coefficientTolerance(c.a2));
    EXPECT_NEAR(f.bQuadrature, c.bQuadrature, coefficientTolerance(c.bQuadrature));
    EXPECT_NEAR(f.bInPhase, c.bInPhase, coefficientTolerance(c.bInPhase));
}

void expectOffset(const SogiFilter& f, double omega, double k, double t) {
    const double y = omega * 0.5 * t;
    const double a = (2.0 - y) / (2.0 + y);
    const double b = k * y / (2.0 + y);
    EXPECT_NEAR(f.offsetA, a, coefficientTolerance(a));
    EXPECT_NEAR(f.offsetB, b, coefficientTolerance(b));
}

void expectSameBand(const SogiFilter& f, const SogiFilter& g) {
    EXPECT_EQ(f.a1, g.a1);
    EXPECT_EQ(f.a2, g.a2);
    EXPECT_EQ(f.bQuadrature, g.bQuadrature);
    EXPECT_EQ(f.bInPhase, g.bInPhase);
}

void expectStateCleared(const SogiFilter& f) {
    const float state[] = {
        f.input1,     f.input2,      f.inPhase, f.inPhase1,      f.inPhase2, f.quadratureCorrected,
        f.quadrature, f.quadrature1, f.error,   f.errorPrevious, f.offset};
    for (const float value : state) {
        EXPECT_EQ(value, 0.0f);
    }
}

class SogiTuningTest : public ::testing::TestWithParam<Tuning> {};

TEST_P(SogiTuningTest, InitDerivesCoefficientsFromTheBilinearFormulas) {
    const Tuning t = GetParam();
    const SogiFilter f(t.omega, t.k, t.samplePeriod);

    expectBand(f, bandFormula(t.omega, t.k, t.samplePeriod));
    expectOffset(f, t.omega, t.k, t.samplePeriod);
    EXPECT_EQ(f.sampleTime, t.samplePeriod);
    EXPECT_EQ(f.gain, t.k);
    EXPECT_NEAR(f.sampleRate, 1.0 / double(t.samplePeriod), floatEpsilon / double(t.samplePeriod));
    expectStateCleared(f);
}

TEST_P(SogiTuningTest, RetuningWithExplicitGainAndPeriodDoesNotStoreThem) {
    const Tuning t = GetParam();
    SogiFilter f(100.0f, 0.5f, 2e-4f);

    f.setBandFrequency(t.omega, t.k, t.samplePeriod);
    f.setOffsetFrequency(t.omega, t.k, t.samplePeriod);

    expectBand(f, bandFormula(t.omega, t.k, t.samplePeriod));
    expectOffset(f, t.omega, t.k, t.samplePeriod);
    EXPECT_EQ(f.gain, 0.5f);
    EXPECT_EQ(f.sampleTime, 2e-4f);
}

TEST_P(SogiTuningTest, RetuningUsesTheStoredGainAndPeriod) {
    const Tuning t = GetParam();
    SogiFilter f(1.0f, t.k, t.samplePeriod);

    f.setBandFrequency(t.omega);
    f.setOffsetFrequency(t.omega);

    expectBand(f, bandFormula(t.omega, t.k, t.samplePeriod));
    expectOffset(f, t.omega, t.k, t.samplePeriod);
}

INSTANTIATE_TEST_SUITE_P(Tunings, SogiTuningTest, ::testing::ValuesIn(tunings));

class SogiBandGuardTest : public ::testing::TestWithParam<float> {};

TEST_P(SogiBandGuardTest, NonPositiveBandFrequencyKeepsTheTuning) {
    const float omega = GetParam();
    const SogiFilter tuned(628.3185f, 0.7f, 1e-4f);
    SogiFilter f = tuned;

    f.setBandFrequency(omega);
    expectSameBand(f, tuned);
    f.setBandFrequency(omega, 1.0f, 0.001f);
    expectSameBand(f, tuned);
}

TEST_P(SogiBandGuardTest, InitWithNonPositiveFrequencyKeepsTheBandButClearsAndStores) {
    const float omega = GetParam();
    SogiFilter f(628.3185f, 0.7f, 1e-4f);
    const SogiFilter tuned = f;
    for (int n = 0; n < 10; ++n) {
        f.step(1.0f);
    }

    f.init(omega, 1.0f, 0.001f);

    expectSameBand(f, tuned);
    expectStateCleared(f);
    EXPECT_EQ(f.gain, 1.0f);
    EXPECT_EQ(f.sampleTime, 0.001f);
}

INSTANTIATE_TEST_SUITE_P(Omegas, SogiBandGuardTest,
                         ::testing::Values(0.0f, -0.0f, -628.3185f,
                                           std::numeric_limits<float>::quiet_NaN()));

TEST(SogiFilterTest, OffsetFrequencyHasNoGuard) {
    SogiFilter f(628.3185f, 0.7f, 1e-4f);

    f.setOffsetFrequency(0.0f);
    EXPECT_EQ(f.offsetA, 1.0f);
    EXPECT_EQ(f.offsetB, 0.0f);

    f.setOffsetFrequency(-628.3185f);
    expectOffset(f, -628.3185f, 0.7f, 1e-4f);
}

TEST(SogiFilterTest, SetCoefficientsStoresTheFourBandValues) {
    SogiFilter f(628.3185f, 0.7f, 1e-4f);
    const float offsetA = f.offsetA;

    f.setCoefficients(0.5f, -0.25f, 0.125f, 0.25f);

    EXPECT_EQ(f.a1, 0.5f);
    EXPECT_EQ(f.a2, -0.25f);
    EXPECT_EQ(f.bQuadrature, 0.125f);
    EXPECT_EQ(f.bInPhase, 0.25f);
    EXPECT_EQ(f.offsetA, offsetA);
}

// Impulse response with dyadic coefficients (exact in single precision), worked by hand from the
// difference equations: it pins which history values each path reads.
TEST(SogiFilterTest, ImpulseResponseFollowsTheDifferenceEquations) {
    SogiFilter f(12.0f, 1.0f, 1.0f); // offset estimator: y = 6, offsetA = -0.5, offsetB = 0.75
    ASSERT_EQ(f.offsetA, -0.5f);
    ASSERT_EQ(f.offsetB, 0.75f);
    f.setCoefficients(0.5f, -0.25f, 0.125f, 0.25f);

    struct Sample {
        float u, inPhase, quadrature, error, offset, quadratureCorrected;
    };
    const Sample expected[] = {
        {1.0f, 0.25f, 0.125f, 0.75f, 0.5625f, -0.4375f},
        {0.0f, 0.125f, 0.3125f, -0.125f, 0.1875f, 0.125f},
        {0.0f, -0.25f, 0.25f, 0.25f, 0.0f, 0.25f},
        {0.0f, -0.15625f, 0.046875f, 0.15625f, 0.3046875f, -0.2578125f},
    };
    for (const Sample& s : expected) {
        f.step(s.u);
        EXPECT_EQ(f.inPhase, s.inPhase);
        EXPECT_EQ(f.quadrature, s.quadrature);
        EXPECT_EQ(f.error, s.error);
        EXPECT_EQ(f.offset, s.offset);
        EXPECT_EQ(f.quadratureCorrected, s.quadratureCorrected);
        EXPECT_EQ(f.input1, s.u);
        EXPECT_EQ(f.inPhase1, f.inPhase);
        EXPECT_EQ(f.errorPrevious, f.error);
    }
}

TEST(SogiFilterTest, BandPassStepMatchesTheFullStepAndLeavesTheOtherPathsAlone) {
    SogiFilter full(628.3185f, 0.7f, 1e-4f);
    SogiFilter bandOnly = full;

    for (int n = 0; n < 300; ++n) {
        const float u = 2.0f + std::sin(0.07f * static_cast<float>(n));
        full.step(u);
        const float returned = bandOnly.stepBandPass(u);
        ASSERT_EQ(returned, full.inPhase);
        ASSERT_EQ(bandOnly.inPhase, full.inPhase);
        ASSERT_EQ(bandOnly.inPhase2, full.inPhase2);
        ASSERT_EQ(bandOnly.input2, full.input2);
    }
    EXPECT_EQ(bandOnly.quadrature, 0.0f);
    EXPECT_EQ(bandOnly.quadrature1, 0.0f);
    EXPECT_EQ(bandOnly.error, 0.0f);
    EXPECT_EQ(bandOnly.offset, 0.0f);
    EXPECT_EQ(bandOnly.quadratureCorrected, 0.0f);
}

TEST(SogiFilterTest, ClearForgetsTheHistoryButKeepsTheTuning) {
    const SogiFilter fresh(628.3185f, 0.7f, 1e-4f);
    SogiFilter used = fresh;
    for (int n = 0; n < 50; ++n) {
        used.step(5.0f);
    }
    used.setOffsetFrequency(314.15927f);
    const SogiFilter retuned = used;

    used.clear();

    expectStateCleared(used);
    expectSameBand(used, fresh);
    EXPECT_EQ(used.offsetA, retuned.offsetA);
    EXPECT_EQ(used.offsetB, retuned.offsetB);
    EXPECT_EQ(used.gain, fresh.gain);
    EXPECT_EQ(used.sampleTime, fresh.sampleTime);
}

TEST(SogiFilterTest, InitRestartsExactlyLikeAFreshFilter) {
    SogiFilter reused(100.0f, 0.3f, 5e-4f);
    for (int n = 0; n < 50; ++n) {
        reused.step(-3.0f);
    }
    reused.init(628.3185f, 0.7f, 1e-4f);
    SogiFilter fresh(628.3185f, 0.7f, 1e-4f);

    for (int n = 0; n < 200; ++n) {
        const float u = std::cos(0.05f * static_cast<float>(n));
        reused.step(u);
        fresh.step(u);
        ASSERT_EQ(reused.quadratureCorrected, fresh.quadratureCorrected);
        ASSERT_EQ(reused.inPhase, fresh.inPhase);
    }
}

// With a constant input the band-pass settles to 0 and both the quadrature path and the offset
// estimator settle to k times the input, so the corrected quadrature carries no DC.
class SogiDcTest : public ::testing::TestWithParam<float> {};

TEST_P(SogiDcTest, ConstantInputSettlesToTheDcGains) {
    const float u = GetParam();
    SogiFilter f(628.3185f, 0.7f, 1e-4f);
    for (int n = 0; n < 5000; ++n) { // 0.5 s, far beyond the slowest pole (about 45 samples)
        f.step(u);
    }
    // The quadrature DC gain 4 bQ / (1 - a1 - a2) divides by 1 - a1 - a2 = 0.0039; rounding a1
    // and a2 to single precision (1.2e-7 absolute) moves it by up to 4e-5 relative.
    const double tolerance = 1e-4 * std::fabs(double(u));
    EXPECT_NEAR(f.inPhase, 0.0, tolerance);
    EXPECT_NEAR(f.error, u, tolerance);
    EXPECT_NEAR(f.quadrature, 0.7 * double(u), tolerance);
    EXPECT_NEAR(f.offset, 0.7 * double(u), tolerance);
    EXPECT_NEAR(f.quadratureCorrected, 0.0, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Levels, SogiDcTest, ::testing::Values(1.0f, -3.5f, 325.0f));

// The bilinear transform maps the digital frequency omega onto the analogue frequency
// (2 / T) tan(omega T / 2); the discrete filter's steady-state response to a sine is the
// analogue prototype's response there.
struct SineResponse {
    Complex inPhase, quadrature, offset;
};

SineResponse warpedPrototypeResponse(double omega, double k, double t) {
    const double w = 2.0 / t * std::tan(omega * t / 2.0);
    const Complex s(0.0, w);
    const Complex denominator = s * s + k * omega * s + omega * omega;
    const Complex bandPass = k * omega * s / denominator;
    const Complex offsetPath = k * (omega / 2.0) / (s + omega / 2.0);
    return {bandPass, k * omega * omega / denominator, offsetPath * (1.0 - bandPass)};
}

struct SineCase {
    Tuning tuning;
    float amplitude;
};

void PrintTo(const SineCase& c, std::ostream* os) {
    PrintTo(c.tuning, os);
    *os << " amplitude " << c.amplitude;
}

// Rounding a1 (about 2 cos(omega T)) by up to 2 FLT_EPSILON moves the resonance by
// FLT_EPSILON / (omega T sin(omega T)) relative, which turns the band-pass phase at the tuned
// frequency by twice that over k. The rounding of the samples and steps, amplified by the
// resonance, stays below 2e-6 of the amplitude.
double sineTolerance(const Tuning& t) {
    const double theta = double(t.omega) * double(t.samplePeriod);
    return 2.0 * floatEpsilon / (double(t.k) * theta * std::sin(theta)) + 2e-6;
}

class SogiSineTest : public ::testing::TestWithParam<SineCase> {};

TEST_P(SogiSineTest, SineAtTheTunedFrequencyMatchesTheWarpedPrototype) {
    const SineCase c = GetParam();
    const double omega = c.tuning.omega;
    const double t = c.tuning.samplePeriod;
    const double amplitude = c.amplitude;
    const SineResponse h = warpedPrototypeResponse(omega, c.tuning.k, t);
    SogiFilter f(c.tuning.omega, c.tuning.k, c.tuning.samplePeriod);

    const int settle = 20000;
    double worstInPhase = 0.0;
    double worstCorrected = 0.0;
    for (int n = 0; n < settle + 400; ++n) {
        const double phase = omega * t * n;
        f.step(static_cast<float>(amplitude * std::sin(phase)));
        if (n < settle) {
            continue;
        }
        const auto response = [&](Complex gain) {
            return amplitude * std::abs(gain) * std::sin(phase + std::arg(gain));
        };
        worstInPhase = std::max(worstInPhase, std::fabs(double(f.inPhase) - response(h.inPhase)));
        const double corrected = response(h.quadrature) - response(h.offset);
        worstCorrected =
            std::max(worstCorrected, std::fabs(double(f.quadratureCorrected) - corrected));
    }
    const double tolerance = sineTolerance(c.tuning) * amplitude;
    EXPECT_LT(worstInPhase, tolerance);
    EXPECT_LT(worstCorrected, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Tunings, SogiSineTest,
                         ::testing::Values(SineCase{{628.3185f, 0.7f, 1e-4f}, 1.0f},
                                           SineCase{{6283.1855f, 0.7f, 1e-4f}, 10.0f},
                                           SineCase{{10000.0f, 1.4142135f, 2.5e-5f}, 325.0f}));

TEST(SogiFilterTest, RippleTunedFilterPassesTheSineAndLagsItByAQuarterPeriod) {
    const double omega = 628.3185;
    const double t = 1e-4;
    const double amplitude = 12.0;
    SogiFilter f(628.3185f, 0.7f, 1e-4f);

    const int settle = 5000;
    double worstInPhase = 0.0;
    double worstQuadrature = 0.0;
    for (int n = 0; n < settle + 100; ++n) { // one period is 100 samples
        const double phase = omega * t * n;
        const double u = amplitude * std::sin(phase);
        f.step(static_cast<float>(u));
        if (n >= settle) {
            worstInPhase = std::max(worstInPhase, std::fabs(double(f.inPhase) - u));
            worstQuadrature =
                std::max(worstQuadrature, std::fabs(double(f.quadratureCorrected) -
                                                    amplitude * std::sin(phase - pi / 2)));
        }
    }
    // Frequency warping (tan(omega T / 2) / (omega T / 2) = 1.00033) detunes the discrete filter
    // by 1e-3 rad of phase at k = 0.7; the rest is rounding.
    EXPECT_LT(worstInPhase, 2e-3 * amplitude);
    EXPECT_LT(worstQuadrature, 2e-3 * amplitude);
}

} // namespace
