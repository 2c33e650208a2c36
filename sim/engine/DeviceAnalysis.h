#pragma once

#include "host/UserSettings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One parameter an object of the assembled device holds.
struct ParameterRow {
    std::string name;   // catalogue name; empty for an identifier outside the catalogue
    std::uint32_t chid; // 0: never loaded
    std::string type;   // float, int, u16, bool; item for a configuration group's item
    std::string block;  // the device's field holding the object: gridSync, solarStrings[1]
    std::string object; // the class of the configurable object the parameter belongs to
    double value;       // the effective value, in the parameter's own units
    std::string source; // default, a set's name, configuration text, host setting at start ...
};

struct DeviceRequest {
    std::uint8_t variant = 0;
    std::uint8_t gridSet = 0;
    std::string config;
    // The settings at the block's first start; none: the device as assembled, before any start.
    std::optional<UserSettings> start;
};

// The device as the block assembles it, and what its inputs did.
struct DeviceAnalysis {
    std::vector<ParameterRow> parameters; // registry order, then the configuration groups' items
    // Configuration text entries that no object took, or that repeat an earlier entry.
    std::vector<std::string> unusedEntries;
    bool variantSetLoaded = false;
    bool gridSetLoaded = false;
    std::uint32_t registryCount = 0;
    bool registryOverflow = false;
    std::array<std::int32_t, 3> capacity{};     // [nF]
    std::array<float, 3> capacityOpenRelay{};   // [F]
    float nominalActivePower = 0.0f;            // [W]
    float nominalApparentPower = 0.0f;          // [VA]
};

// Assembles a device in this process as the block would, watching every load pass through the
// registry (an observer that takes part in the sweeps) to tell where each value came from.
// Nothing when the configuration text is malformed; `error` then holds the block's error text.
std::optional<DeviceAnalysis> analyseDevice(const DeviceRequest& request, std::string& error);
