#include "sim/scenario/SensorFaults.h"

#include "sim/loop/Signals.h"
#include "sim/plant/FixedDcSide.h"
#include "sim/plant/Plant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>

namespace {

using Kind = SensorFault::Kind;

// u_b's fault from step 3 for 4 steps.
SensorFault faultOnUb(Kind kind, std::optional<double> value = std::nullopt) {
    SensorFault fault;
    fault.input = findMeasuredInput("u_b");
    fault.kind = kind;
    fault.value = value;
    fault.step = 3;
    fault.steps = 4;
    return fault;
}

// The measurements of step k: every element a different value that changes from step to step.
BlockInputs measurementsAt(std::size_t k) {
    BlockInputs inputs;
    double v = 100.0 * static_cast<double>(k);
    for (const MeasuredInput& input : measuredInputs()) {
        input.port(inputs)[input.index] = (v += 1.0);
    }
    return inputs;
}

double ubAt(std::size_t k) {
    return measurementsAt(k).phaseVoltages[1];
}

// Applies the faults over steps 0..9 and checks u_b against `expected` inside the fault's
// window, every other sample against the plant's.
void expectOnUb(const std::vector<SensorFault>& faults,
                const std::function<double(std::size_t k, double ub)>& expected) {
    SensorFaults sensorFaults(faults);
    for (std::size_t k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        BlockInputs inputs = measurementsAt(k);
        sensorFaults.apply(k, inputs);
        BlockInputs plant = measurementsAt(k);
        for (const MeasuredInput& input : measuredInputs()) {
            const double got = input.port(inputs)[input.index];
            const double want = input.name == "u_b" && k >= 3 && k < 7
                                    ? expected(k, plant.phaseVoltages[1])
                                    : input.port(plant)[input.index];
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << input.name;
            } else {
                EXPECT_EQ(got, want) << input.name;
            }
        }
    }
}

} // namespace

TEST(SensorFaultsTest, EveryMeasuredInputIsTheTracedSignalOfThatName) {
    // Each name a fault can use reads back, through the trace's own getter, the element the fault
    // writes: the two lists cannot drift apart.
    Plant plant(std::make_unique<FixedDcSide>());
    const ScenarioValues values;
    const BlockOutputs outputs;
    BlockInputs inputs = measurementsAt(1);
    const AcMeasures measures(1e-4);
    const SignalSources sources{inputs, outputs, plant, values, measures};
    std::set<const double*> elements;
    for (const MeasuredInput& input : measuredInputs()) {
        const SignalDefinition* signal = findSignal(input.name);
        ASSERT_NE(signal, nullptr) << input.name;
        double& element = input.port(inputs)[input.index];
        element = -7.25;
        EXPECT_EQ(signal->get(sources, signal->index), -7.25) << input.name;
        element = 0.0;
        elements.insert(&element);
    }
    // Ports 2 to 6, every element once.
    EXPECT_EQ(elements.size(), 5u + 2u + 3u + 5u + 3u);
    EXPECT_EQ(findMeasuredInput("battery_enable"), measuredInputs().size());
    EXPECT_EQ(findMeasuredInput("i_a_ref"), measuredInputs().size());
}

TEST(SensorFaultsTest, EachKindInsideItsWindowOnly) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    expectOnUb({faultOnUb(Kind::nan)}, [](std::size_t, double) { return std::nan(""); });
    expectOnUb({faultOnUb(Kind::inf)}, [](std::size_t, double) { return inf; });
    expectOnUb({faultOnUb(Kind::negativeInf)}, [](std::size_t, double) { return -inf; });
    expectOnUb({faultOnUb(Kind::stuck)}, [](std::size_t, double) { return ubAt(3); });
    expectOnUb({faultOnUb(Kind::stuck, -2.5)}, [](std::size_t, double) { return -2.5; });
    expectOnUb({faultOnUb(Kind::offset, 12.0)}, [](std::size_t, double ub) { return ub + 12.0; });
    expectOnUb({faultOnUb(Kind::gain, 0.5)}, [](std::size_t, double ub) { return ub * 0.5; });
    // Faults on one input act in file order: (u + 1) * 2, not u * 2 + 1.
    expectOnUb({faultOnUb(Kind::offset, 1.0), faultOnUb(Kind::gain, 2.0)},
               [](std::size_t, double ub) { return (ub + 1.0) * 2.0; });
    // A stuck sensor after an offset holds the offset reading.
    expectOnUb({faultOnUb(Kind::offset, 1.0), faultOnUb(Kind::stuck)},
               [](std::size_t, double) { return ubAt(3) + 1.0; });
}

TEST(SensorFaultsTest, NoiseIsBoundedZeroMeanAndTheSameEveryRun) {
    auto noiseOf = [](std::uint64_t seed) {
        SensorFault fault = faultOnUb(Kind::noise, 3.0);
        fault.step = 0;
        fault.steps = 20000;
        fault.seed = seed;
        const std::vector<SensorFault> faults{fault};
        SensorFaults sensorFaults(faults);
        std::vector<double> noise;
        for (std::size_t k = 0; k < 20000; ++k) {
            BlockInputs inputs = measurementsAt(0);
            sensorFaults.apply(k, inputs);
            noise.push_back(inputs.phaseVoltages[1] - ubAt(0));
        }
        return noise;
    };
    const std::vector<double> noise = noiseOf(1);
    EXPECT_EQ(noise, noiseOf(1));
    EXPECT_NE(noise, noiseOf(2));
    double sum = 0.0;
    double squares = 0.0;
    for (const double n : noise) {
        ASSERT_LE(std::fabs(n), 3.0);
        sum += n;
        squares += n * n;
    }
    const double count = static_cast<double>(noise.size());
    // Uniform on [-3, 3): mean 0 and RMS 3/sqrt(3) = 1.73; a standard error of 0.012 for the mean.
    EXPECT_NEAR(sum / count, 0.0, 0.05);
    EXPECT_NEAR(std::sqrt(squares / count), std::sqrt(3.0), 0.03);
}
