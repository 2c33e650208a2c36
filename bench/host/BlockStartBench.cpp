// The block's start under the host engine: the assembly of the device with the built-in sets of
// variant 1 and grid set 1, once the block's library is loaded and has started once.

#include "sim/engine/InverterBlock.h"

#include <benchmark/benchmark.h>

namespace {

void BlockStart(benchmark::State& state) {
    InverterBlock block(InverterBlock::defaultLibraryPath());
    if (!block.start(1, 1, "")) {
        state.SkipWithError(block.error().value_or("the block did not start").c_str());
        return;
    }
    block.terminate();
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.start(1, 1, ""));
        block.terminate();
    }
}
BENCHMARK(BlockStart)->Unit(benchmark::kMicrosecond);

} // namespace
