/*
 * Each step collects the single limits in limits_, takes the smallest upper and the largest lower
 * one, and hands both in watts to the power flow manager. P(f) and P(U) are evaluated first,
 * because a fresh response ends the start-up ramp that is read later in the same step. The limit
 * getters evaluate the stored values again to name the binding one, so their comparisons have to
 * match those in step(). applyParameters() leaves the start-up ramp resting at 0, so
 * startStartupRamp() has to come after it.
 */
#include "agf/AgfActivePower.h"

#include "agf/AgfActivePowerOwner.h"
#include "agf/LimitPercent.h"
#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "config/ParameterCatalogue.h"
#include "framework/EventRecord.h"
#include "host/DeviceState.h"
#include "powerflow/PowerFlowManager.h"

#include <algorithm>

namespace {

// Same number as AgfHandle::stateMeasuring. Below it this class closes its own limits to 0 while
// the handle takes no measurements, so the two constants belong together.
constexpr std::int32_t deviceStateLimitsOpen = 22;
constexpr float headroom = 1.01f;             // limits in W carry 1 % over P_nom
constexpr float unlimitedUpperShown = 101.0f; // [%] an open upper limit, handed on above 100 %
constexpr float limitExtra = 101.0f;
constexpr std::uint8_t eventSeverity = 2;
constexpr std::uint8_t eventCategory = 1;
constexpr std::uint8_t notLatched = 0;

std::uint32_t chid(const char* name) {
    return lookupParameterId(name);
}

// The measured power as a whole number of watts for the reference ring; a value outside the
// 32-bit range is held at its bound, a value that is not a number counts as none.
std::int32_t wholeWatts(float power) {
    constexpr float bound = 2147483520.0f; // largest float below 2^31
    // Only NaN differs from itself. std::clamp would pass it through, and converting NaN to an
    // integer is undefined.
    if (!(power == power)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(power, -bound, bound));
}

} // namespace

// Only binds the references. AgfHandle passes itself as gridSupport while it is still being built,
// so a call through owner_ in here would reach members that do not exist yet.
AgfActivePower::AgfActivePower(const ConfigOperatingMode& operatingMode,
                               const ConfigNominalPower& nominalPower, PowerFlowManager& powerFlow,
                               const AgfActivePowerOwner& gridSupport)
    : gridCodeStandard(chid("DEVICE_VALUE_GRIDCODE_STANDARD_U16"), 0),
      startupRampRate(chid("STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32"), 1.0f),
      wgraRateUp(chid("WGRA_PERCENTperSecond_UP_F32"), 0.0f),
      wgraRateDown(chid("WGRA_PERCENTperSecond_DOWN_F32"), 0.0f),
      wgraModeUp(chid("WGRA_MODE_UP_U16"), false), wgraModeDown(chid("WGRA_MODE_DOWN_U16"), false),
      startupRampMode(chid("STARTUPRAMP_MODE_U16"), false),
      ignoreReductionWhileRaising(
          chid("POWERREDUCTION_MODE_IGNORE_MANUAL_POWER_REDUCTION_IF_LINE_ACTIVE_U16"), true),
      operatingMode_(operatingMode), nominalPower_(nominalPower), powerFlow_(powerFlow),
      owner_(gridSupport) {}

// Zero or a negative rate means no gradient limit, not a frozen ramp: 0 gives 200000 %/s, 250000
// is cut to 200000 and 20 stays 20. At 200000 %/s a 1 ms step covers 200 %, the whole span from
// -100 to +100 %.
float AgfActivePower::boundedRate(float rate) {
    return (rate <= 0.0f || rate > rateUnlimited) ? rateUnlimited : rate;
}

// Target and output both become value, so the ramp rests there and the rate matters only after the
// next configure(). The sample time has to equal the period of step(), which advances the ramps
// once per call.
void AgfActivePower::resetRamp(SetpointRamp& ramp, float value) {
    ramp.setSampleTime(0.001f);
    ramp.configure(SetpointRamp::modeLinear, value, 100.0f);
    ramp.force(value);
}

float AgfActivePower::nominalPower() const {
    return nominalPower_.activePowerNominalValue();
}

