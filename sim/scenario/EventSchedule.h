#pragma once

#include "sim/scenario/Scenario.h"

#include <array>
#include <cstddef>
#include <vector>

// Plays a scenario's events onto its values, one base step at a time. An event without ramp sets
// its values at its step; with a ramp each value moves linearly from what it was at the event's
// step to its target over the ramp's steps (a value that was not given, NaN, takes its target at
// once: there is nothing to ramp from). A later change of the same value ends a ramp still
// running on it. Nothing is allocated once the schedule is built.
class EventSchedule {
public:
    explicit EventSchedule(const std::vector<ScenarioEvent>& events);

    // Moves `values` to base step `step`; steps must come in increasing order from 0. True when a
    // value may have changed.
    bool apply(std::size_t step, ScenarioValues& values);
    // Sets a change's values now, from outside the schedule; like a later event it ends a ramp
    // still running on the same value.
    void takeOver(const ScenarioChange& change, ScenarioValues& values);

private:
    struct Ramp {
        const ScenarioChange* change;
        std::size_t startStep;
        std::size_t steps;
        std::array<double, 5> start;
    };

    void begin(const ScenarioEvent& event, ScenarioValues& values);
    void endRampsOn(const ScenarioChange& change, ScenarioValues& values);

    const std::vector<ScenarioEvent>& events_;
    std::size_t next_ = 0;
    std::vector<Ramp> ramps_;
};
