#pragma once

#include "framework/ObjectConfigurable.h"

class AgfStandard;

// A line of the active power limitation whose limits depend on one grid quantity: the frequency
// for P(f), the voltage for P(U). The active power limitation feeds it every millisecond and
// reads back an upper and a lower limit in % of the nominal active power.
class AgfLinePowerActiveInterface : public ObjectConfigurable {
public:
    // Stores the inputs and runs the standard's logic for this line. power [W]; input: the
    // frequency [Hz] or the voltage [V].
    virtual void update(AgfStandard& standard, bool isEnabled, float power, float input) = 0;
    // Writes the limits [%]; true while a response is active in either direction.
    virtual bool getLimits(float& upper, float& lower) const = 0;
    virtual bool isOverActive() const = 0;
    virtual bool isUnderActive() const = 0;
    // Ignored unless samplePeriod > 0.
    virtual void setSampleTime(float samplePeriod) = 0; // [s]
    virtual void setReferencePower(float power) = 0;    // [W]
    virtual void setNominalPower(float power) = 0;      // [W]
};
