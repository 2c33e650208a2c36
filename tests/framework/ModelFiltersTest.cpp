/*
 * Checks low-pass, tone-splitting and offset-rejecting filters in three ways: designed
 * coefficients against formulas in double, step functions against written-out difference
 * equations, and the steady response to a sine plus an offset. A design function turns a corner
 * and a sample rate into coefficients, and a step function takes these with a state object that it
 * advances by one sample per call. A state therefore belongs to one run, and a second measurement
 * starts from a fresh one. The coefficient checks take the prewarped constant as given and test
 * what the designs make of it.
 */
#include "framework/ModelFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Spacing of floats just above 1, about 1.19e-7. The tolerances multiply it by the size of the
// values compared.
constexpr double kFloatEps = std::numeric_limits<float>::epsilon();

// Coefficient formulas are evaluated in double from the same prewarped constant; a handful of
// float roundings separate the two.
void expectCoefficient(float actual, double expected) {
    // The relative part allows about 9.5e-7 of the expected value. The absolute 1e-9 keeps the
    // tolerance above zero where a coefficient vanishes, as a1 does when k is near 2.
    EXPECT_NEAR(actual, expected, 8.0 * kFloatEps * std::fabs(expected) + 1e-9);
}

// For an output A*sin(w t + phi) the parts are A*cos(phi) and A*sin(phi), so their hypot is the
// amplitude and a pure 90 degree lag of a unit tone reads {0, -1}.
struct Tone {
    double inPhase; // coefficient of sin(w t)
    double cosine;  // coefficient of cos(w t)
};

// Runs a filter on sin(w t) + offset at `rate` and returns the fundamental of its output over
// whole periods after a settling time long enough for every filter here.
template <typename Step>
Tone respond(double omega, double rate, double offset, Step step, double* meanOut = nullptr) {
    // The sums below cover whole periods only if the period is close to a whole number of samples,
    // so callers choose omega to suit: 314.15927 rad/s at 2500 Hz gives 50 samples, 125.66371
    // gives 125.
    const int perPeriod = static_cast<int>(std::lround(2.0 * kPi * rate / omega));
    const int settle = 200 * perPeriod;
    const int measure = 20 * perPeriod;
    double a = 0.0, b = 0.0, mean = 0.0;
    for (int n = 0; n < settle + measure; ++n) {
        // Computed from n instead of accumulated, so rounding does not build up over thousands of
        // samples.
        const double phase = omega * n / rate;
        const double y = step(static_cast<float>(std::sin(phase) + offset));
        if (n >= settle) {
            // Over whole periods the offset and the other component average to zero against sin
            // and cos, which leaves half the wanted amplitude. The factor 2 in the return value
            // makes up for that.
            a += y * std::sin(phase);
            b += y * std::cos(phase);
            mean += y;
        }
    }
    if (meanOut != nullptr) {
        *meanOut = mean / measure;
    }
    return {2.0 * a / measure, 2.0 * b / measure};
}

