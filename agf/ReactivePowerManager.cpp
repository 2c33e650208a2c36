#include "agf/ReactivePowerManager.h"

#include "config/ParameterCatalogue.h"

#include <algorithm>
#include <cmath>

namespace {

// Guards taken from double precision so that ratios near 0 and 1 stay finite.
constexpr float tinyRatio = 2.220446e-16f;
constexpr float tinyTargetSquared = 2.220446e-10f; // [W^2]
constexpr float tanPhiUnbounded = 4.5035996e15f;   // 1 / tinyRatio
// No hardware cos phi limit: a bound far above any reachable reactive power [var].
constexpr float reactiveUnbounded = 1.0e9f;
// The filter corner stays just below the Nyquist frequency: pi x 0.999 [rad per sample x fs].
constexpr float cornerMaxPerSampleRate = 3.138451f;

float limit(float x, float low, float high) {
    return std::min(std::max(x, low), high);
}

// Q / P of a displacement factor: sqrt(P^2 / cos^2 - P^2) with P^2 and cos^2 kept off 0.
float displacementReactive(float target, float cosPhi, bool inductive) {
    const float targetSquared = std::max(target * target, tinyTargetSquared);
    const float cosSquared = limit(cosPhi * cosPhi, tinyRatio, 1.0f);
    const float reactive = std::sqrt(targetSquared / cosSquared - targetSquared);
    return inductive ? -reactive : reactive;
}

// Reactive-first operation along a P-dependent characteristic: the active power target is kept
// where the characteristic's reactive power still fits into the available apparent power.
template <typename Line>
float targetWithinLine(Line& line, float target, float availablePercent, float nominal,
                       float activeAtReactiveMax) {
    line.searchApparentLimit(availablePercent);
    const float high = std::max(activeAtReactiveMax, line.positiveLimit() * nominal / 100.0f);
    if (target > high) {
        return high;
    }
    const float low = line.negativeLimit() * nominal / 100.0f;
    return low > target ? low : target;
}

} // namespace

ReactivePowerManager::ReactivePowerManager()
    : selfConsumption_(lookupParameterId("DEVICE_POWERACTIVE_SELF_CONSUMED_F32"), 30.0f),
      cosPhiHardwareMinParameter_(lookupParameterId("REACTIVEPOWER_COSPHI_HARDWARE_MIN_F32"), 0.3f),
      cosPhiMinParameter_(lookupParameterId("REACTIVEPOWER_COSPHI_MIN_F32"), 0.3f),
      powerPriority_(lookupParameterId("REACTIVEPOWER_MODE_POWERPRIORITY_U16"), false),
      voltageNominal_(lookupParameterId("GRID_VOLTAGE_NOMINAL_F32"), 230.0f),
      fixedSetting5000_(0, 5000.0f), fixedSettingOne_(0, 1.0f), fixedSettingFlag_(0, false) {}

std::int32_t ReactivePowerManager::priorityForMode(std::int32_t mode, bool activePowerFirst) {
    if (activePowerFirst) {
        return priorityActive;
    }
    return mode == modeCosPhiConstant ? priorityProportional : priorityReactive;
}

void ReactivePowerManager::updatePriority() {
    priority = priorityForMode(mode, powerPriority_.value);
}

// A cos phi minimum at or above 1 leaves no room for reactive power.
void ReactivePowerManager::initialise(float apparentPowerMax) {
    apparentPowerNominal_ = apparentPowerMax;
    apparentPowerMax_ = apparentPowerMax;
    activeCeiling_ = -selfConsumption_.value;
    activeFloor_ = 0.0f;
    cosPhiHardwareMin_ = cosPhiHardwareMinParameter_.value;
    const float cosPhiMin = cosPhiMinParameter_.value;
    reactivePowerMax_ = apparentPowerMax * std::sqrt(std::max(1.0f - cosPhiMin * cosPhiMin, 0.0f));
    updatePriority();
    restart();
}

