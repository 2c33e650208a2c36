#pragma once

#include <cmath>
#include <cstdint>

// Numerical functions of the control models, AC and DC side. They run at the model rate, so the
// trigonometric functions and the tangent used for prewarping are low-order polynomials in single
// precision.
// The clipping and guard rules are part of the models' behaviour and must not change with the
// approximations.
namespace model {

inline constexpr float pi = 3.14159265f;
inline constexpr float twoPi = 6.28318531f;
inline constexpr float halfPi = 1.57079633f;
inline constexpr float quarterPi = 0.785398163f;

// Values at or below eps count as zero for divisions and square roots.
inline constexpr float eps = 2.220446e-16f;
inline constexpr float reciprocalOfEps = 4.5035996e15f;      // replaces 1/x for x <= eps
inline constexpr float doubleReciprocalOfEps = 9.007199e15f; // replaces 2/x for x <= eps
inline constexpr float sqrtOfEps = 1.4901161e-8f;            // replaces sqrt(x) for x <= eps

// Prewarped corners are clipped to 0.999 of the Nyquist angular frequency pi*rate.
inline constexpr float nyquistShare = 3.138451f; // 0.999*pi
// Tangent returned at and beyond +-pi/2.
inline constexpr float tangentSaturation = 22877332.0f;

// Nearest integer, halves away from zero: std::round to the bit, sign of zero included, without
// the library call the rate paths would make for it on every angle. Below 2^23 the conversion
// toward zero and the remaining fraction are exact; from 2^23 on every float is an integer, and
// infinities round to themselves (a NaN comes out quiet, as from std::round).
inline float nearest(float x) {
    constexpr float fractionFree = 8388608.0f; // 2^23
    if (!(std::fabs(x) < fractionFree)) {
        return std::isnan(x) ? x + x : x;
    }
    const float whole = static_cast<float>(static_cast<std::int32_t>(x));
    const float rounded = std::fabs(x - whole) >= 0.5f ? whole + std::copysign(1.0f, x) : whole;
    return std::copysign(rounded, x);
}

inline float sign(float x) {
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}

// Angle into [-pi, pi].
inline float wrapAngle(float x) {
    return x - nearest(x / twoPi) * twoPi;
}

// 1/x, with values <= eps (zero and negative ones included) answered by a huge finite value
// instead of an infinity or a sign change.
inline float guardedReciprocal(float x) {
    return x <= eps ? reciprocalOfEps : 1.0f / x;
}

// 2/x with the same guard.
inline float guardedDoubleReciprocal(float x) {
    return x <= eps ? doubleReciprocalOfEps : 2.0f / x;
}

// Square root of a mean square; an empty signal gives sqrt(eps) rather than 0.
inline float guardedSqrt(float x) {
    return x <= eps ? sqrtOfEps : std::sqrt(x);
}

// Tangent: reduced to [-pi/2, pi/2], a direct polynomial up to pi/4, beyond it the cotangent
// expansion around the pole, and a saturated value at the pole itself.
inline float tangent(float theta) {
    const float t = theta - nearest(theta / pi) * pi;
    const float a = std::fabs(t);
    if (a <= quarterPi) {
        const float t2 = t * t;
        return t * (((0.09397481f * t2 + 0.11611833f) * t2 + 0.33555055f) * t2 + 0.9999569f);
    }
    if (a < halfPi) {
        const float y = sign(t) * halfPi - t;
        const float y2 = y * y;
        return 1.0f / y +
               y * (((-0.0002404583f * y2 - 0.0021049904f) * y2 - 0.022223646f) * y2 - 0.3333333f);
    }
    return sign(t) * tangentSaturation;
}

// Tangent a filter design uses for its prewarping: the AC models' polynomial, or the standard
// library's single-precision tangent the DC-side models are designed against.
enum class Tangent { polynomial, library };

// Bilinear constant prewarped to omega [rad/s] at rate [Hz]: 2*tan(omega/(2*rate)), the corner
// clipped to [0, 0.999*pi*rate]. A rate that is not positive gives K = 0 (a filter that passes
// nothing) instead of 0/0.
inline float prewarp(float omega, float rate, Tangent form = Tangent::polynomial) {
    const float twiceRate = 2.0f * rate;
    if (twiceRate <= eps) {
        return 0.0f;
    }
    const float corner = std::fmin(std::fmax(omega, 0.0f), nyquistShare * rate);
    const float theta = corner / twiceRate;
    return 2.0f * (form == Tangent::library ? std::tan(theta) : tangent(theta));
}

struct SinCos {
    float sin;
    float cos;
};

// Sine and cosine of an angle in [-pi, pi], reduced to [-pi/2, pi/2] around the nearest multiple
// of pi.
inline SinCos sinCos(float x) {
    const float n = nearest(x / pi);
    const float r = x - n * pi;
    // Parity in float: no integer conversion, so no overflow for an argument far out of range.
    const float halfN = 0.5f * n;
    const float s = halfN != std::trunc(halfN) ? -1.0f : 1.0f;
    const float r2 = r * r;
    return {s * r * ((0.007578003f * r2 - 0.16592644f) * r2 + 0.99989146f),
            s * (r2 * ((-0.0012782323f * r2 + 0.04152197f) * r2 - 0.49995235f) + 1.0f)};
}

inline float sine(float x) {
    return sinCos(x).sin;
}
inline float cosine(float x) {
    return sinCos(x).cos;
}

// Four-quadrant arc tangent from a polynomial on [-1, 1]; atan2(0, 0) = 0.
inline float arcTangent2(float y, float x) {
    const auto p = [](float s) {
        return ((-0.038254466f * s + 0.14498249f) * s - 0.3205333f) * s + 0.99913347f;
    };
    if (x == 0.0f) {
        return y > 0.0f ? halfPi : (y < 0.0f ? -halfPi : 0.0f);
    }
    if (std::fabs(x) >= std::fabs(y)) {
        const float t = y / x;
        const float base = t * p(t * t);
        if (x < 0.0f) {
            return y >= 0.0f ? base + pi : base - pi;
        }
        return base;
    }
    const float t = x / y;
    return sign(y) * halfPi - t * p(t * t);
}

} // namespace model
