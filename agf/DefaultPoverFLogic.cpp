#include "agf/DefaultPoverFLogic.h"

#include "agf/AgfStandardPoverFInterface.h"
#include "agf/LimitPercent.h"

#include <algorithm>
#include <cmath>

namespace {

using limit_percent::unlimitedLower;
using limit_percent::unlimitedUpper;

constexpr int modeHold = 1;   // limits move only in the supporting direction
constexpr int modeFollow = 2; // limits follow the characteristic both ways

constexpr int referenceRelative = 0; // gradient scaled by |P_M|
constexpr int referenceNominal = 1;  // gradient from +-100 %
constexpr int referenceAbsolute = 2; // gradient from P_M in % of nominal
constexpr int referenceStopLine = 3; // straight line from P_M to the stop power

constexpr float captureRate = 100.0f;      // [%/s] the ramps are forced anyway
constexpr float minimumReturnRate = 0.01f; // [%/s]
constexpr float fullDeltaPower = 100.0f;   // [%]

// Gradient of the line from the enable frequency to the stop frequency that spans 100 %.
float gradientToStop(float stopFrequency, float enableFrequency) {
    const float span = stopFrequency - enableFrequency;
    return span == 0.0f ? 100.0f : std::fabs(100.0f / span);
}

} // namespace

void DefaultPoverFLogic::step(AgfStandardPoverFInterface& line) {
    if (line.reductionMode() == 0 || !line.enabled()) {
        reset(line);
        return;
    }
    runTimers(line.sampleTime(), line.activationDelay(), line.resetDelay());
    updateFlags();
    const float power = line.activePower();
    frequency_ = line.frequency();
    actual_ = limit_percent::ofNominal(power, line.nominalPower());
    detect(line, power);
    release_ = releaseHolds(line) ? 1 : 0;
    runStateMachine();
    line.setResult(upper_, lower_, overActive_ != 0, underActive_ != 0);
}

void DefaultPoverFLogic::reset(AgfStandardPoverFInterface& line) {
    resetResponse();
    line.setResult(unlimitedUpper, unlimitedLower, false, false);
}

// Without active grid support an over-frequency response only starts while feeding in and an
// under-frequency response only while drawing more than the device's own consumption.
void DefaultPoverFLogic::detect(AgfStandardPoverFInterface& line, float power) {
    std::int32_t next = state_;
    const Capture kind = detectExcursion(
        frequency_ > line.overEnableFrequency(), frequency_ < line.underEnableFrequency(),
        line.activeGridSupport() || power > 0.0f,
        line.activeGridSupport() || power < line.selfConsumption(), next);
    if (kind != captureNone) {
        capture(line, kind);
        goTo(next);
    }
}

// The release window lies below the over-frequency disable threshold and above its optional
// lower bound (or above the under-frequency disable threshold and below its optional upper
// bound). A bound that lies on the wrong side of its threshold is no bound.
bool DefaultPoverFLogic::releaseHolds(const AgfStandardPoverFInterface& line) const {
    if (direction_ == directionOver) {
        const float disable = line.overDisableFrequency();
        const float bound = line.overDisableMinFrequency();
        return frequency_ < disable && (bound >= disable || frequency_ > bound);
    }
    if (direction_ == directionUnder) {
        const float disable = line.underDisableMinFrequency();
        const float bound = line.underDisableMaxFrequency();
        return frequency_ > disable && (bound <= disable || frequency_ < bound);
    }
    return false;
}

