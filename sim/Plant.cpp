/*
 * Couples the grid source, the AC branch, the power meter and the DC side and steps them in a
 * fixed order. In advance() the AC branch follows the current references against the present grid,
 * the meter samples the outcome, the grid moves on, and the DC side then covers the power of the
 * new AC state. reset() depends on order too, since the AC branch starts from a grid that has
 * already been reset.
 */
#include "sim/Plant.h"

#include <cmath>

namespace {
// A filter capacitance left to the block (NaN) that nobody filled in is no capacitor.
AcParameters filled(const AcParameters& ac) {
    AcParameters out = ac;
    out.c = std::isnan(ac.c) ? 0.0 : ac.c;
    return out;
}
} // namespace

Plant::Plant(std::unique_ptr<DcSide> dcSide)
    : grid_(baseStep), ac_(baseStep), meter_(baseStep), dc_(std::move(dcSide)) {}

void Plant::reset(const ScenarioValues& values) {
    grid_.reset(values.grid);
    ac_.setParameters(values.grid.r, values.grid.l, filled(values.ac));
    ac_.reset(grid_);
    meter_.reset();
    dc_->reset(values.dc);
}

void Plant::setParameters(const ScenarioValues& values) {
    grid_.setParameters(values.grid);
    ac_.setParameters(values.grid.r, values.grid.l, filled(values.ac));
    dc_->setParameters(values.dc);
}

void Plant::measure(BlockInputs& inputs) const {
    const DcMeasurements& dc = dc_->measurements();
    inputs.stringVoltages = dc.stringVoltages;
    inputs.dcLinkHalfVoltages = dc.dcLinkHalfVoltages;
    inputs.phaseVoltages = ac_.pccVoltages();
    inputs.stringCurrents = dc.stringCurrents;
    inputs.phaseCurrents = ac_.bridgeCurrents();
}

// Adds the instantaneous products of the phases: 325, -162.5 and -162.5 V with 10, -5 and -5 A
// give 4875 W.
double Plant::acPower() const {
    double power = 0.0;
    for (std::size_t x = 0; x < 3; ++x) {
        power += ac_.pccVoltages()[x] * ac_.bridgeCurrents()[x];
    }
    return power;
}

void Plant::advance(const BlockOutputs& outputs) {
    ac_.advance(outputs.phaseCurrentReferences, grid_);
    meter_.sample(ac_.pccVoltages(), ac_.gridCurrents(), grid_.frequency());
    grid_.advance();
    // The DC side gets the plain sum as midpoint current and the sum of squares for the bridge
    // loss: 10, -5 and -5 A give 0 A and 150 A².
    const std::array<double, 3>& currents = ac_.bridgeCurrents();
    dc_->advance(baseStep,
                 DcSideInputs{outputs.stringCommands, acPower(),
                              currents[0] + currents[1] + currents[2],
                              currents[0] * currents[0] + currents[1] * currents[1] +
                                  currents[2] * currents[2]});
}
