/*
 * Keeps a reference to the descriptor, which must outlive the item, and registers the item's own
 * address with the container.
 */
#include "config/ValueItem.h"

#include "config/ValueContainer.h"

ValueItem::ValueItem(const ItemDescriptor& itemDescriptor, float initial,
                     ValueContainer& container)
    : descriptor(itemDescriptor), value(initial) {
    container.add(this);
}
