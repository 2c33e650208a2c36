// A study's throughput on this machine's cores: 1000 cases of a 1 s scenario (balanced start-up,
// grid impedance and voltage swept) on one process and on one per core. The efficiency at N
// processes is cases_per_s(N) / (N * cases_per_s(1)).
#include "sim/engine/InverterBlock.h"
#include "sim/study/CaseList.h"
#include "sim/study/CaseRunner.h"
#include "sim/study/CaseScenario.h"
#include "sim/study/LocalExecutor.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

const SweepFile& study() {
    static const SweepFile sweep = [] {
        SweepFile::Result read = SweepFile::loadText(
            "scenario = \"" VELTRAX_SOURCE_DIR "/scenarios/balanced-startup.toml\"\n"
            "[[axis]]\nkey = \"simulation.duration\"\nvalues = [1.0]\n"
            "[[axis]]\nkey = \"grid.r\"\nlog = [0.01, 0.5, 40]\n"
            "[[axis]]\nkey = \"grid.voltage\"\nlinear = [220, 240, 25]\n",
            "study.toml");
        return std::get<SweepFile>(std::move(read));
    }();
    return sweep;
}

void runStudy(benchmark::State& state) {
    const std::size_t workers = static_cast<std::size_t>(state.range(0));
    const std::size_t count = static_cast<std::size_t>(state.range(1));
    const CaseList::Result made = CaseList::make(study(), false);
    const CaseList& cases = std::get<CaseList>(made);
    const CaseScenario::Result read = CaseScenario::load(study());
    const CaseScenario& scenarios = std::get<CaseScenario>(read);
    const CaseRunner runner(cases, scenarios, [](std::string&) {
        return std::make_unique<InverterBlock>(InverterBlock::defaultLibraryPath());
    });
    const ResultsTable table({"simulation.duration", "grid.r", "grid.voltage"}, 0);
    std::vector<std::size_t> ids(count);
    for (std::size_t i = 0; i < count; ++i) {
        ids[i] = i;
    }
    std::size_t failed = 0;
    for (auto _ : state) {
        std::string failure;
        LocalExecutor(workers).run(
            ids, [&](std::size_t id) { return table.row(runner.run(id)); },
            [&](std::size_t, const std::string& row, int status) {
                failed += status != 0 || row.empty() ? 1 : 0;
            },
            failure);
    }
    state.counters["cases_per_s"] = benchmark::Counter(
        static_cast<double>(count * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["failed"] = static_cast<double>(failed);
}

void studyArguments(benchmark::internal::Benchmark* benchmark) {
    const long cores = static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
    benchmark->Args({1, 100})->Args({6, 1000})->Args({cores, 1000});
}

BENCHMARK(runStudy)->Apply(studyArguments)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

} // namespace
