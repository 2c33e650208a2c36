#include "sim/scenario/ValueReader.h"

#include "sim/scenario/NameSuggestion.h"

#include <algorithm>
#include <optional>

std::vector<GridHarmonic> ValueReader::readHarmonics(const toml::node& node,
                                                     const std::string& path) {
    const std::string expected = "an array of tables {order, amplitude, phase}";
    if (!node.is_array()) {
        fail(node.source(), path + ": expected " + expected + ", got " + typeName(node));
    }
    const toml::array& array = *node.as_array();
    if (array.size() > maxGridHarmonics) {
        fail(node.source(), path + ": expected at most " + std::to_string(maxGridHarmonics) +
                                " harmonics, got " + std::to_string(array.size()));
    }
    std::vector<GridHarmonic> harmonics;
    for (std::size_t i = 0; i < array.size(); ++i) {
        const std::string itemPath = path + "[" + std::to_string(i) + "]";
        if (!array[i].is_table()) {
            fail(array[i].source(), itemPath +
                                        ": expected a table {order, amplitude, phase}, got " +
                                        typeName(array[i]));
        }
        GridHarmonic harmonic;
        bool hasOrder = false;
        bool hasAmplitude = false;
        for (const auto& [name, value] : inFileOrder(*array[i].as_table())) {
            const std::string keyPath = itemPath + "." + std::string(name->str());
            const ScenarioKey& key = knownKey("grid.harmonics", *name, keyPath);
            const double number = readKeyNumber(*value, keyPath, key);
            if (key.name == "order") {
                harmonic.order = static_cast<int>(number);
                hasOrder = true;
            } else if (key.name == "amplitude") {
                harmonic.amplitude = number;
                hasAmplitude = true;
            } else {
                harmonic.phase = number;
            }
        }
        if (!hasOrder || !hasAmplitude) {
            fail(array[i].source(), itemPath + ": expected both order (an integer from 2 to 100) "
                                               "and amplitude (a fraction of the fundamental)");
        }
        harmonics.push_back(harmonic);
    }
    return harmonics;
}

ScenarioChange ValueReader::readChange(const ScenarioKey& key, std::string_view section,
                                       const toml::node& node) {
    ScenarioChange change;
    change.key = std::string(section) + "." + std::string(key.name);
    change.slot = key.slot;
    change.index = slotIndexOf(key, section);
    switch (key.type) {
    case KeyType::Number:
    case KeyType::Integer:
        change.target[0] = readKeyNumber(node, change.key, key);
        change.count = 1;
        break;
    case KeyType::Numbers: {
        const std::string expected = key.valueText();
        if (!node.is_array()) {
            fail(node.source(), change.key + ": expected " + expected + ", got " + typeName(node));
        }
        const toml::array& array = *node.as_array();
        if (array.size() != key.count) {
            fail(node.source(), change.key + ": expected " + expected + ", got an array of " +
                                    std::to_string(array.size()));
        }
        for (std::size_t i = 0; i < key.count; ++i) {
            change.target[i] =
                readNumber(array[i], change.key + "[" + std::to_string(i) + "]", key.range);
        }
        change.count = key.count;
        break;
    }
    case KeyType::Sequence:
        change.kind = ScenarioChange::Kind::Sequence;
        change.reverse = readChoice(node, change.key, key) == "reverse";
        break;
    case KeyType::Harmonics:
        change.kind = ScenarioChange::Kind::Harmonics;
        change.harmonics = readHarmonics(node, change.key);
        break;
    default:
        break;
    }
    return change;
}

std::vector<ValueReader::Read> ValueReader::readSection(std::string_view section,
                                                        const toml::table& table, bool inEvent,
                                                        const std::vector<std::string_view>& skip) {
    std::vector<Read> changes;
    for (const auto& [name, node] : inFileOrder(table)) {
        const std::string path = std::string(section) + "." + std::string(name->str());
        if (std::find(skip.begin(), skip.end(), name->str()) != skip.end()) {
            continue;
        }
        const ScenarioKey* key = findScenarioKey(section, name->str());
        if (key != nullptr && !key->keptForRun()) {
            key = nullptr;
        }
        if (key != nullptr && inEvent && !key->changeable) {
            fail(name->source(),
                 path + " cannot change during a run; set it in [" + std::string(section) + "]");
        }
        if (key == nullptr) {
            if (section == "settings") {
                const std::vector<std::string_view> elements = keyNamesOf(section);
                if (const std::optional<std::string> meant = closestName(name->str(), elements)) {
                    fail(name->source(), "unknown key '" + path + "' (did you mean " + *meant +
                                             "?): not an element of UserSettingsBus");
                }
                fail(name->source(), "unknown key '" + path +
                                         "': not an element of UserSettingsBus (names are "
                                         "case-sensitive, e.g. startCommand)");
            }
            std::vector<std::string_view> known = keyNamesOf(section, true);
            known.insert(known.end(), skip.begin(), skip.end());
            unknownKey(*name, path, known);
        }
        changes.push_back({node, key, readChange(*key, section, *node)});
    }
    return changes;
}

std::size_t ValueReader::pvInput(const toml::key& key, const std::string& prefix) {
    const std::string_view name = key.str();
    if (name.size() != 1 || name[0] < '1' || name[0] > '4') {
        fail(key.source(), "unknown key '" + prefix + std::string(name) +
                               "'; expected 1, 2, 3 or 4 (one table per solar input)");
    }
    return static_cast<std::size_t>(name[0] - '1');
}

std::vector<ValueReader::Read> ValueReader::readPvChanges(const std::string& prefix,
                                                          const toml::node& node) {
    if (!node.is_table()) {
        fail(node.source(), prefix + "pv: expected keys to change, e.g. pv.1.irradiance = 200");
    }
    std::vector<Read> changes;
    for (const auto& [key, inner] : inFileOrder(*node.as_table())) {
        const std::size_t n = pvInput(*key, prefix + "pv.");
        const std::string section(pvSectionNames[n]);
        if (!inner->is_table()) {
            fail(inner->source(), prefix + section + ": expected keys to change, e.g. " + section +
                                      ".irradiance = 200");
        }
        for (const auto& [name, value] : *inner->as_table()) {
            const ScenarioKey* known = findScenarioKey(section, name.str());
            if (known != nullptr && !known->keptForRun()) {
                fail(name.source(), prefix + section + "." + std::string(name.str()) +
                                        ": cannot change during a run; set it in [" + section +
                                        "]");
            }
        }
        for (Read& read : readSection(section, *inner->as_table(), true)) {
            changes.push_back(std::move(read));
        }
    }
    return changes;
}
