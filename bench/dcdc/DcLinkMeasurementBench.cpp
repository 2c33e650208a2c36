// Cost of the DC-link measurement's 100 µs sample and its 1 ms task.

#include "config/ConfigOperatingMode.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "framework/ObjectConfigurable.h"
#include "host/DeviceState.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// Capacitor halves of a 785 V link with a 100 Hz ripple and a slight imbalance, sampled at
// 10 kHz; a varying input keeps the filter states away from subnormal numbers.
struct Halves {
    float upper;
    float lower;
};

const std::array<Halves, 1000>& halves() {
    static const std::array<Halves, 1000> table = [] {
        std::array<Halves, 1000> t{};
        for (std::size_t n = 0; n < t.size(); ++n) {
            const float ripple = 6.0f * std::sin(628.3185f * static_cast<float>(n) * 1e-4f);
            t[n] = {390.0f + 0.5f * ripple, 395.0f + 0.5f * ripple};
        }
        return t;
    }();
    return table;
}

// The measurement as the device builds and configures it.
struct Measurement {
    Measurement() : link(nullptr, nullptr, 10000.0f, mode) {
        link.applyParameters();
        link.resetState();
        ObjectConfigurable::clear();
        link.requiredLinkVoltage = 650.0f;
        link.gridFrequency = 50.0f;
        for (const Halves& h : halves()) { // settle on the signal
            link.inputVoltage1 = h.upper;
            link.inputVoltage2 = h.lower;
            link.sample();
        }
    }

    ConfigOperatingMode mode;
    DummyDcLinkMeasurement link;
};

void dcLinkSample(benchmark::State& state) {
    Measurement m;
    DcLinkMeasurement& measurement = m.link; // the device calls it through the interface
    const auto& h = halves();
    std::size_t n = 0;
    for (auto _ : state) {
        const Halves& sample = h[n];
        n = n + 1 == h.size() ? 0 : n + 1;
        m.link.inputVoltage1 = sample.upper;
        m.link.inputVoltage2 = sample.lower;
        benchmark::DoNotOptimize(measurement.sample());
    }
}
BENCHMARK(dcLinkSample)->Name("DcLinkMeasurement/sample");

// The 1 ms task with the device running (every check and the ripple retune), on a link voltage
// that stays within its limits.
void dcLinkTick(benchmark::State& state) {
    Measurement m;
    TimerMilliSecondTick& task = m.link;
    const std::int32_t savedState = deviceState;
    deviceState = 30;
    for (auto _ : state) {
        task.tick();
        benchmark::DoNotOptimize(m.link.slowFilter.output);
    }
    deviceState = savedState;
}
BENCHMARK(dcLinkTick)->Name("DcLinkMeasurement/tick");

} // namespace
