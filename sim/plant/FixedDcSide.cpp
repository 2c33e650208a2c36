#include "sim/plant/FixedDcSide.h"

void FixedDcSide::setParameters(const DcParameters& parameters) {
    measurements_.stringVoltages = parameters.stringVoltage;
    measurements_.dcLinkHalfVoltages = parameters.link;
    measurements_.stringCurrents = parameters.stringCurrent;
}

void FixedDcSide::advance(double /*interval*/, const DcSideInputs& /*inputs*/) {}
