#include "dcac/CtrlModelFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kFloatEps = std::numeric_limits<float>::epsilon();
constexpr float kRate = 10000.0f;

struct ResonantCase {
    const char* name;
    bool quadrature;
    float omega;
};

double stepResonant(const ResonantCase& c, const model::ResonantCoefficients& k,
                    model::ResonantState& st, float e) {
    return c.quadrature ? model::stepResonantQuadrature(k, st, e)
                        : model::stepResonantInPhase(k, st, e);
}

model::ResonantCoefficients designResonant(const ResonantCase& c, float rate) {
    return c.quadrature ? model::designResonantQuadrature(c.omega, rate)
                        : model::designResonantInPhase(c.omega, rate);
}

// Driven exactly at its tuning, an undamped resonant integrates: s/(s^2 + w^2) answers cos(wt)
// with (t/2)cos(wt) + sin(wt)/(2w), and w/(s^2 + w^2) with (t/2)sin(wt). The bilinear section
// grows slower by about (wT/2)^2 (0.6 % at 250 Hz) and the tangent polynomial tunes it off by
// about 4e-5 of w, a phase drift of 0.6 % after 0.1 s at 250 Hz; 2 % of the envelope is allowed.
TEST(CtrlModelFiltersTest, ResonantSectionsIntegrateAtTheirTuning) {
    const ResonantCase cases[] = {{"in-phase 50 Hz", false, 314.15927f},
                                  {"in-phase 250 Hz", false, 1570.7964f},
                                  {"quadrature 50 Hz", true, 314.15927f},
                                  {"quadrature 250 Hz", true, 1570.7964f}};
    for (const ResonantCase& c : cases) {
        const model::ResonantCoefficients k = designResonant(c, kRate);
        model::ResonantState st;
        const int samples = 1000; // 0.1 s
        const double w = c.omega;
        double worst = 0.0;
        for (int n = 0; n <= samples; ++n) {
            const double t = n / static_cast<double>(kRate);
            const double y = stepResonant(c, k, st, static_cast<float>(std::cos(w * t)));
            const double expected = c.quadrature
                                        ? 0.5 * t * std::sin(w * t)
                                        : 0.5 * t * std::cos(w * t) + std::sin(w * t) / (2.0 * w);
            if (n > samples - 200) {
                worst = std::max(worst, std::fabs(y - expected));
            }
        }
        EXPECT_LT(worst, 0.02 * 0.05) << c.name; // envelope t/2 = 0.05
    }
}

// Away from the tuning the sections are bounded; a constant input shows the DC gain: 0 for the
// in-phase form, 1/w for the quadrature form (its output oscillates around 1/w).
TEST(CtrlModelFiltersTest, ResonantSectionsHaveTheirDcGain) {
    const ResonantCase cases[] = {{"in-phase", false, 314.15927f},
                                  {"quadrature", true, 314.15927f}};
    for (const ResonantCase& c : cases) {
        const model::ResonantCoefficients k = designResonant(c, kRate);
        model::ResonantState st;
        const int period = 200; // samples of one 50 Hz period
        double mean = 0.0;
        for (int n = 0; n < 10 * period; ++n) {
            mean += stepResonant(c, k, st, 1.0f);
        }
        mean /= 10 * period;
        const double omega = c.omega;
        const double expected = c.quadrature ? 1.0 / omega : 0.0;
        // The tangent polynomial tunes the section within 1e-4 of w, so ten periods are whole
        // periods to that accuracy.
        EXPECT_NEAR(mean, expected, 1e-3 / omega) << c.name;
    }
}

TEST(CtrlModelFiltersTest, ResonantSectionsWithoutARateOrTuningAreSilent) {
    const model::ResonantCoefficients silent[] = {
        model::designResonantInPhase(314.15927f, 0.0f),
        model::designResonantQuadrature(314.15927f, -1.0f),
        model::designResonantQuadrature(0.0f, kRate),
        model::ResonantCoefficients{},
    };
    for (const model::ResonantCoefficients& k : silent) {
        model::ResonantState st;
        for (int n = 0; n < 100; ++n) {
            const float y = model::stepResonantQuadrature(k, st, 5.0f);
            ASSERT_EQ(y, 0.0f);
            ASSERT_EQ(model::stepResonantInPhase(k, st, 5.0f), 0.0f);
        }
    }
}

TEST(CtrlModelFiltersTest, SogiFromConstantMatchesTheSharedDesign) {
    const float gains[] = {1.0f, 1.4142135f, 0.5f};
    const float omegas[] = {314.15927f, 942.47778f, 3000.0f};
    for (float gain : gains) {
        for (float omega : omegas) {
            const model::SogiCoefficients shared = model::designSogi(gain, omega, 1000.0f);
            const model::SogiCoefficients own =
                model::designSogiFromConstant(gain, model::prewarp(omega, 1000.0f));
            EXPECT_EQ(own.b0, shared.b0);
            EXPECT_EQ(own.c1, shared.c1);
            EXPECT_EQ(own.c2, shared.c2);
            EXPECT_EQ(own.bq, shared.bq);
        }
    }
}

// Above 0.999*pi*rate the clipped constant 1273.3152 replaces the tangent polynomial, whose
// value next to its pole differs from it by about 1e-4.
TEST(CtrlModelFiltersTest, ClippedCornersUseTheFixedConstant) {
    struct Case {
        float omega;
        float rate;
        bool clipped;
    };
    const Case cases[] = {{3138.0f, 1000.0f, false}, {3139.0f, 1000.0f, true},
                          {1e5f, 1000.0f, true},     {7800.0f, 2500.0f, false},
                          {7847.0f, 2500.0f, true},  {9000.0f, 2500.0f, true}};
    for (const Case& c : cases) {
        const float k = model::prewarpWithClipConstant(c.omega, c.rate);
        if (c.clipped) {
            EXPECT_EQ(k, 1273.3152f) << c.omega;
        } else {
            EXPECT_EQ(k, model::prewarp(c.omega, c.rate)) << c.omega;
        }
    }
    EXPECT_EQ(model::prewarpWithClipConstant(500.0f, 0.0f), 0.0f);
    EXPECT_GT(std::fabs(model::prewarp(5000.0f, 1000.0f) - 1273.3152f), 1e3 * kFloatEps);
}

} // namespace
