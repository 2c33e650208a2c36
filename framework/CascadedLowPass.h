#pragma once

#include "framework/LowPassCoefficients.h"

// Two equal first-order low-pass sections in series (bilinear, no pre-warping): a second-order
// smoothing with unity DC gain and no overshoot, used for slow trends of measured quantities.
class CascadedLowPass {
public:
    CascadedLowPass(float sampleRateHz, float cornerFrequencyHz)
        : CascadedLowPass(sampleRateHz, cornerFrequencyHz,
                          lowPassCoefficients(sampleRateHz, cornerFrequencyHz)) {}

    // For owners that hold the coefficients of their fixed corner as constants.
    constexpr CascadedLowPass(float sampleRateHz, float cornerFrequencyHz,
                              LowPassCoefficients stored)
        : a1(stored.a1), b0(stored.b0), sampleRate(sampleRateHz),
          cornerFrequency(cornerFrequencyHz) {}

    // Derives a1 and b0 again from the stored sample rate and corner.
    void recomputeCoefficients() {
        const LowPassCoefficients c = lowPassCoefficients(sampleRate, cornerFrequency);
        a1 = c.a1;
        b0 = c.b0;
    }

    // The second section is fed with the first section's previous and new outputs.
    float step(float x) {
        const float previousStage1 = stage1;
        stage1 = b0 * (x + previousInput) + a1 * stage1;
        output = b0 * (previousStage1 + stage1) + a1 * output;
        previousInput = x;
        return output;
    }

    float a1;
    float b0;
    float previousInput = 0.0f;
    float output = 0.0f;   // second section
    float stage1 = 0.0f;   // first section
    float sampleRate;      // [Hz]
    float cornerFrequency; // [Hz]
};
