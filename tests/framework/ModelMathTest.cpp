#include "framework/ModelMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFloatEps = std::numeric_limits<float>::epsilon();

// Reference formulas in double precision, evaluated on the same float inputs.
double nearestRef(double x) {
    return x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
}

// The branch limits are the float roundings of pi/4 and pi/2, as the firmware compares with them.
const double kQuarterPiFloat = static_cast<float>(kPi / 4.0);
const double kHalfPiFloat = static_cast<float>(kPi / 2.0);

double tangentRef(double theta) {
    const double t = theta - nearestRef(theta / kPi) * kPi;
    const double a = std::fabs(t);
    if (a <= kQuarterPiFloat) {
        const double t2 = t * t;
        return t * (((0.09397481 * t2 + 0.11611833) * t2 + 0.33555055) * t2 + 0.9999569);
    }
    if (a < kHalfPiFloat) {
        const double y = (t > 0.0 ? 1.0 : -1.0) * kPi / 2.0 - t;
        const double y2 = y * y;
        return 1.0 / y +
               y * (((-0.0002404583 * y2 - 0.0021049904) * y2 - 0.022223646) * y2 - 0.3333333);
    }
    return (t > 0.0 ? 1.0 : -1.0) * 22877332.0;
}

// Error budget of the float evaluation against the double formula on the same float argument:
// the reduction t = theta - n*pi carries n times the error of the float pi (8.8e-8) plus the
// rounding of n*pi and of t; near the pole the float pi/2 (off by 4.4e-8) enters y = pi/2 - t.
// A shift dt of the argument moves the result by (1 + tan^2)*dt; the polynomial arithmetic adds
// a few ulps of the result.
double tangentTolerance(double theta, double reference) {
    const double n = std::fabs(nearestRef(theta / kPi));
    const double t = std::fabs(theta - nearestRef(theta / kPi) * kPi);
    double shift = 0.0;
    if (n > 0.0) {
        shift = n * 8.8e-8 + std::ldexp(1.0, std::ilogb(n * kPi) - 23) +
                std::ldexp(1.0, std::ilogb(t + 1e-30) - 23);
    }
    if (t > kQuarterPiFloat) {
        shift += 4.4e-8;
    }
    return 8.0 * kFloatEps * std::fabs(reference) + (1.0 + reference * reference) * shift + 1e-7;
}

double sineRef(double x) {
    const double n = nearestRef(x / kPi);
    const double r = x - n * kPi;
    const double s = std::fmod(std::fabs(n), 2.0) == 1.0 ? -1.0 : 1.0;
    return s * r * ((0.007578003 * r * r - 0.16592644) * r * r + 0.99989146);
}

double cosineRef(double x) {
    const double n = nearestRef(x / kPi);
    const double r = x - n * kPi;
    const double s = std::fmod(std::fabs(n), 2.0) == 1.0 ? -1.0 : 1.0;
    const double r2 = r * r;
    return s * (r2 * ((-0.0012782323 * r2 + 0.04152197) * r2 - 0.49995235) + 1.0);
}

double atanPoly(double s) {
    return ((-0.038254466 * s + 0.14498249) * s - 0.3205333) * s + 0.99913347;
}

double arcTangent2Ref(double y, double x) {
    if (x == 0.0) {
        return y > 0.0 ? kPi / 2.0 : (y < 0.0 ? -kPi / 2.0 : 0.0);
    }
    if (std::fabs(x) >= std::fabs(y)) {
        const double t = y / x;
        const double base = t * atanPoly(t * t);
        if (x < 0.0) {
            return y >= 0.0 ? base + kPi : base - kPi;
        }
        return base;
    }
    const double t = x / y;
    return (y > 0.0 ? 1.0 : -1.0) * kPi / 2.0 - t * atanPoly(t * t);
}

