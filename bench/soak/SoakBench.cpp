// A long soak of the block in the loop with the plant: one hour simulated through the scenario
// runner (no trace), with a grid-voltage step every ten minutes. It reports the simulated seconds
// per wall second of the first and the last tenth of the run, their ratio (1 when the speed stays
// constant), the same per CPU second of the running thread, the resident memory at the end of the
// first tenth and at the end, and the process's peak. A leak or a growing table shows as a falling
// ratio or growing memory.
#include "sim/engine/InverterBlock.h"
#include "sim/loop/Runner.h"
#include "sim/scenario/ScenarioLoader.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <variant>

namespace {

constexpr double soakDuration = 3600.0; // [s] simulated
constexpr std::size_t tenths = 10;

// One "VmRSS:" or "VmHWM:" line of /proc/self/status [MiB]: the resident memory now, or the
// process's peak of it.
double statusMegabytes(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0.0;
    }
    char line[256];
    double kilobytes = 0.0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0) {
            kilobytes = std::strtod(line + length, nullptr);
            break;
        }
    }
    std::fclose(status);
    return kilobytes / 1024.0;
}

double residentMegabytes() {
    return statusMegabytes("VmRSS:");
}

double peakResidentMegabytes() {
    return statusMegabytes("VmHWM:");
}

// CPU time of this thread [s]: unlike the wall time, it leaves out the time other processes of a
// busy machine take.
double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The block, with the wall time, the CPU time and the resident memory noted at the end of every
// tenth of the run's steps.
class TimedBlock final : public SimulatedBlock {
public:
    using Clock = std::chrono::steady_clock;

    TimedBlock(SimulatedBlock& block, std::size_t steps)
        : block_(block), stepsPerTenth_(steps / tenths) {}

    bool start(std::uint8_t variant, std::uint8_t gridSet, const std::string& config) override {
        return block_.start(variant, gridSet, config);
    }
    bool setSetting(std::size_t element, double value) override {
        return block_.setSetting(element, value);
    }
    void setInputs(const BlockInputs& inputs) override { block_.setInputs(inputs); }
    bool writeOutputs() override {
        if (steps_ == 0) {
            marks_[0] = Clock::now();
            cpu_[0] = threadCpuSeconds();
        }
        return block_.writeOutputs();
    }
    bool update() override {
        const bool ok = block_.update();
        if (++steps_ % stepsPerTenth_ == 0 && steps_ / stepsPerTenth_ <= tenths) {
            const std::size_t tenth = steps_ / stepsPerTenth_;
            marks_[tenth] = Clock::now();
            cpu_[tenth] = threadCpuSeconds();
            resident_[tenth] = residentMegabytes();
        }
        return ok;
    }
    const BlockOutputs& outputs() const override { return block_.outputs(); }
    std::optional<std::string> error() const override { return block_.error(); }
    std::span<const ProbeInfo> probes() const override { return block_.probes(); }
    double probe(std::size_t index) const override { return block_.probe(index); }
    void terminate() override { block_.terminate(); }

    // Simulated seconds per wall second of one tenth (0 to 9).
    double realtimeFactor(std::size_t tenth) const {
        const double wall =
            std::chrono::duration<double>(marks_[tenth + 1] - marks_[tenth]).count();
        return soakDuration / static_cast<double>(tenths) / wall;
    }
    // Simulated seconds per CPU second of one tenth.
    double cpuFactor(std::size_t tenth) const {
        return soakDuration / static_cast<double>(tenths) / (cpu_[tenth + 1] - cpu_[tenth]);
    }
    double residentAt(std::size_t tenth) const { return resident_[tenth]; } // [MiB], 1 to 10

private:
    SimulatedBlock& block_;
    std::size_t stepsPerTenth_;
    std::size_t steps_ = 0;
    std::array<Clock::time_point, tenths + 1> marks_{};
    std::array<double, tenths + 1> cpu_{};
    std::array<double, tenths + 1> resident_{};
};

std::string soakScenario() {
    std::string text = R"(
[block]
variant = 1
grid_set = 1
[simulation]
duration = 3600
[settings]
startCommand = 1
[grid]
r = 0.05
l = 0.0005
[ac]
c = 10e-6
lag = 0.0002
[dc]
link = [392.5, 392.5]
string_voltage = [600, 600, 600, 600, 400]
)";
    // Every ten minutes the grid voltage steps to 207 V (-10 %) for a minute.
    for (int minute = 10; minute < 60; minute += 10) {
        text += "[[event]]\nat = " + std::to_string(minute * 60) + "\ngrid.voltage = 207\n";
        text += "[[event]]\nat = " + std::to_string(minute * 60 + 60) + "\ngrid.voltage = 230\n";
    }
    return text;
}

void SoakOneHour(benchmark::State& state) {
    const auto loaded = ScenarioLoader::loadText(soakScenario(), "soak.toml");
    const Scenario* scenario = std::get_if<Scenario>(&loaded);
    if (scenario == nullptr) {
        state.SkipWithError(std::get<ScenarioError>(loaded).text().c_str());
        return;
    }
    for (auto _ : state) {
        InverterBlock inverter(InverterBlock::defaultLibraryPath());
        TimedBlock block(inverter, scenario->steps);
        Runner runner(*scenario, block);
        if (!runner.start()) {
            state.SkipWithError(runner.error().c_str());
            return;
        }
        const Summary summary = runner.run(nullptr, nullptr);
        runner.terminate();
        if (summary.error || summary.duration < soakDuration) {
            state.SkipWithError(summary.error.value_or("the soak stopped early").c_str());
            return;
        }
        state.counters["rtf_first_tenth"] = block.realtimeFactor(0);
        state.counters["rtf_last_tenth"] = block.realtimeFactor(tenths - 1);
        state.counters["last_over_first"] =
            block.realtimeFactor(tenths - 1) / block.realtimeFactor(0);
        state.counters["cpu_first_tenth"] = block.cpuFactor(0);
        state.counters["cpu_last_tenth"] = block.cpuFactor(tenths - 1);
        state.counters["cpu_last_over_first"] = block.cpuFactor(tenths - 1) / block.cpuFactor(0);
        state.counters["rss_MiB_after_first_tenth"] = block.residentAt(1);
        state.counters["rss_MiB_at_end"] = block.residentAt(tenths);
        state.counters["peak_rss_MiB"] = peakResidentMegabytes();
    }
}
BENCHMARK(SoakOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
