#include "config/ConfigOperatingMode.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "framework/ObjectConfigurable.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace {

constexpr int tableSize = 200; // one 50 Hz period at 10 kHz

struct Waveforms {
    std::array<std::array<float, 3>, tableSize> u{};
    std::array<std::array<float, 3>, tableSize> i{};
};

Waveforms makeWaveforms() {
    Waveforms w;
    for (int n = 0; n < tableSize; ++n) {
        const double phase = 2.0 * 3.14159265358979 * n / tableSize;
        for (int k = 0; k < 3; ++k) {
            const double shifted = phase - 2.0 * 3.14159265358979 / 3.0 * k;
            w.u[n][k] = static_cast<float>(325.27 * std::cos(shifted));
            w.i[n][k] = static_cast<float>(10.0 * std::cos(shifted - 0.3));
        }
    }
    return w;
}

// The synchroniser as the device builds and prepares it, synchronised to a 230 V / 50 Hz grid.
struct LockedSynchroniser {
    LockedSynchroniser()
        : module(nullptr, capacity, openRelayCapacity, &mode, 10000.0f, 2, 0.00062831852f) {
        module.applyParameters();
        module.resetState();
        module.parameters.capacitanceA = 1e-9f;
        module.parameters.capacitanceB = 1e-9f;
        module.parameters.capacitanceC = 1e-9f;
        module.parameters.starShare = 0.999f;
        module.resetState();
        module.startSync(Ac3PGridsyncModule::startSynchronise);
        for (int ms = 0; ms < 1000; ++ms) {
            for (int s = 0; s < 10; ++s) {
                sampleNext();
            }
            module.tick();
        }
    }

    void sampleNext() {
        const auto& u = waveforms.u[n];
        const auto& i = waveforms.i[n];
        module.sample(u[0], u[1], u[2], i[0], i[1], i[2]);
        n = n + 1 == tableSize ? 0 : n + 1;
    }

    ConfigOperatingMode mode;
    std::int32_t capacity[3] = {1, 1, 1};
    float openRelayCapacity[3] = {1e-9f, 1e-9f, 1e-9f};
    Ac3PGridsyncModule module;
    Waveforms waveforms = makeWaveforms();
    int n = 0;
};

// One decimation block: four sample calls, which run the voltage, current and power steps and
// the bookkeeping once each. Time per iteration / 4 is the mean time per sample call.
void GridsyncModuleSampleBlock(benchmark::State& state) {
    ObjectConfigurable::clear();
    LockedSynchroniser s;
    for (auto _ : state) {
        s.sampleNext();
        s.sampleNext();
        s.sampleNext();
        s.sampleNext();
        benchmark::DoNotOptimize(s.module.thetaFast());
    }
    state.SetItemsProcessed(state.iterations() * 4);
    ObjectConfigurable::clear();
}
BENCHMARK(GridsyncModuleSampleBlock);

// The 1 ms task of a synchronised module: slow trends, model supervision, read-out latches.
void GridsyncModuleTick(benchmark::State& state) {
    ObjectConfigurable::clear();
    LockedSynchroniser s;
    for (auto _ : state) {
        s.module.tick();
        benchmark::DoNotOptimize(s.module.getFrequency());
    }
    ObjectConfigurable::clear();
}
BENCHMARK(GridsyncModuleTick);

} // namespace
