#pragma once

#include "config/ConfigValue.h"
#include "config/ValueContainerTemplate.h"
#include "config/ValueItem.h"

#include <array>
#include <cstdint>

class ReactivePowerManager;

// The reactive power settings as a configuration group of eight items: mode, constant cos φ with
// its inductive flag, constant absolute and relative set-points and their time constants.
// apply() pushes them into the reactive power block.
class ConfigReactivePower final : public ConfigValue {
public:
    // Item positions, in the order the items are made.
    enum Item : std::uint32_t {
        mode = 0,                 // REACTIVEPOWER_MODE_U16
        cosPhiInductive = 1,      // COSPHICONST_MODE_INDUCTIVE_U16
        cosPhiSetpoint = 2,       // COSPHICONST_COSPHI_SETPOINT_F32
        absoluteSetpoint = 3,     // QABSCONST_POWERREACTIVE_SETPOINT_F32 [var]
        relativeSetpoint = 4,     // QRELCONST_POWERREACTIVEREL_REACTIVE_SETPOINT_F32 [%]
        cosPhiTimeConstant = 5,   // COSPHICONST_TIME_TIMECONST_F32 [s]
        absoluteTimeConstant = 6, // QABSCONST_TIME_TIMECONST_F32 [s]
        relativeTimeConstant = 7, // QRELCONST_TIME_TIMECONST_F32 [s]
    };
    static constexpr std::uint32_t itemTotal = 8;

    explicit ConfigReactivePower(ReactivePowerManager& reactivePowerBlock);

    // Writes the items into the reactive power block and sets its priority for the mode.
    // Returns 1.
    int apply() override;

    ValueItem& item(Item position) { return items_[position]; }
    const ValueItem& item(Item position) const { return items_[position]; }
    ValueContainerTemplate<itemTotal>& container() { return container_; }

private:
    ReactivePowerManager& block_;
    ValueContainerTemplate<itemTotal> container_;
    std::array<ValueItem, itemTotal> items_; // made after the container, added in this order
};
