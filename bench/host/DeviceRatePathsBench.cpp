// The device's rate paths on a stiff balanced grid with no DC sources (the inputs of the
// block-alone benchmark), after one second of operation: the whole 100 µs path, the five string
// controllers and the current controller as the 100 µs path calls them, and the 1 ms path.

#include "dcac/DcAcControllerDDSRF.h"
#include "dcdc/DcDcStringTarn8.h"
#include "framework/ObjectConfigurable.h"
#include "host/Device.h"
#include "host/UserSettings.h"

#include "tests/support/BalancedGrid.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t stepsPerPeriod = 200; // 50 Hz at 100 µs

// An assembled and started device of variant 1 with grid set 1, run for one second.
class RunningDevice {
public:
    RunningDevice() {
        ObjectConfigurable::clear();
        device_.assemble(capacity_.data(), capacityOpenRelay_.data(), 1, 1, nullptr, 0);
        settings_.startCommand = 1.0;
        device_.onStart(settings_);
        for (std::size_t k = 0; k < stepsPerPeriod; ++k) {
            period_[k] = balancedGridVoltages(k);
        }
        for (int ms = 0; ms < 1000; ++ms) {
            for (int k = 0; k < 10; ++k) {
                step100us();
            }
            step1ms();
        }
    }
    ~RunningDevice() {
        device_.teardown();
        ObjectConfigurable::clear();
    }
    RunningDevice(const RunningDevice&) = delete;
    RunningDevice& operator=(const RunningDevice&) = delete;

    void step100us() {
        device_.step100us(stringVoltages_.data(), linkHalves_.data(), phaseVoltages().data(),
                          stringCurrents_.data(), phaseCurrents_.data());
        next_ = (next_ + 1) % stepsPerPeriod;
    }
    void step1ms() { device_.step1ms(settings_, batteryInputs_.data()); }

    // The strings' 100 µs step with the values the device hands them.
    void stepStrings() {
        const auto link = static_cast<float>(linkHalves_[0] + linkHalves_[1]);
        for (std::size_t s = 0; s < Device::stringCount; ++s) {
            device_.dcString(s).step100us(static_cast<float>(stringVoltages_[s]), link,
                                          static_cast<float>(stringCurrents_[s]));
        }
    }

    // The current controller's step with this step's grid sample.
    void stepCurrentController() {
        const std::array<double, 3>& u = phaseVoltages();
        const auto ua = static_cast<float>(u[0]);
        const auto ub = static_cast<float>(u[1]);
        const auto uc = static_cast<float>(u[2]);
        device_.currentController().step(0.0f, 0.0f, 0.0f, ua, ub, uc, ua, ub, uc);
        next_ = (next_ + 1) % stepsPerPeriod;
    }

    const Device& device() const { return device_; }

private:
    const std::array<double, 3>& phaseVoltages() const { return period_[next_]; }

    std::array<void*, Device::slotCount> slots_{};
    Device device_{slots_.data()};
    std::array<std::int32_t, 3> capacity_{};
    std::array<float, 3> capacityOpenRelay_{};
    UserSettings settings_ = UserSettings::notGiven();
    std::array<double, 5> stringVoltages_{};
    std::array<double, 5> stringCurrents_{};
    std::array<double, 2> linkHalves_{392.5, 392.5};
    std::array<double, 3> phaseCurrents_{};
    std::array<double, 5> batteryInputs_{};
    std::array<std::array<double, 3>, stepsPerPeriod> period_{};
    std::size_t next_ = 0;
};

void Device100usPath(benchmark::State& state) {
    RunningDevice running;
    for (auto _ : state) {
        running.step100us();
    }
    benchmark::DoNotOptimize(running.device().dcString(0).signals.currentReference);
}
BENCHMARK(Device100usPath);

void DeviceStringControllers100us(benchmark::State& state) {
    RunningDevice running;
    for (auto _ : state) {
        running.stepStrings();
    }
    benchmark::DoNotOptimize(running.device().dcString(0).signals.currentReference);
}
BENCHMARK(DeviceStringControllers100us);

void DeviceCurrentController100us(benchmark::State& state) {
    RunningDevice running;
    for (auto _ : state) {
        running.stepCurrentController();
    }
    benchmark::DoNotOptimize(running.device().currentController().phaseCurrentReference(0));
}
BENCHMARK(DeviceCurrentController100us);

// The 1 ms path on the 100 µs state the last step left.
void Device1msPath(benchmark::State& state) {
    RunningDevice running;
    for (auto _ : state) {
        running.step1ms();
    }
    benchmark::DoNotOptimize(running.device().currentController().phaseCurrentReference(0));
}
BENCHMARK(Device1msPath);

} // namespace
