#pragma once

// What a grid-code standard reads from the P(f) line and where it leaves its result. Limits are
// in % of the nominal active power; "under" refers to the under-frequency (increasing) response,
// "over" to the over-frequency (reduction) response.
class AgfStandardPoverFInterface {
public:
    virtual void setResult(float upper, float lower, bool overActive, bool underActive) = 0;

    // Inputs of the current step.
    virtual float frequency() const = 0;       // [Hz]
    virtual float activePower() const = 0;     // [W]
    virtual float referencePower() const = 0;  // [W] measured power of about a second ago
    virtual float nominalPower() const = 0;    // [W]
    virtual float selfConsumption() const = 0; // [W]
    virtual float sampleTime() const = 0;      // [s]

    // Response shape.
    virtual int reductionMode() const = 0;      // 0 off, 1 hold, 2 follow, other: hold, no return
    virtual int gradientMode02() const = 0;     // 1: release to +-100 % at slew rate 03
    virtual int smoothTransition() const = 0;   // 0: the limits jump onto the characteristic
    virtual float activationDelay() const = 0;  // [s]
    virtual float resetDelay() const = 0;       // [s]
    virtual float deltaPower() const = 0;       // [%] selects the return slew rate
    virtual float slewRate01() const = 0;       // [%/s]
    virtual float slewRate02() const = 0;       // [%/s per 100 % distance]
    virtual float slewRate03() const = 0;       // [%/s]
    virtual float timeConstant1() const = 0;    // [s] lag while following
    virtual float timeConstant2() const = 0;    // [s] lag while settling after activation
    virtual bool activeGridSupport() const = 0; // limits may force charging or feed-in
    virtual bool storageAvailable() const = 0;
    virtual bool enabled() const = 0;
    virtual bool symmetricLimits() const = 0; // both limits pin the power to the characteristic
    virtual int gradientCalcModeUnder() const = 0; // 1: gradient from the stop frequency
    virtual int gradientCalcModeOver() const = 0;
    virtual int powerReferenceModeUnder() const = 0;
    virtual int powerReferenceModeOver() const = 0;

    // Characteristic [Hz], [%/Hz], [%].
    virtual float underEnableFrequency() const = 0;
    virtual float overEnableFrequency() const = 0;
    virtual float underDisableMaxFrequency() const = 0;
    virtual float overDisableFrequency() const = 0;
    virtual float underDisableMinFrequency() const = 0;
    virtual float overDisableMinFrequency() const = 0;
    virtual float underGradient() const = 0;
    virtual float overGradient() const = 0;
    virtual float underStopFrequency() const = 0;
    virtual float overStopFrequency() const = 0;
    virtual float underStopPower() const = 0;
    virtual float overStopPower() const = 0;
    virtual float underTransitionFrequency() const = 0;
    virtual float overTransitionFrequency() const = 0;

protected:
    AgfStandardPoverFInterface() = default;
    ~AgfStandardPoverFInterface() = default;
    AgfStandardPoverFInterface(const AgfStandardPoverFInterface&) = default;
    AgfStandardPoverFInterface& operator=(const AgfStandardPoverFInterface&) = default;
};
