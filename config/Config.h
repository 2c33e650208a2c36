#pragma once

#include <cstdint>

class FileBinaryParameter;

// Abstract configuration group: a set of items loaded together and pushed into the functional
// blocks by apply().
class Config {
public:
    virtual ~Config() = default;

    virtual int load(FileBinaryParameter& file) = 0;
    virtual std::uint32_t itemId(std::uint32_t index) const = 0;
    virtual std::uint32_t itemCount() const = 0;
    virtual int apply() = 0;
    virtual std::uint32_t settableItemId(std::uint32_t index) const = 0;
    virtual float itemValue(std::uint32_t index) const = 0;

    std::uint32_t changed = 0;
};
