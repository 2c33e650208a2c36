#pragma once

#include "framework/ModelFilters.h"
#include "framework/ModelMath.h"

// Filter forms of the current-control model on top of the shared AC-model forms: the undamped
// resonant sections of the proportional-resonant current loop, and SOGI designs for the 1 kHz
// set-point and DC-voltage filters whose corners may be pushed beyond Nyquist by a high retune
// frequency.
namespace model {

// Prewarped constant used by the 1 kHz filters once their corner is clipped: the value of
// 2*tan(0.999*pi/2) as the firmware has always used it, so the clipped filters do not depend on
// how the tangent polynomial rounds next to its pole.
inline constexpr float clippedPrewarpConstant = 1273.3152f;
// Corner above which a filter counts as clipped, as a multiple of its rate [rad/s per Hz].
inline constexpr float clipCornerPerHertz = 3.1384512f;

// Prewarped constant of omega [rad/s] at rate [Hz], with the clipped value fixed.
inline float prewarpWithClipConstant(float omega, float rate) {
    const bool clipped = rate > eps && omega > clipCornerPerHertz * rate;
    return clipped ? clippedPrewarpConstant : prewarp(omega, rate);
}

// SOGI coefficients from an already prewarped constant k.
inline SogiCoefficients designSogiFromConstant(float gain, float k) {
    const float k2 = k * k;
    const float a0 = k2 + 2.0f * gain * k + 4.0f;
    return {2.0f * gain * k / a0, (8.0f - 2.0f * k2) / a0, (2.0f * gain * k - k2 - 4.0f) / a0,
            gain * k2 / a0};
}

// SOGI of a slow-rate filter whose corner may exceed Nyquist.
inline SogiCoefficients designSogiClipped(float gain, float omega, float rate) {
    return designSogiFromConstant(gain, prewarpWithClipConstant(omega, rate));
}

// Undamped resonant section: infinite gain at its tuning, so the loop error at that frequency is
// driven to zero. Numerator b*(1 + n1*z^-1 + n2*z^-2), denominator 1 + a1*z^-1 + z^-2. The
// poles sit on the unit circle; all-zero coefficients make a silent section, and so does a rate
// that is not positive.
struct ResonantCoefficients {
    float b = 0.0f;
    float a1 = 0.0f;
};

struct ResonantState {
    float s1 = 0.0f;
    float s2 = 0.0f;
};

// R_s: s/(s^2 + w^2), the in-phase resonant (output grows in phase with an error at w).
inline ResonantCoefficients designResonantInPhase(float omega, float rate) {
    if (rate <= eps) {
        return {};
    }
    const float k = prewarp(omega, rate);
    const float k2 = k * k;
    return {2.0f / rate / (k2 + 4.0f), 2.0f * (k2 - 4.0f) / (k2 + 4.0f)};
}

inline float stepResonantInPhase(const ResonantCoefficients& c, ResonantState& st, float e) {
    const float y = c.b * e + st.s1;
    st.s1 = st.s2 - c.a1 * y;
    st.s2 = -c.b * e - y;
    return y;
}

// R_q: w/(s^2 + w^2), the quadrature resonant (output grows 90 deg behind an error at w).
// Normalised by w^2 so that a vanishing tuning gives a silent section instead of 0/0.
inline ResonantCoefficients designResonantQuadrature(float omega, float rate) {
    if (rate <= eps) {
        return {};
    }
    const float k = prewarp(omega, rate);
    const float k2 = k * k;
    return {rate * k2 * k * guardedReciprocal(omega * omega) / (k2 + 4.0f),
            2.0f * (k2 - 4.0f) / (k2 + 4.0f)};
}

inline float stepResonantQuadrature(const ResonantCoefficients& c, ResonantState& st, float e) {
    const float y = c.b * e + st.s1;
    st.s1 = 2.0f * c.b * e + st.s2 - c.a1 * y;
    st.s2 = c.b * e - y;
    return y;
}

} // namespace model
