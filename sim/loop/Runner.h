#pragma once

#include "sim/engine/SimulatedBlock.h"
#include "sim/loop/AcMeasures.h"
#include "sim/loop/HarmonicAnalysis.h"
#include "sim/loop/Signals.h"
#include "sim/loop/Summary.h"
#include "sim/outputs/ProgressBar.h"
#include "sim/outputs/TraceWriter.h"
#include "sim/plant/DcSide.h"
#include "sim/plant/Plant.h"
#include "sim/scenario/EventSchedule.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/SensorFaults.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The loop room: the runner that steps block and plant together, the signals it can trace
// (Signals), the measures at the PCC (AcMeasures), the summary figures (Summary, PowerSummary,
// ResponseMetric) and the warnings about inputs without effect (RunWarnings).

// Runs a block in the loop with the plant for a scenario, one 100 us base step at a time: the
// block writes its outputs, its current references drive the plant through the interval since
// the samples they were computed from, the plant's measurements at its end go to the block, the
// block updates, and the scenario's events change the grid, the DC side, the battery
// inputs and the settings between steps. The scenario's sensor faults act on the measurements on
// their way from plant to block; the summary's currents are the plant's own. Nothing is allocated
// and nothing is formatted in the loop except a trace row every trace interval.
class Runner {
public:
    // The plant's DC side is the scenario's fixed values unless one is given.
    Runner(const Scenario& scenario, SimulatedBlock& block, std::unique_ptr<DcSide> dcSide = {});

    // Starts the block with the scenario's block parameters and sends every settings element;
    // false when the block reports an error (see error()).
    bool start();
    // After start: the trace columns from the scenario's list, or the default set and every
    // probe; a scenario error for a name that is neither a signal nor one of the block's probes.
    std::optional<ScenarioError> resolveTrace();
    std::span<const TraceColumnInfo> columns() const { return columnInfo_; }

    // Runs to the scenario's end or the block's first error. Rows go to `trace` when given.
    Summary run(TraceSink* trace, ProgressBar* progress);

    // The same run one base step at a time, for a caller that closes its own loop around the
    // block: begin() once after resolveTrace(), then step() as often as wanted (past the
    // scenario's end too: its events are over then), then finish(). Between steps the caller
    // may read the trace columns and change values; a change takes effect at the next step as an
    // event at that step would.
    void begin();
    // One base step; false, with summary().error set, when the block reported an error (then
    // and after a failure it does nothing more).
    bool step();
    std::size_t stepsDone() const { return done_; }
    // The block's error text once a step failed.
    const std::optional<std::string>& stepError() const { return summary_->error; }
    // The trace columns at the last step, and whether the trace takes a row there.
    std::span<const double> sampleColumns();
    bool traceDue() const { return done_ > 0 && (done_ - 1) % scenario_.traceEvery == 0; }
    // The scenario's values as they are now (the plant's and the block's next step takes them).
    const ScenarioValues& values() const { return values_; }
    // Sets a value now: it ends a scheduled ramp on the same value.
    void change(const ScenarioChange& change);
    // Cuts the plant at the PCC for a caller that has the grid (see Plant::setPccVoltages): the
    // PCC voltages [V] the next step ends its interval at; the scenario's grid drops out.
    void setPccVoltages(const std::array<double, 3>& voltages) { plant_.setPccVoltages(voltages); }
    // The signals and probes behind trace names, for reading them one at a time between steps.
    const SignalSources& sources() const { return sources_; }
    std::optional<std::size_t> probeIndex(std::string_view name) const;
    // The summary so far, and at the end of the steps: the plant's last interval and the events
    // at the end are played as run() plays them.
    Summary summary() const;
    Summary finish();

    // The block's error text after a failed start or step.
    std::string error() const;
    void terminate();

private:
    struct Column {
        SignalGetter get; // null for a probe
        std::size_t index;
    };
    struct MetricSource {
        Column column;
        double after; // [s]
    };

    std::optional<Column> resolve(std::string_view name);
    double read(const Column& column) const;
    std::string unknownSignal(std::string_view name) const;

    using Clock = std::chrono::steady_clock;

    bool sendSettings(bool all);
    // Plant values the scenario leaves to the block: its filter and DC-link capacitances.
    void takeHardwareDefaults();
    // The block's outputs of the step now due; false, with the summary's error set, on a failure.
    bool writeBlockOutputs();
    bool prepareStep();

    const Scenario& scenario_;
    SimulatedBlock& block_;
    Plant plant_;
    ScenarioValues values_;
    ScenarioValues sent_; // the settings as the block has them
    PlantMeasurements measured_;
    BlockInputs inputs_;
    std::vector<Column> columns_;
    std::vector<TraceColumnInfo> columnInfo_;
    std::vector<double> row_;
    AcMeasures measures_;
    bool measuresNeeded_ = false;
    void watchExport();
    std::vector<MetricSource> metrics_;
    SignalGetter activePower_ = nullptr;
    SignalGetter reactivePower_ = nullptr;
    bool terminated_ = false;

    // The run under way.
    const SignalSources sources_;
    std::optional<EventSchedule> events_;
    std::optional<SensorFaults> faults_;
    std::optional<Summary> summary_;
    std::optional<HarmonicAnalysis> harmonics_;
    Clock::time_point begin_;
    std::optional<std::size_t> synchronisedProbe_;
    std::optional<std::size_t> sequenceProbe_;
    std::optional<std::size_t> upperReasonProbe_; // the export watch's probes
    std::optional<std::size_t> upperLimitProbe_;
    std::size_t done_ = 0;  // base steps completed
    bool changed_ = false; // values changed from outside since the last step
};
