#include "sim/scenario/ScenarioKeys.h"
#include "sim/scenario/ScenarioKeyDocs.h"
#include "sim/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <variant>

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// A physical scenario with an array and a battery, so that every plant key has its section.
Sections validSections() {
    return {
        {"block", {{"variant", "1"}, {"grid_set", "1"}}},
        {"simulation", {{"duration", "0.5"}}},
        {"dc", {{"model", "\"physical\""}}},
        {"pv.1", {{"isc", "10"}, {"voc", "40"}, {"impp", "9"}, {"vmpp", "32"}, {"cells", "60"}}},
        {"storage", {{"capacity", "100"}, {"ocv", "[[0, 300], [1, 400]]"}}},
    };
}

std::string text(const Sections& sections) {
    std::ostringstream out;
    for (const auto& [section, keys] : sections) {
        out << "[" << section << "]\n";
        for (const auto& [name, value] : keys) {
            out << name << " = " << value << "\n";
        }
    }
    return out.str();
}

// A value outside the key's range, or nothing when the range has no finite end.
std::optional<std::string> outOfRange(const KeyRange& range, double duration) {
    if (range.max != unboundedNumber) {
        return numberText(range.max * 2.0 + 1.0);
    }
    if (range.min != -unboundedNumber) {
        return numberText(range.minExclusive ? range.min : range.min - 1.0);
    }
    (void)duration;
    return std::nullopt;
}

const char* const valueSections[] = {"block", "simulation", "grid",    "ac",        "dc",
                                     "pv.N",  "storage",    "battery", "converter", "settings"};

// The reader refuses every number of the table's single-value sections outside the table's range,
// at the value, in the table's words: the ranges the README prints are the ones checked.
TEST(ScenarioKeysTest, EveryNumberOutsideItsTableRangeIsRefusedInTheTablesWords) {
    int checked = 0;
    for (const ScenarioKey& key : scenarioKeys()) {
        if (std::find(std::begin(valueSections), std::end(valueSections), key.section) ==
                std::end(valueSections) ||
            (key.type != KeyType::Number && key.type != KeyType::Integer &&
             key.type != KeyType::Numbers)) {
            continue;
        }
        const double duration = 0.5;
        const std::optional<std::string> bad = outOfRange(key.rangeFor(duration), duration);
        if (!bad) {
            continue;
        }
        const std::string section = key.section == "pv.N" ? "pv.1" : std::string(key.section);
        Sections sections = validSections();
        std::string value = *bad;
        std::string path = section + "." + std::string(key.name);
        std::string expected = key.valueText();
        if (key.type == KeyType::Numbers) {
            std::ostringstream array;
            array << "[" << *bad;
            for (std::size_t i = 1; i < key.count; ++i) {
                array << ", " << *bad;
            }
            array << "]";
            value = array.str();
            path += "[0]";
            expected = key.rangeFor(duration).text();
        } else if (key.withinRun) {
            expected = key.rangeFor(duration).text();
        }
        if (key.type == KeyType::Integer && bad->find('.') != std::string::npos) {
            continue;
        }
        sections[section][std::string(key.name)] = value;
        SCOPED_TRACE(path + " = " + value);
        const ScenarioLoader::Result result = ScenarioLoader::loadText(text(sections), "k.toml");
        ASSERT_TRUE(std::holds_alternative<ScenarioError>(result));
        const ScenarioError& error = std::get<ScenarioError>(result);
        EXPECT_EQ(error.message, path + ": expected " + expected + ", got " + *bad);
        ++checked;
    }
    EXPECT_GT(checked, 40);
}

// A misspelt key is answered with the table's name for it.
TEST(ScenarioKeysTest, MisspeltKeysAreAnsweredWithTheTablesName) {
    for (const ScenarioKey& key : scenarioKeys()) {
        const std::string name(key.name);
        if (key.section != "grid" && key.section != "storage" && key.section != "simulation" &&
            key.section != "pv.N" && key.section != "converter") {
            continue;
        }
        if (name.size() < 6) {
            continue;
        }
        std::string typo = name;
        std::size_t at = 2;
        while (typo[at] == typo[at + 1]) {
            ++at;
        }
        std::swap(typo[at], typo[at + 1]);
        const std::string section = key.section == "pv.N" ? "pv.1" : std::string(key.section);
        Sections sections = validSections();
        sections[section].insert_or_assign(typo, std::string("12"));
        SCOPED_TRACE(section + "." + typo);
        const ScenarioLoader::Result result = ScenarioLoader::loadText(text(sections), "k.toml");
        ASSERT_TRUE(std::holds_alternative<ScenarioError>(result));
        EXPECT_EQ(std::get<ScenarioError>(result).message,
                  "unknown key '" + section + "." + typo + "' (did you mean " + name + "?)");
    }
}

// The README's key table is `veltrax scenario-keys --markdown`.
TEST(ScenarioKeysTest, TheReadmesKeyTableIsTheGeneratedOne) {
    std::ifstream file(VELTRAX_SOURCE_DIR "/README.md");
    std::stringstream readme;
    readme << file.rdbuf();
    const std::string text = readme.str();
    const std::string header = "| Key | Value | Default | Meaning |";
    const std::string end = "<!-- end of scenario-keys -->";
    const std::size_t from = text.find(header);
    const std::size_t to = text.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(text.substr(from, to - from), ScenarioKeyDocs::markdown())
        << "regenerate the README's table with `build/bin/veltrax scenario-keys --markdown`";
}

} // namespace
