#pragma once

#include "sim/CommandLine.h"
#include "sim/SimulatedBlock.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Makes the block under test; null with `whyNot` set when there is none.
using BlockFactory = std::function<std::unique_ptr<SimulatedBlock>(std::string& whyNot)>;

struct RunRequest {
    std::filesystem::path scenario;
    std::optional<std::filesystem::path> output; // default out/<scenario name>/
    bool progress = true;                        // a progress bar when stderr is a terminal
};

// `veltrax run`: loads the scenario, runs the block against the plant and writes trace.csv,
// summary.json and the plots. Exit status: 0 done; 1 the scenario file is wrong (nothing is
// written), the block reported an error (summary.json says which) or the output cannot be
// written.
int runScenario(const RunRequest& request, const BlockFactory& makeBlock, std::FILE* out,
                std::FILE* err);

// Adds `run`, `signals` (the traceable signals besides the block's probes) and `probes`.
void addRunCommand(CommandContext context, BlockFactory makeBlock);
