/*
 * Copies a settings bus into a UserSettings record in two stages. plan checks the bus layout
 * against the record's element table and sorts the elements into 8-byte and 4-byte moves; copyAll
 * then replays those moves. plan has to run first, and a layout that fails its check leaves the
 * record untouched.
 */
#include "host/SettingsBusCopy.h"

namespace {

std::int32_t recordElementSize(SettingType type) {
    return type == SettingType::float64 ? 8 : 4;
}

} // namespace

void SettingsBusCopy::plan(std::int32_t busSize, std::int32_t elementCount) {
    doubleCount_ = 0;
    int32Count_ = 0;
    valid_ = elementCount == static_cast<std::int32_t>(userSettingsElementCount);
    for (std::size_t e = 0; e < userSettingsElementCount; ++e) {
        const BusElementLayout& element = layout[e];
        const SettingElement& target = userSettingsElements[e];
        // Subtracting the size keeps the bound free of overflow: with busSize 12 and size 8,
        // offset 4 passes and 5 fails.
        valid_ = valid_ && element.offset >= 0 && element.size == recordElementSize(target.type) &&
                 element.offset <= busSize - element.size;
        const Move move{static_cast<std::uint32_t>(element.offset),
                        static_cast<std::uint32_t>(target.offset)};
        if (target.offset == offsetof(UserSettings, startCommand)) {
            startCommandOffset_ = move.from;
        }
        if (target.type == SettingType::float64) {
            doubles_[doubleCount_++] = move;
        } else {
            int32s_[int32Count_++] = move;
        }
    }
}

void SettingsBusCopy::copyAll(const unsigned char* bus, UserSettings& record) const {
    if (!valid_) {
        return;
    }
    auto* to = reinterpret_cast<unsigned char*>(&record);
    for (std::size_t i = 0; i < doubleCount_; ++i) {
        std::memcpy(to + doubles_[i].to, bus + doubles_[i].from, 8);
    }
    for (std::size_t i = 0; i < int32Count_; ++i) {
        std::memcpy(to + int32s_[i].to, bus + int32s_[i].from, 4);
    }
}
