#include "framework/TruncateToInt32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr float inf = std::numeric_limits<float>::infinity();

struct TruncationCase {
    float x;
    std::int32_t saturated;
    std::int32_t wrapped;
};

TEST(TruncateToInt32, SaturatesOrWrapsButIsDefinedForEveryFloat) {
    const TruncationCase cases[] = {
        {1.9f, 1, 1},
        {-1.9f, -1, -1},
        {2147483520.0f, 2147483520, 2147483520}, // the largest float below 2^31
        {2147483648.0f, int32Max, int32Min},     // 2^31
        {4294967296.0f, int32Max, 0},            // 2^32: how -2 comes back after a float
        {4294966784.0f, int32Max, -512},         // the float below 2^32
        {-2147483648.0f, int32Min, int32Min},
        {-4294967296.0f, int32Min, 0},
        {1e30f, int32Max,
         -1}, // beyond the 64-bit range: held at its bound, whose low bits are all set
        {-1e30f, int32Min, 0},
        {inf, int32Max, -1},
        {-inf, int32Min, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    for (const TruncationCase& c : cases) {
        EXPECT_EQ(truncateToInt32(c.x), c.saturated) << c.x;
        EXPECT_EQ(truncateToInt32Wrapped(c.x), c.wrapped) << c.x;
    }
}

} // namespace
