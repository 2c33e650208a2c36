// The hold of unusable measured samples at the block's input, in the step where every sample is
// usable (nearly every step).

#include "host/PortSampleGuard.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

void PortSampleGuardTake(benchmark::State& state) {
    std::array<double, 5> stringVoltages{650.0, 651.0, 652.0, 653.0, 400.0};
    std::array<double, 2> linkHalves{392.5, 392.6};
    std::array<double, 3> phaseVoltages{325.0, -162.5, -162.5};
    std::array<double, 5> stringCurrents{9.0, 9.1, 9.2, 9.3, -3.0};
    std::array<double, 3> phaseCurrents{20.0, -10.0, -10.0};
    const PortSampleGuard::Ports ports = {stringVoltages.data(), linkHalves.data(),
                                          phaseVoltages.data(), stringCurrents.data(),
                                          phaseCurrents.data()};
    PortSampleGuard guard;
    for (auto _ : state) {
        benchmark::DoNotOptimize(guard.take(ports));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PortSampleGuardTake);

} // namespace
