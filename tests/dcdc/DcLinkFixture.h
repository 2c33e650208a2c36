#pragma once

#include "config/ConfigOperatingMode.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "framework/ObjectConfigurable.h"
#include "host/DeviceState.h"
#include "tests/framework/EventRecorder.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace dclink_test {

using Complex = std::complex<double>;
using Measurement = testing_support::RecordingEvents<DummyDcLinkMeasurement>;

constexpr double pi = 3.14159265358979323846;
constexpr float sampleRate = 10000.0f; // [Hz], as the device builds the measurement
constexpr double samplePeriod = 1e-4;  // [s]
constexpr int samplesPerMillisecond = 10;

// Complex amplitude of the component at omegaT (radians per sample) in a record that starts at
// sample index `first`: the single-bin DFT, exact for a record of whole periods.
inline Complex phasor(const std::vector<double>& record, double omegaT, long first = 0) {
    Complex sum = 0.0;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const double angle = omegaT * static_cast<double>(first + static_cast<long>(i));
        sum += record[i] * Complex(std::cos(angle), -std::sin(angle));
    }
    return 2.0 * sum / static_cast<double>(record.size());
}

// The bilinear transform without pre-warping maps the digital frequency omega onto the analogue
// frequency (2 / T) tan(omega T / 2); a discrete filter's steady-state response there equals its
// analogue prototype's.
inline Complex warpedFrequency(double omega, double t) {
    return Complex(0.0, 2.0 / t * std::tan(omega * t / 2.0));
}

// Analogue prototypes of the blocks the measurement is built from.
inline Complex lowPass(Complex s, double cornerHz) {
    const double wc = 2.0 * pi * cornerHz;
    return wc / (s + wc);
}
inline Complex sogiBandPass(Complex s, double omega, double k) {
    return k * omega * s / (s * s + k * omega * s + omega * omega);
}

// A fresh measurement per test, built as the device builds it, with the process-wide state
// (registry, flags, deviceState) put back afterwards.
class DcLinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ObjectConfigurable::clear();
        savedDeviceState_ = deviceState;
        // A test that started a device before leaves the operating state at 30, and the 1 ms
        // task watches the link only from 20 on: every test here starts from the state at load.
        deviceState = 0;
        clearFlags();
        link = std::make_unique<Measurement>(nullptr, nullptr, sampleRate, gridMode);
    }

    void TearDown() override {
        link.reset();
        ObjectConfigurable::clear();
        clearFlags();
        deviceState = savedDeviceState_;
    }

    static void clearFlags() {
        DcLinkMeasurement::overVoltageActive = false;
        DcLinkMeasurement::imbalanceActive = false;
    }

    // The registry sweeps of the device assembly, with an optional parameter set first.
    static void configure(const ParameterSetBuilder& set = ParameterSetBuilder()) {
        const std::vector<std::uint8_t> bytes = set.entries();
        if (!bytes.empty()) {
            FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
            ObjectConfigurable::loadAll(file);
        }
        ObjectConfigurable::applyAll();
        ObjectConfigurable::resetAll();
    }

    float sample(float u1, float u2) {
        link->inputVoltage1 = u1;
        link->inputVoltage2 = u2;
        return link->sample();
    }

    // One millisecond of the device: ten samples of constant halves, then the 1 ms task.
    void runMillisecond(float u1, float u2) {
        for (int i = 0; i < samplesPerMillisecond; ++i) {
            sample(u1, u2);
        }
        link->tick();
    }

    // The 1 ms task on given measured signals, without the sample path in between.
    void tickWith(float linkVoltage, float difference) {
        link->linkVoltageFilter.output = linkVoltage;
        link->differenceFilter.output = difference;
        link->tick();
    }

    std::size_t count(testing_support::EventCall call, std::int32_t eventId) const {
        return link->journal.count(call, eventId);
    }

    ConfigOperatingMode gridMode;
    std::unique_ptr<Measurement> link;

private:
    std::int32_t savedDeviceState_ = 0;
};

} // namespace dclink_test
