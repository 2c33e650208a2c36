#pragma once

// What a grid-code standard reads from the P(U) line and where it leaves its result. Limits are
// in % of the nominal active power; "under" refers to the under-voltage (increasing) response,
// "over" to the over-voltage (reduction) response. The enable and release voltages are given in
// the layout of the measured voltage: line to line where the line measures line to line.
class AgfStandardPoverVInterface {
public:
    virtual void setResult(float upper, float lower, bool overActive, bool underActive) = 0;

    // Inputs of the current step.
    virtual float voltage() const = 0;         // [V] filtered highest phase voltage
    virtual float activePower() const = 0;     // [W]
    virtual float referencePower() const = 0;  // [W] measured power of about a second ago
    virtual float nominalPower() const = 0;    // [W]
    virtual float selfConsumption() const = 0; // [W]
    virtual float sampleTime() const = 0;      // [s]

    // Response shape.
    virtual int mode() const = 0;              // 0 off, 2 on
    virtual float activationDelay() const = 0; // [s]
    virtual float resetDelay() const = 0;      // [s]
    virtual float timeConstant() const = 0;    // [s] lag of the limits
    virtual bool activeGridSupport() const = 0;
    virtual bool enabled() const = 0;
    virtual int powerReferenceModeUnder() const = 0;
    virtual int powerReferenceModeOver() const = 0;

    // Characteristic [V], [%/V], [%/s], [%].
    virtual float underEnableVoltage() const = 0;
    virtual float overEnableVoltage() const = 0;
    virtual float underReleaseVoltage() const = 0;
    virtual float overReleaseVoltage() const = 0;
    virtual float underGradient() const = 0;
    virtual float overGradient() const = 0;
    virtual float returnRate() const = 0;
    virtual float underStopVoltage() const = 0;
    virtual float overStopVoltage() const = 0;
    virtual float underStopPower() const = 0; // negative: a limit on consumption
    virtual float overStopPower() const = 0;

protected:
    AgfStandardPoverVInterface() = default;
    ~AgfStandardPoverVInterface() = default;
    AgfStandardPoverVInterface(const AgfStandardPoverVInterface&) = default;
    AgfStandardPoverVInterface& operator=(const AgfStandardPoverVInterface&) = default;
};
