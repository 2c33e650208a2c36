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

// Truncation toward zero, then the low 32 bits as a signed number: the inverse of carrying a
// signed 32-bit value as an unsigned one in a float, so a negative value stays negative instead
// of saturating at the top of the range. Defined for every float: NaN gives 0, values beyond the
// 64-bit range are held at its bounds before the wrap.
inline std::int32_t truncateToInt32Wrapped(float x) {
    if (std::isnan(x)) {
        return 0;
    }
    std::int64_t whole = 0;
    if (x >= 9223372036854775808.0f) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (x < -9223372036854775808.0f) {
        whole = std::numeric_limits<std::int64_t>::min();
    } else {
        whole = static_cast<std::int64_t>(x);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}