int AgfActivePower::applyParameters() {
    // The gradients are bounded here and not on use, so a changed wgraRateUp or wgraRateDown
    // counts only after the next call.
    effectiveWgraUp_ = boundedRate(wgraRateUp.value);
    effectiveWgraDown_ = boundedRate(wgraRateDown.value);
    resetRamp(startupRamp, 0.0f);
    resetRamp(reductionRamp, 100.0f);
    // Matches the resting value of the ramp, so a first command of 100 % is no new target and does
    // not pull the ramp down to the power fed in.
    lastReductionTarget_ = 100.0f;
    reductionDirection_ = 0.0f;
    referenceRing_.fill(0);
    if (operatingMode_.isOffGrid()) {
        // This overwrites the parameter values themselves, so the modes stay off until something
        // writes them again.
        wgraModeUp.value = false;
        wgraModeDown.value = false;
        startupRampMode.value = false;
    }
    return 0;
}

void AgfActivePower::resetState() {
    resetRamp(startupRamp, 0.0f);
    resetRamp(reductionRamp, 100.0f);
    lastReductionTarget_ = 100.0f;
    reductionDirection_ = 0.0f;
    // Both lines get P_nom from this class only here, so a changed nominal power reaches them with
    // the next reset.
    frequencyLine.setNominalPower(nominalPower());
    voltageLine.setNominalPower(nominalPower());
    referenceRing_.fill(0);
    // With all limits at 0, the limit getters report 0 W until the next step() fills them.
    limits_ = Limits{};
    frequencyActive_ = 0;
    voltageActive_ = 0;
    irradiationActive_ = 0;
    frequencyEventRaised_ = 0;
    voltageEventRaised_ = 0;
}

void AgfActivePower::startStartupRamp() {
    if (operatingMode_.isOffGrid()) {
        startupRamp.configure(SetpointRamp::modeLinear, 100.0f, 100.0f);
        startupRamp.force(100.0f);
        return;
    }
    // At the default 10 %/s the rise from 0 to 100 % takes 10 s; with the mode on and the preset 1
    // %/s it takes 100 s.
    const float rate = startupRampMode.value ? startupRampRate.value : defaultStartupRate_;
    startupRamp.configure(SetpointRamp::modeLinear, 100.0f, rate);
    startupRamp.force(0.0f);
}

int AgfActivePower::setManualReduction(float target, float rate) {
    if (operatingMode_.isOffGrid()) {
        return 0;
    }
    // Power drawn from the grid counts as 0, so a target of 0 % or more is then an upward move and
    // gets the upward gradient.
    const float fedIn = std::max(owner_.measuredActivePower(), 0.0f);
    const float current = limit_percent::ofNominal(fedIn, nominalPower());
    const bool downward = target < current;
    reductionDirection_ = downward ? 1.0f : 0.0f;
    // The slower of command and gradient wins: a command of 50 %/s with an effective gradient of
    // 10 %/s runs at 10 %/s. With the mode for that direction off, the command's rate stands
    // alone.
    float r = boundedRate(rate);
    if (downward && wgraModeDown.value) {
        r = std::min(effectiveWgraDown_, r);
    } else if (!downward && wgraModeUp.value) {
        r = std::min(effectiveWgraUp_, r);
    }
    // A new target starts from the power actually fed in, not from where the ramp stood.
    if (target != lastReductionTarget_) {
        // Repeating the same target skips this, so a cyclic sender may change the rate without
        // throwing a running ramp back to the present power.
        reductionRamp.force(current);
    }
    reductionRamp.configure(SetpointRamp::modeLinear, target, r);
    lastReductionTarget_ = target;
    return 1;
}

// The index points at the slot to be written next, which holds the oldest sample. With ten samples
// 100 ms apart, the reference is about 0.9 to 1 s old; slots not yet written since a reset give 0
// W.
float AgfActivePower::referencePower() const {
    return static_cast<float>(referenceRing_[referenceIndex_]);
}

void AgfActivePower::sampleReference(float measuredPower) {
    --referenceCountdown_;
    // The countdown starts at 0, so the very first call samples at once and later ones follow
    // every 100 calls.
    if (referenceCountdown_ <= 0) {
        referenceCountdown_ = referenceInterval;
        referenceRing_[referenceIndex_] = wholeWatts(measuredPower);
        referenceIndex_ = static_cast<std::uint8_t>((referenceIndex_ + 1u) % referenceRingSize);
    }
    const float reference = referencePower();
    frequencyLine.setReferencePower(reference);
    voltageLine.setReferencePower(reference);
}

AgfStandard& AgfActivePower::selectedStandard() {
    if (gridCodeStandard.value == standardSelectAsNzs) {
        return standardAsNzs;
    }
    return standardDefault;
}

