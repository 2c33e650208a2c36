#include "sim/Runner.h"

#include "sim/FixedDcSide.h"
#include "sim/NameSuggestion.h"

#include <chrono>
#include <cmath>
#include <limits>

Runner::Runner(const Scenario& scenario, SimulatedBlock& block, std::unique_ptr<DcSide> dcSide)
    : scenario_(scenario), block_(block),
      plant_(dcSide ? std::move(dcSide) : std::make_unique<FixedDcSide>()),
      values_(scenario.initial), sent_(scenario.initial), measures_(baseStep) {
    // The summary's power figures, from the signals of those names where they are defined.
    if (const SignalDefinition* p = findSignal("p_ac")) {
        activePower_ = p->get;
    }
    if (const SignalDefinition* q = findSignal("q_ac")) {
        reactivePower_ = q->get;
    }
}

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

std::optional<Runner::Column> Runner::resolve(std::string_view name) {
    if (const SignalDefinition* signal = findSignal(name)) {
        measuresNeeded_ = measuresNeeded_ || signal->needsMeasures;
        return Column{signal->get, signal->index};
    }
    if (const std::optional<std::size_t> probe = probeIndex(name)) {
        return Column{nullptr, *probe};
    }
    return std::nullopt;
}

std::string Runner::unknownSignal(std::string_view name) const {
    std::vector<std::string_view> known;
    for (const SignalDefinition& signal : signalDefinitions()) {
        known.push_back(signal.name);
    }
    for (const ProbeInfo& probe : block_.probes()) {
        known.push_back(probe.name);
    }
    std::string text = "unknown signal '" + std::string(name) + "'";
    if (const std::optional<std::string> meant = closestName(name, known)) {
        text += " (did you mean " + *meant + "?)";
    }
    return text + "; expected a block input or output, a plant state or one of the block's "
                  "probes (see `veltrax signals`)";
}

std::optional<ScenarioError> Runner::resolveTrace() {
    columns_.clear();
    columnInfo_.clear();
    metrics_.clear();
    measuresNeeded_ = false;
    auto add = [this](std::string_view name) {
        const std::optional<Column> column = resolve(name);
        if (!column) {
            return false;
        }
        columns_.push_back(*column);
        if (column->get != nullptr) {
            const SignalDefinition& signal = *findSignal(name);
            columnInfo_.push_back({std::string(signal.name), std::string(signal.unit)});
        } else {
            const ProbeInfo& probe = block_.probes()[column->index];
            columnInfo_.push_back({probe.name, probe.unit});
        }
        return true;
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
                                 "simulation.trace: " + unknownSignal(request.name)};
        }
    }
    const double lastEvent = scenario_.events.empty() ? 0.0 : scenario_.events.back().at;
    for (std::size_t i = 0; i < scenario_.metrics.size(); ++i) {
        const ResponseMetricSpec& metric = scenario_.metrics[i];
        const std::optional<Column> column = resolve(metric.signal);
        if (!column) {
            return ScenarioError{scenario_.file.string(), metric.line, metric.column,
                                 "metric[" + std::to_string(i) +
                                     "].signal: " + unknownSignal(metric.signal)};
        }
        metrics_.push_back({*column, metric.after.value_or(lastEvent)});
    }
    row_.assign(columns_.size(), 0.0);
    return std::nullopt;
}

double Runner::read(const Column& column, const SignalSources& sources) const {
    return column.get != nullptr ? column.get(sources, column.index) : block_.probe(column.index);
}

void Runner::sample(const SignalSources& sources) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        row_[c] = read(columns_[c], sources);
    }
}

Summary Runner::run(TraceSink* trace, ProgressBar* progress) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    Summary summary(scenario_.name, baseStep);
    for (std::size_t i = 0; i < metrics_.size(); ++i) {
        summary.metrics.emplace_back(scenario_.metrics[i], metrics_[i].after);
    }
    const std::optional<std::size_t> synchronisedProbe = probeIndex(probe_names::synchronised);
    const std::optional<std::size_t> sequenceProbe = probeIndex(probe_names::phaseSequence);

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EventSchedule events(scenario_.events);
    events.apply(0, values_);
    plant_.reset(values_);
    std::size_t done = 0;
    if (!sendSettings(false)) {
        summary.error = error();
    }
    const SignalSources sources{inputs_, block_.outputs(), plant_, values_, measures_};
    for (std::size_t k = 0; k < scenario_.steps && !summary.error; ++k) {
        const double time = static_cast<double>(k) * baseStep;
        plant_.measure(inputs_);
        inputs_.batteryInputs = values_.battery;
        block_.setInputs(inputs_);
        if (!block_.step()) {
            summary.error = error();
            break;
        }
        done = k + 1;
        if (measuresNeeded_) {
            measures_.update(inputs_.phaseVoltages, inputs_.phaseCurrents, plant_.grid().angle(),
                             plant_.grid().frequency());
        }
        summary.recordCurrents(inputs_.phaseCurrents);
        summary.recordPower(activePower_ != nullptr ? activePower_(sources, 0) : nan,
                            reactivePower_ != nullptr ? reactivePower_(sources, 0) : nan);
        for (std::size_t m = 0; m < metrics_.size(); ++m) {
            summary.metrics[m].record(time, read(metrics_[m].column, sources));
        }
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
