#include "gridfault/GridvoltageDisturbanceHandlingModelClass.h"

#include <algorithm>
#include <cmath>

namespace {

// The filters are designed for the 1 ms task.
constexpr float filterPeriod = 0.001f; // [s]

// Bilinear prewarping keeps w T / 2 below pi / 2; a vanishing time constant takes the largest
// half-angle the design allows.
constexpr float smallestTimeConstant = 2.220446e-16f; // [s]
constexpr float omegaDesignLimit = 3138.4512f;        // [rad/s]
constexpr float largestHalfAngle = 1.5692257f;        // [rad]

constexpr float smallestVoltageBase = 2.220446e-16f; // [V]
constexpr float inverseOfSmallVoltageBase = 4.5035996e15f;

// Hold counters saturate here [steps].
constexpr float reactiveHoldCeiling = 5000.0f;
constexpr float activeHoldCeiling = 250.0f;

constexpr int active = 0;
constexpr int reactive = 1;
constexpr int negativeD = 2;
constexpr int negativeQ = 3;

// 2 tan(w T / 2) for w = 1 / timeConstant.
float prewarpedGain(float timeConstant) {
    float halfAngle = largestHalfAngle;
    if (timeConstant >= smallestTimeConstant) {
        const float omega = 1.0f / timeConstant;
        if (omega < omegaDesignLimit) {
            halfAngle = omega * filterPeriod / 2.0f;
        }
    }
    return 2.0f * std::tan(halfAngle);
}

float limitMagnitude(float value, float bound) {
    return std::min(std::max(value, -bound), bound);
}

bool isRideThroughMode(std::int32_t mode) {
    return mode >= currentModeHoldPreFault && mode <= currentModeReactiveSequences;
}

} // namespace

void GridvoltageDisturbanceHandlingModelClass::initialize() {
    inputs = GridvoltageDisturbanceHandlingInputs{};
    outputs = GridvoltageDisturbanceHandlingOutputs{};
    states = GridvoltageDisturbanceHandlingStates{};
    setup();
}

void GridvoltageDisturbanceHandlingModelClass::setup() {
    const GridvoltageDisturbanceHandlingParameters& p = parameters;
    GridvoltageDisturbanceHandlingStates& s = states;

    outputs.activeCurrentOut = 0.0f;
    outputs.reactiveCurrentOut = 0.0f;
    outputs.negativeDCurrentOut = 0.0f;
    outputs.negativeQCurrentOut = 0.0f;
    for (int i = 0; i < GridvoltageDisturbanceHandlingStates::currentCount; ++i) {
        s.computedCurrents[i] = 0.0f;
        s.preFaultCurrents[i] = 0.0f;
    }

    // A swell level injects inductive (under-excited) current, a dip level capacitive.
    for (int k = 0; k < GridvoltageDisturbanceHandlingStates::levelCount; ++k) {
        const bool swell = p.levels[k].limit > 1.0f;
        s.limitSign[k] = swell ? 1.0f : -1.0f;
        s.reactiveCurrentLimit[k] =
            p.currentBase * (swell ? p.reactiveLimitUnderexcited : p.reactiveLimitOverexcited);
    }

    s.holdSteps = 1.0f;
    s.minActiveCurrent = p.currentBase * p.minActiveCurrentRatio;
    s.voltageBaseInverse =
        p.voltageBase < smallestVoltageBase ? inverseOfSmallVoltageBase : 1.0f / p.voltageBase;
    s.activeHoldSteps = std::max(1.0f, p.activeHoldTime * p.sampleRate);
    s.reactiveHoldSteps = std::max(1.0f, p.sampleRate * p.reactiveHoldTime);

    const float kc = prewarpedGain(p.currentTimeConstant);
    const float kc2 = kc * kc;
    const float damping4 = 4.0f * p.currentFilterDamping * kc;
    const float n = kc2 + damping4 + 4.0f;
    s.currentB0 = kc2 / n;
    s.currentA1 = 2.0f * (kc2 - 4.0f) / n;
    s.currentA2 = (kc2 - damping4 + 4.0f) / n;

    const float kv = prewarpedGain(p.voltageTimeConstant);
    s.voltageB = kv / (kv + 2.0f);
    s.voltageA = (kv - 2.0f) / (kv + 2.0f);
    // Start in the filter's steady state for the nominal voltage: the DC gain 2b / (1 + a) of
    // the rounded coefficients rather than an exact 1.
    s.voltageFilterState = (2.0f * s.voltageB / (s.voltageA + 1.0f) - s.voltageB) * p.voltageBase;
    s.preFaultVoltage = p.voltageBase;
}