// Turns a response that may flicker into one event. A new response raises it once; each active
// step reloads hold to 1500, and the event clears only when hold has run below 0, on the 1501st
// inactive step in a row. A response that returns earlier finds raised still set, so it neither
// raises a second event nor touches the start-up ramp.
void AgfActivePower::trackResponse(bool active, std::int32_t eventId, std::int32_t& hold,
                                   std::uint8_t& raised) {
    const EventRecord event(eventId, eventSeverity, eventCategory, notLatched);
    if (active) {
        if (raised == 0) {
            raiseEvent(event);
            // A grid response takes over from a running start-up ramp.
            startupRamp.force(100.0f);
            raised = 1;
        }
        hold = eventHoldTime;
        return;
    }
    // The count stops at -1, so a long idle time cannot make it underflow.
    if (hold >= 0) {
        --hold;
    }
    if (hold < 0 && raised != 0) {
        clearEvent(event);
        raised = 0;
    }
}

// Fills the limits that do not come from P(f) or P(U). The manual reduction goes only into
// limits_, because step() decides whether it applies.
void AgfActivePower::updateOwnLimits(bool offGrid, float& upperOwn, float& lowerOwn) {
    // Neither ramp advances on this path or off-grid, so a start-up ramp set to 0 here begins to
    // rise only once the state is reached.
    if (deviceState < deviceStateLimitsOpen) {
        irradiationActive_ = 0;
        limits_.startupUpper = 0.0f;
        limits_.startupLower = 0.0f;
        limits_.reduction = 0.0f;
        limits_.irradiationLower = 0.0f;
        limits_.irradiationUpper = 0.0f;
        upperOwn = 0.0f;
        lowerOwn = 0.0f;
        return;
    }
    if (offGrid) {
        irradiationActive_ = 0;
        limits_.irradiationLower = 0.0f;
        limits_.startupUpper = limit_percent::unlimitedUpper;
        limits_.startupLower = limit_percent::unlimitedLower;
        limits_.reduction = limit_percent::unlimitedUpper;
        limits_.irradiationUpper = limit_percent::unlimitedUpper;
        upperOwn = limit_percent::unlimitedUpper;
        lowerOwn = limit_percent::unlimitedLower;
        return;
    }
    startupRamp.advance();
    limits_.startupUpper = startupRamp.output();
    limits_.startupLower = -startupRamp.output();
    reductionRamp.advance();
    limits_.reduction = reductionRamp.output();
    irradiationActive_ =
        irradiationRamp.getLimits(limits_.irradiationLower, limits_.irradiationUpper) ? 1 : 0;
    upperOwn = limits_.startupUpper;
    lowerOwn = limits_.startupLower;
}

// While the under side of P(f) is active and the parameter allows it, the manual reduction must
// not hold back the power. step() and upperLimitPercent() both ask here, so the limit and its
// reason agree.
bool AgfActivePower::reductionIgnored() const {
    return frequencyLine.isUnderActive() && ignoreReductionWhileRaising.value;
}

// For P_nom = 10 kW, 50 % gives 5050 W and 99 % gives 9999 W, but 100 % counts as open and gives
// 101 % * 1.01 = 10201 W.
float AgfActivePower::upperWatts(float percent, float nominal) {
    const float shown = percent >= limit_percent::unlimitedUpper ? unlimitedUpperShown : percent;
    return shown * headroom * nominal / 100.0f;
}

