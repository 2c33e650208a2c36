#pragma once

#include "sim/scenario/TomlReading.h"

// [block]: the block's parameters (variant, grid set) and its configuration text, checked as the
// block would read it.
class BlockReader {
public:
    // `required`: variant and grid_set must be given.
    static void read(const toml::table& table, Scenario& scenario, bool required);

private:
    static std::string readConfigurationText(const toml::node& node);
    static void checkConfigurationText(const toml::node& node, const std::string& text);
};
