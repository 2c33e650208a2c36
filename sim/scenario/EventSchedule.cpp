#include "sim/scenario/EventSchedule.h"

#include <algorithm>
#include <cmath>

EventSchedule::EventSchedule(const std::vector<ScenarioEvent>& events) : events_(events) {
    std::size_t changes = 0;
    for (const ScenarioEvent& event : events) {
        changes += event.changes.size();
    }
    ramps_.reserve(changes);
}

void EventSchedule::endRampsOn(const ScenarioChange& change, ScenarioValues& values) {
    const double* slot = change.slot(values, change.index).data();
    std::erase_if(ramps_, [&](const Ramp& ramp) {
        return ramp.change->slot(values, ramp.change->index).data() == slot;
    });
}

void EventSchedule::begin(const ScenarioEvent& event, ScenarioValues& values) {
    for (const ScenarioChange& change : event.changes) {
        if (change.kind != ScenarioChange::Kind::Numbers) {
            change.applyTo(values);
            continue;
        }
        endRampsOn(change, values);
        if (event.rampSteps == 0) {
            change.applyTo(values);
            continue;
        }
        const std::span<double> slot = change.slot(values, change.index);
        if (std::any_of(slot.begin(), slot.end(), [](double v) { return std::isnan(v); })) {
            // Nothing to ramp from (a setting not given): the target holds from the start.
            change.applyTo(values);
            continue;
        }
        Ramp ramp{&change, event.step, event.rampSteps, {}};
        std::copy_n(slot.begin(), change.count, ramp.start.begin());
        ramps_.push_back(ramp);
    }
}

void EventSchedule::takeOver(const ScenarioChange& change, ScenarioValues& values) {
    if (change.kind == ScenarioChange::Kind::Numbers) {
        endRampsOn(change, values);
    }
    change.applyTo(values);
}

bool EventSchedule::apply(std::size_t step, ScenarioValues& values) {
    const bool changing =
        !ramps_.empty() || (next_ < events_.size() && events_[next_].step <= step);
    if (!changing) { // most steps of most runs: nothing starts and nothing ramps
        return false;
    }
    // Running ramps first: an event of this step that takes over a value starts from where the
    // ramp has it at this step.
    for (const Ramp& ramp : ramps_) {
        const std::span<double> slot = ramp.change->slot(values, ramp.change->index);
        const double progress =
            static_cast<double>(step - ramp.startStep) / static_cast<double>(ramp.steps);
        for (std::size_t i = 0; i < ramp.change->count; ++i) {
            const double target = ramp.change->target[i];
            slot[i] =
                progress >= 1.0 ? target : ramp.start[i] + (target - ramp.start[i]) * progress;
        }
    }
    std::erase_if(ramps_, [step](const Ramp& ramp) { return step >= ramp.startStep + ramp.steps; });
    while (next_ < events_.size() && events_[next_].step <= step) {
        begin(events_[next_], values);
        ++next_;
    }
    return changing;
}
