#pragma once

#include "framework/SetpointRamp.h"

#include <cstdint>

class AgfStandardPoverFInterface;

// The default frequency response P(f), run once per millisecond by the default grid-code
// standard. Above the over-frequency enable threshold the limits move down along the
// characteristic from the power fed in about a second before the event (P_M); below the
// under-frequency enable threshold they move up. A response waits out an activation delay,
// follows the characteristic, and once the frequency is back inside the release window waits out
// a reset delay, returns towards P_M and finally releases to +-100 %.
class DefaultPoverFLogic {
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

    void step(AgfStandardPoverFInterface& line);

    // Diagnostics.
    std::int32_t state() const { return state_; }
    std::int32_t direction() const { return direction_; }
    float referencePercent() const { return powerReference_; } // P_M [%]
    float extremePercent() const { return extreme_; }          // [%]
    float gradient() const { return gradient_; }               // [%/Hz]
    std::int32_t referenceMode() const { return referenceMode_; }

private:
    // Kinds of capture: a new response in either direction, or a switch of direction during one.
    enum Capture : std::int32_t {
        captureOver = 1,
        captureUnder = 2,
        captureSwitchToUnder = 3,
        captureSwitchToOver = 4,
    };

    void reset(AgfStandardPoverFInterface& line);
    void runTimers(const AgfStandardPoverFInterface& line);
    void updateFlags();
    void detect(AgfStandardPoverFInterface& line, float power);
    bool releaseHolds(const AgfStandardPoverFInterface& line) const;
    void capture(const AgfStandardPoverFInterface& line, Capture kind);
    float characteristic() const;
    void characteristicTargets(float& upperTarget, float& lowerTarget) const;
    void returnTargets(float& upperTarget, float& lowerTarget) const;
    void runStateMachine();
    void runActivationDelay();
    void runActive(bool firstTick);
    void runReleaseDelay();
    void runReturn();
    void runRelease();
    bool followsTargets(float upperTarget, float lowerTarget) const;
    void configureRamps(std::int32_t rampMode, float upperTarget, float lowerTarget, float rate);
    void advanceRamps();
    bool rampsIdle() const { return !upperRamp_.isActive() && !lowerRamp_.isActive(); }
    void goTo(std::int32_t next);

    std::int32_t state_ = stateIdle;
    std::int32_t entered_ = stateIdle;
    std::int32_t previous_ = stateIdle;
    std::int32_t mode_ = 0;
    std::int32_t referenceMode_ = 0;
    std::int32_t smooth_ = 0;
    std::int32_t gradientMode02_ = 0;
    std::uint8_t gridSupport_ = 0;
    std::uint8_t symmetric_ = 0;
    float timeConstant1_ = 0.0f; // [s]
    float timeConstant2_ = 0.0f; // [s]
    float gradient_ = 0.0f;      // [%/Hz]
    float slew01_ = 0.0f;        // [%/s]
    float slew02_ = 0.0f;
    float slew03_ = 0.0f;          // [%/s]
    float enableFrequency_ = 0.0f; // [Hz]
    float stopPower_ = 0.0f;       // [%]
    SetpointRamp upperRamp_;
    SetpointRamp lowerRamp_;
    std::int32_t direction_ = directionNone;
    std::uint8_t beyond_ = 0;
    std::uint8_t release_ = 0;
    std::uint8_t overActive_ = 0;
    std::uint8_t underActive_ = 0;
    std::uint8_t firstPass_ = 0;
    float activationTimer_ = 0.0f; // [s]
    float releaseTimer_ = 0.0f;    // [s]
    // Open until a response says otherwise: a response detected on the very first step must not
    // start from 0 %, which would block feed-in and consumption for its activation delay.
    float upper_ = 100.0f;        // [%]
    float lower_ = -100.0f;       // [%]
    float frequency_ = 0.0f;      // [Hz]
    float actual_ = 0.0f;         // [%]
    float powerReference_ = 0.0f; // P_M [%]
    float powerReferenceAbs_ = 0.0f;
    float extreme_ = 0.0f;    // [%]
    float deltaPower_ = 0.0f; // [%]
};
