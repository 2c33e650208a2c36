/*
 * Answers every query as a grid-connected device: not off-grid, zero for both integer queries, and
 * NaN whatever parameter key is passed.
 */
#include "config/ConfigOperatingMode.h"

#include <limits>

ConfigOperatingMode::~ConfigOperatingMode() = default;

bool ConfigOperatingMode::isOffGrid() const {
    return false;
}

int ConfigOperatingMode::modeNumber() const {
    return 0;
}

int ConfigOperatingMode::auxiliaryQuery() const {
    return 0;
}

float ConfigOperatingMode::parameter(std::uint64_t /*key*/) const {
    return std::numeric_limits<float>::quiet_NaN();
}
