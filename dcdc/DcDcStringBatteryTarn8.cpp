/*
 * Turns the limits given for the battery into the signed parameters of the string controller
 * model. Discharge limits become the upper bounds and charge limits, negated, the lower ones. The
 * limits as given are stored too, so that configure() can restore the current and power windows
 * while it returns the voltage window to the hardware range.
 */
#include "dcdc/DcDcStringBatteryTarn8.h"

#include "config/ParameterCatalogue.h"

#include <algorithm>

namespace {

// A limit of 360 V becomes about 365 V.
constexpr float wideChargeFactor = 1.013888f;
constexpr float capOpen = 1e6f; // [A]

} // namespace

DcDcStringBatteryTarn8::DcDcStringBatteryTarn8(float sampleRate, DcDcMeasurement& stringMeasurement)
    : DcDcStringTarn8(stringMeasurement),
      boostTurnOffVoltage(lookupParameterId("DCLINK_VOLTAGE_BOOSTTURNOFF_F32"), 500.0f),
      boostTurnOffOffset(lookupParameterId("DCLINK_VOLTAGE_BOOSTTURNOFFOFFSET_F32"), 15.0f),
      hardwareVoltageMax(lookupParameterId("BAT_VOLTAGE_HARDWARE_MAX_01_F32"), 1000.0f),
      hardwareVoltageMin(lookupParameterId("BAT_VOLTAGE_HARDWARE_MIN_F32"), 300.0f),
      nominalCurrent(lookupParameterId("BAT_CURRENT_NOMINAL_01_F32"), 0.0f) {
    StringCtrlModelParameters& p = parameters;
    p.bidirectional = 1;
    p.droopResistance = 0.1f;
    p.notchGain = 5.0f;
    p.sampleRate = sampleRate;
    p.inputFilterCorner = 100.0f;
    p.trackingRate = 200.0f;
    p.stepRate = 1000.0f;
    p.scanFrequency = 0.0015151515f;
    // Adaptive droop gains: soft near the voltage limits, stiff away from them.
    p.alternateResistanceSelect = 0;
    p.alternateResistance = 10.0f;
    p.gainRampVoltage = 7.0f;
    started = 0;
}

// The widening uses the mode at the time of the call; a later mode change leaves the limit as it
// is until it is set again.
bool DcDcStringBatteryTarn8::setVoltageLimit(float voltage) {
    const float limit = batteryMode == batteryWideCharge ? voltage * wideChargeFactor : voltage;
    if (limit < parameters.voltageMin) {
        parameters.voltageMax = parameters.voltageMin;
        return false;
    }
    // std::min keeps the hardware maximum for a limit that is not a number.
    parameters.voltageMax = std::min(hardwareVoltageMax.value, limit);
    return true;
}

bool DcDcStringBatteryTarn8::setLowerVoltageLimit(float voltage) {
    if (voltage > parameters.voltageMax) {
        parameters.voltageMin = parameters.voltageMax;
        return false;
    }
    // With a hardware minimum of 300 V a request for 250 V gives 300 V and still returns true. A
    // value that is not a number also ends at the hardware minimum.
    parameters.voltageMin = std::max(hardwareVoltageMin.value, std::max(0.0f, voltage));
    return true;
}

void DcDcStringBatteryTarn8::setCurrentLimits(float chargeMax, float dischargeMax) {
    dischargeCurrentMax = dischargeMax;
    chargeCurrentMax = chargeMax;
    parameters.currentMinLimit = -chargeMax;
    // The limit is stored uncapped above, so raising the cap brings it back: 25 A under a cap of
    // 10 A gives 10 A, and 25 A again once the cap is open.
    parameters.currentMaxLimit = std::min(dischargeMax, dischargeCurrentCap);
}

void DcDcStringBatteryTarn8::setPowerLimits(float chargeMax, float dischargeMax) {
    chargePowerMax = chargeMax;
    dischargePowerMax = dischargeMax;
    parameters.powerMaxLimit = dischargeMax;
    parameters.powerMinLimit = -chargeMax;
}

void DcDcStringBatteryTarn8::setDischargeCurrentCap(float cap) {
    dischargeCurrentCap = cap;
    parameters.currentMaxLimit = std::min(dischargeCurrentMax, cap);
}

void DcDcStringBatteryTarn8::configure() {
    StringCtrlModelParameters& p = parameters;
    // The defaults give 500 V + 15 V = 515 V.
    p.switchOffLinkVoltage = boostTurnOffVoltage.value + boostTurnOffOffset.value;
    p.dynamicPeakEnabled = 0;
    p.voltageMax = hardwareVoltageMax.value;
    p.fixedVoltage = 0.0f;
    p.voltageMin = hardwareVoltageMin.value;
    dischargeCurrentCap = capOpen;
    p.currentMaxLimit = dischargeCurrentMax;
    p.currentMinLimit = -chargeCurrentMax;
    p.powerMaxLimit = dischargePowerMax;
    p.powerMinLimit = -chargePowerMax;
}

// The filters start settled on the present battery voltage and on no current.
void DcDcStringBatteryTarn8::initialize() {
    // Read before zeroSignalsAndStates(), so that setup() starts from the measured voltage.
    parameters.initialVoltage = signals.voltageNotched;
    dischargeCurrentCap = capOpen;
    parameters.initialCurrent = 0.0f;
    zeroSignalsAndStates();
    setup();
}
