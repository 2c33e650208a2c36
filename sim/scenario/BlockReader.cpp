#include "sim/scenario/BlockReader.h"

#include "config/ExternalConfiguration.h"
#include "sim/scenario/ConfigTextHint.h"

void BlockReader::read(const toml::table& table, Scenario& scenario, bool required) {
    bool hasVariant = false;
    bool hasGridSet = false;
    for (const auto& [name, node] : inFileOrder(table)) {
        const std::string path = "block." + std::string(name->str());
        const ScenarioKey& key = knownKey("block", *name, path);
        if (key.set != nullptr) {
            key.set(scenario, 0, readKeyNumber(*node, path, key));
            hasVariant = hasVariant || key.name == "variant";
            hasGridSet = hasGridSet || key.name == "grid_set";
        } else {
            scenario.config = readConfigurationText(*node);
            checkConfigurationText(*node, scenario.config);
        }
    }
    if ((!hasVariant || !hasGridSet) && required) {
        fail(table.source(), std::string("missing key block.") +
                                 (hasVariant ? "grid_set" : "variant") +
                                 ": expected an integer from 0 to 255");
    }
}

// A NUL ("\u0000") in the text is a slip of the file, never a character the parser can use.
std::string BlockReader::readConfigurationText(const toml::node& node) {
    const std::string expected(findScenarioKey("block", "config")->expected);
    std::string text = readString(node, "block.config", expected);
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        fail(node.source(), "block.config: expected the configuration text without NUL "
                            "characters, got one at byte " +
                                std::to_string(nul + 1) + " of the text");
    }
    return text;
}

// The block would refuse a malformed text at its start; said here, with where it is.
void BlockReader::checkConfigurationText(const toml::node& node, const std::string& text) {
    std::vector<ExternalConfigurationEntry> entries;
    std::string message;
    if (parseExternalConfiguration(text, entries, message) >= 0) {
        return;
    }
    fail(node.source(), "block.config: " + refusedConfigurationText(text, message));
}
