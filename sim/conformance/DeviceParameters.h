#pragma once

#include "sim/scenario/Scenario.h"

#include <array>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parameters a device runs with, by catalogue name: what the assembled device holds at the
// end of its assembly, then what the host's settings overwrite at start and every millisecond.
class DeviceParameters {
public:
    // Assembles a device as the block does and reads every typed parameter and configuration
    // group item through the device analysis `veltrax params` shows; nullopt with `error` set
    // when the configuration text is malformed.
    static std::optional<DeviceParameters> assemble(std::uint8_t variant, std::uint8_t gridSet,
                                                    const std::string& config,
                                                    std::string& error);

    // The settings (bus order, NaN or -1: not given) written over the parameters they name.
    void applySettings(const std::array<double, userSettingsCount>& settings);

    std::optional<double> find(std::string_view name) const;
    // The value of a parameter the device must hold; throws std::runtime_error naming it.
    double get(std::string_view name) const;
    bool flag(std::string_view name) const { return get(name) != 0.0; }
    void set(const std::string& name, double value) { values_[name] = value; }

    const std::map<std::string, double, std::less<>>& values() const { return values_; }
    // Configuration text entries that no object took, or that repeat an earlier entry.
    const std::vector<std::string>& unusedEntries() const { return unusedEntries_; }

private:
    std::map<std::string, double, std::less<>> values_;
    std::vector<std::string> unusedEntries_;
};