TEST(ModelFiltersTest, DesignsFollowTheirFormulas) {
    struct Case {
        float omega;
        float rate;
        // Held in double but initialised from float literals, so the casts below restore exactly
        // the same value and both sides work from one input.
        double zeta;
        double gain;
    };
    // The last corner lies far above pi*rate = 3141.6 rad/s, so that case runs the formulas on the
    // clipped constant, about 1273.24.
    const Case cases[] = {{314.15927f, 2500.0f, 0.70710677f, 1.4142135f},
                          {125.0f, 2500.0f, 0.70710677f, 0.3f},
                          {1000.0f, 2500.0f, 1.0f, 1.8f},
                          {30.3f, 1000.0f, 0.2f, 1.0f},
                          {1e6f, 1000.0f, 0.70710677f, 1.95f}};
    for (const Case& c : cases) {
        // k is about 2*tan(omega / (2*rate)). The first case gives 2*tan(0.0628) = 0.1258, hence
        // b0 = 0.1258/2.1258 = 0.0592 and a1 = -1.8742/2.1258 = -0.8816.
        const double k = model::prewarp(c.omega, c.rate);
        const model::Lp1Coefficients lp1 = model::designLp1(c.omega, c.rate);
        expectCoefficient(lp1.b0, k / (k + 2.0));
        expectCoefficient(lp1.a1, (k - 2.0) / (k + 2.0));

        const model::Lp2Coefficients lp2 =
            model::designLp2(c.omega, c.rate, static_cast<float>(c.zeta));
        // With this common denominator 4*b0 equals 1 + a1 + a2, which is what gives the
        // second-order low-pass unit gain at zero frequency.
        const double a0 = k * k + 4.0 * c.zeta * k + 4.0;
        expectCoefficient(lp2.b0, k * k / a0);
        expectCoefficient(lp2.a1, 2.0 * (k * k - 4.0) / a0);
        expectCoefficient(lp2.a2, (k * k - 4.0 * c.zeta * k + 4.0) / a0);

        const model::SogiCoefficients sogi =
            model::designSogi(static_cast<float>(c.gain), c.omega, c.rate);
        // c1 and c2 are feedback terms that the step adds, while it subtracts a1 and a2 of the
        // low-passes; hence the opposite signs here.
        const double s0 = k * k + 2.0 * c.gain * k + 4.0;
        expectCoefficient(sogi.b0, 2.0 * c.gain * k / s0);
        expectCoefficient(sogi.c1, (8.0 - 2.0 * k * k) / s0);
        expectCoefficient(sogi.c2, (2.0 * c.gain * k - k * k - 4.0) / s0);
        expectCoefficient(sogi.bq, c.gain * k * k / s0);

        // The offset path is a first-order low-pass with its corner at half the tuned frequency,
        // and its gain at zero frequency is c.gain.
        const double g = model::prewarp(0.5f * c.omega, c.rate);
        const model::DcRejectionCoefficients dc =
            model::designDcRejection(static_cast<float>(c.gain), c.omega, c.rate);
        expectCoefficient(dc.a, c.gain * g / (g + 2.0));
        expectCoefficient(dc.b, (g - 2.0) / (g + 2.0));
    }
}

TEST(ModelFiltersTest, TimeConstantDesignFallsBackToTheFastestFilter) {
    struct Case {
        float tau;
        float rate;
    };
    // Zero, negative, below eps, and a corner (1/tau) above 0.999*pi*rate.
    const Case fallbacks[] = {
        {0.0f, 1000.0f}, {-0.5f, 1000.0f}, {1e-17f, 2500.0f}, {0.03f, 10.0f}, {3e-4f, 1000.0f}};
    for (const Case& c : fallbacks) {
        const model::Lp1Coefficients got = model::designLp1TimeConstant(c.tau, c.rate);
        // 3.138451 is 0.999*pi, the clip point. At 10 Hz it gives 31.38 rad/s, which 1/0.03 = 33.3
        // exceeds; at 1000 Hz it gives 3138.45, which 1/3e-4 = 3333 exceeds.
        const model::Lp1Coefficients fastest = model::designLp1(3.138451f * c.rate, c.rate);
        EXPECT_EQ(got.b0, fastest.b0) << c.tau;
        EXPECT_EQ(got.a1, fastest.a1) << c.tau;
    }
    // The slow-frequency filter's fallback at 10 Hz.
    const model::Lp1Coefficients slow = model::designLp1TimeConstant(0.0f, 10.0f);
    // With k about 1273.24, b0 = k/(k + 2) = 0.99843 and a1 = (k - 2)/(k + 2) = 0.99686, so the
    // filter passes its input almost unchanged.
    EXPECT_NEAR(slow.b0, 0.9984316, 2.0 * kFloatEps);
    EXPECT_NEAR(slow.a1, 0.99686325, 2.0 * kFloatEps);

    const model::Lp1Coefficients normal = model::designLp1TimeConstant(0.05f, 1000.0f);
    const model::Lp1Coefficients byCorner = model::designLp1(1.0f / 0.05f, 1000.0f);
    EXPECT_EQ(normal.b0, byCorner.b0);
    EXPECT_EQ(normal.a1, byCorner.a1);
    // Just inside the clip point the corner is used as it is.
    const float tauEdge = 1.0f / (3.13f * 10.0f);
    EXPECT_NE(model::designLp1TimeConstant(tauEdge, 10.0f).b0, slow.b0);
}

