#pragma once

#include "config/Config.h"
#include "config/ValueContainer.h"

// A configuration group over a value container. Load results: 1 taken and committed, 3 a value
// was refused, 0 nothing taken.
class ConfigValue : public Config {
public:
    int load(FileBinaryParameter& file) override;
    std::uint32_t itemId(std::uint32_t index) const override;
    std::uint32_t itemCount() const override;
    std::uint32_t settableItemId(std::uint32_t index) const override;
    float itemValue(std::uint32_t index) const override;

protected:
    explicit ConfigValue(ValueContainer& container) : container_(container) {}

    ValueContainer& container_;
};
