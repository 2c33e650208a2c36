/*
 * Runs the default voltage response P(U) once per step and turns the measured voltage into an
 * upper and a lower power limit in percent of nominal. Each step() advances the timers, looks for
 * a new excursion, works out whether the release condition holds and then runs the handler of the
 * current state. An excursion passes through activation delay, active, release delay, return and
 * release before the limits are idle at +-100 % again. The two ramps carry the limits between
 * these states, so a handler that changes a target continues from the ramps' present output.
 * Direction, reference power and gradient are captured at detection and shape the targets until
 * the next capture.
 */
#include "agf/DefaultPoverVLogic.h"

#include "agf/AgfStandardPoverVInterface.h"
#include "agf/LimitPercent.h"

#include <algorithm>
#include <cmath>

namespace {

using limit_percent::unlimitedLower;
using limit_percent::unlimitedUpper;

constexpr int referenceRelative = 0; // gradient scaled by |P_M|
constexpr int referenceNominal = 1;  // gradient from +-100 %
constexpr int referenceAbsolute = 2; // gradient from P_M in % of nominal

} // namespace

// Switching the function off drops a running response at once, without a return ramp. Otherwise
// the order matters: voltage_ and actual_ must be fresh before detect(), whose capture starts a
// ramp from actual_, and detect() must precede releaseHolds(), because it can change the direction
// that selects the release threshold.
void DefaultPoverVLogic::step(AgfStandardPoverVInterface& line) {
    if (line.mode() == 0 || !line.enabled()) {
        reset(line);
        return;
    }
    runTimers(line.sampleTime(), line.activationDelay(), line.resetDelay());
    updateFlags();
    const float power = line.activePower();
    voltage_ = line.voltage();
    actual_ = limit_percent::ofNominal(power, line.nominalPower());
    detect(line, power);
    release_ = releaseHolds(line) ? 1 : 0;
    runStateMachine();
    line.setResult(upper_, lower_, overActive_ != 0, underActive_ != 0);
}

void DefaultPoverVLogic::reset(AgfStandardPoverVInterface& line) {
    resetResponse();
    line.setResult(unlimitedUpper, unlimitedLower, false, false);
}

void DefaultPoverVLogic::detect(const AgfStandardPoverVInterface& line, float power) {
    std::int32_t next = state_;
    const Capture kind =
        detectExcursion(voltage_ > line.overEnableVoltage(), voltage_ < line.underEnableVoltage(),
                        line.activeGridSupport() || power > 0.0f,
                        line.activeGridSupport() || power < line.selfConsumption(), next);
    if (kind != captureNone) {
        capture(line, kind);
        goTo(next);
    }
}

// The comparisons are strict, so a voltage exactly at the release threshold does not release.
// Without a direction there is nothing to release.
bool DefaultPoverVLogic::releaseHolds(const AgfStandardPoverVInterface& line) const {
    if (direction_ == directionOver) {
        return voltage_ < line.overReleaseVoltage();
    }
    if (direction_ == directionUnder) {
        return voltage_ > line.underReleaseVoltage();
    }
    return false;
}

// The ramps start at the power fed in at detection; the limits themselves stay where they are
// until the response becomes active.
void DefaultPoverVLogic::capture(const AgfStandardPoverVInterface& line, Capture kind) {
    float upperTarget = unlimitedUpper;
    float lowerTarget = unlimitedLower;
    if (kind == captureOver || kind == captureSwitchToOver) {
        direction_ = directionOver;
        referenceMode_ = line.powerReferenceModeOver();
        gradient_ = line.overGradient();
        enableVoltage_ = line.overEnableVoltage();
        upperTarget = actual_;
    } else {
        direction_ = directionUnder;
        referenceMode_ = line.powerReferenceModeUnder();
        gradient_ = line.underGradient();
        enableVoltage_ = line.underEnableVoltage();
        lowerTarget = actual_;
    }
    // Only a new response takes these values. When the direction switches during a response, P_M,
    // mode, grid support and rates stay frozen, while the gradient, reference mode and enable
    // voltage above are replaced.
    if (kind == captureOver || kind == captureUnder) {
        powerReference_ = limit_percent::ofNominal(line.referencePower(), line.nominalPower());
        powerReferenceAbs_ = std::fabs(powerReference_);
        mode_ = line.mode();
        gridSupport_ = line.activeGridSupport() ? 1 : 0;
        timeConstant_ = line.timeConstant();
        returnRate_ = line.returnRate();
    }
    upperRamp_.setSampleTime(line.sampleTime());
    lowerRamp_.setSampleTime(line.sampleTime());
    configureRamps(SetpointRamp::modeLag, upperTarget, lowerTarget, 0.0f);
    upperRamp_.force(upperTarget);
    lowerRamp_.force(lowerTarget);
}

