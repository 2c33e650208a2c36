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
    // A task of a job array: cases first to last (clamped to the study), appended to `table`
    // and skipping the cases it already holds.
    std::optional<std::pair<std::size_t, std::size_t>> caseRange;
    std::optional<std::filesystem::path> table;
    bool slurm = false;          // write <output>/sweep.sbatch, run nothing
    bool submit = false;         // and hand it to sbatch
    std::size_t arraySize = 0;   // the array's tasks; 0: one per case, at most 1000
    std::size_t concurrency = 0; // tasks at once; 0: no limit
    std::optional<std::filesystem::path> collect; // merge a study folder's task tables
};

// `veltrax sweep`: reads the sweep file, makes its cases and checks every axis value against the
// base scenario before any case runs, then runs the cases on `workers` processes, the long ones
// first, appending each case's row to <output>/results.csv as it finishes. --slurm writes a job
// array instead (and --submit hands it to sbatch); --collect merges its tasks' tables into
// results.csv. Exit status: 0 every case done; 1 the sweep file is wrong (nothing runs), the
// folder cannot be written, or some case failed or (collecting) is missing (the others still ran).
int runSweep(const SweepRequest& request, const BlockFactory& makeBlock, std::FILE* out,
             std::FILE* err);

void addSweepCommand(CommandContext context, BlockFactory makeBlock);
