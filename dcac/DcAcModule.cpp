/*
 * Works out every millisecond the DC-link voltage the bridge needs, from the controller that
 * matches the operating mode, and publishes it twice: raw into the link measurement and through a
 * peak hold into linkVoltageReference. Until startDelay has run down neither is written, so both
 * keep their earlier values for about the first second. demand() only reads, while peakHeld()
 * moves holdValue and holdTimer, so its times are right only with one call per millisecond. The
 * handler table stands apart from this path and touches only working values.
 */
#include "dcac/DcAcModule.h"

#include "config/ConfigOperatingMode.h"
#include "config/ParameterCatalogue.h"
#include "dcac/DcAcController.h"
#include "dcdc/DcLinkMeasurement.h"

namespace {

// The unused smoothing filter of the sequencing: 2.5 Hz at the 1 ms rate, held as constants.
constexpr float workingFilterRate = 1000.0f; // [Hz]
constexpr float workingFilterCorner = 2.5f;  // [Hz]
// Matches a bilinear first-order low-pass: k = pi * 2.5 / 1000 = 0.00785 gives (1 - k) / (1 + k) =
// 0.9844 and k / (1 + k) = 0.00779. A change of rate or corner does not carry over to these
// figures by itself.
constexpr LowPassCoefficients workingFilterCoefficients{0.98441446f, 0.0077927769f};

constexpr float tickPeriod = 0.001f;  // [s]
constexpr float holdTimerStep = 0.5f; // per millisecond below the held value

// Decimal exponents of the integer parameters: values held in mA, us and 0.1 V.
constexpr std::int8_t milli = -3;
constexpr std::int8_t micro = -6;
// An integer of 2300 with this exponent stands for 230.0 V.
constexpr std::int8_t deci = -1;

// The working values cleared by the third handler.
constexpr std::size_t clearedWorkingValues = 3;

} // namespace

// The controllers, link measurement and operating mode are held by reference and must outlive the
// module. In the handler table only index 2 does any work; the other six entries are idle.
DcAcModule::DcAcModule(Module* moduleOwner, device::periphery::Init* periphery,
                       const DcAcController& controller, const DcAcController& secondController,
                       const Ac3PGridsyncModule* gridSync, DcLinkMeasurement& dcLink,
                       const void* furtherReference1, const void* furtherReference2,
                       const ConfigOperatingMode& operatingMode, const void* furtherReference3,
                       const AgfHandle* gridSupport)
    : ObjectConfigurable(), Module(moduleOwner), periphery_(periphery), controller_(controller),
      secondController_(secondController), gridSync_(gridSync), dcLink_(dcLink),
      furtherReference1_(furtherReference1), furtherReference2_(furtherReference2),
      operatingMode_(operatingMode), furtherReference3_(furtherReference3),
      gridSupport_(gridSupport), handlers_{{{this, &DcAcModule::handlerIdle},
                                            {this, &DcAcModule::handlerIdle},
                                            {this, &DcAcModule::handlerClearWorkingValues},
                                            {this, &DcAcModule::handlerIdle},
                                            {this, &DcAcModule::handlerIdle},
                                            {this, &DcAcModule::handlerIdle},
                                            {this, &DcAcModule::handlerIdle}}},
      workingFilter_(workingFilterRate, workingFilterCorner, workingFilterCoefficients),
      boosterless_(lookupParameterId("DEVICE_VALUE_IS_BOOSTERLESS_U16"), false),
      acLegCount_(lookupParameterId("DEVICE_VALUE_NROFACLEGS_F32"), 3),
      backupTimeConstant_(lookupParameterId("ACBRIDGEBACKUP_TIME_SACMAXTIMECONSTANT_F32"), 5.0f),
      backupApparentPowerLimit_(lookupParameterId("DEVICE_POWERAPPARENT_BACKUPLIMIT_F32"), 5000.0f),
      backupCurrentThermalMax_(lookupParameterId("ACBRIDGEBACKUP_CURRENT_THERMAL_MAX_F32"), 28.0f),
      backupPvCurrentThermalMax_(
          lookupParameterId("ACBRIDGEBACKUP_CURRENT_PVPOINT_THERMAL_MAX_F32"), 16.0f),
      backupAsymmetricPowerMax_(lookupParameterId("ACBRIDGEBACKUP_POWERACTIVE_ASYMMETRIC_MAX_F32"),
                                1000.0f),
      currentMeasurementRange_(lookupParameterId("ACBRIDGE_CURRENT_MEASRANGE_01_F32"), 0,
                               accessInternal, milli),
      unnamedSwitch_(0, false),
      singlePhase_(lookupParameterId("DEVICE_MODE_ISSINGLEPHASE_U16"), false),
      overCurrentConcealment_(lookupParameterId("ACBRIDGE_VALUE_OVERCURRENTCONCEALMENT_F32"), 7),
      deraterTemperatureMin_(lookupParameterId("ISTEMPDERATER_TEMPERATURE_XMIN_F32"), -19.97f),
      deraterCurrentMin_(lookupParameterId("ISTEMPDERATER_CURRENT_APPARENT_YMIN_F32"), 0.0f),
      deraterTemperatureMax_(lookupParameterId("ISTEMPDERATER_TEMPERATURE_XMAX_F32"), 0.0f),
      deraterCurrentMax_(lookupParameterId("ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32"), 0.0f),
      gridVoltageLimitMode_(lookupParameterId("GRIDLIMITUAC_MODE_01_U16"), 0, accessSettable),
      peakDetectorTimeLimit_(lookupParameterId("VACPEAKDETECTOR_TIME_LIMIT_F32"), 500,
                             accessInternal, micro),
      gridVoltageNominal_(lookupParameterId("GRID_VOLTAGE_NOMINAL_F32"), 2300, accessInternal,
                          deci),
      voltageMeasurementRange_(lookupParameterId("ACBRIDGE_VOLTAGE_MEASRANGE_01_F32"), 2300,
                               accessInternal, deci) {}

