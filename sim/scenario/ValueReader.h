#pragma once

#include "sim/scenario/TomlReading.h"

#include <string>
#include <string_view>
#include <vector>

// Reads the values a run keeps and events may change ([grid], [ac], [dc], [battery],
// [settings] and what each [pv.N] array sees), by the key table's slots.
class ValueReader {
public:
    struct Read {
        const toml::node* node;
        const ScenarioKey* key;
        ScenarioChange change;
    };

    // The keys of one section ([grid], or grid.* in an event). `skip` names keys the caller reads
    // itself.
    static std::vector<Read> readSection(std::string_view section, const toml::table& table,
                                         bool inEvent,
                                         const std::vector<std::string_view>& skip = {});

    // pv.N.irradiance = ... in an event (`prefix` "event[0].") or a change during a run ("").
    static std::vector<Read> readPvChanges(const std::string& prefix, const toml::node& node);

    // The solar input a key of [pv] names ("1" ... "4").
    static std::size_t pvInput(const toml::key& key, const std::string& prefix);

private:
    static ScenarioChange readChange(const ScenarioKey& key, std::string_view section,
                                     const toml::node& node);
    static std::vector<GridHarmonic> readHarmonics(const toml::node& node, const std::string& path);
};
