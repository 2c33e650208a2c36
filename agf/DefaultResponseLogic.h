#pragma once

#include <cstdint>

// What the default P(f) and P(U) responses share: the states a response runs through, its
// direction and active flags, the activation and reset delay timers, and the limits it hands
// back. Each response derives from it and adds its own detection and characteristic.
class DefaultResponseLogic {
public:
    enum State : std::int32_t {
        stateIdle = 0,
        stateActivationDelay = 1,
        stateActive = 2,
        stateReleaseDelay = 3,
        stateReturn = 4,
        stateRelease = 5,
    };
    enum Direction : std::int32_t { directionNone = 0, directionOver = 1, directionUnder = 2 };

    // Diagnostics.
    std::int32_t state() const { return state_; }
    std::int32_t direction() const { return direction_; }

protected:
    // Kinds of capture: a new response in either direction, or a switch of direction during one.
    enum Capture : std::int32_t {
        captureNone = 0,
        captureOver = 1,
        captureUnder = 2,
        captureSwitchToUnder = 3,
        captureSwitchToOver = 4,
    };

    // Marks whether the measurement lies beyond either enable threshold and says which capture
    // that asks for (none while a response already runs in that direction, or while it may not
    // start), and the state it leads to.
    Capture detectExcursion(bool overThreshold, bool underThreshold, bool overMayStart,
                            bool underMayStart, std::int32_t& next);
    void goTo(std::int32_t next);

    // Back to idle with open limits.
    void resetResponse();
    // Each timer counts down only in its own state; elsewhere it stays loaded with its delay [s].
    void runTimers(float sampleTime, float activationDelay, float resetDelay);
    // A response counts as active from the first step after its activation delay until it
    // releases. The flags are exclusive, so a switch of direction also drops the other side's.
    void updateFlags();

    std::int32_t state_ = stateIdle;
    std::int32_t previous_ = stateIdle;
    std::int32_t direction_ = directionNone;
    std::uint8_t overActive_ = 0;
    std::uint8_t underActive_ = 0;
    std::uint8_t beyond_ = 0;      // beyond an enable threshold
    float activationTimer_ = 0.0f; // [s]
    float releaseTimer_ = 0.0f;    // [s]
    // Open until a response says otherwise: a response detected on the very first step must not
    // start from 0 %, which would block feed-in and consumption for its activation delay.
    float upper_ = 100.0f;  // [%]
    float lower_ = -100.0f; // [%]
};
