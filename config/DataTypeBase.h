#pragma once

#include "framework/ObjectConfigurable.h"

#include <cstdint>

// Access classes of a parameter: internal; settable and expected in a set; settable and optional.
enum AccessClass : std::uint8_t { accessInternal = 0, accessSettable = 1, accessOptional = 2 };

// The fields of one typed parameter bound to a CHID. Being an ObjectConfigurable, every typed
// parameter is a registry entry of its own.
template <typename T>
class DataTypeBase : public ObjectConfigurable {
public:
    T value;             // read directly by the owning block
    const T defaultValue;
    const std::uint32_t id; // CHID; 0 = never loaded
    const std::uint8_t accessClass;
    const std::int8_t decimalExponent; // the value is in units of 10^decimalExponent
    std::uint8_t loaded = 0;

protected:
    DataTypeBase(std::uint32_t chid, T initial, std::uint8_t access, std::int8_t exponent)
        : value(initial), defaultValue(initial), id(chid), accessClass(access),
          decimalExponent(exponent) {}
};
