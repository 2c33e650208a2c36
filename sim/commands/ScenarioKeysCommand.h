#pragma once

#include "sim/commands/CommandLine.h"

// `veltrax scenario-keys [--markdown]`: the scenario file's keys with their values, defaults and
// meanings, from the table the reader checks them against.
void addScenarioKeysCommand(CommandContext context);
