#pragma once

#include "sim/conformance/TraceTable.h"

#include <optional>
#include <string>
#include <vector>

// The current at the grid as a ride-through test bench measures it: the positive-sequence
// active (d) and reactive (q) components of the plant's grid currents against the positive
// sequence of the PCC's phase voltages, each from a fit of the fundamental over the cycle
// before the sample. Peak amplitudes per phase, generator convention: d positive when the
// device exports, q positive over-excited (the current lagging the voltage).
class GridSequenceCurrents {
public:
    static constexpr const char* activeSignal = "i_d_pos_grid";
    static constexpr const char* reactiveSignal = "i_q_pos_grid";

    // The columns a trace needs for the measurement.
    static std::vector<std::string> requiredSignals();

    // Adds activeSignal and reactiveSignal to the trace when it carries the phase voltages and
    // grid currents at 8 samples a cycle or more; otherwise the reason it cannot.
    static std::optional<std::string> addTo(TraceTable& trace, double frequency);
};
