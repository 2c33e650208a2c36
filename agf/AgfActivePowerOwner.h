#pragma once

#include <cstdint>

// What the active power limitation reads from the grid-support block that embeds it: the
// measured three-phase power, the per-leg figures of the irradiation ramp and the reason code
// of the upper limit that bound the last set-points.
class AgfActivePowerOwner {
public:
    virtual float measuredActivePower() const = 0;    // [W], mean of the last 100 ms
    virtual float legPowerMaximum() const = 0;        // [W], P_nom * 1.01 / n
    virtual float legCurrentNominalValue() const = 0; // [A RMS], S_nom / (n * U_nom)
    virtual float acLegCount() const = 0;             // n
    virtual std::int32_t upperLimitReason() const = 0;

protected:
    AgfActivePowerOwner() = default;
    ~AgfActivePowerOwner() = default;
    AgfActivePowerOwner(const AgfActivePowerOwner&) = default;
    AgfActivePowerOwner& operator=(const AgfActivePowerOwner&) = default;
};
