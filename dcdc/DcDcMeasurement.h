#pragma once

#include "framework/ObjectConfigurable.h"

// The terminal voltage of one DC/DC string input, as the string controller reads it. A hardware
// measurement converts and scales an ADC channel; the simulated one is written by the device from
// the host's inputs before every 100 µs step of the string.
class DcDcMeasurement : public ObjectConfigurable {
public:
    DcDcMeasurement() = default;

    // Takes a new reading of the input.
    virtual void sample(float inputVoltage) = 0;

    // The converter side of a hardware measurement; no path of the simulated device uses them.
    virtual float voltageScale() const = 0;  // [V per count]
    virtual float voltageOffset() const = 0; // [V]
    virtual void startConversion() = 0;
    virtual void calibrateOffset() = 0;
    virtual int converterStatus() const = 0; // 0: no fault

    float voltage = 0.0f; // string terminal voltage [V]
};
