// Cost of the string control model's rate paths: the 100 us current control step, the 1 ms
// path of one string (ripple notch, 1 ms step with tracking, limits), the 1 s notch retune,
// and one simulated millisecond of all five strings.

#include "dcdc/StringCtrlModelClass.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>

namespace {

constexpr std::size_t tableLength = 1000; // 0.1 s at 10 kHz: ten periods of the ripple

// String voltage and current with a 100 Hz ripple, sampled at 10 kHz; varying inputs keep the
// filter states away from subnormal numbers and the branches from being trivially predicted.
struct Sample {
    float u;
    float i;
};

std::array<Sample, tableLength> samples(float u0, float i0) {
    std::array<Sample, tableLength> table{};
    for (std::size_t n = 0; n < table.size(); ++n) {
        const float ripple = std::sin(628.31854f * static_cast<float>(n) * 1e-4f);
        table[n] = {u0 + 6.0f * ripple, i0 + 0.4f * ripple};
    }
    return table;
}

constexpr float linkVoltage = 750.0f; // [V]

// A solar input as this system runs it, tracking at 400 V, 8 A.
void prepareSolar(StringCtrlModelClass& m) {
    m.reset();
    StringCtrlModelParameters& p = m.parameters;
    p.sampleRate = 10000.0f;
    p.trackingRate = 1000.0f;
    p.alternateResistanceSelect = 1;
    p.switchOffLinkVoltage = 900.0f;
    p.voltageMax = 800.0f;
    p.voltageMin = 150.0f;
    p.initialVoltageReference = 400.0f;
    p.initialVoltage = 400.0f;
    p.initialCurrent = 8.0f;
    m.setup();
    m.signals.enable = 1;
    m.signals.powerReference = 1e6f;
    m.signals.groupVoltageReference = 400.0f;
}

// The battery input with adaptive droop gains, discharging at 500 V.
void prepareBattery(StringCtrlModelClass& m) {
    m.reset();
    StringCtrlModelParameters& p = m.parameters;
    p.bidirectional = 1;
    p.droopResistance = 0.1f;
    p.sampleRate = 10000.0f;
    p.trackingRate = 1000.0f;
    p.alternateResistanceSelect = 0;
    p.switchOffLinkVoltage = 900.0f;
    p.voltageMax = 1000.0f;
    p.voltageMin = 300.0f;
    p.initialVoltage = 500.0f;
    m.setup();
    m.signals.enable = 1;
    m.signals.powerReference = 3000.0f;
}

StringCtrlModelClass::LimitRecord limits(bool symmetric) {
    return {15.0f, symmetric ? -15.0f : 0.0f, 10000.0f, symmetric ? -10000.0f : 0.0f};
}

// Runs the device's order of steps for `ms` milliseconds to bring the model into operation.
void settle(StringCtrlModelClass& m, const std::array<Sample, tableLength>& table, int ms) {
    std::size_t n = 0;
    const StringCtrlModelClass::LimitRecord record = limits(m.parameters.bidirectional != 0);
    for (int k = 0; k < ms; ++k) {
        for (int s = 0; s < 10; ++s, n = (n + 1) % tableLength) {
            m.step100us(table[n].u, linkVoltage, table[n].i);
        }
        m.notchStep();
        m.step1ms();
        m.setLimits(record, record);
    }
}

void step100us(benchmark::State& state, bool battery) {
    StringCtrlModelClass m;
    battery ? prepareBattery(m) : prepareSolar(m);
    const auto table = samples(battery ? 500.0f : 400.0f, battery ? 6.0f : 8.0f);
    settle(m, table, 200);
    std::size_t n = 0;
    for (auto _ : state) {
        m.step100us(table[n].u, linkVoltage, table[n].i);
        benchmark::DoNotOptimize(m.signals.currentReference);
        n = n + 1 == tableLength ? 0 : n + 1;
    }
}

void BM_StringCtrlStep100usSolar(benchmark::State& state) {
    step100us(state, false);
}
BENCHMARK(BM_StringCtrlStep100usSolar);

void BM_StringCtrlStep100usBattery(benchmark::State& state) {
    step100us(state, true);
}
BENCHMARK(BM_StringCtrlStep100usBattery);

// One string's 1 ms path: notch, 1 ms step (the tracking step runs in one of 100), limits.
void millisecond(benchmark::State& state, bool battery) {
    StringCtrlModelClass m;
    battery ? prepareBattery(m) : prepareSolar(m);
    const auto table = samples(battery ? 500.0f : 400.0f, battery ? 6.0f : 8.0f);
    settle(m, table, 200);
    const StringCtrlModelClass::LimitRecord record = limits(battery);
    for (auto _ : state) {
        m.notchStep();
        m.step1ms();
        m.setLimits(record, record);
        benchmark::DoNotOptimize(m.signals.voltageRequest);
    }
}

void BM_StringCtrlMillisecondSolar(benchmark::State& state) {
    millisecond(state, false);
}
BENCHMARK(BM_StringCtrlMillisecondSolar);

void BM_StringCtrlMillisecondBattery(benchmark::State& state) {
    millisecond(state, true);
}
BENCHMARK(BM_StringCtrlMillisecondBattery);

// The 1 s retune to twice the grid frequency.
void BM_StringCtrlSetNotchFrequency(benchmark::State& state) {
    StringCtrlModelClass m;
    prepareSolar(m);
    float omega = 628.31854f;
    for (auto _ : state) {
        omega = omega == 628.31854f ? 753.98224f : 628.31854f;
        m.setNotchFrequency(omega);
        benchmark::DoNotOptimize(m.coefficients.rippleBandPass);
    }
}
BENCHMARK(BM_StringCtrlSetNotchFrequency);

// One simulated millisecond of the device's five strings: ten 100 us steps each, then each
// string's 1 ms path.
void BM_StringCtrlFiveStringsPerMillisecond(benchmark::State& state) {
    std::array<StringCtrlModelClass, 5> strings;
    for (std::size_t s = 0; s < 4; ++s) {
        prepareSolar(strings[s]);
    }
    prepareBattery(strings[4]);
    const auto table = samples(400.0f, 8.0f);
    for (StringCtrlModelClass& m : strings) {
        settle(m, table, 200);
    }
    std::size_t n = 0;
    for (auto _ : state) {
        for (int k = 0; k < 10; ++k) {
            for (StringCtrlModelClass& m : strings) {
                m.step100us(table[n].u, linkVoltage, table[n].i);
            }
            n = n + 1 == tableLength ? 0 : n + 1;
        }
        for (StringCtrlModelClass& m : strings) {
            const StringCtrlModelClass::LimitRecord record =
                limits(m.parameters.bidirectional != 0);
            m.notchStep();
            m.step1ms();
            m.setLimits(record, record);
        }
        benchmark::DoNotOptimize(strings);
    }
}
BENCHMARK(BM_StringCtrlFiveStringsPerMillisecond);

} // namespace