void DcAcModule::runHandler(std::size_t index) {
    // An index of 7 or more is ignored, which keeps the call inside the table.
    if (index < handlers_.size()) {
        const Handler& handler = handlers_[index];
        (handler.object->*handler.function)();
    }
}

void DcAcModule::handlerClearWorkingValues() {
    // Clears the first three of the thirteen values; the rest keep their contents.
    for (std::size_t i = 0; i < clearedWorkingValues; ++i) {
        workingValues_[i] = 0.0f;
    }
}

float DcAcModule::demand() const {
    // Off-grid the second controller's figure is taken as it is, without the boosterless adder.
    if (operatingMode_.isOffGrid()) {
        return secondController_.getRequiredLinkVoltage();
    }
    const float required = controller_.getRequiredLinkVoltage();
    // With the adder a demand of 650 V becomes 670 V. The parameter is read on each call, so a
    // change counts from the next millisecond.
    return boosterless_.value && !boosterlessAdderBlocked_ ? required + boosterlessAdder : required;
}

float DcAcModule::peakHeld(float value) {
    // An equal value also restarts the hold, so a steady demand never starts the decay.
    if (value >= holdValue) {
        holdValue = value;
        holdTimer = 0.0f;
        return value;
    }
    // With the default settings 160 calls below the held value bring the timer from 0 to 80, and
    // the 161st is the first to lower it: 700 V becomes 699.5 V.
    if (holdTimer >= holdTime) {
        holdTimer = holdTime;
        // The last step can land up to one decayStep below the demand; the next call then lifts
        // the value back to the demand and starts a new hold.
        holdValue -= decayStep;
        return holdValue;
    }
    holdTimer += holdTimerStep;
    return holdValue;
}

void DcAcModule::millisecondTask() {
    const float required = demand();
    // Returning here also keeps peakHeld() from running, so no peak from the start-up phase is
    // held.
    if (startDelay > 0.0f) {
        startDelay -= tickPeriod;
        return;
    }
    // The link measurement gets the demand without the hold, so it sees a fall at once.
    dcLink_.requiredLinkVoltage = required;
    linkVoltageReference = peakHeld(required);
}
