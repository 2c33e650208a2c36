#pragma once

#include "dcdc/DcDcStringTarn8.h"
#include "dcdc/DummyDcDcMeasurement.h"

// The device's steps for one string controller: the start-up it gives every string, and the
// order of one millisecond (ten 100 us samples, the string's pre-step, the model's 1 ms step and
// the limit update). The samples come from the test.
namespace device_string_test {

constexpr int samplesPerMillisecond = 10;
constexpr float linkVoltage = 750.0f; // [V], below every switch-off voltage in these tests

// What the assembly does after the apply and reset sweeps, with the string measurement at u0.
inline void startString(DcDcStringTarn8& s, DummyDcDcMeasurement& m, float u0) {
    m.voltage = u0;
    s.parameters.sampleRate = 10000.0f;
    s.parameters.trackingRate = 1000.0f;
    s.configure();
    s.initialize();
}

// One millisecond with `sample(n)` returning the string's (voltage, current) of sample n and
// `afterSample()` run after each 100 us step (a plant answering the command); the device limits
// are I and P.
template <typename Sample, typename AfterSample>
void runMillisecond(DcDcStringTarn8& s, DummyDcDcMeasurement& m, Sample sample,
                    AfterSample afterSample, float currentMax, float powerMax) {
    for (int n = 0; n < samplesPerMillisecond; ++n) {
        const auto [u, i] = sample(n);
        m.voltage = u;
        s.step100us(u, linkVoltage, i);
        afterSample();
    }
    s.preStep();
    s.step1ms();
    s.applyDeviceLimits(currentMax, powerMax);
}

template <typename Sample>
void runMillisecond(DcDcStringTarn8& s, DummyDcDcMeasurement& m, Sample sample, float currentMax,
                    float powerMax) {
    runMillisecond(
        s, m, sample, [] {}, currentMax, powerMax);
}

} // namespace device_string_test
