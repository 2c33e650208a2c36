#pragma once

// One DC input as the power-flow manager sees it: what it was asked for, what it could deliver,
// its voltages and currents, and whether it is configured to operate. Solar and battery strings
// implement it.
class DcDcString {
public:
    virtual float powerReference() const = 0;  // power command last written [W]
    virtual float powerAvailable() const = 0;  // [W]
    virtual float terminalVoltage() const = 0; // measured string voltage [V]
    // Upper voltage limit of the string; false where the string rejects the value.
    virtual bool setVoltageLimit(float voltage) = 0;
    virtual void idle() = 0;
    virtual bool isEnabled() const = 0;
    virtual float filteredVoltage() const = 0; // [V]
    virtual float filteredCurrent() const = 0; // [A]

    virtual ~DcDcString() = default;
};