void GridvoltageDisturbanceHandlingModelClass::step() {
    const std::int32_t level = detect();
    outputs.detectionLevel = level;
    outputs.disturbanceDetected = level > 0 ? 1 : 0;

    const float hold = updateHolds(level);
    trackPreFault(level > 0 || hold != 0.0f);

    if (hold <= 0.0f) {
        outputs.activeCurrentOut = inputs.activeCurrentIn;
        outputs.reactiveCurrentOut = inputs.reactiveCurrentIn;
        outputs.negativeDCurrentOut = inputs.negativeDCurrentIn;
        outputs.negativeQCurrentOut = inputs.negativeQCurrentIn;
        outputs.appliedMode = currentModePassThrough;
        return;
    }

    // lastLevel is 1 to 3 whenever a hold is running; anything else passes through.
    const std::int32_t levelIndex = states.lastLevel - 1;
    std::int32_t mode = currentModePassThrough;
    if (levelIndex >= 0 && levelIndex < GridvoltageDisturbanceHandlingStates::levelCount &&
        isRideThroughMode(parameters.levels[levelIndex].mode)) {
        mode = parameters.levels[levelIndex].mode;
    }
    computeRideThroughCurrents(mode, levelIndex);

    outputs.activeCurrentOut = limitActiveCurrent(states.computedCurrents[active]);
    outputs.reactiveCurrentOut = states.computedCurrents[reactive];
    outputs.negativeDCurrentOut = states.computedCurrents[negativeD];
    outputs.negativeQCurrentOut = states.computedCurrents[negativeQ];
    outputs.appliedMode = mode;
}

std::int32_t GridvoltageDisturbanceHandlingModelClass::detect() const {
    const float highest = inputs.highestAmplitude * states.voltageBaseInverse; // [p.u.]
    const float lowest = inputs.lowestAmplitude * states.voltageBaseInverse;   // [p.u.]
    bool triggered[GridvoltageDisturbanceHandlingStates::levelCount];
    for (int k = 0; k < GridvoltageDisturbanceHandlingStates::levelCount; ++k) {
        const float sign = states.limitSign[k];
        const float voltage = sign > 0.0f ? highest : lowest;
        triggered[k] = (voltage - parameters.levels[k].limit) * sign > 0.0f;
    }
    if (triggered[2]) {
        return 3;
    }
    if (triggered[1]) {
        return 2;
    }
    return triggered[0] ? 1 : 0;
}

// Returns T, the steps the current mode of lastLevel stays in force including this one.
float GridvoltageDisturbanceHandlingModelClass::updateHolds(std::int32_t level) {
    GridvoltageDisturbanceHandlingStates& s = states;
    float hold = 0.0f;
    if (level > 0) {
        // The hold granted by the previous detected step: a sequence-mode fault keeps its
        // currents for reactiveHoldSteps after it has gone, so the grid voltage can recover.
        hold = s.holdSteps;
        outputs.reactivePowerBlock = hold > 0.0f ? 1 : 0;
        const bool sequenceMode = parameters.levels[level - 1].mode == currentModeReactiveSequences;
        s.holdSteps = sequenceMode ? 1.0f + s.reactiveHoldSteps : 1.0f;
        s.lastLevel = level;
        s.activeHoldCounter = s.activeHoldSteps;
        outputs.activePowerBlock = s.activeHoldSteps > 0.0f ? 1 : 0;
    } else {
        hold = std::min(std::max(s.reactiveHoldCounter - 1.0f, 0.0f), reactiveHoldCeiling);
        outputs.reactivePowerBlock = hold > 0.0f ? 1 : 0;
        const float remaining =
            std::min(std::max(s.activeHoldCounter - 1.0f, 0.0f), activeHoldCeiling);
        outputs.activePowerBlock = remaining > 0.0f ? 1 : 0;
        s.activeHoldCounter = remaining;
    }
    s.reactiveHoldCounter = hold;
    return hold;
}

// The voltage average always runs; the pre-fault references follow it and the current
// set-points only while no current mode is in force.
void GridvoltageDisturbanceHandlingModelClass::trackPreFault(bool frozen) {
    GridvoltageDisturbanceHandlingStates& s = states;
    const float u = inputs.positiveD;
    const float filtered = s.voltageB * u + s.voltageFilterState;
    s.voltageFilterState = s.voltageB * u - s.voltageA * filtered;
    outputs.filteredVoltage = filtered;
    if (frozen) {
        return;
    }
    s.preFaultVoltage = filtered;
    const float in[GridvoltageDisturbanceHandlingStates::currentCount] = {
        inputs.activeCurrentIn, inputs.reactiveCurrentIn, inputs.negativeDCurrentIn,
        inputs.negativeQCurrentIn};
    for (int i = 0; i < GridvoltageDisturbanceHandlingStates::currentCount; ++i) {
        GridvoltageCurrentFilterState& f = s.currentFilters[i];
        const float x = s.currentB0 * in[i];
        const float y = x + f.s1;
        f.s1 = 2.0f * x + f.s2 - s.currentA1 * y;
        f.s2 = x - s.currentA2 * y;
        s.preFaultCurrents[i] = y;
    }
}

