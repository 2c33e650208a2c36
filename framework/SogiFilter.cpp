/*
 * Tunes and clears the filter whose steps run inline in the header. Band and offset estimator are
 * tuned separately, so a retune to a new frequency needs both calls.
 */
#include "framework/SogiFilter.h"

void SogiFilter::init(float omega, float k, float samplePeriod) {
    clear();
    // Period and gain must be stored before the one-argument setters below, which read them.
    sampleTime = samplePeriod;
    gain = k;
    sampleRate = 1.0f / samplePeriod;
    setBandFrequency(omega);
    setOffsetFrequency(omega);
}

void SogiFilter::setBandFrequency(float omega) {
    setBandFrequency(omega, gain, sampleTime);
}

void SogiFilter::setOffsetFrequency(float omega) {
    setOffsetFrequency(omega, gain, sampleTime);
}

void SogiFilter::setBandFrequency(float omega, float k, float samplePeriod) {
    // A frequency that is not positive (a grid frequency not yet measured, or not a number)
    // would leave the band without a pole pair; keep the previous tuning instead.
    if (!(omega > 0.0f)) {
        return;
    }
    // With omega 314.16, k 1 and T 0.001: x = 0.314, n = 4.727, a1 = 1.651, a2 = -0.734, bInPhase
    // = 0.133, bQuadrature = 0.0209.
    const float x = omega * samplePeriod;
    const float d = x * x;
    const float e = 2.0f * k * x;
    const float n = d + 4.0f + e;
    a1 = 2.0f * (4.0f - d) / n;
    a2 = (e - d - 4.0f) / n;
    bInPhase = e / n;
    bQuadrature = k * d / n;
}

void SogiFilter::setOffsetFrequency(float omega, float k, float samplePeriod) {
    // The estimator's corner is half of omega. Zero gives offsetA 1 and offsetB 0, which freezes
    // the estimate.
    const float y = omega * 0.5f * samplePeriod;
    offsetA = (2.0f - y) / (2.0f + y);
    offsetB = k * y / (2.0f + y);
}

// Replaces the band tuning only; a later setBandFrequency with a positive omega overwrites it.
void SogiFilter::setCoefficients(float a1Value, float a2Value, float bQuadratureValue,
                                 float bInPhaseValue) {
    a1 = a1Value;
    a2 = a2Value;
    bQuadrature = bQuadratureValue;
    bInPhase = bInPhaseValue;
}

void SogiFilter::clear() {
    input1 = 0.0f;
    input2 = 0.0f;
    inPhase = 0.0f;
    inPhase1 = 0.0f;
    inPhase2 = 0.0f;
    quadratureCorrected = 0.0f;
    quadrature = 0.0f;
    quadrature1 = 0.0f;
    error = 0.0f;
    errorPrevious = 0.0f;
    offset = 0.0f;
}
