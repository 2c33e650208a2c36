#pragma once

#include "config/ConfigValue.h"
#include "config/ValueContainerTemplate.h"
#include "config/ValueItem.h"

#include <array>
#include <cstdint>

class Module;

// The device's hardware maximum apparent power and its nominal active and apparent power, as a
// configuration group of three items. The device loads the items from the parameter sets, may
// override them by position, and readers take the values directly.
class ConfigNominalPower final : public ConfigValue {
public:
    // Item positions, in the order the items are made.
    enum Item : std::uint32_t {
        apparentPowerHardwareMax = 0, // DEVICE_POWERAPPARENT_HARDWARE_MAX_F32 [VA]
        activePowerNominal = 1,       // DEVICE_POWERACTIVE_NOMINAL_F32 [W]
        apparentPowerNominal = 2,     // DEVICE_POWERAPPARENT_NOMINAL_F32 [VA]
    };
    static constexpr std::uint32_t itemTotal = 3;

    static constexpr std::int32_t eventRegistration = 1024;
    static constexpr std::int32_t eventNominalAboveHardware = 1064;

    // `eventModule` receives the group's diagnostic events; none in the assembled device.
    explicit ConfigNominalPower(Module* eventModule = nullptr);

    // Keeps the nominal figures within the hardware maximum: a nominal power above it falls back
    // to defaultNominalPower for both nominal items. Returns 1.
    int apply() override;

    ValueItem& item(Item position) { return items_[position]; }
    const ValueItem& item(Item position) const { return items_[position]; }

    float apparentPowerHardwareMaxValue() const { return items_[apparentPowerHardwareMax].value; }
    float activePowerNominalValue() const { return items_[activePowerNominal].value; }
    float apparentPowerNominalValue() const { return items_[apparentPowerNominal].value; }

    // Direct access to the container, for the device's item loads.
    ValueContainerTemplate<itemTotal>& container() { return container_; }

    const float defaultNominalPower = 500.0f; // [W], [VA]

private:
    static constexpr float hardwareMaxDefault = 500.0f; // [VA]

    Module* const module_;
    ValueContainerTemplate<itemTotal> container_;
    std::array<ValueItem, itemTotal> items_; // made after the container, added in this order
};
