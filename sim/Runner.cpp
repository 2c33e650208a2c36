#include "sim/Runner.h"

#include "sim/FixedDcSide.h"

#include <chrono>
#include <cmath>

Runner::Runner(const Scenario& scenario, SimulatedBlock& block, std::unique_ptr<DcSide> dcSide)
    : scenario_(scenario), block_(block),
      plant_(dcSide ? std::move(dcSide) : std::make_unique<FixedDcSide>()),
      values_(scenario.initial), sent_(scenario.initial) {}

bool Runner::start() {
    if (!block_.start(scenario_.variant, scenario_.gridSet, scenario_.config)) {
        return false;
    }
    return sendSettings(true);
}

std::string Runner::error() const {
    const std::optional<std::string> text = block_.error();
    return text ? *text : std::string("the block reported an error without a text");
}

void Runner::terminate() {
    if (!terminated_) {
        block_.terminate();
        terminated_ = true;
    }
}

bool Runner::sendSettings(bool all) {
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        const double value = values_.settings[i];
        const double previous = sent_.settings[i];
        const bool same = value == previous || (std::isnan(value) && std::isnan(previous));
        if (!all && same) {
            continue;
        }
        if (!block_.setSetting(i, value)) {
            return false;
        }
        sent_.settings[i] = value;
    }
    return true;
}

std::optional<std::size_t> Runner::probeIndex(std::string_view name) const {
    const std::span<const ProbeInfo> probes = block_.probes();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (probes[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<ScenarioError> Runner::resolveTrace() {
    columns_.clear();
    columnInfo_.clear();
    auto add = [this](std::string_view name) {
        if (const SignalDefinition* signal = findSignal(name)) {
            columns_.push_back({signal->get, signal->index});
            columnInfo_.push_back({std::string(signal->name), std::string(signal->unit)});
            return true;
        }
        if (const std::optional<std::size_t> probe = probeIndex(name)) {
            columns_.push_back({nullptr, *probe});
            columnInfo_.push_back({block_.probes()[*probe].name, block_.probes()[*probe].unit});
            return true;
        }
        return false;
    };
    if (scenario_.trace.empty()) {
        for (std::string_view name : defaultTraceSignals()) {
            add(name);
        }
        for (const ProbeInfo& probe : block_.probes()) {
            if (findSignal(probe.name) == nullptr) {
                add(probe.name);
            }
        }
    }
    for (const TraceRequest& request : scenario_.trace) {
        if (!add(request.name)) {
            return ScenarioError{scenario_.file.string(), request.line, request.column,
                                 "simulation.trace: unknown signal '" + request.name +
                                     "'; expected a block input or output, a plant state or one "
                                     "of the block's probes (see `veltrax signals`)"};
        }
    }
    row_.assign(columns_.size(), 0.0);
    return std::nullopt;
}

void Runner::sample(const SignalSources& sources) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const Column& column = columns_[c];
        row_[c] =
            column.get != nullptr ? column.get(sources, column.index) : block_.probe(column.index);
    }
}

Summary Runner::run(TraceWriter* trace, ProgressBar* progress) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    Summary summary(scenario_.name, baseStep);
    const std::optional<std::size_t> synchronisedProbe = probeIndex(probe_names::synchronised);
    const std::optional<std::size_t> sequenceProbe = probeIndex(probe_names::phaseSequence);

    EventSchedule events(scenario_.events);
    SensorFaults faults(scenario_.faults);
    events.apply(0, values_);
    plant_.reset(values_);
    std::size_t done = 0;
    if (!sendSettings(false)) {
        summary.error = error();
    }
    const SignalSources sources{inputs_, block_.outputs(), plant_, values_};
    for (std::size_t k = 0; k < scenario_.steps && !summary.error; ++k) {
        const double time = static_cast<double>(k) * baseStep;
        plant_.measure(inputs_);
        faults.apply(k, inputs_);
        inputs_.batteryInputs = values_.battery;
        block_.setInputs(inputs_);
        if (!block_.step()) {
            summary.error = error();
            break;
        }
        done = k + 1;
        summary.recordCurrents(plant_.ac().bridgeCurrents());
        if (synchronisedProbe && !summary.synchronisedAt) {
            const double flag = block_.probe(*synchronisedProbe);
            if (flag != 0.0 && !std::isnan(flag)) {
                summary.synchronisedAt = time;
            }
        }
        if (trace != nullptr && k % scenario_.traceEvery == 0) {
            sample(sources);
            trace->writeRow(time, row_);
        }
        if (progress != nullptr && k % 1000 == 0) {
            progress->update(time, scenario_.duration);
        }
        // The values for the next step: the plant's next interval and the block's next settings.
        if (events.apply(k + 1, values_)) {
            plant_.setParameters(values_);
            if (!sendSettings(false)) {
                summary.error = error();
            }
        }
        plant_.advance(block_.outputs());
    }
    if (progress != nullptr) {
        progress->finish();
    }
    if (sequenceProbe && done > 0) {
        summary.phaseSequence = block_.probe(*sequenceProbe);
    }
    summary.duration = static_cast<double>(done) * baseStep;
    summary.wall = std::chrono::duration<double>(Clock::now() - begin).count();
    return summary;
}
