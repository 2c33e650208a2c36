#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Truncation toward zero to a signed 32-bit integer that is defined for every float: NaN gives 0
// and values beyond the range saturate. Parameters, set-points and configured delays pass
// through it wherever a float becomes an integer.
inline std::int32_t truncateToInt32(float x) {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 2147483648.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (x < -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(x);
}
