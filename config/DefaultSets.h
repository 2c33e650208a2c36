#pragma once

#include <cstddef>
#include <cstdint>

// The parameter sets built into the firmware, each a header plus (CHID, f32) entries. Their
// images are compiled from the readable set sources in config/sets/ at build time.
enum class DefaultSet : std::uint8_t {
    VariantSet1,
    VariantSet2,
    VariantSet4,
    VariantSet5,
    VariantSet10,
    VariantSet12,
    VariantSet14,
    HardwareSet1,
    HardwareSet2,
    HardwareSet4,
    HardwareSet5,
    HardwareSet10,
    HardwareSet12,
    HardwareSet14,
    HardwareBaseSet,
    GridSet1,
    GridSet2,
    GridSet3,
    GridSet4,
};

inline constexpr std::size_t defaultSetCount = 19;

// The set's bytes, starting with its 44-byte header; valid for the life of the process.
const std::uint8_t* defaultSetImage(DefaultSet set);
const char* defaultSetName(DefaultSet set);
