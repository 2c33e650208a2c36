#pragma once

#include "sim/commands/CommandLine.h"

// `compare A B [C ...]`: the summary figures of run folders side by side with their differences
// from the first; exit status 1 when a figure differs by more than its tolerance, so that a
// comparison can stand in a user's own CI.
void addCompareCommand(CommandContext context);
