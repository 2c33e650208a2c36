#pragma once

#include "sim/conformance/Procedure.h"
#include "sim/conformance/Verdict.h"
#include "sim/engine/SimulatedBlock.h"

#include <filesystem>
#include <optional>
#include <string>

// The conformance room: grid-code procedure files and their reader, the expected response
// computed from the device's effective parameters, the verdict of each step and the reports. It
// runs procedures through the loop; the `conformance` command lives with the other commands.

// The device the procedures run on and what the expectations are computed from.
struct DeviceChoice {
    std::optional<unsigned> variant; // else the procedure's [block] variant, else 1
    std::optional<unsigned> gridSet; // else the procedure's [block] grid_set, else 1
    std::string config;              // the block and the expectations
    std::string blockConfig;         // the block only
};

struct ProcedureResult {
    std::string name;
    std::string title;
    std::string fileHash;       // SHA-256 of the procedure file
    unsigned variant = 0;       // the device judged
    unsigned gridSet = 0;
    std::string parametersHash; // SHA-256 of the effective parameter set the expectations use
    ProcedureVerdicts verdicts;
    std::string error; // why the procedure could not run; its rows are then empty
    std::string plot;  // the PNG, relative to the report's folder; empty when none
};

// Joins configuration texts; a later entry of the same parameter replaces an earlier one.
std::string joinConfigurations(const std::string& first, const std::string& second);

// Runs one procedure in this process: its expectations from the assembled device, the block in
// the loop, the verdicts, and trace.csv, expected.csv and the plot in `directory`.
ProcedureResult runProcedure(const Procedure& procedure, const DeviceChoice& device,
                             const BlockFactory& makeBlock, const std::filesystem::path& directory);
