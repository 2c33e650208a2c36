/*
 * Drives a block and the plant model together, one base interval at a time. In each step after the
 * first the plant runs through the interval just ended with the block's last outputs; then it is
 * measured, faults are laid over the measurements and the block steps on them. values_ holds what
 * events and outside changes have set, sent_ what the block has been given. start() comes first,
 * resolveTrace() before rows are sampled, and begin() before step(), because it creates the
 * summary, events and faults that step() uses.
 */
#include "sim/Runner.h"

#include "sim/FixedDcSide.h"
#include "sim/PhysicalDcSide.h"

#include <cmath>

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
      values_(scenario.initial), sent_(scenario.initial),
      sources_{inputs_, block_.outputs(), plant_, values_} {}

// The hardware is read once the block has started, and its defaults are in values_ before begin()
// resets the plant with them. All settings are sent because sent_ starts out equal to values_: a
// send of the differences alone would send none.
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
        // NaN marks a value the scenario left open; a given value stays. A link of 1 mF gives two
        // halves of 2 mF, which in series make 1 mF again.
        if (std::isnan(half) && hardware.linkCapacitance && *hardware.linkCapacitance > 0.0) {
            half = 2.0 * *hardware.linkCapacitance;
        }
    }
}

std::string Runner::error() const {
    const std::optional<std::string> text = block_.error();
    return text ? *text : std::string("the block reported an error without a text");
}

// Calls after the first do nothing, so each way out of a run may call it.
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
        // NaN never equals itself, so without the second test a NaN setting would be sent again at
        // each change.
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
            // A null getter marks a probe column, for which sampleColumns() asks the block.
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
        if (scenario_.dcModel == DcModel::Physical) {
            for (const std::string& name : physicalDcTraceSignals(scenario_.dcPlant)) {
                add(name);
            }
        }
        for (const ProbeInfo& probe : block_.probes()) {
            // For a probe that shares a signal's name add() would take the signal, so such a probe
            // is left out.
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

// The span views row_, which the next call overwrites.
std::span<const double> Runner::sampleColumns() {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const Column& column = columns_[c];
        row_[c] =
            column.get != nullptr ? column.get(sources_, column.index) : block_.probe(column.index);
    }
    return row_;
}

void Runner::begin() {
    begin_ = Clock::now();
    summary_.emplace(scenario_.name, baseStep);
    synchronisedProbe_ = probeIndex(probe_names::synchronised);
    sequenceProbe_ = probeIndex(probe_names::phaseSequence);
    events_.emplace(scenario_.events);
    faults_.emplace(scenario_.faults);
    // Events at step 0 belong to the state at t = 0, so they are applied before the plant is
    // reset. The block then gets just the settings they changed.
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
// through that interval with the block's last outputs. Before the first step a change from
// outside is the plant's state at t = 0.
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
    plant_.advance(block_.outputs());
    // The interval that ends at step done_ has the index done_ - 1: at done_ = 5 the plant has
    // just run interval 4.
    summary_->power->record(done_ - 1, plant_);
    return !summary_->error;
}

bool Runner::step() {
    // An error is final: once it is set, later calls return false before plant or block is
    // touched.
    if (summary_->error || !prepareStep()) {
        return false;
    }
    const double time = static_cast<double>(done_) * baseStep;
    plant_.measure(inputs_);
    // Faults alter what the block is told, not the plant, so they act between measure() and
    // setInputs().
    faults_->apply(done_, inputs_);
    inputs_.batteryInputs = values_.battery;
    block_.setInputs(inputs_);
    if (!block_.step()) {
        summary_->error = error();
        return false;
    }
    // A failed step is not counted, so summary() gives that step's time as the duration.
    ++done_;
    summary_->recordCurrents(plant_.ac().bridgeCurrents());
    if (synchronisedProbe_ && !summary_->synchronisedAt) {
        const double flag = block_.probe(*synchronisedProbe_);
        // NaN compares unequal to 0 and would pass for a set flag.
        if (flag != 0.0 && !std::isnan(flag)) {
            summary_->synchronisedAt = time;
        }
    }
    return true;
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

// step() runs the plant only up to the start of the step, so after 3 steps it has run 2 intervals.
// The extra prepareStep() runs the third with the block's last outputs and records its power, so
// that the summary covers each counted step.
Summary Runner::finish() {
    if (!summary_->error && done_ > 0) {
        prepareStep();
    }
    return summary();
}

Summary Runner::run(TraceWriter* trace, ProgressBar* progress) {
    begin();
    while (done_ < scenario_.steps && step()) {
        // step() has already counted the step, hence the - 1: the first row is at t = 0.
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
