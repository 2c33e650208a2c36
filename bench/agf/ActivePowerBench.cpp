/*
 * Times one control step of AgfActivePower while stub collaborators answer with constants. Rig
 * wires the block to the stubs and brings it to a configured, ramping state; runSteps then drives
 * it from two tables of 1000 samples, one sample per timed iteration. The two benchmarks differ in
 * those tables and in the standard they select. Both use the ObjectConfigurable registry and the
 * global deviceState, so each clears the registry before building its rig and again at the end,
 * and puts deviceState back.
 */
#include "agf/AgfActivePower.h"
#include "agf/AgfActivePowerOwner.h"
#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "framework/ObjectConfigurable.h"
#include "host/DeviceState.h"
#include "powerflow/PowerFlowManager.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr float nominal = 10000.0f; // [W]

class GridConnected final : public ConfigOperatingMode {};

// Takes the limits and offers a fixed scheduled power; nothing else is asked of it here.
class LimitSink final : public PowerFlowManager {
public:
    int setScheduledPower(float) override { return 1; }
    int setActivePowerLimits(float l, float u, float) override {
        lower = l;
        upper = u;
        return 1;
    }
    int setMinLinkVoltage(float) override { return 0; }
    int setMaxLinkPower(float) override { return 0; }
    bool auxiliaryAboveBatteryMin() const override { return false; }
    float auxiliaryVoltage() const override { return 0.0f; }
    bool isInState2() const override { return false; }
    float holdLinkVoltage() const override { return 0.0f; }
    void setManagerState(std::int32_t) override {}
    bool anyStringScanning() const override { return false; }
    void setExternalBatteryCommand(std::uint8_t, float, float, std::int32_t) override {}
    float linkVoltageReference() const override { return 0.0f; }
    float activePowerDemand() const override { return 0.0f; }
    float scheduledActivePower() const override { return 8000.0f; }
    void setAuxiliaryFlags(std::uint8_t, std::uint8_t) override {}

    float lower = 0.0f;
    float upper = 0.0f;
};

class Owner final : public AgfActivePowerOwner {
public:
    float measuredActivePower() const override { return 8000.0f; }
    // One leg's share of 101 % of nominal: 10000 * 1.01 / 3 is about 3366.7 W, so three legs give
    // 10100 W.
    float legPowerMaximum() const override { return nominal * 1.01f / 3.0f; }
    // 690 is three times 230 V, which gives about 14.5 A per leg at nominal power.
    float legCurrentNominalValue() const override { return nominal / 690.0f; }
    float acLegCount() const override { return 3.0f; }
    std::int32_t upperLimitReason() const override { return 0; }
};

struct Rig {
    // Settings are written first so that applyAll sees them; the ramp and the manual reduction
    // start last, after resetAll, so the reset cannot undo them.
    explicit Rig(std::uint16_t standard) {
        nominalPower.item(ConfigNominalPower::activePowerNominal).value = nominal;
        block.gridCodeStandard.value = standard;
        block.frequencyLine.parameters.mode.value = 1;
        block.frequencyLine.parameters.overStopFrequency.value = 52.0f;
        block.voltageLine.parameters.mode.value = 1;
        block.irradiationRamp.modeUp.value = true;
        block.irradiationRamp.rateUp.value = 10.0f;
        ObjectConfigurable::applyAll();
        ObjectConfigurable::resetAll();
        block.startStartupRamp();
        block.setManualReduction(60.0f, 5.0f);
    }

    // Members initialise in declaration order, and block takes the four before it in its
    // constructor, so it has to stay last.
    GridConnected mode;
    ConfigNominalPower nominalPower;
    LimitSink flow;
    Owner owner;
    AgfActivePower block{mode, nominalPower, flow, owner};
};

// The end value is excluded because i / N stays below 1: from 50.3 to 51.9 with N = 1000 the step
// is 0.0016 and the last sample is 51.8984.
template <std::size_t N> std::array<float, N> sweep(float from, float to) {
    std::array<float, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        values[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(N);
    }
    return values;
}

// One millisecond of the active power limitation with the limit queries of the set-point
// computation; every tenth call also updates the irradiation ramp, as the grid support does.
void runSteps(benchmark::State& state, Rig& rig, const std::array<float, 1000>& frequency,
              const std::array<float, 1000>& voltage) {
    std::size_t i = 0;
    std::int32_t upperReason = 0;
    std::int32_t lowerReason = 0;
    for (auto _ : state) {
        rig.block.step(false, 8000.0f, frequency[i], voltage[i]);
        // The table length is a multiple of ten, so the spacing holds across the wrap: index 990
        // is followed ten calls later by index 0.
        if (i % 10 == 0) {
            rig.block.stepIrradiationRamp(11.6f, voltage[i]);
        }
        benchmark::DoNotOptimize(rig.block.upperLimit(upperReason));
        benchmark::DoNotOptimize(rig.block.lowerLimit(lowerReason));
        i = (i + 1) % frequency.size();
    }
}

// Nominal grid: every response idle, the start-up and reduction ramps moving.
void ActivePowerIdleStep(benchmark::State& state) {
    ObjectConfigurable::clear();
    const std::int32_t savedState = deviceState;
    deviceState = 30;
    {
        // The inner scope destroys the rig before deviceState is restored and the registry
        // cleared.
        Rig rig(0);
        std::array<float, 1000> f{};
        std::array<float, 1000> u{};
        f.fill(50.0f);
        u.fill(230.0f);
        runSteps(state, rig, f, u);
    }
    deviceState = savedState;
    ObjectConfigurable::clear();
}
BENCHMARK(ActivePowerIdleStep)->Repetitions(10)->ReportAggregatesOnly(true);

// Over-frequency and over-voltage responses in progress on the selected standard.
void ActivePowerResponseStep(benchmark::State& state) {
    ObjectConfigurable::clear();
    const std::int32_t savedState = deviceState;
    deviceState = 30;
    {
        Rig rig(static_cast<std::uint16_t>(state.range(0)));
        // The sweep ends just under the 52 Hz stop frequency set in Rig, then falls back to 50.3
        // Hz when the index wraps.
        const auto f = sweep<1000>(50.3f, 51.9f);
        const auto u = sweep<1000>(250.5f, 252.5f);
        runSteps(state, rig, f, u);
    }
    deviceState = savedState;
    ObjectConfigurable::clear();
}
// Each Arg registers its own run, read through state.range(0), and every repetition builds a fresh
// rig.
BENCHMARK(ActivePowerResponseStep)
    ->ArgName("standard")
    ->Arg(0)
    ->Arg(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

} // namespace
