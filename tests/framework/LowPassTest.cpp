#include "framework/CascadedLowPass.h"
#include "framework/FirstOrderLowPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace {

constexpr double floatEpsilon = std::numeric_limits<float>::epsilon();

constexpr double pi = 3.14159265358979323846;

template <typename Filter> constexpr int sections = 1;
template <> constexpr int sections<CascadedLowPass> = 2;

template <typename Filter> class LowPassTest : public ::testing::Test {};

using LowPassTypes = ::testing::Types<FirstOrderLowPass, CascadedLowPass>;
TYPED_TEST_SUITE(LowPassTest, LowPassTypes);

struct Corner {
    float sampleRate;      // [Hz]
    float cornerFrequency; // [Hz]
};

// The corners used across the firmware.
const Corner corners[] = {{1000.0f, 0.5f},       {1000.0f, 2.5f},     {1000.0f, 3.0f},
                          {1000.0f, 0.6666667f}, {10000.0f, 1000.0f}, {10000.0f, 200.0f}};

TYPED_TEST(LowPassTest, CoefficientsFollowTheBilinearFormula) {
    for (const Corner& c : corners) {
        const TypeParam f(c.sampleRate, c.cornerFrequency);
        const double k = 2.0 * pi * double(c.cornerFrequency) / double(c.sampleRate);
        const double b0 = k / (k + 2.0);
        const double a1 = (2.0 - k) / (2.0 + k);
        // Four roundings (2 pi, the product, the quotient K, then one each for the sum, the
        // difference and the division), none of them cancelling: within four float epsilons relative.
        EXPECT_NEAR(f.b0, b0, 4.0 * floatEpsilon * b0) << c.cornerFrequency;
        EXPECT_NEAR(f.a1, a1, 4.0 * floatEpsilon * a1) << c.cornerFrequency;
        EXPECT_EQ(f.sampleRate, c.sampleRate);
        EXPECT_EQ(f.cornerFrequency, c.cornerFrequency);
        EXPECT_EQ(f.previousInput, 0.0f);
        EXPECT_EQ(f.output, 0.0f);
    }
}

struct PublishedCoefficients {
    Corner corner;
    double b0, a1;
};

// The coefficient values the firmware's blocks quote for their fixed corners.
const PublishedCoefficients published[] = {
    {{1000.0f, 0.5f}, 0.0015683327, 0.9968633},
    {{1000.0f, 2.5f}, 0.0077927769, 0.98441446},
    {{1000.0f, 3.0f}, 0.0093367808, 0.9813264},
    {{1000.0f, 0.6666667f}, 0.002090018, 0.99582},
};

TYPED_TEST(LowPassTest, CoefficientsMatchThePublishedValuesToSinglePrecision) {
    for (const PublishedCoefficients& p : published) {
        const TypeParam f(p.corner.sampleRate, p.corner.cornerFrequency);
        // The quoted values are single-precision results printed to at most eight digits:
        // two units in the last place of a float.
        EXPECT_NEAR(f.b0, p.b0, 2.0 * floatEpsilon * p.b0) << p.corner.cornerFrequency;
        EXPECT_NEAR(f.a1, p.a1, 2.0 * floatEpsilon * p.a1) << p.corner.cornerFrequency;
    }
}

TYPED_TEST(LowPassTest, StoredConstantsAreKeptUntilRecomputed) {
    TypeParam f(1000.0f, 3.0f, LowPassCoefficients{.a1 = 0.9813264f, .b0 = 0.0093367808f});
    EXPECT_EQ(f.a1, 0.9813264f);
    EXPECT_EQ(f.b0, 0.0093367808f);
    EXPECT_EQ(f.sampleRate, 1000.0f);
    EXPECT_EQ(f.cornerFrequency, 3.0f);

    f.recomputeCoefficients();
    const TypeParam computed(1000.0f, 3.0f);
    EXPECT_EQ(f.a1, computed.a1);
    EXPECT_EQ(f.b0, computed.b0);
}

TYPED_TEST(LowPassTest, SlowTrendConstantsAreTheHalfHertzCorner) {
    const TypeParam f(1000.0f, 0.5f, halfHertzAtOneKilohertz);
    EXPECT_EQ(f.b0, 0.0015683327f);
    EXPECT_EQ(f.a1, 0.9968633f);
}

TYPED_TEST(LowPassTest, DcGainIsOne) {
    for (const float level : {1.0f, -42.5f, 400.0f}) {
        TypeParam f(1000.0f, 0.5f, halfHertzAtOneKilohertz);
        float y = 0.0f;
        for (int n = 0; n < 20000; ++n) { // 60 time constants of the 0.5 Hz corner
            y = f.step(level);
        }
        // The DC gain 2 b0 / (1 - a1) divides by 1 - a1 = 0.0031; a1's rounding (3e-8) and the
        // last-place stalls of the recursion move it by up to about 2e-5 relative.
        EXPECT_NEAR(y, level, 1e-4 * std::fabs(double(level)));
        EXPECT_EQ(y, f.output);
        EXPECT_EQ(f.previousInput, level);
    }
}

// Steady-state response to a sine: the analogue prototype 1 / (1 + s / wc) per section, taken at
// the warped frequency 2 fs tan(pi f / fs) of the bilinear transform.
TYPED_TEST(LowPassTest, SineResponseMatchesTheWarpedPrototype) {
    const double fs = 1000.0;
    const double fc = 50.0;
    for (const double f : {10.0, 50.0, 150.0}) {
        TypeParam filter(static_cast<float>(fs), static_cast<float>(fc));
        const double w = 2.0 * fs * std::tan(pi * f / fs);
        const std::complex<double> h =
            std::pow(1.0 / std::complex<double>(1.0, w / (2.0 * pi * fc)), sections<TypeParam>);
        double worst = 0.0;
        for (int n = 0; n < 2000; ++n) {
            const double phase = 2.0 * pi * f * n / fs;
            filter.step(static_cast<float>(std::sin(phase)));
            if (n >= 1000) {
                worst = std::max(worst, std::fabs(double(filter.output) -
                                                  std::abs(h) * std::sin(phase + std::arg(h))));
            }
        }
        // Pole at a1 = 0.73: rounding is amplified less than fourfold per section.
        EXPECT_LT(worst, 1e-6) << f;
    }
}

// Impulse responses with dyadic coefficients, worked by hand.
TEST(FirstOrderLowPassTest, ImpulseResponse) {
    FirstOrderLowPass f(1000.0f, 1.0f, {.a1 = 0.5f, .b0 = 0.25f});
    EXPECT_EQ(f.step(1.0f), 0.25f);
    EXPECT_EQ(f.step(0.0f), 0.375f);
    EXPECT_EQ(f.step(0.0f), 0.1875f);
    EXPECT_EQ(f.previousInput, 0.0f);
}

TEST(CascadedLowPassTest, ImpulseResponseFeedsTheSecondSectionOldAndNewFirstOutputs) {
    CascadedLowPass f(1000.0f, 1.0f, {.a1 = 0.5f, .b0 = 0.25f});
    EXPECT_EQ(f.step(1.0f), 0.0625f);
    EXPECT_EQ(f.stage1, 0.25f);
    EXPECT_EQ(f.step(0.0f), 0.1875f);
    EXPECT_EQ(f.stage1, 0.375f);
    EXPECT_EQ(f.step(0.0f), 0.234375f);
    EXPECT_EQ(f.stage1, 0.1875f);
}

} // namespace
