#pragma once

#include "agf/DefaultResponseLogic.h"
#include "framework/SetpointRamp.h"

#include <cstdint>

class AgfStandardPoverFInterface;

// The default frequency response P(f), run once per millisecond by the default grid-code
// standard. Above the over-frequency enable threshold the limits move down along the
// characteristic from the power fed in about a second before the event (P_M); below the
// under-frequency enable threshold they move up. A response waits out an activation delay,
// follows the characteristic, and once the frequency is back inside the release window waits out
// a reset delay, returns towards P_M and finally releases to +-100 %.
class DefaultPoverFLogic : public DefaultResponseLogic {
public:
    void step(AgfStandardPoverFInterface& line);

    // Diagnostics.
    float referencePercent() const { return powerReference_; } // P_M [%]
    float extremePercent() const { return extreme_; }          // [%]
    float gradient() const { return gradient_; }               // [%/Hz]
    std::int32_t referenceMode() const { return referenceMode_; }

private:
    void reset(AgfStandardPoverFInterface& line);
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

    std::int32_t entered_ = stateIdle;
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
    std::uint8_t release_ = 0;
    std::uint8_t firstPass_ = 0;
    std::int32_t settlingCountdown_ = 0; // [ms] left of the settling lag's six time constants
    float frequency_ = 0.0f;      // [Hz]
    float actual_ = 0.0f;         // [%]
    float powerReference_ = 0.0f; // P_M [%]
    float powerReferenceAbs_ = 0.0f;
    float extreme_ = 0.0f;    // [%]
    float deltaPower_ = 0.0f; // [%]
};
