#include "agf/DefaultResponseLogic.h"

void DefaultResponseLogic::resetResponse() {
    state_ = stateIdle;
    overActive_ = 0;
    underActive_ = 0;
    upper_ = 100.0f;
    lower_ = -100.0f;
    direction_ = directionNone;
}

void DefaultResponseLogic::runTimers(float sampleTime, float activationDelay, float resetDelay) {
    if (state_ == stateActivationDelay && activationTimer_ > 0.0f) {
        activationTimer_ -= sampleTime;
    } else {
        activationTimer_ = activationDelay;
    }
    if (state_ == stateReleaseDelay && releaseTimer_ > 0.0f) {
        releaseTimer_ -= sampleTime;
    } else {
        releaseTimer_ = resetDelay;
    }
}

void DefaultResponseLogic::updateFlags() {
    if (state_ == stateIdle || state_ == stateRelease) {
        direction_ = directionNone;
        overActive_ = 0;
        underActive_ = 0;
    } else if (state_ == stateActivationDelay) {
        overActive_ = 0;
        underActive_ = 0;
    } else {
        overActive_ = direction_ == directionOver ? 1 : 0;
        underActive_ = direction_ == directionUnder ? 1 : 0;
    }
}
