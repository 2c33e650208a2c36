#pragma once

// Second-order generalised integrator (SOGI), discretised with the bilinear transform without
// pre-warping. At the tuned angular frequency omega it passes the signal unchanged on the in-phase
// path and delivers a copy lagging by a quarter period on the quadrature path; an offset estimator
// driven by the in-phase error removes the quadrature path's response to a DC component.
//
//   in-phase    k omega s / (s^2 + k omega s + omega^2)
//   quadrature  k omega^2 / (s^2 + k omega s + omega^2)
//   offset      k (omega / 2) / (s + omega / 2), driven by u - inPhase
//
// Coefficients are computed at set-up or at slow retune points; the steps only multiply and add.
class SogiFilter {
public:
    SogiFilter() = default;
    SogiFilter(float omega, float k, float samplePeriod) { init(omega, k, samplePeriod); }

    // Clears the state, stores k and T, and tunes the band (only for omega > 0) and the offset
    // estimator to omega.
    void init(float omega, float k, float samplePeriod);

    // Retunes the band from the stored k and T; omega <= 0 keeps the previous tuning.
    void setBandFrequency(float omega);
    // Retunes the offset estimator from the stored k and T (no guard).
    void setOffsetFrequency(float omega);
    // As above with an explicit k and T, which are not stored.
    void setBandFrequency(float omega, float k, float samplePeriod);
    void setOffsetFrequency(float omega, float k, float samplePeriod);

    void setCoefficients(float a1Value, float a2Value, float bQuadratureValue, float bInPhaseValue);

    // Clears the history and the outputs; the tuning stays.
    void clear();

    // In-phase path only; leaves the quadrature path and the offset estimator untouched.
    float stepBandPass(float u);
    void step(float u);

    float input1 = 0.0f; // u[n]
    float input2 = 0.0f; // u[n-1]
    float inPhase = 0.0f;
    float inPhase1 = 0.0f;
    float inPhase2 = 0.0f;
    float quadratureCorrected = 0.0f; // quadrature - offset
    float quadrature = 0.0f;
    float quadrature1 = 0.0f;
    float error = 0.0f; // u - inPhase
    float errorPrevious = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float bQuadrature = 0.0f;
    float bInPhase = 0.0f;
    float offsetA = 0.0f;
    float offsetB = 0.0f;
    float offset = 0.0f;     // DC-offset estimate
    float sampleTime = 0.0f; // [s]
    float sampleRate = 0.0f; // [Hz]
    float gain = 0.0f;       // k, damping of the SOGI
};

inline float SogiFilter::stepBandPass(float u) {
    // input2 still holds u[n-2] here.
    inPhase = bInPhase * (u - input2) + a1 * inPhase1 + a2 * inPhase2;
    input2 = input1;
    input1 = u;
    inPhase2 = inPhase1;
    inPhase1 = inPhase;
    return inPhase;
}

inline void SogiFilter::step(float u) {
    inPhase = bInPhase * (u - input2) + a1 * inPhase1 + a2 * inPhase2;
    const float previousQuadrature = quadrature;
    quadrature = bQuadrature * (u + 2.0f * input1 + input2) + a1 * quadrature + a2 * quadrature1;
    error = u - inPhase;
    offset = offsetB * (error + errorPrevious) + offsetA * offset;
    quadratureCorrected = quadrature - offset;

    input2 = input1;
    input1 = u;
    inPhase2 = inPhase1;
    inPhase1 = inPhase;
    quadrature1 = previousQuadrature;
    errorPrevious = error;
}
