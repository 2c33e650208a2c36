#include "sim/scenario/SensorFaults.h"

#include <array>
#include <limits>

namespace {

template <auto Member> std::span<double> portOf(BlockInputs& inputs) {
    return std::span<double>(inputs.*Member);
}

constexpr auto stringVoltages = portOf<&BlockInputs::stringVoltages>;
constexpr auto linkHalves = portOf<&BlockInputs::dcLinkHalfVoltages>;
constexpr auto phaseVoltages = portOf<&BlockInputs::phaseVoltages>;
constexpr auto stringCurrents = portOf<&BlockInputs::stringCurrents>;
constexpr auto phaseCurrents = portOf<&BlockInputs::phaseCurrents>;

const std::array<MeasuredInput, 18> inputs{{
    {"u_pv1", stringVoltages, 0},
    {"u_pv2", stringVoltages, 1},
    {"u_pv3", stringVoltages, 2},
    {"u_pv4", stringVoltages, 3},
    {"u_bat", stringVoltages, 4},
    {"u_dc1", linkHalves, 0},
    {"u_dc2", linkHalves, 1},
    {"u_a", phaseVoltages, 0},
    {"u_b", phaseVoltages, 1},
    {"u_c", phaseVoltages, 2},
    {"i_pv1", stringCurrents, 0},
    {"i_pv2", stringCurrents, 1},
    {"i_pv3", stringCurrents, 2},
    {"i_pv4", stringCurrents, 3},
    {"i_bat", stringCurrents, 4},
    {"i_a", phaseCurrents, 0},
    {"i_b", phaseCurrents, 1},
    {"i_c", phaseCurrents, 2},
}};

} // namespace

std::span<const MeasuredInput> measuredInputs() {
    return inputs;
}

std::size_t findMeasuredInput(std::string_view name) {
    std::size_t i = 0;
    while (i < inputs.size() && inputs[i].name != name) {
        ++i;
    }
    return i;
}

SensorFaults::SensorFaults(const std::vector<SensorFault>& faults) {
    states_.reserve(faults.size());
    for (const SensorFault& fault : faults) {
        states_.push_back({&fault, 0.0, fault.seed});
    }
}

// SplitMix64: small, fast, and the same on every platform, unlike the standard distributions.
double SensorFaults::noiseSample(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    // The upper 53 bits onto [-1, 1).
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

void SensorFaults::apply(std::size_t step, BlockInputs& measured) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (State& state : states_) {
        const SensorFault& fault = *state.fault;
        if (step < fault.step || step - fault.step >= fault.steps) {
            continue;
        }
        const MeasuredInput& input = inputs[fault.input];
        double& sample = input.port(measured)[input.index];
        if (step == fault.step) {
            state.held = fault.value.value_or(sample);
        }
        switch (fault.kind) {
        case SensorFault::Kind::nan:
            sample = std::numeric_limits<double>::quiet_NaN();
            break;
        case SensorFault::Kind::inf:
            sample = infinity;
            break;
        case SensorFault::Kind::negativeInf:
            sample = -infinity;
            break;
        case SensorFault::Kind::stuck:
            sample = state.held;
            break;
        case SensorFault::Kind::offset:
            sample += *fault.value;
            break;
        case SensorFault::Kind::gain:
            sample *= *fault.value;
            break;
        case SensorFault::Kind::noise:
            sample += *fault.value * noiseSample(state.noise);
            break;
        }
    }
}
