/*
 * Timers, flags and detection all key off state_ and direction_. detectExcursion only proposes a
 * capture and a next state and changes neither member; goTo makes the move. In idle and release
 * updateFlags drops the direction, which lets a new excursion start with its activation delay.
 */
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
        // Also reached on the call after expiry: 0.002 s at 0.001 s steps reads about 0.001, 0,
        // then 0.002 again, so expiry has to be noticed before the next call.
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
        // direction_ is kept, so detectExcursion does not capture the same side again during the
        // delay.
        overActive_ = 0;
        underActive_ = 0;
    } else {
        overActive_ = direction_ == directionOver ? 1 : 0;
        underActive_ = direction_ == directionUnder ? 1 : 0;
    }
}

DefaultResponseLogic::Capture
DefaultResponseLogic::detectExcursion(bool overThreshold, bool underThreshold, bool overMayStart,
                                      bool underMayStart, std::int32_t& next) {
    beyond_ = (overThreshold || underThreshold) ? 1 : 0;
    // Over takes precedence: while it is beyond its threshold, under is not considered, even if
    // over may not start.
    if (overThreshold && overMayStart) {
        if (direction_ == directionNone) {
            next = stateActivationDelay;
            return captureOver;
        }
        if (direction_ == directionUnder) {
            next = stateActive;
            return captureSwitchToOver;
        }
    } else if (!overThreshold && underThreshold && underMayStart) {
        if (direction_ == directionNone) {
            next = stateActivationDelay;
            return captureUnder;
        }
        if (direction_ == directionOver) {
            next = stateActive;
            return captureSwitchToUnder;
        }
    }
    return captureNone;
}

void DefaultResponseLogic::goTo(std::int32_t next) {
    previous_ = state_;
    state_ = next;
}
