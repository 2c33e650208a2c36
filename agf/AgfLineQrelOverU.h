#pragma once

#include "agf/AgfLinePowerReactive.h"

// Q(U): reactive power [% of S_max] over the grid voltage [% of U_nom], locked in and out on the
// active power [% of S_max], with an activation delay. While locked out it gives the value in the
// middle of its dead band.
class AgfLineQrelOverU final : public AgfLinePowerReactive {
public:
    AgfLineQrelOverU();

    // Working points and the dead-band value as the output while locked out. Returns 0.
    int applyParameters() override;
};