TEST(ModelFiltersTest, StepsRunTheirDifferenceEquations) {
    const model::Lp1Coefficients c1 = model::designLp1(200.0f, 2500.0f);
    const model::Lp2Coefficients c2 = model::designLp2(125.0f, 2500.0f, 0.70710677f);
    const model::SogiCoefficients cs = model::designSogi(1.4142135f, 314.15927f, 2500.0f);
    const model::DcRejectionCoefficients cd =
        model::designDcRejection(1.4142135f, 314.15927f, 2500.0f);
    model::Lp1State l1;
    model::Lp2State l2;
    model::SogiDcState sd;
    // The references use the rounded float coefficients, so a difference can only come from the
    // step arithmetic and not from the design.
    const double b1 = c1.b0, a11 = c1.a1;
    const double b2 = c2.b0, a21 = c2.a1, a22 = c2.a2;
    const double sb = cs.b0, sc1 = cs.c1, sc2 = cs.c2, sq = cs.bq;
    const double da = cd.a, db = cd.b;
    double r1 = 0, p1 = 0, p2 = 0, s1 = 0, s2 = 0, t1 = 0, t2 = 0, d1 = 0;
    for (int n = 0; n < 400; ++n) {
        // Rounded to float first, so that both sides filter the identical sample.
        const float xf = static_cast<float>(100.0 * std::sin(0.37 * n) + 7.0 * std::cos(1.3 * n));
        const double x = xf;
        const double y1 = b1 * x + r1;
        r1 = b1 * x - a11 * y1;
        const double y2 = b2 * x + p1;
        // p1 takes the old p2, so it has to be updated before p2. The pairs s1, s2 and t1, t2
        // depend on the same order.
        p1 = 2.0 * b2 * x + p2 - a21 * y2;
        p2 = b2 * x - a22 * y2;
        const double ys = sb * x + s1;
        s1 = sc1 * ys + s2;
        s2 = -sb * x + sc2 * ys;
        const double q = sq * x + t1;
        t1 = 2.0 * sq * x + t2 + sc1 * q;
        t2 = sq * x + sc2 * q;
        // The in-phase output cancels the tuned tone in e and leaves mainly the offset. Its
        // low-passed, scaled value d is then subtracted from the quadrature output.
        const double e = x - ys;
        const double d = da * e + d1;
        d1 = da * e - db * d;

        // Stable filters forget rounding; the float states stay within a few ulps of a signal
        // of amplitude ~100 times the number of recursive terms.
        const double tol = 100.0 * 40.0 * kFloatEps;
        // Each step call advances its state, so it runs exactly once per sample to stay level with
        // the reference.
        EXPECT_NEAR(model::stepLp1(c1, l1, xf), y1, tol) << n;
        EXPECT_NEAR(model::stepLp2(c2, l2, xf), y2, tol) << n;
        const model::SogiOutput o = model::stepSogiDc(cs, cd, sd, xf);
        EXPECT_NEAR(o.inPhase, ys, tol) << n;
        EXPECT_NEAR(o.quadrature, q - d, tol) << n;
    }
}

