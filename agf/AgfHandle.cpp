/*
 * Connects grid measurement, power limitation and set-point calculation. tick() filters and
 * samples the measurements and then steps the active power limitation, whose limits
 * computeSetpoints() reads to turn the demand into currents. The resulting active current and
 * limit reason are stored and flow back into the irradiation ramp on later ticks.
 * applyDisturbanceHandling() may rewrite the currents, and its blocking flags hold back the
 * limitation and the reactive delays in tick().
 */
#include "agf/AgfHandle.h"

#include "config/ConfigNominalPower.h"
#include "config/ParameterCatalogue.h"
#include "dcac/DcAcMeasurement.h"
#include "framework/LowPassCoefficients.h"
#include "host/DeviceState.h"
#include "powerflow/PowerFlowManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The slow current trend's preset: the 0.5 Hz low-pass at 1 kHz with b0 one float step below the
// value the other 0.5 Hz trend filters store.
constexpr LowPassCoefficients currentSlowPreset{0.9968633f, 0.0015683326f};

constexpr float legPowerMargin = 1.01f;   // the per-leg power and S_max allow 1 % headroom
constexpr float controlRate = 1000.0f;    // [Hz]
constexpr float voltageCorner = 3.0f;     // [Hz]
constexpr float currentSlowCorner = 0.5f; // [Hz]
// The band-pass whose output is taken off the active current makes a band-stop at 0.4167 Hz.
constexpr float currentTrendOmega = 2.6179938f; // [rad/s]
constexpr float currentTrendGain = 1.0f;
constexpr float controlPeriod = 0.001f; // [s]
constexpr LowPassCoefficients voltageCoefficients{0.9813264f, 0.0093367808f};
// The reciprocal of powerRingSize; the two have to change together or the mean is scaled wrongly.
constexpr float ringAverage = 0.1f;

std::uint32_t chid(const char* name) {
    return lookupParameterId(name);
}

float highestOf(float a, float b, float c) {
    return std::max(a, std::max(b, c));
}

float lowestOf(float a, float b, float c) {
    return std::min(a, std::min(b, c));
}

// A leg count or nominal voltage that is not positive gives 0 instead of inf or NaN.
float ratioOrZero(float numerator, float denominator) {
    return denominator > 0.0f ? numerator / denominator : 0.0f;
}

} // namespace

// Members are built in the order of their declaration, so activePower receives *this before
// legCount and the other parameters exist; it may only keep the reference.
AgfHandle::AgfHandle(Module* moduleOwner, const ConfigOperatingMode& operatingMode,
                     const ConfigNominalPower& nominalPower, DcAcMeasurement& gridSync,
                     PowerFlowManager& powerFlow)
    : nominalPower_(nominalPower), gridSync_(gridSync), powerFlow_(powerFlow),
      disturbanceHandling(moduleOwner, operatingMode, nominalPower),
      activePower(operatingMode, nominalPower, powerFlow, *this),
      activePowerConfig(powerFlow, activePower), reactivePowerConfig(reactiveManager),
      legCount(chid("DEVICE_VALUE_NROFACLEGS_F32"), 3.0f, 1),
      voltageNominal(chid("GRID_VOLTAGE_NOMINAL_F32"), 230.0f, 1),
      frequencyNominal(chid("DEVICE_FREQUENCY_NOMINAL_F32"), 50.0f, 1),
      voltageMonitoringMode(chid("GRIDLIMITUAC_MODE_01_U16"), 0, 1),
      currentTrendFilter_(currentTrendOmega, currentTrendGain, controlPeriod),
      currentSlowFilter_(controlRate, currentSlowCorner, currentSlowPreset),
      voltageFilter_(controlRate, voltageCorner, voltageCoefficients) {}

// With P_nom = S_nom = 10 kW or kVA, three legs and 230 V, a leg gets 10100 / 3 = 3367 W and 10000
// / 690 = 14.5 A. These are stored results, so a changed leg count or voltage needs another call.
int AgfHandle::applyParameters() {
    const float legs = legCount.value;
    legPowerMax = ratioOrZero(nominalPower_.activePowerNominalValue() * legPowerMargin, legs);
    legCurrentNominal =
        ratioOrZero(nominalPower_.apparentPowerNominalValue(), legs * voltageNominal.value);
    reactiveManager.initialise(legPowerMargin * nominalPower_.apparentPowerNominalValue());
    return 0;
}

