#pragma once

#include "sim/commands/CommandLine.h"

// `params` and `device`: the device as the block assembles it, from a variant, a grid set and a
// configuration text.
void addDeviceCommands(CommandContext context);
