#include "config/ConfigReactivePower.h"

#include "agf/ReactivePowerManager.h"
#include "config/DataTypeBase.h"
#include "config/ParameterCatalogue.h"
#include "framework/TruncateToInt32.h"

namespace {

constexpr ItemDescriptor settable(std::uint32_t index, std::uint16_t typeCode) {
    return {makeChid(index, typeCode), accessSettable};
}

// Catalogue indices of the eight parameters, in item order.
constexpr ItemDescriptor descriptors[ConfigReactivePower::itemTotal] = {
    settable(27, typeCodeU16), // REACTIVEPOWER_MODE_U16
    settable(22, typeCodeU16), // COSPHICONST_MODE_INDUCTIVE_U16
    settable(61, typeCodeF32), // COSPHICONST_COSPHI_SETPOINT_F32
    settable(62, typeCodeF32), // QABSCONST_POWERREACTIVE_SETPOINT_F32
    settable(63, typeCodeF32), // QRELCONST_POWERREACTIVEREL_REACTIVE_SETPOINT_F32
    settable(58, typeCodeF32), // COSPHICONST_TIME_TIMECONST_F32
    settable(60, typeCodeF32), // QABSCONST_TIME_TIMECONST_F32
    settable(59, typeCodeF32), // QRELCONST_TIME_TIMECONST_F32
};

} // namespace

ConfigReactivePower::ConfigReactivePower(ReactivePowerManager& reactivePowerBlock)
    : ConfigValue(container_), block_(reactivePowerBlock),
      container_(), items_{{{descriptors[0], 0.0f, container_},
                            {descriptors[1], 0.0f, container_},
                            {descriptors[2], 0.0f, container_},
                            {descriptors[3], 0.0f, container_},
                            {descriptors[4], 0.0f, container_},
                            {descriptors[5], 0.0f, container_},
                            {descriptors[6], 0.0f, container_},
                            {descriptors[7], 0.0f, container_}}} {}

int ConfigReactivePower::apply() {
    block_.cosPhiConstant = items_[cosPhiSetpoint].value;
    block_.cosPhiConstantTimeConstant = items_[cosPhiTimeConstant].value;
    block_.cosPhiConstantInductive = items_[cosPhiInductive].value != 0.0f ? 1 : 0;
    block_.reactiveRelativeConstant = 0.01f * items_[relativeSetpoint].value;
    block_.reactiveRelativeConstantTimeConstant = items_[relativeTimeConstant].value;
    block_.reactiveAbsoluteConstant = items_[absoluteSetpoint].value;
    block_.reactiveAbsoluteConstantTimeConstant = items_[absoluteTimeConstant].value;
    // Truncated toward zero. The device carries the host's signed mode as an unsigned 32-bit
    // number, so the low 32 bits are read back as signed: a negative host mode stays negative
    // (no reactive power) instead of saturating into the highest characteristic.
    block_.mode = truncateToInt32Wrapped(items_[mode].value);
    block_.updatePriority();
    return 1;
}