// levelIndex is valid for every mode but pass-through.
void GridvoltageDisturbanceHandlingModelClass::computeRideThroughCurrents(std::int32_t mode,
                                                                          std::int32_t levelIndex) {
    GridvoltageDisturbanceHandlingStates& s = states;
    float* computed = s.computedCurrents;

    switch (mode) {
    case currentModeHoldPreFault:
        for (int i = 0; i < GridvoltageDisturbanceHandlingStates::currentCount; ++i) {
            computed[i] = s.preFaultCurrents[i];
        }
        break;
    case currentModeZero:
        for (int i = 0; i < GridvoltageDisturbanceHandlingStates::currentCount; ++i) {
            computed[i] = 0.0f;
        }
        break;
    case currentModeReactive:
    case currentModeReactiveOffset: {
        const GridvoltageDisturbanceLevel& level = parameters.levels[levelIndex];
        const float base = parameters.currentBase;
        const float dropPu = (s.preFaultVoltage - inputs.positiveD) * s.voltageBaseInverse;
        const float reactivePreFault = s.preFaultCurrents[reactive];
        // Mode 4 counts the drop from the level's limit rather than from the pre-fault voltage.
        const float drop = mode == currentModeReactive ? dropPu : dropPu + level.limit - 1.0f;
        computed[active] = 0.0f;
        computed[reactive] = limitMagnitude(drop * base * level.kPositive + reactivePreFault, base);
        computed[negativeD] = 0.0f;
        computed[negativeQ] = 0.0f;
        break;
    }
    case currentModeReactiveSequences:
        computeSequenceCurrents(levelIndex);
        break;
    default:
        computed[active] = inputs.activeCurrentIn;
        computed[reactive] = inputs.reactiveCurrentIn;
        computed[negativeD] = inputs.negativeDCurrentIn;
        computed[negativeQ] = inputs.negativeQCurrentIn;
        break;
    }
}

// Positive-sequence reactive current from the drop, negative-sequence current in quadrature to
// the negative-sequence voltage; both scaled together into the level's reactive current limit,
// and the active current takes what the current base leaves.
void GridvoltageDisturbanceHandlingModelClass::computeSequenceCurrents(std::int32_t levelIndex) {
    const GridvoltageDisturbanceLevel& level = parameters.levels[levelIndex];
    GridvoltageDisturbanceHandlingStates& s = states;
    float* computed = s.computedCurrents;
    const float base = parameters.currentBase;
    const float dropPu = (s.preFaultVoltage - inputs.positiveD) * s.voltageBaseInverse;

    const float positiveReactive = dropPu * base * level.kPositive + s.preFaultCurrents[reactive];
    const float gain = s.voltageBaseInverse * level.kNegative * base;
    const float negD = gain * inputs.negativeQ;
    const float negQ = gain * inputs.negativeD;
    const float negMagnitude = std::sqrt(negD * negD + negQ * negQ);

    // With no reactive demand at all there is nothing to scale (and 0 / 0 must not reach the
    // outputs when the limit is 0).
    const float demand = std::fabs(positiveReactive) + negMagnitude;
    const float scale =
        demand > 0.0f ? std::min(std::max(s.reactiveCurrentLimit[levelIndex] / demand, 0.0f), 1.0f)
                      : 1.0f;

    const float rest = base - negMagnitude * scale;
    const float restSquare = rest < 0.0f ? 0.0f : rest * rest;
    const float scaledReactive = scale * positiveReactive;
    const float activeSquare = restSquare - scaledReactive * scaledReactive;
    const float activeCurrent = activeSquare >= 0.0f ? std::sqrt(activeSquare) : 0.0f;

    computed[active] = std::min(activeCurrent, base);
    computed[reactive] = scaledReactive;
    computed[negativeD] = scale * negD;
    computed[negativeQ] = scale * negQ;
}

float GridvoltageDisturbanceHandlingModelClass::limitActiveCurrent(float computed) const {
    // The ride-through current never reverses the power flow the set-point asked for, nor
    // exceeds it.
    const float in = inputs.activeCurrentIn;
    float limited = 0.0f;
    if (in > 0.0f) {
        limited = computed > 0.0f ? std::min(computed, in) : 0.0f;
    } else if (in < 0.0f) {
        limited = computed <= 0.0f ? std::max(computed, in) : 0.0f;
    }
    // A small active current always remains while a current mode is in force.
    return std::fabs(limited) < states.minActiveCurrent ? states.minActiveCurrent : limited;
}