void ReactivePowerManager::restart() {
    activeSetpoint_ = 0.0f;
    tanPhiLimit_ = 0.0f;
    filterB0_ = 0.0f;
    filterA1_ = 0.0f;
    filterState_ = 0.0f;
    lastTimeConstant_ = 0.0f;
    lastCosPhiMin_ = 0.0f;
    restartRequest_ = 0;
}

void ReactivePowerManager::requestRestart(float reactivePower) {
    restartRequest_ = 1;
    restartValue_ = reactivePower;
}

void ReactivePowerManager::tickDelays(bool blocked) {
    if (blocked) {
        return;
    }
    cosPhiOverP_.tickDelay();
    tanPhiOverU_.tickDelay();
    qrelOverU_.tickDelay();
    qrelOverP_.tickDelay();
}

ReactivePowerManager::Setpoints
ReactivePowerManager::compute(float upperLimit, float lowerLimit, float demand, float voltage,
                              float voltagePercent, float currentLimit, std::int32_t& upperReason,
                              std::int32_t& lowerReason) {
    currentLimit_ = currentLimit;
    qrelOverUVoltage_ = voltagePercent;
    float target = limitedTarget(upperLimit, lowerLimit, demand, upperReason, lowerReason);

    apparentAvailable_ = std::min(apparentPowerMax_, currentLimit * voltage);
    const float headroom =
        apparentAvailable_ * apparentAvailable_ - reactivePowerMax_ * reactivePowerMax_;
    activeAtReactiveMax_ = headroom > 0.0f ? std::sqrt(headroom) : 0.0f;
    target = reactiveFirstTarget(target);

    evaluateCharacteristics(voltagePercent);
    const PowerPair powers = powersFor(target, voltage);
    lastActivePower_ = powers.active;
    lastReactivePower_ = powers.reactive;

    if (target >= demand && target > powers.active) {
        upperReason = reasonApparentLimit;
    }
    if (target < demand && powers.active > target) {
        lowerReason = reasonApparentLimit;
    }
    const float divisor = std::max(voltage, tinyRatio);
    return {powers.active / divisor, powers.reactive / divisor, powers.active, powers.reactive};
}

// The demand within the active power limits; the floor and ceiling keep a positive upper and a
// negative lower limit. The reason code of a limit that does not bind is cleared.
float ReactivePowerManager::limitedTarget(float upperLimit, float lowerLimit, float demand,
                                          std::int32_t& upperReason,
                                          std::int32_t& lowerReason) const {
    const float upper = std::max(activeFloor_, upperLimit);
    const float lower = std::min(activeCeiling_, lowerLimit);
    if (demand > upper) {
        lowerReason = 0;
        return upper;
    }
    if (demand < lower) {
        upperReason = 0;
        return lower;
    }
    upperReason = 0;
    lowerReason = 0;
    return demand;
}

float ReactivePowerManager::reactiveFirstTarget(float target) {
    if (powerPriority_.value) {
        return target;
    }
    const float availablePercent =
        std::min(100.0f, 100.0f * apparentAvailable_ / apparentPowerNominal_);
    if (mode == modeCosPhiOverP && cosPhiOverP_.isActive()) {
        return targetWithinLine(cosPhiOverP_, target, availablePercent, apparentPowerNominal_,
                                activeAtReactiveMax_);
    }
    if (mode == modeReactiveOverP && qrelOverP_.isActive()) {
        return targetWithinLine(qrelOverP_, target, availablePercent, apparentPowerNominal_,
                                activeAtReactiveMax_);
    }
    return target;
}

