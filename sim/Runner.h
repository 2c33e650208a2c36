#pragma once

#include "sim/DcSide.h"
#include "sim/EventSchedule.h"
#include "sim/Plant.h"
#include "sim/ProgressBar.h"
#include "sim/Scenario.h"
#include "sim/SensorFaults.h"
#include "sim/Signals.h"
#include "sim/SimulatedBlock.h"
#include "sim/Summary.h"
#include "sim/TraceWriter.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Runs a block in the loop with the plant for a scenario, one 100 us base step at a time: the
// plant's measurements go to the block, the block steps, its current references drive the plant
// through the next interval, and the scenario's events change the grid, the DC side, the battery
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
    Summary run(TraceWriter* trace, ProgressBar* progress);

    // The block's error text after a failed start or step.
    std::string error() const;
    void terminate();

private:
    struct Column {
        SignalGetter get; // null for a probe
        std::size_t index;
    };

    bool sendSettings(bool all);
    void sample(const SignalSources& sources);
    std::optional<std::size_t> probeIndex(std::string_view name) const;

    const Scenario& scenario_;
    SimulatedBlock& block_;
    Plant plant_;
    ScenarioValues values_;
    ScenarioValues sent_; // the settings as the block has them
    BlockInputs inputs_;
    std::vector<Column> columns_;
    std::vector<TraceColumnInfo> columnInfo_;
    std::vector<double> row_;
    bool terminated_ = false;
};
