#pragma once

#include "agf/AgfLinePowerReactive.h"

// tan phi(U): the ratio Q / P over the grid voltage [% of U_nom]. A fixed curve without lock:
// none of its parameters has a catalogue entry.
class AgfLineTanPhiOverU final : public AgfLinePowerReactive {
public:
    AgfLineTanPhiOverU();
};