// Every characteristic runs each millisecond, whichever mode is selected, so that its lock and
// hold state is current when the mode changes. The P-dependent ones see the last active power.
void ReactivePowerManager::evaluateCharacteristics(float voltagePercent) {
    const float powerPercent = std::fabs(lastActivePower_ / apparentPowerNominal_ * 100.0f);

    const float encoded = cosPhiOverP_.evaluate(powerPercent, voltagePercent, powerPercent);
    cosPhiOverPInductive_ = encoded > 1.0f ? 1 : 0;
    cosPhiOverPResult_ = encoded > 1.0f ? std::fabs(encoded - 2.0f) : encoded;
    cosPhiOverPTimeConstant_ = cosPhiOverP_.timeConstant();

    tanPhiOverUResult_ = tanPhiOverU_.evaluate(voltagePercent, voltagePercent, powerPercent);
    tanPhiOverUTimeConstant_ = tanPhiOverU_.timeConstant();

    qrelOverUResult_ = qrelOverU_.evaluate(qrelOverUVoltage_, powerPercent, powerPercent) * 0.01f;
    qrelOverUTimeConstant_ = qrelOverU_.timeConstant();

    qrelOverPResult_ = qrelOverP_.evaluate(powerPercent, voltagePercent, powerPercent) * 0.01f;
    qrelOverPTimeConstant_ = qrelOverP_.timeConstant();
}

float ReactivePowerManager::reactiveDemand(float target, float& timeConstant) const {
    switch (mode) {
    case modeCosPhiConstant:
        timeConstant = cosPhiConstantTimeConstant;
        return displacementReactive(target, cosPhiConstant, cosPhiConstantInductive != 0);
    case modeReactiveRelative:
        timeConstant = reactiveRelativeConstantTimeConstant;
        return reactiveRelativeConstant * apparentPowerMax_;
    case modeReactiveAbsolute:
        timeConstant = reactiveAbsoluteConstantTimeConstant;
        return reactiveAbsoluteConstant;
    case modeCosPhiOverP:
        timeConstant = cosPhiOverPTimeConstant_;
        return displacementReactive(target, cosPhiOverPResult_, cosPhiOverPInductive_ != 0);
    case modeReactiveOverU:
        timeConstant = qrelOverUTimeConstant_;
        return qrelOverUResult_ * apparentPowerMax_;
    case modeReactiveOverP:
        timeConstant = qrelOverPTimeConstant_;
        return qrelOverPResult_ * apparentPowerMax_;
    default:
        if (mode >= modeTanPhiOverU) {
            timeConstant = tanPhiOverUTimeConstant_;
            return tanPhiOverUResult_ * target;
        }
        timeConstant = 0.0f; // off, and any negative mode
        return 0.0f;
    }
}

// The converter's own cos phi limit f bounds |Q| to tan(acos f) x |P|.
float ReactivePowerManager::hardwareReactiveLimit(float target) {
    const float f = cosPhiHardwareMin_;
    if (f == 0.0f) {
        return reactiveUnbounded;
    }
    if (f != lastCosPhiMin_) {
        if (f > 1.0f) {
            tanPhiLimit_ = 0.0f;
        } else if (f < tinyRatio) {
            tanPhiLimit_ = tanPhiUnbounded;
        } else {
            tanPhiLimit_ = std::sqrt((1.0f - f * f) / (f * f));
        }
        lastCosPhiMin_ = f;
    }
    return tanPhiLimit_ * std::fabs(target);
}

// Bilinear first-order low-pass pre-warped at the corner 1 / tau. The state is set so that the
// output continues from its present value: the filter's DC gain 2 b0 / (1 + a1) is 1.
void ReactivePowerManager::designFilter(float timeConstant) {
    const float tau = std::max(timeConstant, minimumTimeConstant_);
    const float omega = std::min(1.0f / tau, cornerMaxPerSampleRate * sampleRate_);
    const float k = std::tan(omega / (2.0f * sampleRate_));
    filterB0_ = k / (k + 1.0f);
    filterA1_ = (k - 1.0f) / (k + 1.0f);
    filterState_ = continuationFactor() * filterOutput_;
    lastTimeConstant_ = timeConstant;
}

// The state that lets the filter go on from an output y without a step is this factor times y:
// 2 b0 / (a1 + 1) - b0, which is 1 - b0 in exact arithmetic. For time constants beyond about
// 10 s, a1 + 1 falls below 1e-4 and its rounding dominates the quotient (at about 8000 s it
// rounds to 0 and the quotient divides by zero), so the exact form is taken there.
float ReactivePowerManager::continuationFactor() const {
    constexpr float wellConditioned = 1.0e-4f;
    const float denominator = filterA1_ + 1.0f;
    if (denominator >= wellConditioned) {
        return 2.0f * filterB0_ / denominator - filterB0_;
    }
    return 1.0f - filterB0_;
}

