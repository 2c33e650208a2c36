// Cost of the DC-link law's millisecond steps, on inputs recorded from a closed loop.

#include "powerflow/DcLinkManagerModelClass.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace {

constexpr std::size_t frameCount = 2000;

// The law as the power flow manager configures it with the built-in hardware set.
void configure(DcLinkManagerModelClass& m) {
    DcLinkManagerParameters& p = m.parameters;
    p.boostMargin = 10.0f;
    p.energyTimeConstant = 0.04f;
    p.channelMargin1 = 250.0f;
    p.channelMargin2 = 500.0f;
    p.channelMargin3 = 750.0f;
    p.reserved1 = 0.01f;
    p.derivativeFrequency = 50.0f;
    p.integratorTime = 0.05f;
    p.linkVoltageMax = 500.0f;
    p.pvBoostOffVoltage = 500.0f;
    p.batteryBoostOffVoltage = 500.0f;
    p.linkCapacitance = 0.02f;
    p.linkRatio1 = p.linkRatio2 = p.linkRatio3 = p.linkRatio4 = 1.15f;
    p.linkRatio5 = 1.05f;
    p.gridPowerTarget = -10000.0f;
    p.batteryCommand1 = -1000.0f;
    p.batteryCommand2 = -1000.0f;
    m.clearSignalsAndStates();
    m.setup();
    for (float& available : m.inputs.stringPowerAvailable) {
        available = 1e6f;
    }
}

// Two seconds of a loop over a 20 mF link: four strings between 300 and 420 V under passing
// clouds, a battery charging 1 kW, the bridge following its demand, a 100 Hz ripple on the
// measured link voltage. The frames hold the inputs the manager writes every millisecond.
const std::array<DcLinkManagerInputs, frameCount>& frames() {
    static const std::array<DcLinkManagerInputs, frameCount> table = [] {
        std::array<DcLinkManagerInputs, frameCount> t{};
        DcLinkManagerModelClass m;
        configure(m);
        double energy = 0.5 * 0.02 * 400.0 * 400.0;
        float pv[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float battery = 0.0f;
        float ac = 0.0f;
        for (std::size_t n = 0; n < frameCount; ++n) {
            const float time = static_cast<float>(n) * 1e-3f;
            DcLinkManagerInputs& in = m.inputs;
            const float link = static_cast<float>(std::sqrt(2.0 * energy / 0.02));
            in.linkVoltage = link + 2.0f * std::sin(628.3185f * time);
            in.rippleAmplitude = 2.0f;
            in.linkVoltageFloor = 380.0f;
            for (int i = 0; i < 4; ++i) {
                const float u = 300.0f + 40.0f * static_cast<float>(i);
                const float sun = 0.6f + 0.4f * std::sin(3.0f * time + static_cast<float>(i));
                in.stringVoltage[i] = u;
                in.stringReference[i] = u;
                in.stringPowerAvailable[i] = 2500.0f * sun;
                in.stringPower[i] = pv[i];
                in.stringVoltageRequest[i] = 0.0f;
            }
            in.stringVoltage[4] = in.stringReference[4] = 200.0f;
            in.stringPowerAvailable[4] = 5000.0f;
            in.stringPower[4] = battery;
            in.acPower = ac;
            in.linkPowerLimit = -10000.0f;
            t[n] = in;

            m.referenceStep();
            m.saturationStep();
            m.energyStep();
            m.distributionStep();
            double net = 0.0;
            for (int i = 0; i < 4; ++i) {
                pv[i] = std::min(in.stringPowerAvailable[i], m.outputs.pvPowerReference[i]);
                net += static_cast<double>(pv[i]);
            }
            battery = m.outputs.batteryPowerReference;
            ac = std::max(m.outputs.acPowerDemand, -10000.0f);
            net += static_cast<double>(battery) + static_cast<double>(ac);
            energy = std::max(energy + net * 1e-3, 0.0);
        }
        return t;
    }();
    return table;
}

// Replays the frames through `run` (the manager writes the inputs, then calls the steps).
template <typename Run> void replay(benchmark::State& state, Run run) {
    DcLinkManagerModelClass m;
    configure(m);
    const auto& f = frames();
    std::size_t n = 0;
    for (auto _ : state) {
        m.inputs = f[n];
        run(m);
        benchmark::DoNotOptimize(m.outputs);
        n = n + 1 == frameCount ? 0 : n + 1;
    }
}

void BM_DcLinkModelMillisecond(benchmark::State& state) {
    replay(state, [](DcLinkManagerModelClass& m) {
        m.referenceStep();
        m.saturationStep();
        m.energyStep();
        m.distributionStep();
    });
}
BENCHMARK(BM_DcLinkModelMillisecond);

void BM_DcLinkModelReferenceStep(benchmark::State& state) {
    replay(state, [](DcLinkManagerModelClass& m) { m.referenceStep(); });
}
BENCHMARK(BM_DcLinkModelReferenceStep);

void BM_DcLinkModelSaturationStep(benchmark::State& state) {
    replay(state, [](DcLinkManagerModelClass& m) { m.saturationStep(); });
}
BENCHMARK(BM_DcLinkModelSaturationStep);

void BM_DcLinkModelEnergyStep(benchmark::State& state) {
    replay(state, [](DcLinkManagerModelClass& m) { m.energyStep(); });
}
BENCHMARK(BM_DcLinkModelEnergyStep);

void BM_DcLinkModelDistributionStep(benchmark::State& state) {
    replay(state, [](DcLinkManagerModelClass& m) { m.distributionStep(); });
}
BENCHMARK(BM_DcLinkModelDistributionStep);

// Copying the inputs alone, the overhead inside every figure above.
void BM_DcLinkModelInputCopy(benchmark::State& state) {
    replay(state, [](DcLinkManagerModelClass& m) { benchmark::DoNotOptimize(m.inputs); });
}
BENCHMARK(BM_DcLinkModelInputCopy);

} // namespace
