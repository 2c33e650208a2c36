#include "sim/scenario/ScenarioKeyDocs.h"

#include "sim/scenario/ScenarioKeys.h"

#include <initializer_list>
#include <string_view>

namespace {

// How the file writes the section: [grid], [[event]], grid.harmonics[N].
std::string sectionHeader(const ScenarioSection& section) {
    const bool nested = section.root.empty() && !section.arrayOfTables;
    std::string header = nested ? "" : section.arrayOfTables ? "[[" : "[";
    header.append(section.name);
    header.append(nested ? "[N]" : section.arrayOfTables ? "]]" : "]");
    return header;
}

std::string csvField(std::string_view text) {
    std::string field = "\"";
    for (char c : text) {
        field.append(c == '"' ? 2 : 1, c);
    }
    return field + "\"";
}

} // namespace

std::string ScenarioKeyDocs::markdown() {
    std::string text = "| Key | Value | Default | Meaning |\n|---|---|---|---|\n";
    const auto row = [&text](std::initializer_list<std::string_view> cells) {
        for (std::string_view cell : cells) {
            text.append("| ").append(cell).append(" ");
        }
        text.append("|\n");
    };
    for (const ScenarioSection& section : scenarioSections()) {
        std::string header = "`";
        header.append(sectionHeader(section)).append("`");
        if (!section.meaning.empty()) {
            text.append("| ").append(header).append(" | | | ").append(section.meaning);
            text.append(" |\n");
        }
        if (!section.keysListed) {
            continue;
        }
        for (const ScenarioKey& key : scenarioKeys()) {
            if (key.section != section.name) {
                continue;
            }
            std::string name = header;
            name.append(" `").append(key.name).append("`");
            std::string value = key.valueText();
            if (key.withinRun) {
                value.append(", within the run");
            }
            row({name, value, key.defaultText, key.meaning});
        }
    }
    return text;
}

std::string ScenarioKeyDocs::csv() {
    std::string text = "section,key,value,default,meaning\n";
    for (const ScenarioSection& section : scenarioSections()) {
        for (const ScenarioKey& key : scenarioKeys()) {
            if (key.section != section.name) {
                continue;
            }
            text.append(section.name).append(",").append(key.name).append(",");
            text.append(csvField(key.valueText())).append(",");
            text.append(csvField(key.defaultText)).append(",");
            text.append(csvField(key.meaning)).append("\n");
        }
    }
    return text;
}