TEST(ModelMathTest, NearestRoundsHalvesAwayFromZero) {
    struct Case {
        float x;
        float expected;
    };
    const Case cases[] = {{0.5f, 1.0f},   {-0.5f, -1.0f},     {1.5f, 2.0f},        {2.5f, 3.0f},
                          {-2.5f, -3.0f}, {1.4999999f, 1.0f}, {0.49999997f, 0.0f}, {-0.0f, 0.0f},
                          {7.0f, 7.0f},   {-6.7f, -7.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(model::nearest(c.x), c.expected) << "x = " << c.x;
    }
}

// The rate paths' own rounding must give std::round's bits for every float: a sweep over all
// exponents (every 97th bit pattern, both signs) and the edges where a fraction is last possible.
TEST(ModelMathTest, NearestGivesTheBitsOfStdRound) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const auto expectSame = [&](float x) {
        ASSERT_EQ(bits(model::nearest(x)), bits(std::round(x))) << "x = " << x;
    };
    for (std::uint64_t pattern = 0; pattern <= 0xFFFFFFFFu; pattern += 97) {
        expectSame(std::bit_cast<float>(static_cast<std::uint32_t>(pattern)));
    }
    const float edges[] = {8388608.0f,  8388607.5f,  8388607.0f, 4194303.5f, 0.49999997f,
                           0.5f,        -0.5f,       -0.0f,      0.0f,       1e-45f,
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::max()};
    for (const float x : edges) {
        expectSame(x);
        expectSame(-x);
        expectSame(std::nextafter(x, 0.0f));
        expectSame(std::nextafter(x, std::numeric_limits<float>::infinity()));
    }
}

TEST(ModelMathTest, WrapAngleLandsInHalfOpenCircleAndKeepsTheAngle) {
    for (float x = -40.0f; x <= 40.0f; x += 0.173f) {
        const float w = model::wrapAngle(x);
        EXPECT_LE(static_cast<double>(std::fabs(w)), kPi + 4.0 * kFloatEps) << x;
        // The same angle up to the float error of x and of the multiple of 2*pi removed.
        const double turns =
            std::round((static_cast<double>(x) - static_cast<double>(w)) / (2.0 * kPi));
        EXPECT_NEAR(static_cast<double>(w) + turns * 2.0 * kPi, static_cast<double>(x),
                    8.0 * kFloatEps * 40.0)
            << x;
    }
    EXPECT_FLOAT_EQ(model::wrapAngle(0.25f), 0.25f);
}

TEST(ModelMathTest, TangentFollowsItsPolynomialsOnBothBranches) {
    for (double th = -1.5707; th <= 1.5707; th += 0.0011) {
        const float theta = static_cast<float>(th);
        const double ref = tangentRef(theta);
        EXPECT_NEAR(model::tangent(theta), ref, tangentTolerance(theta, ref)) << theta;
    }
    // Outside [-pi/2, pi/2] the argument is reduced by the nearest multiple of pi first.
    for (double th = 1.6; th <= 9.0; th += 0.37) {
        const float theta = static_cast<float>(th);
        const double ref = tangentRef(theta);
        EXPECT_NEAR(model::tangent(theta), ref, tangentTolerance(theta, ref)) << theta;
    }
}

TEST(ModelMathTest, TangentIsCloseToTheTrueTangent) {
    // The direct polynomial is accurate to 4.6e-5 relative on [0, pi/4], the pole expansion to
    // about 3e-8 relative; float evaluation adds its own share.
    for (double th = -1.55; th <= 1.55; th += 0.0097) {
        const float theta = static_cast<float>(th);
        const double truth = std::tan(static_cast<double>(theta));
        EXPECT_NEAR(model::tangent(theta), truth,
                    5e-5 * std::fabs(truth) + tangentTolerance(theta, truth))
            << theta;
    }
}

TEST(ModelMathTest, TangentBranchBoundaries) {
    const float quarter = model::quarterPi;
    const float above = std::nextafter(quarter, 1.0f);
    // Both sides of pi/4 approximate tan = 1; the step between the branches is the
    // approximation error only.
    EXPECT_NEAR(model::tangent(quarter), tangentRef(quarter), 1e-6);
    EXPECT_NEAR(model::tangent(above), tangentRef(above), 1e-6);
    EXPECT_NEAR(model::tangent(quarter), model::tangent(above), 1e-4);

    // Just below the pole the expansion is large and positive, at the pole itself it saturates.
    const float belowPole = std::nextafter(model::halfPi, 0.0f);
    EXPECT_GT(model::tangent(belowPole), 1e6f);
    EXPECT_LT(model::tangent(-belowPole), -1e6f);
    // pi/2 and -pi/2 are halves: the reduction moves each to the opposite end, and the
    // saturated value takes the sign of the reduced angle.
    EXPECT_EQ(model::tangent(model::halfPi), -22877332.0f);
    EXPECT_EQ(model::tangent(-model::halfPi), 22877332.0f);
    EXPECT_EQ(model::tangent(0.0f), 0.0f);
}

