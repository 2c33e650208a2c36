/*
 * Connects the DC-link law to the converters once per millisecond. The setters store set-points
 * and limits; tick() turns them, the string measurements and the AC powers into the law's inputs,
 * runs its four steps, then writes power references and enables back to the strings. The base
 * class's parameter block is shared: the constructor and applyParameters() fill it, and tick()
 * overwrites the power target, the battery commands and some per-string entries. applyParameters()
 * has to come before resetState(), which designs the law's filters and gains from that block, and
 * both before the first tick().
 */
#include "powerflow/PowerFlowManagerWrapper.h"

#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "config/ParameterCatalogue.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcModule.h"
#include "dcdc/DcDcMeasurement.h"
#include "dcdc/DcDcStringTarn8.h"
#include "dcdc/DcLinkMeasurement.h"
#include "framework/EventRecord.h"
#include "host/DeviceState.h"

#include <algorithm>
#include <cmath>

namespace {

using dclink::batteryString;

constexpr float tickRate = 1000.0f;  // [Hz]
// Reciprocal of tickRate: the idle timer counts with this value and the smoothing filters are
// given the other, so both must change together.
constexpr float tickPeriod = 0.001f; // [s]

// The smoothing sections of the AC demand and the battery reference: 0.67 Hz at 1 kHz, held as
// constants.
constexpr float smoothingCorner = 0.6666667f; // [Hz]
// These fit a bilinear first-order low-pass: with w = 2*pi*0.6667/1000 = 0.0041888, (1 - w/2)/(1 +
// w/2) is 0.99582 and (w/2)/(1 + w/2) is 0.00209002. A new corner or tick rate needs both values
// recomputed.
constexpr LowPassCoefficients smoothingCoefficients{0.99582f, 0.002090018f};

// Every string's available power after a reset: unbounded until the strings report.
constexpr float unboundedAvailablePower = 1e6f; // [W]

// States 1 and 2 persist, while 3 and 4 are one-shot requests that runStateActions() carries out
// and turns into 2. A reset leaves state 0, which triggers none of these actions.
constexpr std::int32_t stateHold = 1;
constexpr std::int32_t stateSettled = 2;
constexpr std::int32_t stateClearEvents = 3;
constexpr std::int32_t stateReportIdle = 4;

// Raising and clearing both build the event here, so the two calls pass identical fields.
EventRecord idleEvent() {
    return EventRecord(PowerFlowManagerWrapper::eventIdle, 2, 1, 0, 0);
}

EventRecord stateClearedEvent() {
    return EventRecord(PowerFlowManagerWrapper::eventStateCleared, 1, 1, 0);
}

// What a string could deliver: the first limit set while the converter switches.
float availablePower(const DcDcStringTarn8& s) {
    return s.signals.switchingActive != 0 ? s.signals.powerUpper : s.signals.powerUpper2;
}

} // namespace

