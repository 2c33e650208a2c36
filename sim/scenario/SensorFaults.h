#pragma once

#include "sim/engine/SimulatedBlock.h"
#include "sim/scenario/Scenario.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// One measured input of the block a sensor fault can act on: `u_a` is element 0 of port 4.
struct MeasuredInput {
    std::string_view name; // as the trace calls the same input
    std::span<double> (*port)(BlockInputs& inputs);
    std::size_t index;
};

// The string and DC-link voltages, the phase voltages, the string currents and the phase
// currents: input ports 2 to 6.
std::span<const MeasuredInput> measuredInputs();
// Its position in measuredInputs(), or measuredInputs().size() when there is none of that name.
std::size_t findMeasuredInput(std::string_view name);

// Applies a scenario's sensor faults to the plant's measurements before the block gets them.
// Faults on the same input act in file order, each on what the one before left. Nothing is
// allocated once built, and the same scenario gives the same faulted samples every run.
class SensorFaults {
public:
    explicit SensorFaults(const std::vector<SensorFault>& faults);

    // The measurements of base step `step`; steps must come in increasing order from 0.
    void apply(std::size_t step, BlockInputs& inputs);

private:
    struct State {
        const SensorFault* fault;
        double held = 0.0;       // stuck: the value it holds
        std::uint64_t noise = 0; // noise: the generator's state
    };

    static double noiseSample(std::uint64_t& state); // uniform in [-1, 1)

    std::vector<State> states_;
};