TEST(ModelMathTest, PrewarpFollowsTheTangentOfHalfTheNormalisedCorner) {
    const float rates[] = {10.0f, 1000.0f, 2500.0f, 10000.0f};
    for (float rate : rates) {
        for (double share = 0.001; share < 0.999; share += 0.0173) {
            const float omega = static_cast<float>(share * kPi * static_cast<double>(rate));
            const float theta = omega / (2.0f * rate);
            const double ref = 2.0 * tangentRef(theta);
            EXPECT_NEAR(model::prewarp(omega, rate), ref, 2.0 * tangentTolerance(theta, ref))
                << omega << " at " << rate;
        }
    }
}

TEST(ModelMathTest, PrewarpClipsTheCornerBelowNyquist) {
    const float rates[] = {10.0f, 1000.0f, 2500.0f};
    for (float rate : rates) {
        const float clip = model::prewarp(3.138451f * rate, rate);
        EXPECT_EQ(model::prewarp(3.2f * rate, rate), clip);
        EXPECT_EQ(model::prewarp(1e9f, rate), clip);
        // 2*tan(0.999*pi/2) = 1273.2385; near the pole one ulp of the argument moves the
        // result by ulp/y relative, y = 0.0015708, about 7.6e-5.
        EXPECT_NEAR(clip, 1273.2385, 1273.2385 * 1.6e-4) << rate;
        EXPECT_LT(model::prewarp(3.13f * rate, rate), clip);
    }
    EXPECT_EQ(model::prewarp(-100.0f, 2500.0f), 0.0f);
    EXPECT_EQ(model::prewarp(0.0f, 2500.0f), 0.0f);
    // A missing rate gives a filter that passes nothing rather than 0/0.
    EXPECT_EQ(model::prewarp(314.0f, 0.0f), 0.0f);
}

TEST(ModelMathTest, LibraryPrewarpUsesTheSinglePrecisionTangentWithTheSameClipAndGuards) {
    const float rates[] = {10.0f, 1000.0f, 10000.0f};
    for (float rate : rates) {
        for (double share = 0.001; share < 0.999; share += 0.0173) {
            const float omega = static_cast<float>(share * kPi * static_cast<double>(rate));
            const float library = model::prewarp(omega, rate, model::Tangent::library);
            EXPECT_EQ(library, 2.0f * std::tan(omega / (2.0f * rate))) << omega << " at " << rate;
        }
        // Clipped at the same corner as the polynomial form, there 2*tan(0.999*pi/2).
        const float clip = model::prewarp(3.138451f * rate, rate, model::Tangent::library);
        EXPECT_EQ(model::prewarp(1e9f, rate, model::Tangent::library), clip);
        EXPECT_NEAR(clip, 1273.2385, 1273.2385 * 1.6e-4) << rate;
    }
    EXPECT_EQ(model::prewarp(-100.0f, 2500.0f, model::Tangent::library), 0.0f);
    EXPECT_EQ(model::prewarp(314.0f, 0.0f, model::Tangent::library), 0.0f);
    // The two forms are different designs: for a small corner the polynomial's linear
    // coefficient 0.9999569 puts it 4.3e-5 below the tangent.
    const float library = model::prewarp(100.0f, 10000.0f, model::Tangent::library);
    EXPECT_NEAR(model::prewarp(100.0f, 10000.0f) / library, 0.9999569, 1e-6);
}

TEST(ModelMathTest, SineAndCosineFollowTheirPolynomials) {
    for (double x = -kPi; x <= kPi; x += 0.0013) {
        const float xf = static_cast<float>(x);
        // The reduction r = x - n*pi carries the float error of pi (8.7e-8) and of x.
        EXPECT_NEAR(model::sine(xf), sineRef(xf), 4e-7) << xf;
        EXPECT_NEAR(model::cosine(xf), cosineRef(xf), 4e-7) << xf;
        const model::SinCos sc = model::sinCos(xf);
        EXPECT_EQ(sc.sin, model::sine(xf));
        EXPECT_EQ(sc.cos, model::cosine(xf));
    }
}

TEST(ModelMathTest, SineAndCosineKeepTheirParityOutsideOneTurn) {
    // The reduction takes the sign from the parity of the multiple of pi; each multiple adds the
    // float pi's error of 8.8e-8 to the reduced argument.
    for (double x = -30.0; x <= 30.0; x += 0.0371) {
        const float xf = static_cast<float>(x);
        const double n = std::fabs(nearestRef(static_cast<double>(xf) / kPi));
        const double tol = 4e-7 + n * 8.8e-8 + 2.0 * kFloatEps * 30.0;
        EXPECT_NEAR(model::sine(xf), sineRef(xf), tol) << xf;
        EXPECT_NEAR(model::cosine(xf), cosineRef(xf), tol) << xf;
    }
}