PowerFlowManagerWrapper::PowerFlowManagerWrapper(
    Module* moduleOwner, DcLinkMeasurement& dcLinkMeasurement, void* const& acBridgeSlot,
    Ac3PGridsyncModule& gridSync, const void* spareReference,
    const ConfigOperatingMode& operatingMode, void* const& auxiliarySlot,
    const ConfigNominalPower& nominalPower)
    : DcLinkManagerModelClass(), Module(moduleOwner),
      acBridgeCurrentRange(lookupParameterId("ACBRIDGE_CURRENT_MEASRANGE_01_F32"), 19.0f),
      pvVoltageHardwareMax(lookupParameterId("PV_VOLTAGE_HARDWARE_MAX_F32"), 500.0f),
      boostTurnOffVoltage(lookupParameterId("DCLINK_VOLTAGE_BOOSTTURNOFF_F32"), 500.0f),
      boostTurnOffOffset(lookupParameterId("DCLINK_VOLTAGE_BOOSTTURNOFFOFFSET_F32"), 15.0f),
      linkCapacity(lookupParameterId("POWERMANAGER_CAPACITY_LINK_F32"), 0.02f),
      linkPowerMaxShare(lookupParameterId("DCLINK_PERCENT_MAX_POWER_F32"), 1.0f),
      pvLinkRatio(lookupParameterId("POWERMANAGER_PERCENT_PV_LINKRELV_F32"), 1.15f),
      batteryLinkRatio(lookupParameterId("POWERMANAGER_PERCENT_BAT_LINKRELV_F32"), 1.05f),
      linkVoltageMin(lookupParameterId("POWERMANAGER_VOLTAGE_LINKMIN_F32"), 0.0f),
      linkVoltageOffset(lookupParameterId("POWERMANAGER_VOLTAGE_LINKOFFSET_F32"), 30.0f),
      acDemandFilter1(tickRate, smoothingCorner, smoothingCoefficients),
      acDemandFilter2(tickRate, smoothingCorner, smoothingCoefficients),
      batteryFilter1(tickRate, smoothingCorner, smoothingCoefficients),
      batteryFilter2(tickRate, smoothingCorner, smoothingCoefficients),
      spareReference_(spareReference), nominalPower_(nominalPower), operatingMode_(operatingMode),
      auxiliarySlot_(auxiliarySlot), gridSync_(gridSync), dcLinkMeasurement_(dcLinkMeasurement),
      acBridgeSlot_(acBridgeSlot) {
    // The base constructor has already loaded the default block, so these values replace defaults;
    // calling reset() would lose them, clearSignalsAndStates() keeps them. The time constant,
    // corner frequency and integrator time act only through setup(), which resetState() calls.
    DcLinkManagerParameters& p = parameters;
    p.boostMargin = 10.0f;
    p.energyTimeConstant = 0.04f;
    p.channelMargin1 = 250.0f;
    p.channelMargin2 = 500.0f;
    p.channelMargin3 = 750.0f;
    p.reserved1 = 0.01f;
    p.derivativeFrequency = 50.0f;
    p.integratorTime = 0.05f;
}

float PowerFlowManagerWrapper::nominalActivePower() const {
    return nominalPower_.activePowerNominalValue();
}

int PowerFlowManagerWrapper::setScheduledPower(float power) {
    // The value is stored even while the nominal power is the set-point, so that
    // setExternalBatteryCommand() can switch to it later without a new call.
    scheduledPower = power;
    activePowerSetpoint = externalSetpoint != 0 ? power : nominalActivePower();
    return 1;
}

int PowerFlowManagerWrapper::setActivePowerLimits(float lower, float upper, float /*extra*/) {
    lowerPowerLimit = lower;
    upperPowerLimit = upper;
    return 1;
}

int PowerFlowManagerWrapper::setMinLinkVoltage(float voltage) {
    if (voltage < pvVoltageHardwareMax.value) {
        requestedLinkVoltageMin = voltage;
        return 0;
    }
    return 1;
}

int PowerFlowManagerWrapper::setMaxLinkPower(float power) {
    // tick() takes the larger of this override and the configured share, so a smaller value could
    // have no effect. With 10 kW nominal and a share of 1, 12 kW is taken; a later 9 kW is refused
    // and 12 kW stays.
    if (power > nominalActivePower() * linkPowerMaxShare.value) {
        linkPowerOverride = power;
        return 0;
    }
    return 1;
}

bool PowerFlowManagerWrapper::auxiliaryAboveBatteryMin() const {
    if (batteryStringList.count() == 0) {
        return false;
    }
    // The battery's lower voltage limit is its hardware minimum once it is configured.
    return auxiliaryVoltage() > batteryStringList[0].parameters.voltageMin;
}

bool PowerFlowManagerWrapper::anyStringScanning() const {
    for (std::size_t i = 0; i < solarStringList.count(); ++i) {
        if (solarStringList[i].signals.scanActiveOut != 0) {
            return true;
        }
    }
    return false;
}

