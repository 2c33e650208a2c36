#include "agf/AsNzsPoverFLogic.h"

#include "agf/AgfStandardPoverFInterface.h"
#include "agf/LimitPercent.h"
#include "agf/MilliSeconds.h"

using limit_percent::unlimitedLower;
using limit_percent::unlimitedUpper;

void AsNzsPoverFLogic::step(AgfStandardPoverFInterface& line) {
    if (line.reductionMode() == 0 || !line.enabled()) {
        disable(line);
        return;
    }
    frequency_ = line.frequency();
    underEnable_ = line.underEnableFrequency();
    overEnable_ = line.overEnableFrequency();
    activationDelay_ = wholeMilliseconds(line.activationDelay());
    transition(line);
    const bool entry = entered_ != state_;
    entered_ = state_;
    act(entry);
    line.setResult(upper_, lower_, overActive_ != 0, underActive_ != 0);
}

// The limits and flags are left as they are: the first entry into normal operation after the
// function comes back clears them. The direction is marked as over-frequency, so a response that
// starts without an activation delay keeps the reference power it had.
void AsNzsPoverFLogic::disable(AgfStandardPoverFInterface& line) {
    state_ = stateNormal;
    entered_ = 0;
    previous_ = 0;
    direction_ = directionOver;
    line.setResult(unlimitedUpper, unlimitedLower, false, false);
}

void AsNzsPoverFLogic::transition(const AgfStandardPoverFInterface& line) {
    const std::int32_t next = nextState();
    if (next == state_) {
        return;
    }
    previous_ = state_;
    state_ = next;
    capture(line);
}

// The frequency left the enable band: the state to go to with and without an activation delay.
std::int32_t AsNzsPoverFLogic::leaveBand(std::int32_t overDelayed, std::int32_t overAtOnce,
                                         std::int32_t underDelayed,
                                         std::int32_t underAtOnce) const {
    const bool delayed = activationDelay_ > 0;
    if (frequency_ > overEnable_) {
        return delayed ? overDelayed : overAtOnce;
    }
    if (frequency_ < underEnable_) {
        return delayed ? underDelayed : underAtOnce;
    }
    return state_;
}

std::int32_t AsNzsPoverFLogic::nextState() const {
    const float f = frequency_;
    switch (state_) {
    case stateNormal:
    case stateRelease:
    case stateReturn: {
        const std::int32_t next =
            leaveBand(stateOverDelay, stateOverResponse, stateUnderDelay, stateUnderResponse);
        if (next != state_ || state_ == stateNormal) {
            return next;
        }
        return rampsIdle() ? (state_ == stateReturn ? stateRelease : stateNormal) : state_;
    }
    case stateOverDelay:
        if (activationCountdown_ < 1) {
            return stateOverResponse;
        }
        if (f <= overEnable_) {
            return previous_ == stateRelease ? stateRelease : stateNormal;
        }
        return state_;
    case stateUnderDelay:
        if (activationCountdown_ < 1) {
            return stateUnderResponse;
        }
        if (f >= underEnable_) {
            return previous_ == stateRelease ? stateRelease : stateNormal;
        }
        return state_;
    case stateOverResponse:
        return f <= overDisable_ ? stateReleaseDelay : state_;
    case stateUnderResponse:
        return f >= underDisableMin_ ? stateReleaseDelay : state_;
    case stateReleaseDelay:
        // Back beyond the disable threshold in the direction of the response that ran: that
        // response resumes, with its reference power and its limit as they were.
        if (f > overDisable_ && direction_ == directionOver) {
            return stateOverResponse;
        }
        if (f < underDisableMin_ && direction_ == directionUnder) {
            return stateUnderResponse;
        }
        if (f > overEnable_) {
            return stateOverResponse;
        }
        if (f < underEnable_) {
            return stateUnderResponse;
        }
        return releaseCountdown_ <= 0 ? stateReturn : state_;
    default:
        return state_;
    }
}

void AsNzsPoverFLogic::capture(const AgfStandardPoverFInterface& line) {
    sampleTime_ = line.sampleTime();
    step_ = wholeMilliseconds(sampleTime_);
    releaseDelay_ = wholeMilliseconds(line.resetDelay());
    storage_ = line.storageAvailable() ? 1 : 0;
    gridSupport_ = line.activeGridSupport() ? 1 : 0;
    slew01_ = line.slewRate01();
    overDisable_ = line.overDisableFrequency();
    underDisableMin_ = line.underDisableMinFrequency();
    overStop_ = line.overStopFrequency();
    underStop_ = line.underStopFrequency();
    overTransition_ = line.overTransitionFrequency();
    underTransition_ = line.underTransitionFrequency();
    selfConsumption_ = line.selfConsumption();
    nominalPower_ = line.nominalPower();
    activePower_ = line.activePower();
    referencePower_ = line.referencePower();
    upperRamp_.setSampleTime(sampleTime_);
    lowerRamp_.setSampleTime(sampleTime_);
}