TEST(ModelMathTest, SineAndCosineAreCloseToTheTrueFunctions) {
    // Approximation error of the polynomials on [-pi/2, pi/2]: 1.5e-4 for the sine, 1.6e-5 for
    // the cosine.
    for (double x = -kPi; x <= kPi; x += 0.0007) {
        const float xf = static_cast<float>(x);
        EXPECT_NEAR(model::sine(xf), std::sin(static_cast<double>(xf)), 1.5e-4 + 4e-7) << xf;
        EXPECT_NEAR(model::cosine(xf), std::cos(static_cast<double>(xf)), 1.6e-5 + 4e-7) << xf;
    }
    EXPECT_NEAR(model::sine(model::pi), 0.0, 4e-7);
    EXPECT_NEAR(model::cosine(model::pi), -1.0, 2e-5);
    EXPECT_NEAR(model::cosine(-model::pi), -1.0, 2e-5);
}

TEST(ModelMathTest, ArcTangent2FollowsItsPolynomialInEveryQuadrant) {
    for (double a = -kPi; a <= kPi; a += 0.0019) {
        for (double radius : {1e-3, 1.0, 325.0}) {
            const float y = static_cast<float>(radius * std::sin(a));
            const float x = static_cast<float>(radius * std::cos(a));
            const double ref = arcTangent2Ref(y, x);
            EXPECT_NEAR(model::arcTangent2(y, x), ref, 6e-7) << y << ", " << x;
            // The polynomial approximates atan on [-1, 1] within 9.2e-5.
            EXPECT_NEAR(model::arcTangent2(y, x), std::atan2(static_cast<double>(y), x),
                        9.2e-5 + 6e-7)
                << y << ", " << x;
        }
    }
}

TEST(ModelMathTest, ArcTangent2AxesAndQuadrantEdges) {
    struct Case {
        float y;
        float x;
        double expected;
    };
    const Case cases[] = {
        {1.0f, 0.0f, kPi / 2.0},
        {-1.0f, 0.0f, -kPi / 2.0},
        {0.0f, 0.0f, 0.0},
        {1.0f, -0.0f, kPi / 2.0},
        {0.0f, -0.0f, 0.0},
        {0.0f, 2.0f, 0.0},
        {0.0f, -2.0f, kPi},
        {-0.0f, -2.0f, kPi},
        {1.0f, 1.0f, kPi / 4.0},
        {1.0f, -1.0f, 3.0 * kPi / 4.0},
        {-1.0f, -1.0f, -3.0 * kPi / 4.0},
        {-1.0f, 1.0f, -kPi / 4.0},
    };
    for (const Case& c : cases) {
        // Exact on the axes; on the diagonals within the polynomial's error at t = 1 (7.0e-5).
        EXPECT_NEAR(model::arcTangent2(c.y, c.x), c.expected, 7.1e-5) << c.y << ", " << c.x;
    }
    EXPECT_EQ(model::arcTangent2(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(model::arcTangent2(3.0f, 0.0f), model::halfPi);
    EXPECT_EQ(model::arcTangent2(-3.0f, 0.0f), -model::halfPi);
}

TEST(ModelMathTest, GuardsReplaceTinyDivisorsAndMeanSquares) {
    EXPECT_EQ(model::guardedReciprocal(0.0f), 4.5035996e15f);
    EXPECT_EQ(model::guardedReciprocal(2.220446e-16f), 4.5035996e15f);
    EXPECT_EQ(model::guardedReciprocal(-3.0f), 4.5035996e15f);
    EXPECT_EQ(model::guardedReciprocal(4.0f), 0.25f);
    const float justAbove = std::nextafter(2.220446e-16f, 1.0f);
    EXPECT_EQ(model::guardedReciprocal(justAbove), 1.0f / justAbove);

    EXPECT_EQ(model::guardedDoubleReciprocal(0.0f), 9.007199e15f);
    EXPECT_EQ(model::guardedDoubleReciprocal(2.220446e-16f), 9.007199e15f);
    EXPECT_EQ(model::guardedDoubleReciprocal(4.0f), 0.5f);

    EXPECT_EQ(model::guardedSqrt(0.0f), 1.4901161e-8f);
    EXPECT_EQ(model::guardedSqrt(2.220446e-16f), 1.4901161e-8f);
    EXPECT_EQ(model::guardedSqrt(-1.0f), 1.4901161e-8f);
    EXPECT_EQ(model::guardedSqrt(6.25f), 2.5f);
}

} // namespace