void PowerFlowManagerWrapper::setExternalBatteryCommand(std::uint8_t active, float value1,
                                                        float value2, std::int32_t external) {
    externalCommandActive = active;
    batteryCommandValue1 = value1;
    batteryCommandValue2 = value2;
    externalSetpoint = external;
    // Selects the set-point again at once, because the source may have changed without a new
    // scheduled power.
    activePowerSetpoint = external != 0 ? scheduledPower : nominalActivePower();
}

void PowerFlowManagerWrapper::setAuxiliaryFlags(std::uint8_t a, std::uint8_t b) {
    auxiliaryFlag1 = a;
    auxiliaryFlag2 = b;
}

int PowerFlowManagerWrapper::applyParameters() {
    DcLinkManagerParameters& p = parameters;
    p.linkVoltageMax = pvVoltageHardwareMax.value;
    // The battery counts as present only when its list is filled to capacity; tick() relies on
    // this flag before it reads element 0.
    batteryPresent = batteryStringList.count() == batteryCapacity ? 1 : 0;
    p.pvBoostOffVoltage = boostTurnOffVoltage.value;
    p.batteryBoostOffVoltage = boostTurnOffVoltage.value;
    p.boostOffHysteresis = boostTurnOffOffset.value;
    // The energy differentiator's input uses this directly, but the energy factor takes it only in
    // setup(). With 0.02 F and 0.04 s the factor is 0.25 W/V², so moving the link from 690 V to
    // 700 V asks for 3475 W.
    p.linkCapacitance = linkCapacity.value;
    for (int i = 0; i < dclink::solarStringCount; ++i) {
        p.linkRatio(i) = pvLinkRatio.value;
    }
    p.linkRatio5 = batteryLinkRatio.value;
    p.linkVoltageOffset = linkVoltageOffset.value;
    return 0;
}

void PowerFlowManagerWrapper::resetState() {
    managerState = 0;
    idleTimer = 0.0f;
    clearSignalsAndStates();
    // Has to follow the clearing, which also wipes the filter coefficients and gains.
    setup();
    // Clearing set these to zero, so they are filled afterwards. An entry that no string reports
    // keeps this bound and cannot look saturated.
    for (float& available : inputs.stringPowerAvailable) {
        available = unboundedAvailablePower;
    }
}

// The set-point, pushed up to a positive lower limit or down to a negative upper limit; a limit
// on the other side of zero leaves the set-point to the grid support.
float PowerFlowManagerWrapper::gridPowerTargetFromLimits() const {
    float target = activePowerSetpoint;
    // The lower limit is tested first and wins if both apply. A set-point of 2000 W with a lower
    // limit of 3000 W gives 3000 W; with a lower limit of -500 W, a set-point of -2000 W stays.
    if (lowerPowerLimit > 0.0f && lowerPowerLimit > target) {
        target = lowerPowerLimit;
    } else if (upperPowerLimit < 0.0f && upperPowerLimit < target) {
        target = upperPowerLimit;
    }
    return target;
}

// Lowest link voltage before the strings are looked at: what the AC bridge needs, the configured
// minimum, what was asked for and, while holding, the hold voltage.
float PowerFlowManagerWrapper::linkVoltageFloorBase() const {
    float floor = std::max(linkVoltageMin.value, requestedLinkVoltageMin);
    // The slot is untyped and may be empty; a non-null pointer must really refer to a DcAcModule,
    // as the cast checks nothing.
    if (acBridgeSlot_ != nullptr) {
        floor =
            std::max(floor, static_cast<const DcAcModule*>(acBridgeSlot_)->linkVoltageReference);
    }
    if (managerState == stateHold) {
        floor = std::max(floor, holdLinkVoltageValue);
    }
    return floor;
}

