#include "sim/scenario/TomlReading.h"

#include "sim/scenario/NameSuggestion.h"

#include <algorithm>
#include <cmath>
#include <optional>

void fail(const toml::source_region& where, std::string message) {
    throw ReadFault{where, std::move(message)};
}

std::string typeName(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a floating-point number";
    case toml::node_type::boolean:
        return "a boolean";
    default:
        return "a date or time";
    }
}

TomlEntries inFileOrder(const toml::table& table) {
    TomlEntries entries;
    for (auto&& [key, node] : table) {
        entries.emplace_back(&key, &node);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const toml::source_position& pa = a.first->source().begin;
        const toml::source_position& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

namespace {

std::string joined(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::string_view name : names) {
        text += text.empty() ? "" : ", ";
        text += name;
    }
    return text;
}

} // namespace

void unknownKey(const toml::key& key, const std::string& path,
                const std::vector<std::string_view>& known) {
    if (const std::optional<std::string> meant = closestName(key.str(), known)) {
        fail(key.source(), "unknown key '" + path + "' (did you mean " + *meant + "?)");
    }
    fail(key.source(), "unknown key '" + path + "'; expected one of: " + joined(known));
}

const ScenarioKey& knownKey(std::string_view section, const toml::key& name,
                            const std::string& path) {
    const ScenarioKey* key = findScenarioKey(section, name.str());
    if (key == nullptr) {
        unknownKey(name, path, keyNamesOf(section));
    }
    return *key;
}

double readNumber(const toml::node& node, const std::string& path, const KeyRange& range) {
    std::optional<double> value;
    if (node.is_integer()) {
        value = static_cast<double>(node.as_integer()->get());
    } else if (node.is_floating_point()) {
        value = node.as_floating_point()->get();
    }
    if (!value) {
        fail(node.source(), path + ": expected " + range.text() + ", got " + typeName(node));
    }
    if (!range.contains(*value)) {
        fail(node.source(), path + ": expected " + range.text() + ", got " + numberText(*value));
    }
    return *value;
}

std::int64_t readInteger(const toml::node& node, const std::string& path, std::int64_t min,
                         std::int64_t max) {
    const std::string expected =
        "an integer from " + std::to_string(min) + " to " + std::to_string(max);
    if (!node.is_integer()) {
        fail(node.source(), path + ": expected " + expected + ", got " + typeName(node));
    }
    const std::int64_t value = node.as_integer()->get();
    if (value < min || value > max) {
        fail(node.source(), path + ": expected " + expected + ", got " + std::to_string(value));
    }
    return value;
}

std::string readString(const toml::node& node, const std::string& path,
                       const std::string& expected) {
    if (!node.is_string()) {
        fail(node.source(), path + ": expected " + expected + ", got " + typeName(node));
    }
    return node.as_string()->get();
}

std::string readChoice(const toml::node& node, const std::string& path, const ScenarioKey& key) {
    const std::string expected = key.valueText();
    const std::string text = readString(node, path, expected);
    if (std::find(key.choices.begin(), key.choices.end(), text) == key.choices.end()) {
        fail(node.source(), path + ": expected " + expected + ", got \"" + text + "\"");
    }
    return text;
}

const toml::table& readTable(const toml::node& node, const std::string& path) {
    if (!node.is_table()) {
        fail(node.source(), path + ": expected a table ([" + path + "]), got " + typeName(node));
    }
    return *node.as_table();
}

const toml::array& readArrayOfTables(const toml::node& node, const std::string& name) {
    if (!node.is_array_of_tables()) {
        fail(node.source(),
             name + ": expected an array of tables ([[" + name + "]]), got " + typeName(node));
    }
    return *node.as_array();
}

double readKeyNumber(const toml::node& node, const std::string& path, const ScenarioKey& key) {
    return readKeyNumber(node, path, key, key.range);
}

double readKeyNumber(const toml::node& node, const std::string& path, const ScenarioKey& key,
                     const KeyRange& range) {
    if (key.type == KeyType::Integer) {
        return static_cast<double>(
            readInteger(node, path, integerBound(range.min), integerBound(range.max)));
    }
    return readNumber(node, path, range);
}

std::size_t stepsOf(double seconds) {
    return static_cast<std::size_t>(std::ceil(seconds / baseStep - 1e-6));
}

bool isMultipleOfBaseStep(double seconds) {
    const double steps = seconds / baseStep;
    return std::fabs(steps - std::round(steps)) < 1e-6;
}

bool isValidName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

std::string withoutUnit(const std::string& name) {
    const std::size_t bracket = name.find('[');
    if (bracket != std::string::npos && bracket > 0 && name.back() == ']') {
        return name.substr(0, bracket);
    }
    return name;
}
