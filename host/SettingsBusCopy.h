#pragma once

#include "host/UserSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Where one bus element sits in the host's layout of the bus.
struct BusElementLayout {
    std::int32_t offset; // [bytes]
    std::int32_t size;   // [bytes]
    std::int32_t count;
};

// Copies the host's settings bus into the settings record. The host lays the bus out as it
// likes and reports each element's offset and size once, at start; the copy is planned then, so
// that every step moves each element with a copy of fixed size (8 bytes for a double, 4 for an
// int32) instead of a copy whose size is looked up per element.
class SettingsBusCopy {
public:
    // The host's layout, bus order, as obtained at start.
    std::array<BusElementLayout, userSettingsElementCount> layout{};

    // Plans the copy from `layout`. Nothing is ever copied (valid() false) unless the host's bus
    // has the record's elementCount elements and every one has the record's size and lies
    // inside the bus of busSize bytes.
    void plan(std::int32_t busSize, std::int32_t elementCount);
    bool valid() const { return valid_; }

    // The start command alone: the block looks at it in every step.
    void copyStartCommand(const unsigned char* bus, UserSettings& record) const {
        if (valid_) {
            std::memcpy(&record.startCommand, bus + startCommandOffset_, sizeof(double));
        }
    }
    // Every element.
    void copyAll(const unsigned char* bus, UserSettings& record) const;

private:
    struct Move {
        std::uint32_t from; // offset in the bus [bytes]
        std::uint32_t to;   // offset in the record [bytes]
    };

    std::array<Move, userSettingsElementCount> doubles_{};
    std::array<Move, userSettingsElementCount> int32s_{};
    std::size_t doubleCount_ = 0;
    std::size_t int32Count_ = 0;
    std::uint32_t startCommandOffset_ = 0;
    bool valid_ = false;
};
