#pragma once

#include "sim/CommandLine.h"

// `catalogue`, `lookup`, `sets` and `set`: the parameter catalogue and the embedded sets as CSV.
void addCatalogueCommands(CommandContext context);