void AgfHandle::resetState() {
    powerRing_.fill(0.0f);
    powerRingIndex_ = 0;
    // The sum is carried on from sample to sample, so it has to be cleared together with the ring
    // or the mean keeps a constant offset.
    powerRingSum_ = 0.0f;
    measuredPower = 0.0f;
    measuredPowerCopy_ = 0.0f;
    tickCount_ = 0;
    // Input history and output start at nominal voltage, so P(U) does not see a rise from 0 V
    // while the filter settles. The nominal frequency below does the same for P(f) until the first
    // sample.
    voltageFilter_.previousInput = voltageNominal.value;
    voltageFilter_.output = voltageNominal.value;
    measuredFrequency = frequencyNominal.value;
    voltageFilter_.recomputeCoefficients();
}

// Asked for both the RMS and the peak values, so P(U) and the disturbance handling follow the same
// choice of voltages.
bool AgfHandle::lineToLineMonitoring() const {
    const int mode = voltageMonitoringMode.value;
    return mode == 2 || mode == 3;
}

// Modes outside 0..3 fall back to the phase voltages: the P(U) thresholds are phase-to-neutral
// unless line-to-line monitoring is chosen explicitly.
float AgfHandle::highestRmsVoltage() const {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    if (lineToLineMonitoring()) {
        gridSync_.getVoltageRmsLineToLine(a, b, c);
    } else {
        gridSync_.getVoltageRms(a, b, c);
    }
    return highestOf(a, b, c);
}

float AgfHandle::positiveSequenceRms() const {
    float positive = 0.0f;
    float negative = 0.0f;
    gridSync_.getVoltageRmsSequence(positive, negative);
    return positive;
}

float AgfHandle::filteredLegCurrent() const {
    return ratioOrZero(currentSlowFilter_.output, legCount.value);
}

// Works on the set-point of the last computeSetpoints() call, not on a measured current; between
// calls the same value is filtered again each millisecond.
void AgfHandle::filterActiveCurrent() {
    const float trend = currentTrendFilter_.stepBandPass(activeCurrentSetpoint);
    currentSlowFilter_.step(activeCurrentSetpoint - trend);
}

void AgfHandle::sampleEvery10ms() {
    measuredFrequency = gridSync_.getFrequency();

    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    gridSync_.getActivePower(a, b, c);
    const float p = a + b + c;
    // The oldest sample has to leave the sum before its slot is overwritten. With ten samples of
    // 5000 W the sum is 50000; a new 6000 W makes it 51000 and the mean 5100 W. After a reset the
    // mean needs ten samples to reach its full value.
    powerRingSum_ += p - powerRing_[powerRingIndex_];
    powerRing_[powerRingIndex_] = p;
    powerRingIndex_ = static_cast<std::uint8_t>((powerRingIndex_ + 1u) % powerRingSize);
    measuredPower = powerRingSum_ * ringAverage;
    measuredPowerCopy_ = measuredPower;

    activePower.stepIrradiationRamp(filteredLegCurrent(), positiveSequenceRms());
}

void AgfHandle::tick() {
    if (deviceState < stateMeasuring) {
        // The limitation still runs, so the power flow manager keeps receiving limits, now with
        // its own part closed to 0. The filters and the tick count stand still, and the reactive
        // delays are not stepped.
        activePower.step(true, measuredPower, measuredFrequency, voltageFilter_.output);
        return;
    }

    // Filtering comes before activePower.step(), so P(U) works with the voltage of this
    // millisecond.
    voltageFilter_.step(highestRmsVoltage());
    filterActiveCurrent();

    ++tickCount_;
    if (tickCount_ >= measurementInterval) {
        sampleEvery10ms();
        tickCount_ = 0;
    }

    // From state 22 up to 29 the measurements already run and settle, but P(f) and P(U) stay
    // blocked until state 30.
    const bool starting = deviceState < stateRunning;
    blockActive = (disturbanceHandling.isActivePowerBlocked() || starting) ? 1 : 0;
    blockReactive = (disturbanceHandling.isReactivePowerBlocked() || starting) ? 1 : 0;

    activePower.step(blockActive != 0, measuredPower, measuredFrequency, voltageFilter_.output);
    reactiveManager.tickDelays(blockReactive != 0);
}

