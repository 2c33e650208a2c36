#pragma once

#include "sim/AcBranch.h"
#include "sim/AcPowerMeter.h"
#include "sim/DcSide.h"
#include "sim/GridSource.h"
#include "sim/Scenario.h"
#include "sim/SimulatedBlock.h"

#include <memory>

// The block's surroundings: the grid source, the AC branch between bridge and grid, and the DC
// side. The bridge is a current source that follows the block's phase current references.
class Plant {
public:
    explicit Plant(std::unique_ptr<DcSide> dcSide);

    // The state at t = 0 for these values.
    void reset(const ScenarioValues& values);
    // Values for the base interval now beginning.
    void setParameters(const ScenarioValues& values);
    // What the block measures now: input ports 2 to 6.
    void measure(BlockInputs& inputs) const;
    // One base interval with the block's outputs.
    void advance(const BlockOutputs& outputs);

    const GridSource& grid() const { return grid_; }
    const AcBranch& ac() const { return ac_; }
    const DcSide& dc() const { return *dc_; }
    const AcPowerMeter& meter() const { return meter_; } // at the grid side of the PCC
    double acPower() const; // [W] bridge power into the PCC, positive into the grid

private:
    GridSource grid_;
    AcBranch ac_;
    AcPowerMeter meter_;
    std::unique_ptr<DcSide> dc_;
};
