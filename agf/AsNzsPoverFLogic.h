#pragma once

#include "framework/SetpointRamp.h"

#include <cstdint>

class AgfStandardPoverFInterface;

// The AS/NZS 4777.2:2020 frequency response, run once per millisecond. Above the over-frequency
// enable threshold the power is pinned to a droop from the power at the start of the response
// (P_M) down to 0 % at the stop frequency; with a battery and active grid support the droop
// continues past the transition frequency into forced charging down to -100 %. Below the
// under-frequency enable threshold the mirror image raises the power. The limit only moves in
// the supporting direction while the response lasts; once the frequency is back inside the
// disable threshold and the release delay has passed, both limits ramp back to P_M and then out
// to +-100 %.
class AsNzsPoverFLogic {
public:
    enum State : std::int32_t {
        stateNormal = 1,
        stateOverDelay = 2,
        stateUnderDelay = 3,
        stateOverResponse = 4,
        stateUnderResponse = 5,
        stateReleaseDelay = 6,
        stateReturn = 7,
        stateRelease = 8,
    };
    enum Direction : std::int32_t { directionNone = 0, directionOver = 1, directionUnder = 2 };

    void step(AgfStandardPoverFInterface& line);

    bool isOverActive() const { return overActive_ != 0; }
    bool isUnderActive() const { return underActive_ != 0; }

    // Diagnostics.
    std::int32_t state() const { return state_; }
    std::int32_t direction() const { return direction_; }
    float referencePercent() const { return powerReference_; } // P_M [%]

private:
    void disable(AgfStandardPoverFInterface& line);
    void transition(const AgfStandardPoverFInterface& line);
    std::int32_t nextState() const;
    std::int32_t leaveBand(std::int32_t overDelayed, std::int32_t overAtOnce,
                           std::int32_t underDelayed, std::int32_t underAtOnce) const;
    void capture(const AgfStandardPoverFInterface& line);
    void act(bool entry);
    void enterNormal();
    void enterDelay();
    void runOverResponse(bool entry);
    void runUnderResponse(bool entry);
    float overCharacteristic() const;
    float underCharacteristic() const;
    void runReturn(bool entry);
    void captureReference();
    bool rampsIdle() const { return !upperRamp_.isActive() && !lowerRamp_.isActive(); }

    float upper_ = 100.0f;                 // [%]
    float lower_ = -100.0f;                // [%]
    std::int32_t releaseCountdown_ = 0;    // [ms]
    std::int32_t activationCountdown_ = 0; // [ms]
    float powerReference_ = 100.0f;        // P_M [% of nominal]
    std::int32_t state_ = stateNormal;
    std::int32_t entered_ = 0;
    std::int32_t previous_ = 0;
    std::int32_t direction_ = directionNone;
    SetpointRamp upperRamp_;
    SetpointRamp lowerRamp_;
    std::uint8_t overActive_ = 0;
    std::uint8_t underActive_ = 0;
    float frequency_ = 0.0f;           // [Hz]
    float nominalPower_ = 0.0f;        // [W]
    float activePower_ = 0.0f;         // [W]
    float referencePower_ = 0.0f;      // [W]
    float underEnable_ = 0.0f;         // [Hz]
    float overEnable_ = 0.0f;          // [Hz]
    float overDisable_ = 0.0f;         // [Hz]
    float underDisableMin_ = 0.0f;     // [Hz]
    float overStop_ = 0.0f;            // [Hz]
    float underStop_ = 0.0f;           // [Hz]
    float overTransition_ = 0.0f;      // [Hz]
    float underTransition_ = 0.0f;     // [Hz]
    std::int32_t releaseDelay_ = 0;    // [ms]
    std::int32_t activationDelay_ = 0; // [ms]
    std::int32_t step_ = 0;            // [ms]
    float sampleTime_ = 0.0f;          // [s]
    float slew01_ = 0.0f;              // [%/s]
    std::uint8_t storage_ = 0;
    std::uint8_t gridSupport_ = 0;
    float selfConsumption_ = 0.0f; // [W]
};
