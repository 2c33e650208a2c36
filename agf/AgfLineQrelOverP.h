#pragma once

#include "agf/AgfLinePowerReactive.h"

// Q(P): reactive power [% of S_max] over active power [% of S_max], locked in and out on the
// grid voltage [% of U_nom] and locked out below an active power.
class AgfLineQrelOverP final : public AgfLinePowerReactive {
public:
    AgfLineQrelOverP();

    // Working points and the apparent power limits at S_max. Returns 0.
    int applyParameters() override;

    // Finds the active powers [% of S_max] at which the apparent power of the characteristic
    // reaches `available` [% of S_max], starting from the previous results.
    void searchApparentLimit(float available);
    float positiveLimit() const { return positiveLimit_; } // [% of S_max], 0..100
    float negativeLimit() const { return negativeLimit_; } // [% of S_max], -100..0

private:
    float apparentPowerSquaredAt(float activePercent) const;

    float positiveLimit_ = 0.0f; // [% of S_max]
    float negativeLimit_ = 0.0f; // [% of S_max]
};
