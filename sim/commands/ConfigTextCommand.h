#pragma once

#include "sim/commands/CommandLine.h"

// `config-text`: parses an external configuration text as the block does at start and prints the
// resulting entries as CSV, or the parser's error message.
void addConfigTextCommand(CommandContext context);
