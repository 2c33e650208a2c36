#pragma once

#include "sim/scenario/ScenarioKeys.h"

#include "sim/scenario/TomlParser.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The scenario readers' common ground: a fault with where it is in the file, and the reading of
// one TOML value against what a key expects, each fault worded as the key's range says.

// A fault found while reading; caught at the top and turned into a ScenarioError.
struct ReadFault {
    toml::source_region where;
    std::string message;
};

[[noreturn]] void fail(const toml::source_region& where, std::string message);

std::string typeName(const toml::node& node);

using TomlEntries = std::vector<std::pair<const toml::key*, const toml::node*>>;
// The entries of a table in file order (toml++ keeps them sorted by key).
TomlEntries inFileOrder(const toml::table& table);

// "unknown key 'PATH' (did you mean NAME?)", or the known names when none is close.
[[noreturn]] void unknownKey(const toml::key& key, const std::string& path,
                             const std::vector<std::string_view>& known);

// The table's key `name` of `section`, or the unknown-key fault with the section's names.
const ScenarioKey& knownKey(std::string_view section, const toml::key& name,
                            const std::string& path);

double readNumber(const toml::node& node, const std::string& path, const KeyRange& range);
std::int64_t readInteger(const toml::node& node, const std::string& path, std::int64_t min,
                         std::int64_t max);
std::string readString(const toml::node& node, const std::string& path,
                       const std::string& expected);
// One of the key's choices, as the key's text gives it.
std::string readChoice(const toml::node& node, const std::string& path, const ScenarioKey& key);
const toml::table& readTable(const toml::node& node, const std::string& path);
const toml::array& readArrayOfTables(const toml::node& node, const std::string& name);

// A number or integer key of the table, checked against its range (`range` where it depends on
// the scenario, such as a time within the run).
double readKeyNumber(const toml::node& node, const std::string& path, const ScenarioKey& key);
double readKeyNumber(const toml::node& node, const std::string& path, const ScenarioKey& key,
                     const KeyRange& range);

// A time that lies within rounding of a step is that step.
std::size_t stepsOf(double seconds);
bool isMultipleOfBaseStep(double seconds);
// A folder or file name: letters, digits, '-', '_' and '.', not "." or "..".
bool isValidName(const std::string& name);

// "u_a[V]", as the trace's header writes it, names u_a.
std::string withoutUnit(const std::string& name);
