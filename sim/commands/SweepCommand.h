#pragma once

#include "sim/commands/CommandLine.h"
#include "sim/engine/SimulatedBlock.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>

struct SweepRequest {
    std::filesystem::path sweep;
    std::optional<std::filesystem::path> output; // default out/<sweep file's stem>/
    std::size_t workers = 0;                     // 0: every core
    bool list = false;                           // print the cases, run none
    std::optional<std::size_t> oneCase;          // run this case here, print its row
    bool resume = false;                         // run only the cases the table lacks
    bool yes = false;                            // more than max_cases is meant
    bool progress = true;
};

// `veltrax sweep`: reads the sweep file, makes its cases and checks every axis value against the
// base scenario before any case runs, then runs the cases on `workers` processes, the long ones
// first, appending each case's row to <output>/results.csv as it finishes. Exit status: 0 every
// case done; 1 the sweep file is wrong (nothing runs), the folder cannot be written, or some case
// failed (the others still ran).
int runSweep(const SweepRequest& request, const BlockFactory& makeBlock, std::FILE* out,
             std::FILE* err);

void addSweepCommand(CommandContext context, BlockFactory makeBlock);