void AgfActivePower::step(bool blocked, float measuredPower, float frequency, float voltage) {
    const bool offGrid = operatingMode_.isOffGrid();
    // Sampling comes first, so both lines work with this step's reference when they are updated
    // below.
    sampleReference(measuredPower);

    AgfStandard& standard = selectedStandard();
    const bool enabled = !(blocked || offGrid);
    frequencyLine.update(standard, enabled, measuredPower, frequency);
    voltageLine.update(standard, enabled, measuredPower, voltage);

    const bool frequencyResponse =
        frequencyLine.getLimits(limits_.frequencyUpper, limits_.frequencyLower);
    // This has to run before updateOwnLimits(): the ramp forced to 100 % is then read in the same
    // step, and the response is not held back by start-up.
    trackResponse(frequencyResponse, eventFrequencyResponse, frequencyHold_, frequencyEventRaised_);
    frequencyActive_ = frequencyResponse ? 1 : 0;
    const bool voltageResponse = voltageLine.getLimits(limits_.voltageUpper, limits_.voltageLower);
    trackResponse(voltageResponse, eventVoltageResponse, voltageHold_, voltageEventRaised_);
    voltageActive_ = voltageResponse ? 1 : 0;

    float upperOwn = 0.0f;
    float lowerOwn = 0.0f;
    updateOwnLimits(offGrid, upperOwn, lowerOwn);

    // Off-grid and before start the irradiation lower limit stays at its preset 0, which keeps
    // the lower limit at or above 0 %: no power is drawn through these limits then.
    const float lowerPercent =
        std::max(limits_.irradiationLower,
                 std::max(limits_.voltageLower, std::max(limits_.frequencyLower, lowerOwn)));
    const float nominal = nominalPower();
    // The lower limit has no opening step like the upper one: with P_nom = 10 kW, -100 % gives
    // -10100 W.
    const float lowerW = nominal * headroom * lowerPercent / 100.0f;

    if (upperOwn > limits_.reduction && !reductionIgnored()) {
        upperOwn = limits_.reduction;
    }
    const float upperPercent =
        std::min(limits_.irradiationUpper,
                 std::min(limits_.voltageUpper, std::min(limits_.frequencyUpper, upperOwn)));
    powerFlow_.setActivePowerLimits(lowerW, upperWatts(upperPercent, nominal), limitExtra);
}

float AgfActivePower::upperLimit(std::int32_t& reason) const {
    return upperWatts(upperLimitPercent(reason), nominalPower());
}

// Repeats the minimum of step() in stages to find the source. With start-up 100, reduction 60,
// frequency 50 and the others 100, a is 60 and m1, m2 and m3 are 50, so the reason is frequency.
// The comparisons are strict, so on a tie the earlier stage keeps the reason: a reduction of 50
// would win here.
float AgfActivePower::upperLimitPercent(std::int32_t& reason) const {
    float a = limits_.startupUpper;
    std::int32_t ownReason = reasonStartupRamp;
    if (!reductionIgnored() && a > limits_.reduction) {
        a = limits_.reduction;
        ownReason = reasonManualReduction;
    }
    const float m1 = std::min(a, limits_.frequencyUpper);
    const float m2 = std::min(limits_.voltageUpper, m1);
    const float m3 = std::min(limits_.irradiationUpper, m2);
    if (m3 >= limit_percent::unlimitedUpper) {
        reason = reasonNone;
    } else if (limits_.irradiationUpper < m2) {
        reason = reasonIrradiationRamp;
    } else if (limits_.voltageUpper < m1) {
        reason = reasonVoltage;
    } else if (a > limits_.frequencyUpper) {
        reason = reasonFrequency;
    } else {
        reason = ownReason;
    }
    return m3;
}

float AgfActivePower::lowerLimit(std::int32_t& reason) const {
    return headroom * nominalPower() * lowerLimitPercent(reason) / 100.0f;
}

// Mirrors upperLimitPercent() with the maximum, and ties again go to the earlier stage. It never
// reports reasonNone: with everything open at -100 % the reason is the start-up ramp.
float AgfActivePower::lowerLimitPercent(std::int32_t& reason) const {
    const float m1 = std::max(limits_.startupLower, limits_.frequencyLower);
    const float m2 = std::max(limits_.voltageLower, m1);
    if (limits_.irradiationLower > m2) {
        reason = reasonIrradiationRamp;
    } else if (limits_.voltageLower > m1) {
        reason = reasonVoltage;
    } else if (limits_.startupLower < limits_.frequencyLower) {
        reason = reasonFrequency;
    } else {
        reason = reasonStartupRamp;
    }
    return std::max(limits_.irradiationLower, m2);
}

void AgfActivePower::stepIrradiationRamp(float current, float voltage) {
    const float legs = owner_.acLegCount();
    const float scheduled = powerFlow_.scheduledActivePower();
    const float scheduledPerLeg = legs > 0.0f ? scheduled / legs : 0.0f;
    // The reason comes from the owner's last set-point calculation, not from limits_, so the ramp
    // learns whether its own limit bound the set-points actually issued.
    irradiationRamp.update(current, voltage, owner_.legPowerMaximum(),
                           owner_.legCurrentNominalValue(),
                           owner_.upperLimitReason() == reasonIrradiationRamp, scheduledPerLeg);
}
