#pragma once

// Coefficients of a first-order low-pass section discretised with the bilinear (Tustin) transform
// without pre-warping: y[n] = b0 * (x[n] + x[n-1]) + a1 * y[n-1].
struct LowPassCoefficients {
    float a1;
    float b0;
};

// K = 2 pi fc / fs is the corner's angular frequency in radians per sample.
inline LowPassCoefficients lowPassCoefficients(float sampleRate, float cornerFrequency) {
    constexpr float twoPi = 6.2831855f;
    const float k = twoPi * cornerFrequency / sampleRate;
    return LowPassCoefficients{(2.0f - k) / (2.0f + k), k / (k + 2.0f)};
}

// The 0.5 Hz corner at 1000 Hz that the slow trend filters of the measurements and string
// controllers use, held as constants rather than recomputed.
inline constexpr LowPassCoefficients halfHertzAtOneKilohertz{0.9968633f, 0.0015683327f};
