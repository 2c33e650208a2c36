#pragma once

#include "sim/commands/CommandLine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The embedded parameter sets as `sets` and `set` list them.
struct EmbeddedSetInfo {
    std::string name;
    std::uint32_t entries = 0;
    std::string base; // empty for a set without base
    std::uint32_t identifier = 0;
    std::uint32_t revision = 0;
};
struct EmbeddedSetEntry {
    std::uint32_t chid = 0;
    float value = 0.0f;
};
std::vector<EmbeddedSetInfo> embeddedSets();
// The entries in stored order; nothing for an unknown set name.
std::optional<std::vector<EmbeddedSetEntry>> embeddedSetEntries(const std::string& name);

// `catalogue`, `lookup`, `sets` and `set`: the parameter catalogue and the embedded sets as CSV.
void addCatalogueCommands(CommandContext context);
