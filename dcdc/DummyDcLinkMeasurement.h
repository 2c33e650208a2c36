#pragma once

#include "dcdc/DcLinkMeasurement.h"

// The simulated link measurement: the device's 100 µs path stores the host's two capacitor
// voltages here before every sample.
class DummyDcLinkMeasurement : public DcLinkMeasurement {
public:
    using DcLinkMeasurement::DcLinkMeasurement;

    float sample() override { return takeSample(inputVoltage1, inputVoltage2); }

    float inputVoltage1 = 0.0f; // upper capacitor [V]
    float inputVoltage2 = 0.0f; // lower capacitor [V]
};
