#pragma once

// Arithmetic shared by the active power responses. Limits are in % of the nominal active power;
// +100 % and -100 % mean that nothing limits.
namespace limit_percent {

inline constexpr float unlimitedUpper = 100.0f;  // [%]
inline constexpr float unlimitedLower = -100.0f; // [%]

// Power as a share of the nominal power [%]. Before the nominal power is known there is no
// share to speak of: 0 instead of an infinite or undefined value.
inline float ofNominal(float power, float nominal) {
    return nominal > 0.0f ? 100.0f * power / nominal : 0.0f;
}

inline float bounded(float percent) {
    if (percent > unlimitedUpper) {
        return unlimitedUpper;
    }
    if (percent < unlimitedLower) {
        return unlimitedLower;
    }
    return percent;
}

} // namespace limit_percent
