#include "sim/loop/Runner.h"
#include "sim/loop/PlantPorts.h"

#include "sim/plant/FixedDcSide.h"
#include "sim/plant/PhysicalDcSide.h"
#include "sim/scenario/NameSuggestion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

std::unique_ptr<DcSide> dcSideOf(const Scenario& scenario) {
    if (scenario.dcModel == DcModel::Physical) {
        return std::make_unique<PhysicalDcSide>(scenario.dcPlant);
    }
    return std::make_unique<FixedDcSide>();
}

} // namespace

Runner::Runner(const Scenario& scenario, SimulatedBlock& block, std::unique_ptr<DcSide> dcSide)
    : scenario_(scenario), block_(block), plant_(dcSide ? std::move(dcSide) : dcSideOf(scenario)),
      values_(scenario.initial), sent_(scenario.initial), measures_(baseStep),
      sources_{inputs_, block_.outputs(), plant_, values_, measures_} {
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
    takeHardwareDefaults();
    return sendSettings(true);
}

void Runner::takeHardwareDefaults() {
    const BlockHardware hardware = block_.hardware();
    // The filter the block compensates, so that block and plant agree unless the scenario says.
    if (std::isnan(values_.ac.c)) {
        values_.ac.c = hardware.filterCapacitance.value_or(0.0);
    }
    // Two equal halves in series make the link capacitance the firmware balances its energy on.
    for (double& half : values_.dc.capacitance) {
        if (std::isnan(half) && hardware.linkCapacitance && *hardware.linkCapacitance > 0.0) {
            half = 2.0 * *hardware.linkCapacitance;
        }
    }
    // Without a booster the first array is wired to the link through its diode.
    values_.dc.wired[0] = hardware.boosterless;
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
        if (scenario_.dcModel == DcModel::Physical) {
            for (const std::string& name : physicalDcTraceSignals(scenario_.dcPlant)) {
                add(name);
            }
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
    for (const TraceRequest& request : scenario_.traceAdd) {
        if (std::any_of(columnInfo_.begin(), columnInfo_.end(),
                        [&](const TraceColumnInfo& column) { return column.name == request.name; })) {
            return ScenarioError{scenario_.file.string(), request.line, request.column,
                                 "simulation.trace_add: signal '" + request.name +
                                     "' is traced by default already"};
        }
        if (!add(request.name)) {
            return ScenarioError{scenario_.file.string(), request.line, request.column,
                                 "simulation.trace_add: " + unknownSignal(request.name)};
        }
    }
    const double lastEvent = scenario_.events.empty() ? 0.0 : scenario_.events.back().at;
    for (std::size_t i = 0; i < scenario_.metrics.size(); ++i) {
        const ResponseMetricRequest& metric = scenario_.metrics[i];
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

double Runner::read(const Column& column) const {
    return column.get != nullptr ? column.get(sources_, column.index) : block_.probe(column.index);
}

std::span<const double> Runner::sampleColumns() {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        row_[c] = read(columns_[c]);
    }
    return row_;
}

void Runner::begin() {
    begin_ = Clock::now();
    summary_.emplace(scenario_.name, baseStep);
    harmonics_.emplace(baseStep);
    for (std::size_t i = 0; i < metrics_.size(); ++i) {
        summary_->metrics.emplace_back(scenario_.metrics[i], metrics_[i].after);
    }
    synchronisedProbe_ = probeIndex(probe_names::synchronised);
    sequenceProbe_ = probeIndex(probe_names::phaseSequence);
    upperReasonProbe_ = probeIndex("p_limit_upper_reason");
    upperLimitProbe_ = probeIndex("p_limit_upper");
    if (upperReasonProbe_ && upperLimitProbe_) {
        summary_->exports.emplace();
    }
    events_.emplace(scenario_.events);
    faults_.emplace(scenario_.faults);
    events_->apply(0, values_);
    plant_.reset(values_);
    summary_->power.emplace(baseStep, scenario_.steps, scenario_.summaryWindow);
    done_ = 0;
    changed_ = false;
    if (!sendSettings(false)) {
        summary_->error = error();
    }
}

void Runner::change(const ScenarioChange& change) {
    events_->takeOver(change, values_);
    changed_ = true;
}

// The values for the step now due: the events at this step and the changes made from outside
// go to the plant for the interval ending now and to the block's settings, then the plant runs
// through that interval with the outputs the block has just written, the references it computed
// from the samples at the interval's start. Before the first step a change from outside is the
// plant's state at t = 0.
bool Runner::prepareStep() {
    if (done_ == 0) {
        if (changed_) {
            plant_.reset(values_);
            changed_ = false;
            if (!sendSettings(false)) {
                summary_->error = error();
            }
        }
        return !summary_->error;
    }
    const bool scheduled = events_->apply(done_, values_);
    if (scheduled || changed_) {
        changed_ = false;
        plant_.setParameters(values_);
        if (!sendSettings(false)) {
            summary_->error = error();
        }
    }
    plant_.advance(bridgeDrive(block_.outputs()));
    summary_->power->record(done_ - 1, plant_);
    return !summary_->error;
}

// The host's order, outputs then update, with the plant between them: the bridge follows the
// references computed from the samples at t_k over the interval that starts at t_k, and the
// block's update at t_k+1 samples the effect, one control period later, as on the hardware.
bool Runner::step() {
    if (summary_->error || !writeBlockOutputs() || !prepareStep()) {
        return false;
    }
    const double time = static_cast<double>(done_) * baseStep;
    plant_.measure(measured_);
    copyToInputPorts(measured_, inputs_);
    faults_->apply(done_, inputs_);
    inputs_.batteryInputs = values_.battery;
    block_.setInputs(inputs_);
    if (!block_.update()) {
        summary_->error = error();
        return false;
    }
    ++done_;
    if (measuresNeeded_) {
        measures_.update(plant_.ac().pccVoltages(), plant_.ac().gridCurrents(), plant_.grid().angle(),
                         plant_.grid().frequency());
    }
    summary_->recordCurrents(plant_.ac().bridgeCurrents());
    harmonics_->record(plant_.ac().pccVoltages(), plant_.ac().gridCurrents());
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    summary_->recordPower(activePower_ != nullptr ? activePower_(sources_, 0) : nan,
                          reactivePower_ != nullptr ? reactivePower_(sources_, 0) : nan);
    for (std::size_t m = 0; m < metrics_.size(); ++m) {
        summary_->metrics[m].record(time, read(metrics_[m].column));
    }
    if (synchronisedProbe_ && !summary_->synchronisedAt) {
        const double flag = block_.probe(*synchronisedProbe_);
        if (flag != 0.0 && !std::isnan(flag)) {
            summary_->synchronisedAt = time;
        }
    }
    watchExport();
    return true;
}

// Once a millisecond, the firmware's own limit period, from the synchronisation on.
void Runner::watchExport() {
    constexpr std::size_t stepsPerMillisecond = 10;
    if (!summary_->exports || !summary_->synchronisedAt || done_ % stepsPerMillisecond != 0) {
        return;
    }
    double available = 0.0;
    for (const double power : plant_.dc().plantState().maximumPower) {
        available += power;
    }
    summary_->exports->record(plant_.meter().activePower(), available,
                              block_.probe(*upperReasonProbe_), block_.probe(*upperLimitProbe_));
}

Summary Runner::summary() const {
    Summary summary = *summary_;
    if (sequenceProbe_ && done_ > 0) {
        summary.phaseSequence = block_.probe(*sequenceProbe_);
    }
    summary.duration = static_cast<double>(done_) * baseStep;
    summary.wall = std::chrono::duration<double>(Clock::now() - begin_).count();
    return summary;
}

bool Runner::writeBlockOutputs() {
    if (!block_.writeOutputs()) {
        summary_->error = error();
        return false;
    }
    return true;
}

// The plant's last interval needs the references of the last update: the host's outputs at the
// end time, with no update after them.
Summary Runner::finish() {
    if (!summary_->error && done_ > 0 && writeBlockOutputs()) {
        prepareStep();
    }
    Summary result = summary();
    result.harmonics = harmonics_->evaluate(values_.grid.frequency);
    result.ratedCurrent = block_.hardware().ratedCurrent;
    if (result.ratedCurrent) {
        const GridParameters& grid = values_.grid;
        result.shortCircuitRatio =
            shortCircuitRatio(grid.voltage, grid.r, grid.l, grid.frequency, *result.ratedCurrent);
    }
    return result;
}

Summary Runner::run(TraceSink* trace, ProgressBar* progress) {
    begin();
    while (done_ < scenario_.steps && step()) {
        const double time = static_cast<double>(done_ - 1) * baseStep;
        if (trace != nullptr && traceDue()) {
            trace->writeRow(time, sampleColumns());
        }
        if (progress != nullptr && (done_ - 1) % 1000 == 0) {
            progress->update(time, scenario_.duration);
        }
    }
    if (progress != nullptr) {
        progress->finish();
    }
    return finish();
}
