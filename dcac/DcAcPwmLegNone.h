#pragma once

#include "dcac/DcAcPwmLeg.h"

// A leg without hardware behind it.
class DcAcPwmLegNone : public DcAcPwmLeg {
public:
    using DcAcPwmLeg::DcAcPwmLeg;
};
