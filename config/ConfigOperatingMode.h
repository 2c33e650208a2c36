#pragma once

#include <cstdint>

// Tells the functional blocks whether the inverter runs off-grid and supplies the off-grid
// parameter values. The simulated inverter is always grid-connected: blocks asking for the mode
// take their grid-connected parameters.
class ConfigOperatingMode {
public:
    ConfigOperatingMode() = default;
    virtual ~ConfigOperatingMode();
    ConfigOperatingMode(const ConfigOperatingMode&) = delete;
    ConfigOperatingMode& operator=(const ConfigOperatingMode&) = delete;

    // The key of an off-grid parameter: instance index in the upper word, CHID in the lower.
    static constexpr std::uint64_t parameterKey(std::uint32_t index, std::uint32_t chid) {
        return (static_cast<std::uint64_t>(index) << 32) | chid;
    }

    virtual bool isOffGrid() const;
    virtual int modeNumber() const; // meaningful only off-grid
    virtual int auxiliaryQuery() const;
    virtual float parameter(std::uint64_t key) const; // NaN: no off-grid value
};
