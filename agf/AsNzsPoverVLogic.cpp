#include "agf/AsNzsPoverVLogic.h"

#include "agf/AgfStandardPoverVInterface.h"
#include "agf/LimitPercent.h"
#include "agf/MilliSeconds.h"

#include <algorithm>

using limit_percent::unlimitedLower;
using limit_percent::unlimitedUpper;

void AsNzsPoverVLogic::step(AgfStandardPoverVInterface& line, bool frequencyResponseActive) {
    upper_ = unlimitedUpper;
    lower_ = unlimitedLower;
    overActive_ = 0;
    underActive_ = 0;
    if (line.mode() == 0 || !line.enabled()) {
        state_ = stateNormal;
        entered_ = 0;
        line.setResult(unlimitedUpper, unlimitedLower, false, false);
        return;
    }
    voltage_ = line.voltage();
    lowBand_ = line.underEnableVoltage();
    highBand_ = line.overEnableVoltage();
    activationDelay_ = wholeMilliseconds(line.activationDelay());
    transition(line);
    const bool entry = entered_ != state_;
    entered_ = state_;
    act(entry);
    // The flags still tell that volt-watt would act.
    if (frequencyResponseActive) {
        upper_ = unlimitedUpper;
        lower_ = unlimitedLower;
    }
    line.setResult(upper_, lower_, overActive_ != 0, underActive_ != 0);
}

void AsNzsPoverVLogic::transition(const AgfStandardPoverVInterface& line) {
    const bool outside = voltage_ < lowBand_ || voltage_ > highBand_;
    const std::int32_t next = nextState(outside);
    if (next == state_) {
        return;
    }
    state_ = next;
    overStopVoltage_ = line.overStopVoltage();
    overStopPower_ = line.overStopPower();
    underStopVoltage_ = line.underStopVoltage();
    underStopPower_ = line.underStopPower();
}

std::int32_t AsNzsPoverVLogic::nextState(bool outside) const {
    switch (state_) {
    case stateDelay:
        if (countdown_ <= 0) {
            return stateActive;
        }
        return outside ? stateDelay : stateNormal;
    case stateActive:
        return outside ? stateActive : stateNormal;
    case stateNormal:
        if (!outside) {
            return stateNormal;
        }
        return activationDelay_ < 1 ? stateActive : stateDelay;
    default:
        return state_;
    }
}

void AsNzsPoverVLogic::act(bool entry) {
    switch (state_) {
    case stateDelay:
        if (entry) {
            countdown_ = activationDelay_;
        }
        --countdown_;
        break;
    case stateActive:
        // Two independent rules: with the low band set above the high band a voltage between
        // them is on both sides, and both limits act.
        if (voltage_ < lowBand_) {
            limitConsumption();
        }
        if (voltage_ > highBand_) {
            limitFeedIn();
        }
        break;
    default:
        // Normal operation: the limits were opened at the start of the step.
        break;
    }
}

// From -100 % at the low band to the under stop power at the under stop voltage, held there
// below it.
void AsNzsPoverVLogic::limitConsumption() {
    underActive_ = 1;
    if (lowBand_ == underStopVoltage_) {
        lower_ = 0.0f;
        return;
    }
    const float s = underStopPower_;
    const float t =
        (voltage_ - underStopVoltage_) * (unlimitedLower - s) / (lowBand_ - underStopVoltage_) + s;
    lower_ = t > s ? s : std::max(unlimitedLower, t);
}

// From 100 % at the high band to the over stop power at the over stop voltage, held there above
// it.
void AsNzsPoverVLogic::limitFeedIn() {
    overActive_ = 1;
    if (highBand_ == overStopVoltage_) {
        upper_ = 0.0f;
        return;
    }
    const float t = (voltage_ - highBand_) * (overStopPower_ - unlimitedUpper) /
                        (overStopVoltage_ - highBand_) +
                    unlimitedUpper;
    upper_ = t > unlimitedUpper ? unlimitedUpper : std::max(overStopPower_, t);
}
