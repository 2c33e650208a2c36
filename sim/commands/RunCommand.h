#pragma once

#include "sim/commands/CommandLine.h"
#include "sim/engine/SimulatedBlock.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct RunRequest {
    std::filesystem::path scenario;
    std::optional<std::filesystem::path> output; // default out/<scenario name>/
    bool progress = true;                        // a progress bar when stderr is a terminal
    bool plots = true;                           // false: --no-plots
    bool force = false; // --force: replace whatever is at the output path but a symbolic link
};

// `veltrax run`: loads the scenario, runs the block against the plant and writes trace.csv (or
// trace.h5), summary.json and the plots. Everything is written into a fresh folder beside the
// output folder, which then replaces the output folder in one step: a rerun leaves no stale
// files, and a run that fails or is killed leaves the previous result as it was. Only an output
// folder this tool wrote is replaced (see OutputFolder), anything else only with `force`. Exit
// status: 0 done (warnings included); 1 the scenario file is wrong (nothing is written), the block
// reported an error (summary.json says which) or the output cannot be written.
int runScenario(const RunRequest& request, const BlockFactory& makeBlock, std::FILE* out,
                std::FILE* err);

// Adds `run`, `signals` (the traceable signals besides the block's probes, and the settings bus)
// and `probes`.
void addRunCommand(CommandContext context, BlockFactory makeBlock);