// Uses the limits of the last tick(). The limit reasons are passed to the calculation and stored
// afterwards, where upperLimitReason() hands them to the irradiation ramp.
void AgfHandle::computeSetpoints(float currentLimit, float& activeCurrent, float& reactiveCurrent,
                                 float& activePowerOut, float& reactivePowerOut) {
    std::int32_t upper = 0;
    std::int32_t lower = 0;
    const float upperLimit = activePower.upperLimit(upper);
    const float lowerLimit = activePower.lowerLimit(lower);
    const float demand = powerFlow_.activePowerDemand();
    const float voltage = positiveSequenceRms();
    // Voltage in percent of nominal: 207 V at 230 V gives 90 %, and a nominal voltage of 0 gives 0
    // %.
    const float voltagePercent = ratioOrZero(100.0f * voltage, voltageNominal.value);

    const ReactivePowerManager::Setpoints s = reactiveManager.compute(
        upperLimit, lowerLimit, demand, voltage, voltagePercent, currentLimit, upper, lower);

    activeCurrent = s.activeCurrent;
    reactiveCurrent = s.reactiveCurrent;
    activePowerOut = s.activePower;
    reactivePowerOut = s.reactivePower;
    activeCurrentSetpoint = s.activeCurrent;
    upperReason = upper;
    lowerReason = lower;
}

// The currents are not in the units computeSetpoints() returns: 30 A RMS summed over three legs is
// 10 A RMS per leg, or 14.1 A peak here. The first two arguments are read and rewritten; negativeD
// and negativeQ are outputs only.
void AgfHandle::applyDisturbanceHandling(float& activeCurrent, float& reactiveCurrent,
                                         float& negativeD, float& negativeQ) {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    if (lineToLineMonitoring()) {
        gridSync_.getVoltagePeak(a, b, c);
    } else {
        gridSync_.getVoltageAmplitude(a, b, c);
    }
    // Only the highest value loses its fraction, 325.9 V becoming 325 V; the lowest is passed on
    // unrounded.
    const float highest = std::trunc(highestOf(a, b, c));
    disturbanceHandling.setVoltageAmplitudes(highest, lowestOf(a, b, c));

    float positiveD = 0.0f;
    float positiveQ = 0.0f;
    float sequenceNegativeD = 0.0f;
    float sequenceNegativeQ = 0.0f;
    gridSync_.getVoltagePositiveDq(positiveD, positiveQ);
    gridSync_.getVoltageNegativeDq(sequenceNegativeD, sequenceNegativeQ);
    disturbanceHandling.setSequenceVoltages(positiveD, positiveQ, sequenceNegativeD,
                                            sequenceNegativeQ);

    // Voltages and currents have to be set before step(), and the results fetched after it. The
    // negative-sequence set-points always enter as 0.
    disturbanceHandling.setCurrentSetpoints(activeCurrent, reactiveCurrent, 0.0f, 0.0f);
    disturbanceHandling.step();
    disturbanceHandling.getCurrentSetpoints(activeCurrent, reactiveCurrent, negativeD, negativeQ);

    // Reactive power resumes from what the disturbance handling fed, without a jump.
    if (disturbanceHandling.isReactivePowerBlocked()) {
        // reactiveCurrent already holds the rewritten value here. The factor 0.5 turns a product
        // of peak values into the power of one leg: 325 V * 10 A * 0.5 * 3 legs = 4875 var.
        reactiveManager.requestRestart(gridSync_.getVoltageSequenceSum() * reactiveCurrent * 0.5f *
                                       legCount.value);
    }
}
