#pragma once

#include "sim/commands/CommandLine.h"

// `fmu`: packs the block for a scenario as an FMI 2.0 co-simulation FMU, in the inverter form
// (block, DC plant and LC filter cut at the PCC) or the block form (the bare block's ports).
void addFmuCommand(CommandContext context);
