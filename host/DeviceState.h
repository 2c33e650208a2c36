#pragma once

#include <cstdint>

// The device's operating state, one value for the whole loaded library. It is 0 when the library
// is loaded; the device's start path raises it to 30 and nothing lowers it again, so a second run
// of the same loaded block starts with 30. Functional blocks compare it with their thresholds
// (20, 22, 30) to hold back protection and power until the device has started.
extern std::int32_t deviceState;

// The operating state after the first start.
inline constexpr std::int32_t deviceStateStarted = 30;