// Solar string inputs of the law; returns the floor raised above every disabled string, whose
// input diode would otherwise conduct into the link.
float PowerFlowManagerWrapper::gatherSolarStrings(float floor) {
    DcLinkManagerInputs& in = inputs;
    const bool offGrid = operatingMode_.isOffGrid();
    for (std::size_t n = 0; n < solarStringList.count(); ++n) {
        const DcDcStringTarn8& s = solarStringList[n];
        const int i = static_cast<int>(n);
        in.stringVoltage[i] = s.signals.voltageNotched;
        if (!s.isEnabled()) {
            // With a 10 V margin, a disabled string at 480 V lifts the floor to at least 490 V.
            floor = std::max(floor, s.signals.voltageNotched + parameters.stringVoltageMargin);
            in.stringVoltageRequest[i] = 0.0f;
            in.stringReference[i] = 0.0f;
            parameters.linkRatio(i) = 1.0f;
        } else {
            // Off grid the request is not refreshed: it keeps its last value, or the zero left by
            // a reset or a disabled pass.
            if (!offGrid) {
                in.stringVoltageRequest[i] = s.signals.voltageRequest;
            }
            in.stringReference[i] = s.signals.voltageReferenceOut;
            // Restores the ratio that a disabled pass set to 1. The duty limit below matters only
            // if this ratio is not positive: 0.12 then gives 1/(1 - 0.12) = 1.136 plus the ripple
            // share.
            parameters.linkRatio(i) = pvLinkRatio.value;
            parameters.dutyLimit(i) = s.boostDutyLimit;
        }
        in.stringPower[i] = s.signals.powerNotched;
        in.stringPowerAvailable[i] = availablePower(s);
    }
    return floor;
}

// Needs a battery string in the list. Its link ratio is not touched here and stays as
// applyParameters() set it.
void PowerFlowManagerWrapper::gatherBatteryString() {
    const DcDcStringTarn8& s = batteryStringList[0];
    DcLinkManagerInputs& in = inputs;
    in.stringVoltage[batteryString] = s.signals.voltageNotched;
    in.stringReference[batteryString] = s.signals.voltageReferenceOut;
    in.stringVoltageRequest[batteryString] = s.signals.voltageRequest;
    in.stringPower[batteryString] = s.signals.powerNotched;
    in.stringPowerAvailable[batteryString] = availablePower(s);
    parameters.dutyLimit5 = s.boostDutyLimit;
}

float PowerFlowManagerWrapper::acPowerIntoLink() const {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    gridSync_.getActivePower(a, b, c);
    // The phase powers count positive into the grid, the law's powers positive into the link:
    // exporting 1000 W on each phase gives -3000 W.
    return -(a + b + c);
}

// Hands the law's results to the solar strings; returns whether any string is scanning.
bool PowerFlowManagerWrapper::handOverSolarStrings() {
    // Needs its own pass before the hand-over, since the first string may have to follow the
    // reference of the last.
    float highestReference = 0.0f;
    for (std::size_t n = 0; n < solarStringList.count(); ++n) {
        highestReference =
            std::max(highestReference, solarStringList[n].signals.voltageReferenceOut);
    }
    bool scanning = false;
    for (std::size_t n = 0; n < solarStringList.count(); ++n) {
        DcDcStringTarn8& s = solarStringList[n];
        const bool boosting = outputs.boosting[n] != 0;
        s.signals.powerReference = outputs.pvPowerReference[n];
        // A string starts once its voltage has reached the lowest operating voltage, and stays
        // started.
        if (s.started == 0 && s.measurement.voltage >= s.parameters.voltageMin) {
            s.started = 1;
        }
        // Boosting alone is not enough: until the string has started, its enable stays 0 whatever
        // the law decided.
        s.signals.enable = boosting && s.started != 0 ? s.startEnable : 0;
        // A string that does not boost sits at the link and follows the highest reference.
        s.signals.groupVoltageReference =
            boosting ? s.signals.voltageReferenceOut : highestReference;
        scanning = scanning || s.signals.scanActiveOut != 0;
    }
    return scanning;
}

void PowerFlowManagerWrapper::handOverBatteryString() {
    DcDcStringTarn8& s = batteryStringList[0];
    s.signals.powerReference = outputs.batteryPowerReference;
    // Unlike a solar string, the battery has no start condition here; the law's boost decision is
    // the enable.
    s.signals.enable = outputs.boosting[batteryString];
}

