#pragma once

#include "dcdc/DcDcMeasurement.h"

// The simulated string measurement: there is no converter, the device writes `voltage` directly
// from the host's input, so every converter operation does nothing.
class DummyDcDcMeasurement final : public DcDcMeasurement {
public:
    DummyDcDcMeasurement() = default;

    void sample(float /*inputVoltage*/) override {}
    float voltageScale() const override { return 0.0f; }
    float voltageOffset() const override { return 0.0f; }
    void startConversion() override {}
    void calibrateOffset() override {}
    int converterStatus() const override { return 0; }
};
