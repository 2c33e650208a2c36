#include "dcdc/DcDcStringSolarTarn8.h"

#include "config/ConfigOperatingMode.h"
#include "config/ParameterCatalogue.h"
#include "dcdc/DcDcMeasurement.h"
#include "framework/LowPassCoefficients.h"

namespace {

constexpr float tickPeriod = 0.001f;         // [s]
constexpr float tickRate = 1000.0f;          // [Hz]
constexpr float trendCorner = 0.5f;          // [Hz]
constexpr float fastBandOmega = 10.4719753f; // [rad/s]
constexpr float slowBandOmega = 2.61799383f; // [rad/s]
constexpr float bandGain = 1.0f;

// A slow irradiation ramp holds the power back anyway: the string starts close to open circuit
// and does not scan.
constexpr float slowRampRate = 0.95f; // [% per s]
constexpr float slowRampStartFactor = 0.95f;
constexpr float normalStartFactor = 0.8f;

constexpr float limitOpen = 1e6f; // [A], [W]: no limit of the model's own

} // namespace

DcDcStringSolarTarn8::DcDcStringSolarTarn8(const SolarParameterIds& ids, float sampleRate,
                                           DcDcMeasurement& stringMeasurement,
                                           ConfigOperatingMode& mode)
    : DcDcStringTarn8(stringMeasurement),
      boostTurnOffVoltage(lookupParameterId("DCLINK_VOLTAGE_BOOSTTURNOFF_F32"), 500.0f),
      boostTurnOffOffset(lookupParameterId("DCLINK_VOLTAGE_BOOSTTURNOFFOFFSET_F32"), 15.0f),
      mppVoltageMax(lookupParameterId("PV_VOLTAGE_MPPMAX_01_F32"), 800.0f),
      mppVoltageMin(lookupParameterId("PV_VOLTAGE_MPPMIN_01_F32"), 150.0f),
      trackingMode(ids.trackingMode.id, 1, ids.trackingMode.accessClass),
      fixedVoltageSetting(ids.fixedVoltage.id, 0.0f, ids.fixedVoltage.accessClass),
      nominalCurrent(ids.nominalCurrent.id, 0.0f, ids.nominalCurrent.accessClass),
      dynamicPeak(ids.dynamicPeak.id, false, ids.dynamicPeak.accessClass),
      irradiationRampUp(lookupParameterId("IRRRAMP_MODE_UP_U16"), false, accessSettable),
      irradiationRampRateUp(lookupParameterId("IRRRAMP_PERCENTperSecond_UP_F32"), 0.0f,
                            accessSettable),
      voltageBandFast(fastBandOmega, bandGain, tickPeriod),
      voltageBandSlow(slowBandOmega, bandGain, tickPeriod),
      voltageTrend(tickRate, trendCorner, halfHertzAtOneKilohertz),
      currentBandFast(fastBandOmega, bandGain, tickPeriod),
      currentBandSlow(slowBandOmega, bandGain, tickPeriod),
      currentTrend(tickRate, trendCorner, halfHertzAtOneKilohertz), operatingMode(mode) {
    StringCtrlModelParameters& p = parameters;
    p.droopResistance = 10.0f;
    p.notchGain = 5.0f;
    p.sampleRate = sampleRate;
    p.inputFilterCorner = 100.0f;
    p.trackingRate = 200.0f;
    p.stepRate = 1000.0f;
    p.scanFrequency = 0.0015151515f;
    p.alternateResistanceSelect = 1;
    p.bidirectional = 0;
    started = 0;
    startEnable = 1;
}

// Any upper limit is taken, also one below the lower limit.
bool DcDcStringSolarTarn8::setVoltageLimit(float voltage) {
    parameters.voltageMax = voltage;
    return true;
}

void DcDcStringSolarTarn8::configure() {
    StringCtrlModelParameters& p = parameters;
    const bool offGrid = operatingMode.isOffGrid();
    if (irradiationRampUp.value && irradiationRampRateUp.value < slowRampRate) {
        initialReferenceFactor = slowRampStartFactor;
        p.dynamicPeakEnabled = 0;
    } else {
        initialReferenceFactor = normalStartFactor;
        p.dynamicPeakEnabled = !offGrid && dynamicPeak.value ? 1 : 0;
    }

    p.switchOffLinkVoltage = boostTurnOffOffset.value + boostTurnOffVoltage.value;
    p.voltageMax = mppVoltageMax.value;
    p.voltageMin = mppVoltageMin.value;
    p.fixedVoltage = 0.0f;
    p.primaryResistanceSelect = 0;

    p.currentMaxLimit = limitOpen;
    p.currentMinLimit = -limitOpen;
    p.powerMaxLimit = limitOpen;
    p.powerMinLimit = -limitOpen;
    applyTrackingMode();
}

// Off: the model's own limits close, so the string delivers nothing. Fixed voltage: the tracking
// holds the reference there. Tracking: the climb starts below the measured (open-circuit)
// voltage, on the near side of the maximum.
void DcDcStringSolarTarn8::applyTrackingMode() {
    StringCtrlModelParameters& p = parameters;
    switch (trackingMode.value) {
    case trackingOff:
        p.currentMaxLimit = 0.0f;
        p.currentMinLimit = 0.0f;
        p.powerMaxLimit = 0.0f;
        p.powerMinLimit = 0.0f;
        break;
    case trackingFixedVoltage:
        p.fixedVoltage = fixedVoltageSetting.value;
        break;
    default:
        p.initialVoltageReference = measurement.voltage * initialReferenceFactor;
        break;
    }
}

void DcDcStringSolarTarn8::initialize() {
    applyTrackingMode();
    parameters.initialVoltage = signals.voltageNotched;
    parameters.initialCurrent = signals.currentNotched;
    zeroSignalsAndStates();
    setup();
}

// The band-pass matching the present tracking rhythm takes the perturbation swing out of x.
float DcDcStringSolarTarn8::trendInput(float x, SogiFilter& fast, SogiFilter& slow, bool enabled) {
    fast.stepBandPass(x);
    slow.stepBandPass(x);
    return x - (enabled ? fast.inPhase : slow.inPhase);
}

void DcDcStringSolarTarn8::preStep() {
    notchStep();
    const bool enabled = signals.enable != 0;
    voltageTrend.step(
        trendInput(signals.voltageNotched, voltageBandFast, voltageBandSlow, enabled));
    currentTrend.step(
        trendInput(signals.currentNotched, currentBandFast, currentBandSlow, enabled));
}
