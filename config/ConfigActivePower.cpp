/*
 * Passes three optional float parameters on to the blocks that use them. The constructor ties each
 * item to its descriptor, a start value and the shared container; apply() then gives the reduction
 * and its rate to the active power block and the scheduled power to the power flow manager.
 */
#include "config/ConfigActivePower.h"

#include "agf/AgfActivePower.h"
#include "config/DataTypeBase.h"
#include "config/ParameterCatalogue.h"
#include "framework/TruncateToInt32.h"
#include "powerflow/PowerFlowManager.h"

namespace {

constexpr ItemDescriptor optional(std::uint32_t index) {
    return {makeChid(index, typeCodeF32), accessOptional};
}

// Catalogue indices of the three parameters, in item order.
constexpr ItemDescriptor descriptors[ConfigActivePower::itemTotal] = {
    optional(420), // POWERREDUCTION_PERCENT_F32
    optional(421), // POWERREDUCTION_PERCENTperSecond_F32
    optional(434), // POWERMANAGER_POWERACTIVE_ACTIVE_SCHEDULED_F32
};

} // namespace

// The base class receives container_ before that member is constructed, so it must do no more than
// keep the reference.
ConfigActivePower::ConfigActivePower(PowerFlowManager& powerFlowManager,
                                     AgfActivePower& activePowerBlock)
    : ConfigValue(container_), powerFlowManager_(powerFlowManager), activePower_(activePowerBlock),
      container_(), items_{{{descriptors[0], 100.0f, container_},
                            {descriptors[1], 0.0f, container_},
                            {descriptors[2], 0.0f, container_}}} {}

int ConfigActivePower::apply() {
    activePower_.setManualReduction(items_[reductionPercent].value, items_[reductionRate].value);
    // Whole watts; a value outside the integer range saturates instead of being undefined.
    const std::int32_t watts = truncateToInt32(items_[scheduledPower].value);
    // Handed over as a float again, without the fraction: 1500.7 W arrives as 1500 W.
    powerFlowManager_.setScheduledPower(static_cast<float>(watts));
    return 1;
}
