#include "config/ParameterSetIndex.h"

#include "config/DefaultSets.h"
#include "config/FileBinaryParameter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

const ParameterSetIndex* ParameterSetIndex::of(const std::uint8_t* image) {
    struct Slot {
        bool built = false;
        std::unique_ptr<ParameterSetIndex> index;
    };
    static std::array<Slot, defaultSetCount> slots;
    for (std::size_t s = 0; s < defaultSetCount; ++s) {
        if (image == nullptr || defaultSetImage(static_cast<DefaultSet>(s)) != image) {
            continue;
        }
        Slot& slot = slots[s];
        if (!slot.built) {
            auto index = std::make_unique<ParameterSetIndex>();
            if (index->build(image)) {
                slot.index = std::move(index);
            }
            slot.built = true;
        }
        return slot.index.get();
    }
    return nullptr;
}

bool ParameterSetIndex::build(const std::uint8_t* image) {
    // Every set of a chain is a header and at least one whole entry (so that the seek past the
    // header succeeds), and the chain ends within the number of built-in sets.
    std::vector<Entry> inScanOrder;
    const std::uint8_t* set = image;
    for (std::size_t hop = 0; set != nullptr; ++hop) {
        if (hop == defaultSetCount) {
            return false;
        }
        std::uint32_t payloadLength = 0;
        std::memcpy(&payloadLength, set + setHeaderPayloadLengthOffset, sizeof payloadLength);
        const std::uint32_t count = payloadLength / setEntrySize;
        if (count == 0) {
            return false;
        }
        for (std::uint32_t e = 0; e < count; ++e) {
            Entry entry{};
            const std::uint8_t* at =
                set + setHeaderSize + static_cast<std::size_t>(e) * setEntrySize;
            std::memcpy(&entry.id, at, sizeof entry.id);
            std::memcpy(&entry.value, at + sizeof entry.id, sizeof entry.value);
            inScanOrder.push_back(entry);
        }
        std::memcpy(&set, set + setHeaderBaseOffset, sizeof set);
    }
    // The first entry of each identifier in scan order is the one a lookup delivers.
    entries_ = inScanOrder;
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.id < b.id; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.id == b.id; }),
                   entries_.end());
    return true;
}

bool ParameterSetIndex::find(std::uint32_t id, float& value) const {
    const auto at =
        std::lower_bound(entries_.begin(), entries_.end(), id,
                         [](const Entry& entry, std::uint32_t key) { return entry.id < key; });
    if (at == entries_.end() || at->id != id) {
        return false;
    }
    value = at->value;
    return true;
}