void DefaultPoverFLogic::capture(const AgfStandardPoverFInterface& line, Capture kind) {
    symmetric_ = line.symmetricLimits() ? 1 : 0;
    deltaPower_ = line.deltaPower();
    float upperTarget = unlimitedUpper;
    float lowerTarget = unlimitedLower;
    if (kind == captureOver || kind == captureSwitchToOver) {
        direction_ = directionOver;
        enableFrequency_ = line.overEnableFrequency();
        stopPower_ = line.overStopPower();
        extreme_ = unlimitedUpper;
        if (line.gradientCalcModeOver() == 1) {
            gradient_ = gradientToStop(line.overStopFrequency(), enableFrequency_);
            referenceMode_ = referenceStopLine;
        } else {
            gradient_ = line.overGradient();
            referenceMode_ = line.powerReferenceModeOver();
        }
        upperTarget = actual_;
        lowerTarget = symmetric_ != 0 ? actual_ : unlimitedLower;
    } else {
        direction_ = directionUnder;
        enableFrequency_ = line.underEnableFrequency();
        stopPower_ = line.underStopPower();
        extreme_ = unlimitedLower;
        if (line.gradientCalcModeUnder() == 1) {
            gradient_ = gradientToStop(line.underStopFrequency(), enableFrequency_);
            referenceMode_ = referenceStopLine;
        } else {
            gradient_ = line.underGradient();
            referenceMode_ = line.powerReferenceModeUnder();
        }
        upperTarget = symmetric_ != 0 ? actual_ : unlimitedUpper;
        lowerTarget = actual_;
    }
    if (kind == captureOver || kind == captureUnder) {
        // A new response freezes its reference and its shape for its whole duration.
        powerReference_ = limit_percent::ofNominal(line.referencePower(), line.nominalPower());
        powerReferenceAbs_ = std::fabs(powerReference_);
        mode_ = line.reductionMode();
        gridSupport_ = line.activeGridSupport() ? 1 : 0;
        timeConstant1_ = line.timeConstant1();
        timeConstant2_ = line.timeConstant2();
        gradientMode02_ = line.gradientMode02();
        slew01_ = line.slewRate01();
        slew02_ = line.slewRate02();
        slew03_ = line.slewRate03();
        smooth_ = line.smoothTransition();
    }
    upperRamp_.setSampleTime(line.sampleTime());
    lowerRamp_.setSampleTime(line.sampleTime());
    configureRamps(SetpointRamp::modeLinear, upperTarget, lowerTarget, captureRate);
    upperRamp_.force(upperTarget);
    lowerRamp_.force(lowerTarget);
    upper_ = upperTarget;
    lower_ = lowerTarget;
}

float DefaultPoverFLogic::characteristic() const {
    const float delta = frequency_ - enableFrequency_;
    const float g = gradient_;
    const float pm = powerReference_;
    switch (referenceMode_) {
    case referenceRelative:
        return pm - delta * g * powerReferenceAbs_ / 100.0f;
    case referenceNominal:
        return delta > 0.0f ? 100.0f - delta * g : std::max(-100.0f - delta * g, pm);
    case referenceAbsolute:
        return pm - delta * g;
    case referenceStopLine:
        return pm - std::fabs(pm - stopPower_) * delta / 100.0f * g;
    default:
        return 0.0f;
    }
}

// Without active grid support the characteristic never turns feed-in into consumption (over
// frequency) or consumption into feed-in (under frequency).
void DefaultPoverFLogic::characteristicTargets(float& upperTarget, float& lowerTarget) const {
    float v = limit_percent::bounded(characteristic());
    upperTarget = unlimitedUpper;
    lowerTarget = unlimitedLower;
    if (direction_ == directionOver) {
        if (gridSupport_ == 0 && v < 0.0f) {
            v = 0.0f;
        }
        upperTarget = v;
        lowerTarget = symmetric_ != 0 ? v : unlimitedLower;
    } else if (direction_ == directionUnder) {
        if (gridSupport_ == 0 && v > 0.0f) {
            v = 0.0f;
        }
        upperTarget = symmetric_ != 0 ? v : unlimitedUpper;
        lowerTarget = v;
    }
}

// Where the limits go back to once the frequency has recovered: the reference power P_M.
void DefaultPoverFLogic::returnTargets(float& upperTarget, float& lowerTarget) const {
    float c = limit_percent::bounded(powerReference_);
    upperTarget = unlimitedUpper;
    lowerTarget = unlimitedLower;
    if (direction_ == directionOver) {
        if (gridSupport_ == 0) {
            c = std::max(c, 0.0f);
        }
        upperTarget = c;
        lowerTarget = symmetric_ != 0 ? c : unlimitedLower;
    } else if (direction_ == directionUnder) {
        if (gridSupport_ == 0) {
            c = std::min(c, 0.0f);
        }
        upperTarget = symmetric_ != 0 ? c : unlimitedUpper;
        lowerTarget = c;
    }
}

