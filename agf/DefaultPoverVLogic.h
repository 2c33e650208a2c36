#pragma once

#include "agf/DefaultResponseLogic.h"
#include "framework/SetpointRamp.h"

#include <cstdint>

class AgfStandardPoverVInterface;

// The default voltage response P(U), run once per millisecond by the default grid-code standard.
// Above the over-voltage enable threshold the upper limit follows the characteristic by a
// first-order lag; below the under-voltage enable threshold the lower limit does. Once the
// voltage is back, the limit returns by the same lag towards the reference power P_M and is
// then released to +-100 % at a fixed rate. The limits are one-sided.
class DefaultPoverVLogic : public DefaultResponseLogic {
public:
    void step(AgfStandardPoverVInterface& line);

    // Diagnostics.
    float referencePercent() const { return powerReference_; } // P_M [%]
    std::int32_t referenceMode() const { return referenceMode_; }

private:
    void reset(AgfStandardPoverVInterface& line);
    void detect(const AgfStandardPoverVInterface& line, float power);
    bool releaseHolds(const AgfStandardPoverVInterface& line) const;
    void capture(const AgfStandardPoverVInterface& line, Capture kind);
    float characteristic() const;
    void oneSidedTargets(float value, float& upperTarget, float& lowerTarget) const;
    void runStateMachine();
    void runActivationDelay();
    void runActive();
    void runReleaseDelay();
    void runReturn();
    void runRelease();
    void configureRamps(std::int32_t rampMode, float upperTarget, float lowerTarget, float rate);
    void advanceRamps();
    bool rampsIdle() const { return !upperRamp_.isActive() && !lowerRamp_.isActive(); }

    std::int32_t entered_ = stateIdle;
    std::int32_t mode_ = 0;
    std::int32_t referenceMode_ = 0;
    std::uint8_t gridSupport_ = 0;
    float timeConstant_ = 0.0f;  // [s]
    float gradient_ = 0.0f;      // [%/V]
    float returnRate_ = 0.0f;    // [%/s]
    float enableVoltage_ = 0.0f; // [V]
    SetpointRamp upperRamp_;
    SetpointRamp lowerRamp_;
    std::uint8_t release_ = 0;
    float voltage_ = 0.0f;        // [V]
    float actual_ = 0.0f;         // [%]
    float powerReference_ = 0.0f; // P_M [%]
    float powerReferenceAbs_ = 0.0f;
};
