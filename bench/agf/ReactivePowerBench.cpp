// Cost of the reactive power manager's 1 ms task: the characteristics' delay tick and one
// set-point computation, per reactive power mode.

#include "agf/ReactivePowerManager.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "framework/ObjectConfigurable.h"
#include "tests/support/ParameterSetBuilder.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// One second of operating points at 1 ms: the positive-sequence voltage swings +-8 % around
// 230 V at 0.5 Hz and the demand between 1 kW and 9 kW at 0.2 Hz, so the characteristics move
// across their segments and the filter never sits at a fixed point.
struct Point {
    float voltage;        // [V RMS]
    float voltagePercent; // [% of U_nom]
    float demand;         // [W]
};

const std::array<Point, 1000>& points() {
    static const std::array<Point, 1000> table = [] {
        std::array<Point, 1000> t{};
        for (std::size_t n = 0; n < t.size(); ++n) {
            const float time = static_cast<float>(n) * 1e-3f;
            const float u = 230.0f * (1.0f + 0.08f * std::sin(3.1415927f * time));
            t[n] = {u, 100.0f * u / 230.0f, 5000.0f + 4000.0f * std::sin(1.2566371f * time)};
        }
        return t;
    }();
    return table;
}

// Curves as the grid sets give them, locked in over the whole swing so that every mode does
// its full work.
void configure(ReactivePowerManager& manager) {
    ParameterSetBuilder set;
    const std::pair<const char*, float> entries[] = {
        {"COSPHIOVERP_POWERREL_ACTIVE_X_01_F32", 0.0f},
        {"COSPHIOVERP_POWERREL_ACTIVE_X_02_F32", 20.0f},
        {"COSPHIOVERP_POWERREL_ACTIVE_X_03_F32", 50.0f},
        {"COSPHIOVERP_POWERREL_ACTIVE_X_04_F32", 100.0f},
        {"COSPHIOVERP_COSPHI_Y_01_F32", 1.0f},
        {"COSPHIOVERP_COSPHI_Y_02_F32", 1.0f},
        {"COSPHIOVERP_COSPHI_Y_03_F32", 1.0f},
        {"COSPHIOVERP_COSPHI_Y_04_F32", 0.9f},
        {"COSPHIOVERP_MODE_INDUCTIVE_Y_04_U16", 1.0f},
        {"COSPHIOVERP_VOLTAGEREL_LOCKIN_F32", 0.0f},
        {"COSPHIOVERP_VOLTAGEREL_LOCKOUT_F32", 0.0f},
        {"COSPHIOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32", 0.0f},
        {"QOVERU_POWERREL_ACTIVE_LOCKIN_F32", 0.0f},
        {"QOVERU_POWERREL_ACTIVE_LOCKOUT_F32", 0.0f},
        {"QOVERP_POWERREL_ACTIVE_X_02_F32", 20.0f},
        {"QOVERP_POWERREL_ACTIVE_X_03_F32", 50.0f},
        {"QOVERP_POWERREL_ACTIVE_X_04_F32", 100.0f},
        {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_04_F32", -43.6f},
        {"QOVERP_VOLTAGEREL_LOCKIN_01_F32", 0.0f},
        {"QOVERP_VOLTAGEREL_LOCKOUT_01_F32", 0.0f},
        {"QOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32", 0.0f},
    };
    for (const auto& [name, value] : entries) {
        set.add(lookupParameterId(name), value);
    }
    const std::vector<std::uint8_t> bytes = set.entries();
    FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    ObjectConfigurable::loadAll(file);
    ObjectConfigurable::applyAll();
    manager.initialise(10100.0f);
}

void runTask(benchmark::State& state, std::int32_t mode, float currentLimit) {
    ObjectConfigurable::clear();
    ReactivePowerManager manager;
    configure(manager);
    manager.mode = mode;
    manager.updatePriority();
    manager.cosPhiConstant = 0.9f;
    manager.cosPhiConstantTimeConstant = 1.0f;
    manager.reactiveRelativeConstant = 0.3f;
    manager.reactiveRelativeConstantTimeConstant = 1.0f;
    manager.reactiveAbsoluteConstant = 2000.0f;
    manager.reactiveAbsoluteConstantTimeConstant = 1.0f;
    std::int32_t upperReason = 0;
    std::int32_t lowerReason = 0;
    const auto& table = points();
    std::size_t n = 0;
    for (auto _ : state) {
        const Point& p = table[n];
        n = n + 1 == table.size() ? 0 : n + 1;
        manager.tickDelays(false);
        ReactivePowerManager::Setpoints s =
            manager.compute(20000.0f, -20000.0f, p.demand, p.voltage, p.voltagePercent,
                            currentLimit, upperReason, lowerReason);
        benchmark::DoNotOptimize(s);
    }
    ObjectConfigurable::clear();
}

// Ample current: 100 A x 230 V is far above S_max.
constexpr float ampleCurrent = 100.0f;
// 30 A leaves about 6.9 kVA of 10.1 kVA: the limits bind and the search walks.
constexpr float tightCurrent = 30.0f;

void reactivePowerTaskOff(benchmark::State& state) {
    runTask(state, 0, ampleCurrent);
}
BENCHMARK(reactivePowerTaskOff);

void reactivePowerTaskCosPhiConstant(benchmark::State& state) {
    runTask(state, 1, ampleCurrent);
}
BENCHMARK(reactivePowerTaskCosPhiConstant);

void reactivePowerTaskReactiveAbsolute(benchmark::State& state) {
    runTask(state, 3, ampleCurrent);
}
BENCHMARK(reactivePowerTaskReactiveAbsolute);

void reactivePowerTaskCosPhiOverP(benchmark::State& state) {
    runTask(state, 4, tightCurrent);
}
BENCHMARK(reactivePowerTaskCosPhiOverP);

void reactivePowerTaskReactiveOverU(benchmark::State& state) {
    runTask(state, 5, ampleCurrent);
}
BENCHMARK(reactivePowerTaskReactiveOverU);

void reactivePowerTaskReactiveOverP(benchmark::State& state) {
    runTask(state, 6, tightCurrent);
}
BENCHMARK(reactivePowerTaskReactiveOverP);

// Worst case of the apparent power search: the available apparent power jumps between 22 % and
// 100 % of S_max on every call, so both limits walk some 65 whole-percent steps each time.
void reactivePowerTaskCosPhiOverPSearchJumps(benchmark::State& state) {
    ObjectConfigurable::clear();
    ReactivePowerManager manager;
    configure(manager);
    manager.mode = ReactivePowerManager::modeCosPhiOverP;
    manager.updatePriority();
    std::int32_t upperReason = 0;
    std::int32_t lowerReason = 0;
    bool low = false;
    for (auto _ : state) {
        low = !low;
        const float currentLimit = low ? 8.8f : 100.0f; // 2.2 kVA or S_max at 253 V
        manager.tickDelays(false);
        ReactivePowerManager::Setpoints s = manager.compute(
            20000.0f, -20000.0f, 6000.0f, 253.0f, 110.0f, currentLimit, upperReason, lowerReason);
        benchmark::DoNotOptimize(s);
    }
    ObjectConfigurable::clear();
}
BENCHMARK(reactivePowerTaskCosPhiOverPSearchJumps);

} // namespace
