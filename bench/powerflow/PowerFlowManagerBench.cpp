// Cost of the power flow manager's 1 ms task with four solar strings and the battery.

#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcdc/DcDcStringTarn8.h"
#include "dcdc/DummyDcDcMeasurement.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "framework/ObjectConfigurable.h"
#include "powerflow/PowerFlowManagerWrapper.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace {

// Stands in for a string without filtering: the two filtered getters hand back the notched signals
// that the benchmark writes itself.
class BenchString final : public DcDcStringTarn8 {
public:
    explicit BenchString(DcDcMeasurement& m) : DcDcStringTarn8(m) {}
    bool setVoltageLimit(float) override { return true; }
    bool isEnabled() const override { return true; }
    float filteredVoltage() const override { return signals.voltageNotched; }
    float filteredCurrent() const override { return signals.currentNotched; }
    void configure() override {}
    void initialize() override {}
    void preStep() override {}
    int mode() const override { return 0; }
};

void managerTick(benchmark::State& state) {
    // The registry calls are static and the benchmark function runs more than once per process, so
    // the state is cleared before the objects are made and again while they still exist.
    ObjectConfigurable::clear();
    ConfigOperatingMode mode;
    ConfigNominalPower nominal(nullptr);
    // Written straight into the item. The hardware maximum keeps its 500 VA default, so calling
    // apply() on this group would return the value to 500.
    nominal.item(ConfigNominalPower::activePowerNominal).value = 10000.0f;
    Ac3PGridsyncModule sync(nullptr, nullptr, nullptr, &mode, 10000.0f, 2, 0.0f);
    DummyDcLinkMeasurement link(nullptr, nullptr, 10000.0f, mode);
    void* acBridge = nullptr;
    void* auxiliary = nullptr;
    PowerFlowManagerWrapper manager(nullptr, link, acBridge, sync, nullptr, mode, auxiliary,
                                    nominal);
    // Declared before the strings, which are built on references to them, and so destroyed after
    // them.
    std::array<DummyDcDcMeasurement, 5> measurements;
    std::array<BenchString, 5> strings{BenchString(measurements[0]), BenchString(measurements[1]),
                                       BenchString(measurements[2]), BenchString(measurements[3]),
                                       BenchString(measurements[4])};
    for (int i = 0; i < 4; ++i) {
        manager.solarStringList.append(strings[static_cast<std::size_t>(i)]);
    }
    manager.batteryStringList.append(strings[4]);
    ObjectConfigurable::applyAll();
    ObjectConfigurable::resetAll();
    // Equal to the centre of the ripple, so the link swings between 379.5 and 380.5 V and crosses
    // this minimum in every period.
    manager.setMinLinkVoltage(380.0f);
    // The solar strings get 300, 320, 340 and 360 V, the battery at index 4 gets 200 V.
    for (std::size_t i = 0; i < 5; ++i) {
        BenchString& s = strings[i];
        s.measurement.voltage = i == 4 ? 200.0f : 300.0f + 20.0f * static_cast<float>(i);
        s.signals.voltageNotched = s.measurement.voltage;
        s.signals.voltageReferenceOut = s.measurement.voltage;
        s.signals.switchingActive = 1;
        s.signals.powerUpper = 2000.0f;
        s.startEnable = 1;
    }
    float t = 0.0f;
    for (auto _ : state) {
        // A link with a 100 Hz ripple around 380 V, the strings following their references.
        link.linkVoltageFilter.output = 380.0f + 0.5f * std::sin(628.3185f * t);
        // One tick stands for 1 ms, so the 10 ms ripple period is sampled at ten points.
        t += 1e-3f;
        manager.tick();
        // Closes the loop for the next tick. The copy and the sine above are part of the measured
        // time.
        for (BenchString& s : strings) {
            s.signals.powerNotched = s.signals.powerReference;
        }
        benchmark::DoNotOptimize(manager.outputs);
    }
    ObjectConfigurable::clear();
}
BENCHMARK(managerTick)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
