#pragma once

#include "sim/plant/DcSide.h"

// A DC side whose voltages and currents are the scenario's values, whatever the block commands.
class FixedDcSide final : public DcSide {
public:
    void setParameters(const DcParameters& parameters) override;
    void advance(double interval, const DcSideInputs& inputs) override;
    const DcMeasurements& measurements() const override { return measurements_; }

private:
    DcMeasurements measurements_;
};
