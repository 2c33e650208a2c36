/*
 * Passes a parameter set to the group's container and answers queries about its items by position,
 * giving 0 as the id and NaN as the value past the end.
 */
#include "config/ConfigValue.h"

#include "config/DataTypeBase.h"
#include "config/ValueItem.h"

#include <limits>

int ConfigValue::load(FileBinaryParameter& file) {
    const int result = container_.load(file);
    if (result == ObjectConfigurable::loadTaken) {
        // Runs for loadTaken alone: after a refusal there is neither a commit nor a changed mark.
        container_.commit();
        changed = 1;
        return 1;
    }
    return result == ObjectConfigurable::loadRefused ? 3 : 0;
}

std::uint32_t ConfigValue::itemId(std::uint32_t index) const {
    const ValueItem* found = container_.item(index);
    return found != nullptr ? found->descriptor.id : 0;
}

std::uint32_t ConfigValue::itemCount() const { return container_.count(); }

std::uint32_t ConfigValue::settableItemId(std::uint32_t index) const {
    const ValueItem* found = container_.item(index);
    if (found == nullptr) {
        return 0;
    }
    const std::uint8_t access = found->descriptor.accessClass;
    return (access == accessSettable || access == accessOptional) ? found->descriptor.id : 0;
}

float ConfigValue::itemValue(std::uint32_t index) const {
    if (index >= itemCount()) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // The count check above keeps this dereference from meeting a null item.
    return container_.item(index)->value;
}
