#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

// A stiff balanced positive-sequence 230 V / 50 Hz grid, sampled at the block's 100 µs step:
// the phase voltages a, b, c [V] at base step `step`.
inline std::array<double, 3> balancedGridVoltages(std::uint64_t step) {
    const double theta = 2.0 * std::numbers::pi * 50.0 * static_cast<double>(step) * 1e-4;
    const double peak = 230.0 * std::numbers::sqrt2;
    return {peak * std::cos(theta), peak * std::cos(theta - 2.0 * std::numbers::pi / 3.0),
            peak * std::cos(theta + 2.0 * std::numbers::pi / 3.0)};
}
