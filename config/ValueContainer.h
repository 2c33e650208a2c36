/*
 * Lets items register themselves one by one, so that their group can be loaded from a parameter
 * set and then committed in a single call each.
 */
#pragma once

#include <cstdint>

class FileBinaryParameter;
class ValueItem;

// Abstract container of the items of one configuration group.
class ValueContainer {
public:
    virtual ~ValueContainer() = default;

    virtual bool add(ValueItem* item) = 0;
    virtual std::uint32_t count() const = 0;
    virtual ValueItem* first() const = 0;
    virtual ValueItem* end() const = 0;
    virtual ValueItem* item(std::uint32_t index) const = 0;
    virtual int load(FileBinaryParameter& file) = 0;
    virtual void commit() = 0;
};