void AsNzsPoverFLogic::act(bool entry) {
    switch (state_) {
    case stateNormal:
        if (entry) {
            enterNormal();
        }
        break;
    case stateOverDelay:
    case stateUnderDelay:
        if (entry) {
            enterDelay();
        }
        activationCountdown_ -= step_;
        break;
    case stateOverResponse:
        runOverResponse(entry);
        break;
    case stateUnderResponse:
        runUnderResponse(entry);
        break;
    case stateReleaseDelay:
        if (entry) {
            releaseCountdown_ = releaseDelay_;
        }
        releaseCountdown_ -= step_;
        break;
    case stateReturn:
    case stateRelease:
        runReturn(entry);
        break;
    default:
        break;
    }
}

void AsNzsPoverFLogic::enterNormal() {
    overActive_ = 0;
    underActive_ = 0;
    direction_ = directionNone;
    upper_ = unlimitedUpper;
    lower_ = unlimitedLower;
}

// Clearing the direction makes the response that follows the delay take a fresh reference power.
void AsNzsPoverFLogic::enterDelay() {
    activationCountdown_ = activationDelay_;
    overActive_ = 0;
    underActive_ = 0;
    direction_ = directionNone;
}

void AsNzsPoverFLogic::captureReference() {
    powerReference_ = limit_percent::ofNominal(referencePower_, nominalPower_);
}

// The droop only ever lowers the limit, and both limits pin the power to it.
void AsNzsPoverFLogic::runOverResponse(bool entry) {
    if (entry) {
        if (direction_ == directionNone) {
            captureReference();
        }
        overActive_ = 1;
        underActive_ = 0;
        direction_ = directionOver;
        if (powerReference_ < upper_) {
            upper_ = powerReference_;
        }
    }
    const float c = limit_percent::bounded(overCharacteristic());
    if (c < upper_) {
        upper_ = c;
    }
    lower_ = upper_;
}

void AsNzsPoverFLogic::runUnderResponse(bool entry) {
    if (entry) {
        if (direction_ == directionNone) {
            captureReference();
        }
        overActive_ = 0;
        underActive_ = 1;
        direction_ = directionUnder;
        if (powerReference_ > lower_) {
            lower_ = powerReference_;
        }
    }
    const float c = limit_percent::bounded(underCharacteristic());
    if (c > lower_) {
        lower_ = c;
    }
    upper_ = lower_;
}

// Without storage: a straight droop from P_M at the enable frequency to 0 % at the stop
// frequency. With storage and active grid support: feed-in drops to 0 % at the transition
// frequency, then charging rises to -100 % at the stop frequency.
float AsNzsPoverFLogic::overCharacteristic() const {
    const float f = frequency_;
    const float fEn = overEnable_;
    const float fTr = overTransition_;
    const float fSt = overStop_;
    const float pm = powerReference_;
    if (storage_ != 0 && gridSupport_ != 0) {
        if (f < fTr) {
            if (pm <= 0.0f) {
                return upper_;
            }
            return fTr == fEn ? 0.0f : (1.0f - (f - fEn) / (fTr - fEn)) * pm;
        }
        if (fSt == fTr) {
            return unlimitedLower;
        }
        const float beyond = (f - fTr) / (fSt - fTr);
        return pm > 0.0f ? unlimitedLower * beyond : pm + (unlimitedLower - pm) * beyond;
    }
    if (fSt != fEn && f < fSt) {
        return (1.0f - (f - fEn) / (fSt - fEn)) * pm;
    }
    return 0.0f;
}

// The mirror image: consumption drops to 0 % at the transition frequency, then feed-in rises to
// 100 % at the stop frequency. Without storage the power rises from P_M to 100 %.
float AsNzsPoverFLogic::underCharacteristic() const {
    const float f = frequency_;
    const float fEn = underEnable_;
    const float fTr = underTransition_;
    const float fSt = underStop_;
    const float pm = powerReference_;
    if (storage_ != 0 && gridSupport_ != 0) {
        if (f > fTr) {
            if (pm >= 0.0f) {
                return lower_;
            }
            return fTr == fEn ? 0.0f : (1.0f - (fEn - f) / (fEn - fTr)) * pm;
        }
        if (fSt == fTr) {
            return unlimitedUpper;
        }
        const float beyond = (fTr - f) / (fTr - fSt);
        return pm < 0.0f ? unlimitedUpper * beyond : pm + (unlimitedUpper - pm) * beyond;
    }
    if (fEn != fSt && fSt < f) {
        return pm + (unlimitedUpper - pm) * (fEn - f) / (fEn - fSt);
    }
    return unlimitedUpper;
}

// Return: first both limits ramp back to P_M, keeping the response's flag; then out to +-100 %.
void AsNzsPoverFLogic::runReturn(bool entry) {
    if (entry) {
        upperRamp_.force(upper_);
        lowerRamp_.force(lower_);
        if (state_ == stateRelease) {
            overActive_ = 0;
            underActive_ = 0;
            upperRamp_.configure(SetpointRamp::modeLinear, unlimitedUpper, slew01_);
            lowerRamp_.configure(SetpointRamp::modeLinear, unlimitedLower, slew01_);
        } else {
            upperRamp_.configure(SetpointRamp::modeLinear, powerReference_, slew01_);
            lowerRamp_.configure(SetpointRamp::modeLinear, powerReference_, slew01_);
        }
    }
    upperRamp_.advance();
    lowerRamp_.advance();
    upper_ = upperRamp_.output();
    lower_ = lowerRamp_.output();
}
