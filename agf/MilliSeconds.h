#pragma once

#include <cstdint>

// A time in seconds as a whole number of milliseconds, truncated toward zero. Bounded to about
// twelve days either way, so that counting a delay down by one sample can never overflow, and a
// setting that is not a number counts as no delay.
inline std::int32_t wholeMilliseconds(float seconds) {
    constexpr float bound = 1073741824.0f; // 2^30 [ms]
    const float ms = seconds * 1000.0f;
    if (!(ms == ms)) {
        return 0;
    }
    if (ms > bound) {
        return 1073741824;
    }
    if (ms < -bound) {
        return -1073741824;
    }
    return static_cast<std::int32_t>(ms);
}