// Example with P_M = 80 %, gradient 5 and 4 V above the enable voltage: relative gives 80 - 4 * 5
// * 80 / 100 = 64 %, nominal 100 - 20 = 80 %, absolute 80 - 20 = 60 %. Below the enable voltage
// delta is negative, so the same formulas raise the value.
float DefaultPoverVLogic::characteristic() const {
    const float delta = voltage_ - enableVoltage_;
    const float g = gradient_;
    const float pm = powerReference_;
    switch (referenceMode_) {
    case referenceRelative:
        return pm - delta * g * powerReferenceAbs_ / 100.0f;
    case referenceNominal:
        // On the under-voltage side the limit starts at P_M at the lowest: 4 V below with gradient
        // 5 gives -80 %, but P_M = -50 % keeps it at -50 %.
        return delta > 0.0f ? 100.0f - delta * g : std::max(-100.0f - delta * g, pm);
    case referenceAbsolute:
        return pm - delta * g;
    default:
        return 0.0f;
    }
}

// An over-voltage response limits feed-in only, an under-voltage response consumption only.
// Without active grid support neither turns feed-in into consumption or the reverse.
void DefaultPoverVLogic::oneSidedTargets(float value, float& upperTarget,
                                         float& lowerTarget) const {
    float v = limit_percent::bounded(value);
    upperTarget = unlimitedUpper;
    lowerTarget = unlimitedLower;
    if (direction_ == directionOver) {
        // Without grid support a characteristic of -30 % becomes a limit of 0 %.
        upperTarget = (gridSupport_ != 0 || v >= 0.0f) ? v : 0.0f;
    } else if (direction_ == directionUnder) {
        if (gridSupport_ == 0 && v > 0.0f) {
            v = 0.0f;
        }
        lowerTarget = v;
    }
}

void DefaultPoverVLogic::runStateMachine() {
    entered_ = state_;
    // The state is read once, so a handler that calls goTo() still finishes this step and the new
    // state's handler runs in the next one.
    switch (state_) {
    case stateIdle:
        upper_ = unlimitedUpper;
        lower_ = unlimitedLower;
        break;
    case stateActivationDelay:
        runActivationDelay();
        break;
    case stateActive:
        runActive();
        break;
    case stateReleaseDelay:
        runReleaseDelay();
        break;
    case stateReturn:
        runReturn();
        break;
    case stateRelease:
        runRelease();
        break;
    default:
        break;
    }
}

void DefaultPoverVLogic::runActivationDelay() {
    // Neither branch writes the limits, so they hold their values during the delay. An excursion
    // that ends early goes back to the state it interrupted.
    if (release_ != 0) {
        goTo(previous_);
    } else if (activationTimer_ <= 0.0f) {
        goTo(stateActive);
    }
}

void DefaultPoverVLogic::runActive() {
    // Starting from the present limits makes the ramps hold their level in the step that detects
    // the release.
    float upperTarget = upper_;
    float lowerTarget = lower_;
    if (release_ != 0) {
        goTo(stateReleaseDelay);
    } else {
        // Between the enable and the release threshold the voltage is no longer beyond but not yet
        // released; the target is then P_M instead of the characteristic.
        oneSidedTargets(beyond_ != 0 ? characteristic() : powerReference_, upperTarget,
                        lowerTarget);
    }
    configureRamps(SetpointRamp::modeLag, upperTarget, lowerTarget, timeConstant_);
    advanceRamps();
    // An idle ramp has nothing left to travel, so the target itself is taken as the limit.
    upper_ = upperRamp_.isActive() ? upperRamp_.output() : upperTarget;
    lower_ = lowerRamp_.isActive() ? lowerRamp_.output() : lowerTarget;
}

// With the reference relative to nominal the limit heads straight back to +-100 %.
void DefaultPoverVLogic::runReleaseDelay() {
    // The limits stay frozen while the timer runs, and losing the release condition resumes the
    // active response.
    if (release_ == 0) {
        goTo(stateActive);
        return;
    }
    if (releaseTimer_ > 0.0f) {
        return;
    }
    float upperTarget = unlimitedUpper;
    float lowerTarget = unlimitedLower;
    if (referenceMode_ != referenceNominal) {
        oneSidedTargets(powerReference_, upperTarget, lowerTarget);
    }
    configureRamps(SetpointRamp::modeLag, upperTarget, lowerTarget, timeConstant_);
    goTo(stateReturn);
}

void DefaultPoverVLogic::runReturn() {
    // The ramps advance even when the release has just been lost, and the active state then
    // carries on from the limits stored below.
    advanceRamps();
    if (release_ == 0) {
        goTo(stateActive);
    } else if (rampsIdle()) {
        configureRamps(SetpointRamp::modeLinear, unlimitedUpper, unlimitedLower, returnRate_);
        goTo(stateRelease);
    }
    upper_ = upperRamp_.output();
    lower_ = lowerRamp_.output();
}

// The release condition is not checked here: the linear ramp runs on to +-100 % unless detect()
// moves the state first.
void DefaultPoverVLogic::runRelease() {
    advanceRamps();
    if (rampsIdle()) {
        goTo(stateIdle);
    }
    upper_ = upperRamp_.output();
    lower_ = lowerRamp_.output();
}

void DefaultPoverVLogic::configureRamps(std::int32_t rampMode, float upperTarget, float lowerTarget,
                                        float rate) {
    upperRamp_.configure(rampMode, upperTarget, rate);
    lowerRamp_.configure(rampMode, lowerTarget, rate);
}

void DefaultPoverVLogic::advanceRamps() {
    upperRamp_.advance();
    lowerRamp_.advance();
}
