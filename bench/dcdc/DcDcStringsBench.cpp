// Cost of the string controllers' millisecond: the pre-step alone (ripple notch, and for a solar
// string the trend filters), and the device's whole 1 ms path of one string (pre-step, the
// model's 1 ms step with tracking, limit update), for a solar and the battery input.

#include "config/ConfigOperatingMode.h"
#include "dcdc/DcDcStringBatteryTarn8.h"
#include "dcdc/DcDcStringSolarTarn8.h"
#include "dcdc/DummyDcDcMeasurement.h"
#include "framework/ObjectConfigurable.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>

namespace {

constexpr std::size_t tableLength = 1000; // 0.1 s at 10 kHz: ten periods of the ripple
constexpr float linkVoltage = 750.0f;     // [V]

struct Sample {
    float u;
    float i;
};

// String voltage and current with a 100 Hz ripple, so the filters do not run into subnormals.
std::array<Sample, tableLength> samples(float u0, float i0) {
    std::array<Sample, tableLength> table{};
    for (std::size_t n = 0; n < table.size(); ++n) {
        const float ripple = std::sin(628.31854f * static_cast<float>(n) * 1e-4f);
        table[n] = {u0 + 6.0f * ripple, i0 + 0.4f * ripple};
    }
    return table;
}

// The device's start of a string, then 200 ms of operation with an enabled string.
void start(DcDcStringTarn8& s, DummyDcDcMeasurement& m, const std::array<Sample, tableLength>& t,
           float powerReference) {
    m.voltage = t[0].u;
    s.parameters.sampleRate = 10000.0f;
    s.parameters.trackingRate = 1000.0f;
    s.configure();
    s.initialize();
    std::size_t n = 0;
    for (int k = 0; k < 200; ++k) {
        for (int j = 0; j < 10; ++j, n = (n + 1) % tableLength) {
            s.step100us(t[n].u, linkVoltage, t[n].i);
        }
        s.preStep();
        s.step1ms();
        s.applyDeviceLimits(15.0f, 10000.0f);
        s.signals.powerReference = powerReference;
        s.signals.enable = 1;
        s.signals.groupVoltageReference = s.signals.voltageReferenceOut;
    }
}

// The input low-pass outputs the 100 us steps would leave, one table sample per millisecond, so
// the 1 ms filters see a varying input and never decay into subnormal numbers.
struct FilteredFeed {
    std::array<Sample, tableLength> table;
    std::size_t n = 0;
    void next(DcDcStringTarn8& s) {
        s.signals.voltageFiltered = table[n].u;
        s.signals.currentFiltered = table[n].i;
        n = n + 7 >= tableLength ? n + 7 - tableLength : n + 7;
    }
};

template <typename Body> void runSolar(benchmark::State& state, Body body) {
    ObjectConfigurable::clear();
    DummyDcDcMeasurement m;
    ConfigOperatingMode mode;
    DcDcStringSolarTarn8 s(SolarParameterIds::forInput(1), 10000.0f, m, mode);
    s.boostTurnOffVoltage.value = 885.0f;
    FilteredFeed feed{samples(400.0f, 8.0f)};
    start(s, m, feed.table, 1e6f);
    for (auto _ : state) {
        feed.next(s);
        body(s);
        benchmark::DoNotOptimize(s.signals);
        benchmark::DoNotOptimize(s.voltageTrend.output);
    }
    ObjectConfigurable::clear();
}

template <typename Body> void runBattery(benchmark::State& state, Body body) {
    ObjectConfigurable::clear();
    DummyDcDcMeasurement m;
    DcDcStringBatteryTarn8 s(10000.0f, m);
    s.boostTurnOffVoltage.value = 885.0f;
    s.setBatteryMode(1);
    s.setCurrentLimits(1e6f, 1e6f);
    s.setPowerLimits(1e6f, 1e6f);
    FilteredFeed feed{samples(500.0f, 6.0f)};
    start(s, m, feed.table, 3000.0f);
    for (auto _ : state) {
        feed.next(s);
        body(s);
        benchmark::DoNotOptimize(s.signals);
    }
    ObjectConfigurable::clear();
}

void preStepOnly(DcDcStringTarn8& s) {
    s.preStep();
}

// The tracking step runs in one millisecond of 100.
void millisecondPath(DcDcStringTarn8& s) {
    s.preStep();
    s.step1ms();
    s.applyDeviceLimits(15.0f, 10000.0f);
}

void BM_SolarStringPreStep(benchmark::State& state) {
    runSolar(state, preStepOnly);
}
BENCHMARK(BM_SolarStringPreStep);

void BM_SolarStringMillisecond(benchmark::State& state) {
    runSolar(state, millisecondPath);
}
BENCHMARK(BM_SolarStringMillisecond);

void BM_BatteryStringPreStep(benchmark::State& state) {
    runBattery(state, preStepOnly);
}
BENCHMARK(BM_BatteryStringPreStep);

void BM_BatteryStringMillisecond(benchmark::State& state) {
    runBattery(state, millisecondPath);
}
BENCHMARK(BM_BatteryStringMillisecond);

} // namespace
