#pragma once

#include "sim/commands/CommandLine.h"
#include "sim/commands/RunCommand.h"

// `veltrax conformance`: runs the grid-code procedures of a folder (default conformance/) on the
// chosen device, each in its own process, and writes report.md, report.json and a plot per
// procedure. Exit status 0 only when every verdict passes.
void addConformanceCommand(CommandContext context, BlockFactory makeBlock);