TEST(ModelFiltersTest, LowPassesHaveUnitDcGainAndTheirCornerResponse) {
    const double rate = 2500.0;
    // 125 samples per period, so the measurement spans whole periods.
    const float omega = 125.66371f;
    model::Lp1Coefficients c1 = model::designLp1(omega, 2500.0f);
    model::Lp1State l1;
    double mean1 = 0.0;
    // Prewarping makes the discrete response at the corner that of the continuous filter.
    const Tone t1 = respond(
        omega, rate, 2.0, [&](float x) { return model::stepLp1(c1, l1, x); }, &mean1);
    EXPECT_NEAR(std::hypot(t1.inPhase, t1.cosine), std::sqrt(0.5), 1e-4);
    EXPECT_NEAR(mean1, 2.0, 1e-3);

    model::Lp2Coefficients c2 = model::designLp2(omega, 2500.0f, 0.70710677f);
    model::Lp2State l2;
    double mean2 = 0.0;
    const Tone t2 = respond(
        omega, rate, 2.0, [&](float x) { return model::stepLp2(c2, l2, x); }, &mean2);
    // |H| = 1/(2*zeta) at the corner, lagging by 90 deg.
    EXPECT_NEAR(std::hypot(t2.inPhase, t2.cosine), std::sqrt(0.5), 1e-4);
    // A 90 degree lag puts the whole amplitude into the cosine part, near -0.7071, and leaves
    // nothing in phase.
    EXPECT_NEAR(t2.inPhase, 0.0, 1e-4);
    EXPECT_NEAR(mean2, 2.0, 1e-3);
}

TEST(ModelFiltersTest, SettledLowPassAnswersItsValueAtOnce) {
    const model::Lp1Coefficients c = model::designLp1TimeConstant(0.05f, 1000.0f);
    model::Lp1State st;
    const float target = 9.869604f;
    // A step returns b0*x plus the state, so answering target at once needs a state of (1 -
    // b0)*target. The second step checks that the state also stays there.
    model::settleLp1(c, st, target);
    EXPECT_NEAR(model::stepLp1(c, st, target), target, 4.0 * kFloatEps * 9.869604);
    EXPECT_NEAR(model::stepLp1(c, st, target), target, 4.0 * kFloatEps * 9.869604);

    model::Lp1State zero;
    // With a1 = -1 the sum 1 + a1 is zero and no steady state exists for a constant input. The
    // state must then read 0, not infinity or NaN.
    model::settleLp1(model::Lp1Coefficients{0.5f, -1.0f}, zero, target);
    EXPECT_EQ(zero.s, 0.0f);
}

TEST(ModelFiltersTest, SogiSplitsTheTunedToneAndRejectsItsOffset) {
    const double rate = 2500.0;
    const float omega = 314.15927f;
    const model::SogiCoefficients cs = model::designSogi(1.4142135f, omega, 2500.0f);
    const model::DcRejectionCoefficients cd = model::designDcRejection(1.4142135f, omega, 2500.0f);
    model::SogiDcState st;
    float quadrature = 0.0f;
    double meanIn = 0.0;
    const Tone in = respond(
        omega, rate, 20.0,
        [&](float x) {
            const model::SogiOutput o = model::stepSogiDc(cs, cd, st, x);
            quadrature = o.quadrature;
            return o.inPhase;
        },
        &meanIn);
    // At the tuned frequency the band-pass passes the tone unchanged and blocks the offset.
    EXPECT_NEAR(in.inPhase, 1.0, 1e-4);
    EXPECT_NEAR(in.cosine, 0.0, 1e-4);
    EXPECT_NEAR(meanIn, 0.0, 1e-3);

    // A fresh state, so the second measurement settles from the same start as the first.
    model::SogiDcState st2;
    double meanQ = 0.0;
    const Tone q = respond(
        omega, rate, 20.0, [&](float x) { return model::stepSogiDc(cs, cd, st2, x).quadrature; },
        &meanQ);
    // The quadrature lags by 90 deg: sin -> -cos; the raw quadrature would carry k*20 of DC.
    EXPECT_NEAR(q.inPhase, 0.0, 1e-4);
    EXPECT_NEAR(q.cosine, -1.0, 1e-4);
    EXPECT_NEAR(meanQ, 0.0, 1e-3);

    model::SogiState raw;
    double meanRaw = 0.0;
    respond(
        omega, rate, 20.0, [&](float x) { return model::stepSogi(cs, raw, x).quadrature; },
        &meanRaw);
    // Without the rejection stage the quadrature path has a gain of 4*bq / (1 - c1 - c2) at zero
    // frequency, which reduces to the design gain: 1.4142*20 = 28.28.
    EXPECT_NEAR(meanRaw, 1.4142135 * 20.0, 1e-2);
}

} // namespace
