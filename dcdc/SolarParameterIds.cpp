/*
 * Turns a solar input number into parameter descriptors: a constant table holds the parameter
 * names of each input, and every call looks them up in the catalogue and pairs each result with an
 * access class.
 */
#include "dcdc/SolarParameterIds.h"

#include "config/DataTypeBase.h"
#include "config/ParameterCatalogue.h"

namespace {

struct InputNames {
    const char* trackingMode;
    const char* fixedVoltage;
    const char* dynamicPeak;
    const char* nominalCurrent;
    // Covers the first three names only; forInput() gives the nominal current accessInternal
    // whatever the row says.
    std::uint8_t accessClass;
};

constexpr InputNames inputNames[4] = {
    {"PV_MODE_MPP_01_U16", "PV_VOLTAGE_FIX_01_F32", "PV_MODE_DYNAMICPEAK_01_U16",
     "PV_CURRENT_NOMINAL_01_F32", accessSettable},
    {"PV_MODE_MPP_02_U16", "PV_VOLTAGE_FIX_02_F32", "PV_MODE_DYNAMICPEAK_02_U16",
     "PV_CURRENT_NOMINAL_02_F32", accessSettable},
    {"PV_MODE_MPP_03_U16", "PV_VOLTAGE_FIX_03_F32", "PV_MODE_DYNAMICPEAK_03_U16",
     "PV_CURRENT_NOMINAL_03_F32", accessOptional},
    {"PV_MODE_MPP_04_U16", "PV_VOLTAGE_FIX_04_F32", "PV_MODE_DYNAMICPEAK_04_U16",
     "PV_CURRENT_NOMINAL_04_F32", accessOptional},
};

} // namespace

SolarParameterIds SolarParameterIds::forInput(int input) {
    // An input outside 1 to 4 gets no identifiers: its parameters are never loaded.
    if (input < 1 || input > 4) {
        // Every descriptor keeps its defaults, id 0 and access class 0.
        return SolarParameterIds{};
    }
    // Rows count from 0, so input 3 reads inputNames[2], the row with accessOptional.
    const InputNames& n = inputNames[input - 1];
    SolarParameterIds ids;
    ids.trackingMode = {lookupParameterId(n.trackingMode), n.accessClass};
    ids.fixedVoltage = {lookupParameterId(n.fixedVoltage), n.accessClass};
    ids.dynamicPeak = {lookupParameterId(n.dynamicPeak), n.accessClass};
    ids.nominalCurrent = {lookupParameterId(n.nominalCurrent), accessInternal};
    return ids;
}
