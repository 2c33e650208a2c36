// Simulated seconds per wall second of the inverter block under the host engine, alone (fed
// precomputed grid samples) and in the loop with the plant through the scenario runner, and of
// the AC plant alone.
#include "sim/engine/InverterBlock.h"
#include "sim/loop/Runner.h"
#include "sim/plant/AcBranch.h"
#include "sim/plant/GridSource.h"
#include "sim/scenario/ScenarioLoader.h"

#include "tests/support/BalancedGrid.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <variant>
#include <vector>

namespace {

constexpr int stepsPerSecond = 10000;
constexpr int stepsPerPeriod = 200; // 50 Hz at 100 µs

// One period of a balanced 230 V / 50 Hz grid at the block's input, repeated.
std::vector<BlockInputs> balancedGridPeriod() {
    std::vector<BlockInputs> period(stepsPerPeriod);
    for (int k = 0; k < stepsPerPeriod; ++k) {
        BlockInputs& in = period[static_cast<std::size_t>(k)];
        in.dcLinkHalfVoltages = {392.5, 392.5};
        in.phaseVoltages = balancedGridVoltages(static_cast<std::uint64_t>(k));
    }
    return period;
}

// One simulated second of the block alone. Out of line, so that scripts/callgrind-block finds
// the instructions of exactly these steps in every build, link-time optimised ones included.
[[gnu::noinline]] void runBlockAloneOneSecond(InverterBlock& block,
                                              const std::vector<BlockInputs>& period) {
    for (int step = 0; step < stepsPerSecond; ++step) {
        block.setInputs(period[static_cast<std::size_t>(step % stepsPerPeriod)]);
        block.step();
    }
}

void BlockUnderHostEngine(benchmark::State& state) {
    InverterBlock block(InverterBlock::defaultLibraryPath());
    if (!block.start(1, 1, "")) {
        state.SkipWithError(block.error().value_or("the block did not start").c_str());
        return;
    }
    block.setSetting(0, 1.0); // startCommand
    const std::vector<BlockInputs> period = balancedGridPeriod();
    for (auto _ : state) {
        runBlockAloneOneSecond(block, period);
        benchmark::DoNotOptimize(block.outputs());
    }
    state.counters["simulated_s_per_wall_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    block.terminate();
}
BENCHMARK(BlockUnderHostEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whether an iteration's time includes loading and starting the block (reading its parameter
// sets) and ending it, or only the run.
enum class StartCost { Timed, Excluded };

// One run of the scenario per iteration: block and plant through the
// runner, no trace.
void runEachIteration(benchmark::State& state, const Scenario& scenario, StartCost start) {
    const bool pause = start == StartCost::Excluded;
    for (auto _ : state) {
        if (pause) {
            state.PauseTiming();
        }
        auto block = std::make_unique<InverterBlock>(InverterBlock::defaultLibraryPath());
        auto runner = std::make_unique<Runner>(scenario, *block);
        const bool started = runner->start();
        if (pause) {
            state.ResumeTiming();
        }
        if (!started) {
            state.SkipWithError(runner->error().c_str());
            return;
        }
        benchmark::DoNotOptimize(runner->run(nullptr, nullptr));
        if (pause) {
            state.PauseTiming();
        }
        runner->terminate();
        runner.reset();
        block.reset();
        if (pause) {
            state.ResumeTiming();
        }
    }
    state.counters["simulated_s_per_wall_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * scenario.duration, benchmark::Counter::kIsRate);
}

void BlockWithPlant(benchmark::State& state) {
    const auto loaded = ScenarioLoader::loadText(R"(
[block]
variant = 1
grid_set = 1
[simulation]
duration = 1.0
[settings]
startCommand = 1
[dc]
link = [392.5, 392.5]
)",
                                                 "speed.toml");
    const Scenario* scenario = std::get_if<Scenario>(&loaded);
    if (scenario == nullptr) {
        state.SkipWithError("the speed scenario does not load");
        return;
    }
    runEachIteration(state, *scenario, StartCost::Timed);
}
BENCHMARK(BlockWithPlant)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bundled balanced start-up (weak grid behind the filter capacitor) for one simulated second
// per iteration, without a trace: the loop alone, the block's start left out.
void BalancedStartupInTheLoop(benchmark::State& state) {
    const auto loaded =
        ScenarioLoader::loadFile(VELTRAX_SOURCE_DIR "/scenarios/balanced-startup.toml");
    const Scenario* bundled = std::get_if<Scenario>(&loaded);
    if (bundled == nullptr) {
        state.SkipWithError("the balanced start-up does not load");
        return;
    }
    Scenario scenario = *bundled;
    scenario.duration = 1.0;
    scenario.steps = stepsPerSecond;
    runEachIteration(state, scenario, StartCost::Excluded);
}
BENCHMARK(BalancedStartupInTheLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bundled PV start-up (the same grid, four arrays through the physical DC side, 3 s from the
// start to export at the maximum power points) per iteration, without a trace.
void PvStartupInTheLoop(benchmark::State& state) {
    const auto loaded = ScenarioLoader::loadFile(VELTRAX_SOURCE_DIR "/scenarios/pv-startup.toml");
    const Scenario* scenario = std::get_if<Scenario>(&loaded);
    if (scenario == nullptr) {
        state.SkipWithError("the PV start-up does not load");
        return;
    }
    runEachIteration(state, *scenario, StartCost::Excluded);
}
BENCHMARK(PvStartupInTheLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The AC plant alone with the balanced start-up's grid (0.05 Ohm, 0.5 mH behind 10 uF) and bridge
// lag: one simulated second of 16 A peak references.
void AcPlantAlone(benchmark::State& state) {
    GridSource grid(1e-4);
    AcBranch branch(1e-4);
    GridParameters parameters;
    parameters.r = 0.05;
    parameters.l = 0.5e-3;
    grid.reset(parameters);
    branch.setParameters(parameters.r, parameters.l, AcParameters{10e-6, 2e-4});
    branch.reset(grid);
    std::vector<std::array<double, 3>> references(stepsPerPeriod);
    for (int k = 0; k < stepsPerPeriod; ++k) {
        const std::array<double, 3> u = balancedGridVoltages(static_cast<std::uint64_t>(k));
        for (std::size_t x = 0; x < 3; ++x) {
            references[static_cast<std::size_t>(k)][x] = u[x] * (16.0 / 325.0);
        }
    }
    for (auto _ : state) {
        for (int step = 0; step < stepsPerSecond; ++step) {
            branch.advance(references[static_cast<std::size_t>(step % stepsPerPeriod)], grid);
            grid.advance();
        }
        benchmark::DoNotOptimize(branch.pccVoltages());
    }
    state.counters["sub_steps"] = branch.subSteps();
    state.counters["simulated_s_per_wall_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(AcPlantAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
