/*
 * Holds the hardware maximum and the two nominal powers, and checks them against each other in
 * apply(). An excess raises a warning on the optional event module and replaces both nominal
 * values, so readers should take them after apply() has run.
 */
#include "config/ConfigNominalPower.h"

#include "config/DataTypeBase.h"
#include "config/ParameterCatalogue.h"
#include "framework/EventRecord.h"
#include "framework/Module.h"

namespace {

// Catalogue indices of the three parameters.
constexpr std::uint32_t indexApparentPowerHardwareMax = 28;
constexpr std::uint32_t indexApparentPowerNominal = 98;
constexpr std::uint32_t indexActivePowerNominal = 99;

constexpr ItemDescriptor descriptorApparentPowerHardwareMax{
    makeChid(indexApparentPowerHardwareMax, typeCodeF32), accessInternal};
constexpr ItemDescriptor descriptorActivePowerNominal{
    makeChid(indexActivePowerNominal, typeCodeF32), accessOptional};
constexpr ItemDescriptor descriptorApparentPowerNominal{
    makeChid(indexApparentPowerNominal, typeCodeF32), accessOptional};

} // namespace

// defaultNominalPower is declared ahead of items_ in the class, so it is already initialized when
// the items read it here.
ConfigNominalPower::ConfigNominalPower(Module* eventModule)
    : ConfigValue(container_), module_(eventModule),
      container_(), items_{{{descriptorApparentPowerHardwareMax, hardwareMaxDefault, container_},
                            {descriptorActivePowerNominal, defaultNominalPower, container_},
                            {descriptorApparentPowerNominal, defaultNominalPower, container_}}} {}

int ConfigNominalPower::apply() {
    // Severity 2 (warning), category 1; the registration record is severity 3, category 3.
    const EventRecord nominalAboveHardware(eventNominalAboveHardware, 2, 1, 0);
    if (module_ != nullptr) {
        if (module_->eventsEnabled()) {
            module_->registerEvent(EventRecord(eventRegistration, 3, 3, 0, 0));
        }
        // Cleared on every call and raised again below only if the excess persists, so corrected
        // values drop the old warning.
        module_->clearEvent(nominalAboveHardware);
    }

    const float hardwareMax = items_[apparentPowerHardwareMax].value;
    // A value equal to the maximum passes. With a maximum of 10000, nominal values of 12000 W and
    // 9000 VA both become 500.
    if (items_[activePowerNominal].value > hardwareMax ||
        items_[apparentPowerNominal].value > hardwareMax) {
        if (module_ != nullptr) {
            module_->raiseEvent(nominalAboveHardware);
        }
        items_[activePowerNominal].value = defaultNominalPower;
        items_[apparentPowerNominal].value = defaultNominalPower;
    }
    return 1;
}
