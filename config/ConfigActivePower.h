#pragma once

#include "config/ConfigValue.h"
#include "config/ValueContainerTemplate.h"
#include "config/ValueItem.h"

#include <array>
#include <cstdint>

class AgfActivePower;
class PowerFlowManager;

// The active power settings as a configuration group of three items: the manual power reduction
// with its rate and the scheduled active power. apply() hands them to the active power limitation
// and the power flow manager.
class ConfigActivePower final : public ConfigValue {
public:
    // Item positions, in the order the items are made.
    enum Item : std::uint32_t {
        reductionPercent = 0, // POWERREDUCTION_PERCENT_F32 [% of P_nom]
        reductionRate = 1,    // POWERREDUCTION_PERCENTperSecond_F32 [%/s]
        scheduledPower = 2,   // POWERMANAGER_POWERACTIVE_ACTIVE_SCHEDULED_F32 [W]
    };
    static constexpr std::uint32_t itemTotal = 3;

    ConfigActivePower(PowerFlowManager& powerFlowManager, AgfActivePower& activePowerBlock);

    // Returns 1.
    int apply() override;

    ValueItem& item(Item position) { return items_[position]; }
    const ValueItem& item(Item position) const { return items_[position]; }
    ValueContainerTemplate<itemTotal>& container() { return container_; }

private:
    PowerFlowManager& powerFlowManager_;
    AgfActivePower& activePower_;
    ValueContainerTemplate<itemTotal> container_;
    std::array<ValueItem, itemTotal> items_; // made after the container, added in this order
};
