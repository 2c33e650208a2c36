#pragma once

#include "config/ItemDescriptor.h"

#include <cstdint>

class ValueContainer;

// One float item of a configuration group; adds itself to its container when made.
class ValueItem {
public:
    enum State : std::uint32_t { notLoaded = 0, itemLoaded = 1, committed = 2 };

    ValueItem(const ItemDescriptor& itemDescriptor, float initial, ValueContainer& container);
    ValueItem(const ValueItem&) = delete;
    ValueItem& operator=(const ValueItem&) = delete;

    const ItemDescriptor& descriptor;
    float value;
    std::uint32_t itemState = notLoaded;
};
