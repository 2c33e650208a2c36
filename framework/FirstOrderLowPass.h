#pragma once

#include "framework/LowPassCoefficients.h"

// First-order low-pass (bilinear, no pre-warping) with unity DC gain. The sample rate and corner
// are kept beside the coefficients as the block's configuration; the step reads only a1 and b0.
class FirstOrderLowPass {
public:
    FirstOrderLowPass(float sampleRateHz, float cornerFrequencyHz)
        : FirstOrderLowPass(sampleRateHz, cornerFrequencyHz,
                            lowPassCoefficients(sampleRateHz, cornerFrequencyHz)) {}

    // For owners that hold the coefficients of their fixed corner as constants.
    constexpr FirstOrderLowPass(float sampleRateHz, float cornerFrequencyHz,
                                LowPassCoefficients stored)
        : a1(stored.a1), b0(stored.b0), sampleRate(sampleRateHz),
          cornerFrequency(cornerFrequencyHz) {}

    // Derives a1 and b0 again from the stored sample rate and corner.
    void recomputeCoefficients() {
        const LowPassCoefficients c = lowPassCoefficients(sampleRate, cornerFrequency);
        a1 = c.a1;
        b0 = c.b0;
    }

    float step(float x) {
        output = b0 * (x + previousInput) + a1 * output;
        previousInput = x;
        return output;
    }

    float a1;
    float b0;
    float previousInput = 0.0f;
    float output = 0.0f;
    float sampleRate;      // [Hz]
    float cornerFrequency; // [Hz]
};
