/*
 * Keeps pointers to items in the order they were added, without owning them, so each item must
 * outlive its use here. load() reads the items from a parameter set and marks the successful ones,
 * and commit() then moves just those on to the committed state.
 */
#pragma once

#include "config/DataTypeBase.h"
#include "config/FileBinaryParameter.h"
#include "config/ValueContainer.h"
#include "config/ValueItem.h"

#include <array>
#include <cstddef>

// Fixed-capacity container of N items; the N+1-th item is refused and never loads.
template <std::size_t N>
class ValueContainerTemplate final : public ValueContainer {
public:
    bool add(ValueItem* newItem) override {
        if (count_ > N - 1) {
            return false;
        }
        items_[count_++] = newItem;
        return true;
    }
    std::uint32_t count() const override { return count_; }
    ValueItem* first() const override { return items_[0]; }
    // The first free position; none once the container is full.
    ValueItem* end() const override { return items_[count_]; }
    ValueItem* item(std::uint32_t index) const override {
        // Positions below N that are not yet filled also give nullptr, because the array starts
        // out zeroed.
        return index > N - 1 ? nullptr : items_[index];
    }

    int load(FileBinaryParameter& file) override {
        int result = ObjectConfigurable::loadNothing;
        for (std::uint32_t i = 0; i < count_; ++i) {
            ValueItem& current = *items_[i];
            // Protected mode withdraws permission from accessInternal items only.
            const bool permitted =
                !file.protectedMode() || current.descriptor.accessClass != accessInternal;
            const int read = file.readFloat(current.descriptor.id, current.value, permitted);
            // Other results, such as fileIdNotFound, leave the item's value and state as they
            // were.
            if (read == fileOk) {
                current.itemState = ValueItem::itemLoaded;
                // One refusal decides the group's result, whatever the order, yet later items are
                // still read and take their values.
                if (result != ObjectConfigurable::loadRefused) {
                    result = ObjectConfigurable::loadTaken;
                }
            } else if (read == fileRefused) {
                result = ObjectConfigurable::loadRefused;
            }
        }
        return result;
    }

    void commit() override {
        for (std::uint32_t i = 0; i < count_; ++i) {
            // Items that were not loaded keep their state, and a second commit changes nothing.
            if (items_[i]->itemState == ValueItem::itemLoaded) {
                items_[i]->itemState = ValueItem::committed;
            }
        }
    }

private:
    std::array<ValueItem*, N + 1> items_{}; // the extra slot stays empty: end() of a full container
    std::uint32_t count_ = 0;
};
