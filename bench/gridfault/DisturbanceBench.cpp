// Cost of the disturbance handling in the 1 ms task: the model step on a healthy grid and in
// each kind of ride-through, and the grid-support block's full call sequence on the module.

#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "framework/ObjectConfigurable.h"
#include "gridfault/GridvoltageDisturbanceHandlingModelClass.h"
#include "gridfault/GridvoltageDisturbanceHandlingModule.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

constexpr float voltageBase = 325.2691f; // [V]
constexpr float currentBase = 12.3f;     // [A]

// Per-unit voltage of the grid around `level`, with a little 2 Hz wobble so that every step
// sees fresh inputs.
std::array<float, 1000> voltageTable(float level) {
    std::array<float, 1000> table{};
    for (std::size_t n = 0; n < table.size(); ++n) {
        table[n] = level + 0.01f * std::sin(0.012566371f * static_cast<float>(n));
    }
    return table;
}

struct Grid {
    float level;     // positive sequence and the lowest amplitude [p.u.]
    float unbalance; // negative sequence along d [p.u.]
};

void configure(GridvoltageDisturbanceHandlingModelClass& model, std::int32_t dipMode) {
    model.parameters.voltageBase = voltageBase;
    model.parameters.currentBase = currentBase;
    model.parameters.levels[0] = {1.15f, currentModeReactive, 2.0f, 2.0f};
    model.parameters.levels[1] = {0.8f, dipMode, 2.0f, 2.0f};
    model.parameters.levels[2] = {0.3f, currentModeZero, 2.0f, 2.0f};
    model.initialize();
}

void runModel(benchmark::State& state, std::int32_t dipMode, Grid grid) {
    GridvoltageDisturbanceHandlingModelClass model;
    configure(model, dipMode);
    const std::array<float, 1000> table = voltageTable(grid.level);
    std::size_t n = 0;
    for (auto _ : state) {
        const float u = table[n] * voltageBase;
        n = n + 1 < table.size() ? n + 1 : 0;
        benchmark::DoNotOptimize(u);
        model.inputs.highestAmplitude = voltageBase;
        model.inputs.lowestAmplitude = u;
        model.inputs.positiveD = u;
        model.inputs.negativeD = grid.unbalance * voltageBase;
        model.inputs.activeCurrentIn = 9.0f;
        model.inputs.reactiveCurrentIn = 0.5f;
        model.step();
        benchmark::DoNotOptimize(model.outputs);
    }
}

void modelStepHealthyGrid(benchmark::State& state) {
    runModel(state, currentModeReactive, {1.0f, 0.0f});
}
BENCHMARK(modelStepHealthyGrid);

void modelStepZeroCurrentDip(benchmark::State& state) {
    runModel(state, currentModeZero, {0.5f, 0.0f});
}
BENCHMARK(modelStepZeroCurrentDip);

void modelStepReactiveDip(benchmark::State& state) {
    runModel(state, currentModeReactive, {0.5f, 0.0f});
}
BENCHMARK(modelStepReactiveDip);

void modelStepSequenceDip(benchmark::State& state) {
    runModel(state, currentModeReactiveSequences, {0.7f, 0.15f});
}
BENCHMARK(modelStepSequenceDip);

// What the grid-support block calls every millisecond: the three inputs, the step and the
// read-back, through the module's interface.
void moduleMillisecond(benchmark::State& state, float level) {
    ObjectConfigurable::clear();
    ConfigOperatingMode operatingMode;
    ConfigNominalPower nominalPower;
    GridvoltageDisturbanceHandlingModule module(nullptr, operatingMode, nominalPower);
    module.frtMode.value = true;
    module.staticLimit[1].value = 80.0f;
    module.currentCalculationMode[1].value = currentModeReactiveSequences;
    module.applyParameters();
    const float base = module.parameters.voltageBase;
    const std::array<float, 1000> table = voltageTable(level);
    std::size_t n = 0;
    float active = 0.0f, reactive = 0.0f, negativeD = 0.0f, negativeQ = 0.0f;
    for (auto _ : state) {
        const float u = table[n] * base;
        n = n + 1 < table.size() ? n + 1 : 0;
        benchmark::DoNotOptimize(u);
        module.setVoltageAmplitudes(base, u);
        module.setSequenceVoltages(u, 0.0f, 0.1f * base, 0.0f);
        module.setCurrentSetpoints(0.9f, 0.1f, 0.0f, 0.0f);
        module.step();
        module.getCurrentSetpoints(active, reactive, negativeD, negativeQ);
        benchmark::DoNotOptimize(active);
        benchmark::DoNotOptimize(reactive);
        benchmark::DoNotOptimize(negativeD);
        benchmark::DoNotOptimize(negativeQ);
        bool blocked = module.isActivePowerBlocked();
        benchmark::DoNotOptimize(blocked);
    }
    ObjectConfigurable::clear();
}

void moduleMillisecondHealthyGrid(benchmark::State& state) {
    moduleMillisecond(state, 1.0f);
}
BENCHMARK(moduleMillisecondHealthyGrid);

void moduleMillisecondSequenceDip(benchmark::State& state) {
    moduleMillisecond(state, 0.6f);
}
BENCHMARK(moduleMillisecondSequenceDip);

} // namespace
