#pragma once

#include "framework/ModelMath.h"

// Discrete filter forms of the control models, all bilinear with prewarping (prewarp() clips
// the corner below Nyquist; the design functions take the tangent form of the model). Each form has
// a coefficient struct with its design function, a state struct that starts at zero, and an inline
// step. Coefficients are designed only when the models initialise or retune; the steps are
// straight-line arithmetic.
namespace model {

// First-order low-pass.
struct Lp1Coefficients {
    float b0 = 0.0f;
    float a1 = 0.0f;
};

struct Lp1State {
    float s = 0.0f;
};

inline Lp1Coefficients designLp1(float omegaCorner, float rate,
                                 Tangent form = Tangent::polynomial) {
    const float k = prewarp(omegaCorner, rate, form);
    return {k / (k + 2.0f), (k - 2.0f) / (k + 2.0f)};
}

// First-order low-pass by time constant [s]: a vanishing time constant or a corner above the
// clip point both give the fastest filter the rate allows.
inline Lp1Coefficients designLp1TimeConstant(float tau, float rate) {
    const float fastest = nyquistShare * rate;
    if (tau <= eps || 1.0f / tau > fastest) {
        return designLp1(fastest, rate);
    }
    return designLp1(1.0f / tau, rate);
}

inline float stepLp1(const Lp1Coefficients& c, Lp1State& st, float x) {
    const float y = c.b0 * x + st.s;
    st.s = c.b0 * x - c.a1 * y;
    return y;
}

// State for which the low-pass, fed with `value`, answers `value` at once.
inline void settleLp1(const Lp1Coefficients& c, Lp1State& st, float value) {
    const float den = 1.0f + c.a1;
    st.s = den == 0.0f ? 0.0f : (2.0f * c.b0 / den - c.b0) * value;
}

// Second-order low-pass with damping zeta.
struct Lp2Coefficients {
    float b0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float twoB0 = 0.0f; // 2*b0, kept with the design instead of formed every step
};

struct Lp2State {
    float s1 = 0.0f;
    float s2 = 0.0f;
};

inline Lp2Coefficients designLp2(float omegaCorner, float rate, float zeta,
                                 Tangent form = Tangent::polynomial) {
    const float k = prewarp(omegaCorner, rate, form);
    const float k2 = k * k;
    const float a0 = k2 + 4.0f * zeta * k + 4.0f;
    const float b0 = k2 / a0;
    return {b0, 2.0f * (k2 - 4.0f) / a0, (k2 - 4.0f * zeta * k + 4.0f) / a0, 2.0f * b0};
}

inline float stepLp2(const Lp2Coefficients& c, Lp2State& st, float x) {
    const float y = c.b0 * x + st.s1;
    st.s1 = c.twoB0 * x + st.s2 - c.a1 * y;
    st.s2 = c.b0 * x - c.a2 * y;
    return y;
}

// Second-order generalised integrator: a band-pass (in-phase) and a low-pass (quadrature, 90 deg
// lagging at the tuned frequency) sharing the denominator s^2 + k*w*s + w^2.
struct SogiCoefficients {
    float b0 = 0.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    float bq = 0.0f;
};

struct SogiState {
    float s1 = 0.0f;
    float s2 = 0.0f;
    float t1 = 0.0f;
    float t2 = 0.0f;
};

struct SogiOutput {
    float inPhase;
    float quadrature;
};

inline SogiCoefficients designSogi(float gain, float omega, float rate,
                                   Tangent form = Tangent::polynomial) {
    const float k = prewarp(omega, rate, form);
    const float k2 = k * k;
    const float a0 = k2 + 2.0f * gain * k + 4.0f;
    return {2.0f * gain * k / a0, (8.0f - 2.0f * k2) / a0, (2.0f * gain * k - k2 - 4.0f) / a0,
            gain * k2 / a0};
}

inline SogiOutput stepSogi(const SogiCoefficients& c, SogiState& st, float x) {
    const float y = c.b0 * x + st.s1;
    st.s1 = c.c1 * y + st.s2;
    st.s2 = -c.b0 * x + c.c2 * y;
    const float q = c.bq * x + st.t1;
    st.t1 = 2.0f * c.bq * x + st.t2 + c.c1 * q;
    st.t2 = c.bq * x + c.c2 * q;
    return {y, q};
}

// The band-pass (in-phase) output of a SOGI alone, for a filter whose quadrature output nobody
// reads: the in-phase value and state of stepSogi to the bit, without the quadrature path's work
// (its state stays as it was).
inline float stepSogiInPhase(const SogiCoefficients& c, SogiState& st, float x) {
    const float y = c.b0 * x + st.s1;
    st.s1 = c.c1 * y + st.s2;
    st.s2 = -c.b0 * x + c.c2 * y;
    return y;
}

// DC rejection of a SOGI: a first-order low-pass at half the tuned frequency on the SOGI's
// residual (input minus in-phase output) estimates the DC content that leaks into the
// quadrature output, which is then subtracted from it.
struct DcRejectionCoefficients {
    float a = 0.0f;
    float b = 0.0f;
};

struct DcRejectionState {
    float s = 0.0f;
};

inline DcRejectionCoefficients designDcRejection(float gain, float omega, float rate) {
    const float g = prewarp(0.5f * omega, rate);
    return {gain * g / (g + 2.0f), (g - 2.0f) / (g + 2.0f)};
}

inline float stepDcRejection(const DcRejectionCoefficients& c, DcRejectionState& st,
                             float residual) {
    const float d = c.a * residual + st.s;
    st.s = c.a * residual - c.b * d;
    return d;
}

// A SOGI with its DC rejection: the in-phase output and the DC-corrected quadrature.
struct SogiDcState {
    SogiState sogi;
    DcRejectionState dc;
};

inline SogiOutput stepSogiDc(const SogiCoefficients& sc, const DcRejectionCoefficients& dcc,
                             SogiDcState& st, float x) {
    const SogiOutput o = stepSogi(sc, st.sogi, x);
    const float d = stepDcRejection(dcc, st.dc, x - o.inPhase);
    return {o.inPhase, o.quadrature - d};
}

} // namespace model