void PowerFlowManagerWrapper::runStateActions() {
    if (managerState == stateClearEvents) {
        clearEvent(idleEvent());
        clearEvent(stateClearedEvent());
        managerState = stateSettled;
    } else if (managerState == stateReportIdle) {
        if (externalCommandActive != 0) {
            clearEvent(idleEvent());
        } else {
            raiseEvent(idleEvent());
        }
        managerState = stateSettled;
    }
}

// Reports a manager that has moved no power for a while: the timer runs while neither the AC side
// nor the battery carries power, no battery command is active and no string scans.
void PowerFlowManagerWrapper::watchIdle(bool scanning) {
    const bool busy = batteryFilter2.output < idlePowerThreshold ||
                      acDemandFilter2.output < idlePowerThreshold || externalCommandActive != 0 ||
                      scanning;
    if (busy) {
        if (idleTimer > 0.0f) {
            // Activity runs the timer down instead of clearing it: 5 s idle followed by 2 s busy
            // leaves 3 s.
            idleTimer -= tickPeriod;
        }
    } else if (deviceState > idleDeviceState) {
        idleTimer += tickPeriod;
        if (idleTimer > idleTime) {
            raiseEvent(idleEvent());
            // Starting again from zero makes the event repeat after another full idle period if
            // nothing changes.
            idleTimer = 0.0f;
        }
    }
}

void PowerFlowManagerWrapper::tick() {
    if (managerState != stateHold) {
        dcLinkMeasurement_.gridFrequency = gridSync_.getFrequency();
    }
    // The set-point is positive into the grid and the law's target positive into the link, so 5000
    // W of export becomes -5000 W.
    parameters.gridPowerTarget = -gridPowerTargetFromLimits();

    DcLinkManagerInputs& in = inputs;
    in.linkVoltage = dcLinkMeasurement_.linkVoltage();
    const SogiFilter& ripple = dcLinkMeasurement_.rippleFilter;
    // Amplitude from two components a quarter period apart: 3 V and 4 V give 5 V.
    in.rippleAmplitude = std::sqrt(ripple.inPhase * ripple.inPhase +
                                   ripple.quadratureCorrected * ripple.quadratureCorrected);

    // The base floor goes in first and the strings can only raise it.
    in.linkVoltageFloor = gatherSolarStrings(linkVoltageFloorBase());
    if (batteryPresent != 0) {
        gatherBatteryString();
    }
    in.acPower = acPowerIntoLink();
    // No auxiliary module provides battery commands in this system; the host's are used.
    parameters.batteryCommand1 = batteryCommandValue1;
    parameters.batteryCommand2 = batteryCommandValue2;
    // Negative because power leaving the link counts negative: 10 kW nominal at a share of 1 with
    // a 12 kW override gives -12000 W.
    in.linkPowerLimit =
        -std::max(nominalActivePower() * linkPowerMaxShare.value, linkPowerOverride);

    // The order matters: the saturation step reads the new boost flags, the energy step the new
    // reference and saturation excess, and the distribution step the resulting powers. The
    // reference step itself works with the saturation marks and reference powers of the previous
    // tick.
    referenceStep();
    saturationStep();
    energyStep();
    distributionStep();

    const bool scanning = handOverSolarStrings();
    if (batteryPresent != 0) {
        handOverBatteryString();
    }
    runStateActions();

    // Two sections in series smooth each signal, and watchIdle() reads the second. They also run
    // off grid, so they are up to date when idle watching resumes.
    acDemandFilter2.step(acDemandFilter1.step(outputs.acPowerDemand));
    batteryFilter2.step(batteryFilter1.step(outputs.batteryPowerReference));

    // Off grid the idle timer is frozen, neither counting up nor down.
    if (operatingMode_.isOffGrid()) {
        return;
    }
    watchIdle(scanning);
}