float ReactivePowerManager::stepFilter(float demand) {
    const float y = filterState_ + filterB0_ * demand;
    filterState_ = filterB0_ * demand - filterA1_ * y;
    filterOutput_ = y;
    return y;
}

ReactivePowerManager::PowerPair ReactivePowerManager::powersFor(float target, float voltage) {
    float timeConstant = 0.0f;
    const float demand = reactiveDemand(target, timeConstant);
    const float hardwareLimit = hardwareReactiveLimit(target);
    // A filter that was never designed since the last restart is designed as well, even for a
    // time constant of 0 (the minimum then applies): otherwise a mode with a zero time constant
    // would keep Q at 0 after every restart.
    const bool undesigned = filterB0_ == 0.0f && mode > modeOff;
    if (timeConstant != lastTimeConstant_ || undesigned) {
        designFilter(timeConstant);
    }
    if (restartRequest_ != 0) {
        restartRequest_ = 0;
        filterState_ = continuationFactor() * restartValue_;
    }
    const float reactive = stepFilter(limit(demand, -hardwareLimit, hardwareLimit));

    const float apparentLimit =
        std::min(currentLimit_ * std::max(voltage, tinyRatio), apparentPowerMax_);
    const PowerPair bounded = prioritise(target, reactive, apparentLimit);
    activeSetpoint_ = bounded.active;
    reactiveSetpoint_ = bounded.reactive;
    return applySelfConsumption(target, bounded, apparentLimit);
}

ReactivePowerManager::PowerPair ReactivePowerManager::prioritise(float target, float reactive,
                                                                 float apparentLimit) const {
    const float apparentSquared = apparentLimit * apparentLimit;
    switch (priority) {
    case priorityReactive: {
        const float reactiveLimit = std::min(reactivePowerMax_, apparentLimit);
        const float q = limit(reactive, -reactiveLimit, reactiveLimit);
        const float activeLimit = std::sqrt(std::max(apparentSquared - q * q, 0.0f));
        return {limit(target, -activeLimit, activeLimit), q};
    }
    case priorityProportional: {
        float p = target;
        float q = reactive;
        if (reactivePowerMax_ < std::fabs(reactive)) {
            const float k = reactivePowerMax_ / std::max(std::fabs(reactive), tinyRatio);
            p = target * k;
            q = reactive * k;
        }
        const float apparent = p * p + q * q;
        if (apparentSquared >= apparent) {
            return {p, q};
        }
        const float scale = apparentLimit / std::max(std::sqrt(apparent), tinyRatio);
        return {p * scale, q * scale};
    }
    default: { // active power first; also for a priority written out of range
        const float p = limit(target, -apparentLimit, apparentLimit);
        const float reactiveLimit =
            std::min(std::sqrt(std::max(apparentSquared - p * p, 0.0f)), reactivePowerMax_);
        return {p, limit(reactive, -reactiveLimit, reactiveLimit)};
    }
    }
}

// A positive target never turns into consumption. A negative target draws at least the smaller
// of its own magnitude and the self-consumption, even where the apparent power limit cut it
// further. Q then makes room for the changed P.
ReactivePowerManager::PowerPair
ReactivePowerManager::applySelfConsumption(float target, PowerPair powers,
                                           float apparentLimit) const {
    float p = powers.active;
    if (target > 0.0f) {
        p = std::max(p, std::min(activeFloor_, target));
    } else {
        p = std::min(p, std::max(activeCeiling_, target));
    }
    float q = powers.reactive;
    if (p != powers.active) {
        const float room = apparentLimit * apparentLimit - p * p;
        if (room <= 0.0f) {
            q = 0.0f;
        } else if (room <= q * q) {
            q = std::copysign(std::sqrt(room), q);
        }
    }
    return {p, q};
}
