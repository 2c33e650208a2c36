#include "sim/plant/Plant.h"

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

void Plant::reset(const PlantValues& values) {
    grid_.reset(values.grid);
    ac_.setParameters(values.grid.r, values.grid.l, filled(values.ac));
    ac_.reset(grid_);
    meter_.reset();
    dc_->reset(values.dc);
}

void Plant::setParameters(const PlantValues& values) {
    grid_.setParameters(values.grid);
    ac_.setParameters(values.grid.r, values.grid.l, filled(values.ac));
    dc_->setParameters(values.dc);
}

void Plant::measure(PlantMeasurements& measured) const {
    const DcMeasurements& dc = dc_->measurements();
    measured.stringVoltages = dc.stringVoltages;
    measured.dcLinkHalfVoltages = dc.dcLinkHalfVoltages;
    measured.phaseVoltages = ac_.cutAtPcc() ? pccMeasured_ : ac_.pccVoltages();
    measured.stringCurrents = dc.stringCurrents;
    measured.phaseCurrents = ac_.bridgeCurrents();
}

void Plant::setPccVoltages(const std::array<double, 3>& voltages) {
    pccMeasured_ = voltages;
    for (std::size_t x = 0; x < 3; ++x) {
        if (std::isfinite(voltages[x])) {
            pccHeld_[x] = voltages[x];
        }
    }
    ac_.setPccVoltages(pccHeld_);
}

double Plant::acPower() const {
    double power = 0.0;
    for (std::size_t x = 0; x < 3; ++x) {
        power += ac_.pccVoltages()[x] * ac_.bridgeCurrents()[x];
    }
    return power;
}

void Plant::advance(const BridgeDrive& drive) {
    // The legs drive with the link as it stands at the interval's start.
    ac_.setRails(dc_->measurements().dcLinkHalfVoltages);
    ac_.advance(drive.phaseCurrentReferences, grid_);
    meter_.sample(ac_.pccVoltages(), ac_.gridCurrents(), grid_.frequency(), grid_.parameters().reverse);
    grid_.advance();
    const std::array<double, 3>& currents = ac_.bridgeCurrents();
    dc_->advance(baseStep,
                 DcSideInputs{drive.stringCommands, acPower(),
                              currents[0] + currents[1] + currents[2],
                              currents[0] * currents[0] + currents[1] * currents[1] +
                                  currents[2] * currents[2]});
}