void DefaultPoverFLogic::runStateMachine() {
    const bool firstTick = entered_ != state_;
    entered_ = state_;
    switch (state_) {
    case stateIdle:
        upper_ = unlimitedUpper;
        lower_ = unlimitedLower;
        break;
    case stateActivationDelay:
        runActivationDelay();
        break;
    case stateActive:
        runActive(firstTick);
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

// The limits stay where the capture put them: at the power fed in when the event was detected.
void DefaultPoverFLogic::runActivationDelay() {
    if (release_ != 0) {
        goTo(previous_);
    } else if (activationTimer_ <= 0.0f) {
        goTo(stateActive);
    }
}

void DefaultPoverFLogic::runActive(bool firstTick) {
    if (firstTick && previous_ == stateActivationDelay) {
        firstPass_ = 1;
        const float tau = std::fabs(timeConstant2_);
        settlingCountdown_ = static_cast<std::int32_t>(
            6.0f * (tau < SetpointRamp::rateLimit ? tau : SetpointRamp::rateLimit) * 1000.0f);
    }
    const bool settling = firstPass_ != 0;
    float upperTarget = upper_;
    float lowerTarget = lower_;
    if (release_ != 0) {
        goTo(stateReleaseDelay);
    } else if (beyond_ != 0) {
        characteristicTargets(upperTarget, lowerTarget);
    }
    if (settling) {
        configureRamps(SetpointRamp::modeLag, upperTarget, lowerTarget, timeConstant2_);
    } else if (followsTargets(upperTarget, lowerTarget)) {
        configureRamps(SetpointRamp::modeLag, upperTarget, lowerTarget, timeConstant1_);
        if (smooth_ == 0) {
            upperRamp_.force(upperTarget);
            lowerRamp_.force(lowerTarget);
        }
    }
    advanceRamps();
    upper_ = upperRamp_.output();
    lower_ = lowerRamp_.output();
    if (settlingCountdown_ > 0) {
        --settlingCountdown_;
    }
    // The settling lag ends when it arrives, and at the latest after the six time constants it
    // takes towards a fixed target: a measured frequency moves the characteristic by a few ulps
    // at every refresh, which re-arms the lag, and the response would settle (and follow the
    // characteristic both ways) for as long as it lasts.
    if (rampsIdle() || settlingCountdown_ <= 0) {
        firstPass_ = 0;
    }
    if (direction_ == directionOver) {
        extreme_ = std::min(extreme_, actual_);
    } else if (direction_ == directionUnder) {
        extreme_ = std::max(extreme_, actual_);
    }
}

// In hold mode a limit only moves further in the supporting direction: down for over frequency,
// up for under frequency. Otherwise the ramps keep heading for their previous targets.
bool DefaultPoverFLogic::followsTargets(float upperTarget, float lowerTarget) const {
    return mode_ == modeFollow || (direction_ == directionOver && upper_ > upperTarget) ||
           (direction_ == directionUnder && lower_ < lowerTarget);
}

void DefaultPoverFLogic::runReleaseDelay() {
    if (release_ == 0) {
        goTo(stateActive);
        return;
    }
    if (releaseTimer_ > 0.0f) {
        return;
    }
    float upperTarget = unlimitedUpper;
    float lowerTarget = unlimitedLower;
    returnTargets(upperTarget, lowerTarget);
    if (mode_ == modeHold) {
        // A deep or a full-range event returns at the fixed rate, a shallow one at a rate
        // proportional to the distance still to go.
        const bool fixedRate = deltaPower_ >= std::fabs(powerReference_ - extreme_)
                                   ? deltaPower_ != 0.0f
                                   : deltaPower_ == fullDeltaPower;
        float rate = slew01_;
        if (!fixedRate) {
            const float x = direction_ == directionUnder ? lower_ : upper_;
            rate = std::fabs((powerReference_ - x) * slew02_ / 100.0f);
            if (rate == 0.0f) {
                rate = minimumReturnRate;
            }
        }
        configureRamps(SetpointRamp::modeLinear, upperTarget, lowerTarget, rate);
    } else if (mode_ == modeFollow) {
        if (referenceMode_ == referenceNominal && symmetric_ == 0) {
            upperTarget = unlimitedUpper;
            lowerTarget = unlimitedLower;
        }
        configureRamps(SetpointRamp::modeLag, upperTarget, lowerTarget, timeConstant1_);
    }
    goTo(stateReturn);
}

void DefaultPoverFLogic::runReturn() {
    if (release_ != 0) {
        advanceRamps();
        if (rampsIdle()) {
            const float rate = gradientMode02_ == 1 ? slew03_ : slew01_;
            configureRamps(SetpointRamp::modeLinear, unlimitedUpper, unlimitedLower, rate);
            goTo(stateRelease);
        }
    } else {
        // The frequency left the window again: settle from where the limits are.
        goTo(stateActive);
        configureRamps(SetpointRamp::modeLag, upperRamp_.output(), lowerRamp_.output(),
                       timeConstant2_);
    }
    upper_ = upperRamp_.output();
    lower_ = lowerRamp_.output();
}

void DefaultPoverFLogic::runRelease() {
    advanceRamps();
    upper_ = upperRamp_.output();
    lower_ = lowerRamp_.output();
    if (rampsIdle()) {
        goTo(stateIdle);
    }
}

void DefaultPoverFLogic::configureRamps(std::int32_t rampMode, float upperTarget, float lowerTarget,
                                        float rate) {
    upperRamp_.configure(rampMode, upperTarget, rate);
    lowerRamp_.configure(rampMode, lowerTarget, rate);
}

void DefaultPoverFLogic::advanceRamps() {
    upperRamp_.advance();
    lowerRamp_.advance();
}
