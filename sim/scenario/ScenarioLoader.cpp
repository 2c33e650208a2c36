#include "sim/scenario/ScenarioLoader.h"

#include "sim/scenario/BlockReader.h"
#include "sim/scenario/DcPlantReader.h"
#include "sim/scenario/EventReader.h"
#include "sim/scenario/FaultReader.h"
#include "sim/scenario/MetricReader.h"
#include "sim/scenario/PlotReader.h"
#include "sim/scenario/ScenarioTextCheck.h"
#include "sim/scenario/SimulationReader.h"
#include "sim/scenario/TomlReading.h"
#include "sim/scenario/ValueReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

namespace {

// The file's root: each table to the reader of its section, [simulation] first.
class RootReader {
public:
    RootReader(Scenario& scenario, const ScenarioLoader::Options& options)
        : scenario_(scenario), options_(options), dcPlant_(scenario) {}

    void read(const toml::table& root) {
        const std::vector<std::string_view> rootKeys = rootKeyNames();
        // A misspelt table is named as such before anything is missed for it.
        for (const auto& [key, node] : inFileOrder(root)) {
            if (std::find(rootKeys.begin(), rootKeys.end(), key->str()) == rootKeys.end() &&
                !isForeign(key->str())) {
                unknownKey(*key, std::string(key->str()), rootKeys);
            }
        }
        // The duration bounds the events' times: read [simulation] first.
        if (const toml::node* simulation = root.get("simulation")) {
            SimulationReader::read(readTable(*simulation, "simulation"), scenario_);
        } else {
            fail(root.source(), SimulationReader::missingText());
        }
        bool hasBlock = false;
        for (const auto& [key, node] : inFileOrder(root)) {
            const std::string_view name = key->str();
            if (name == "simulation" || isForeign(name)) {
                continue;
            }
            hasBlock = hasBlock || name == "block";
            readSection(name, *node);
        }
        dcPlant_.checkModel();
        dcPlant_.checkArrays();
        if (!hasBlock && options_.blockRequired) {
            fail(root.source(), "missing table [block] with its keys variant and grid_set "
                                "(integers from 0 to 255)");
        }
        std::stable_sort(
            scenario_.events.begin(), scenario_.events.end(),
            [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.step < b.step; });
    }

private:
    void readSection(std::string_view name, const toml::node& node) {
        const std::string path(name);
        if (name == "block") {
            BlockReader::read(readTable(node, path), scenario_, options_.blockRequired);
        } else if (name == "dc") {
            dcPlant_.readDc(readTable(node, path));
        } else if (name == "pv") {
            dcPlant_.readPvArrays(readTable(node, path));
        } else if (name == "storage") {
            dcPlant_.readStorage(readTable(node, path));
        } else if (name == "converter") {
            dcPlant_.readConverter(readTable(node, path));
        } else if (name == "event") {
            EventReader::read(node, scenario_, dcPlant_);
        } else if (name == "plot") {
            PlotReader::read(node, scenario_);
        } else if (name == "metric") {
            MetricReader::read(node, scenario_);
        } else if (name == "fault") {
            FaultReader::read(node, scenario_);
        } else {
            // The run's values: [grid], [ac], [battery], [settings].
            for (const ValueReader::Read& read :
                 ValueReader::readSection(name, readTable(node, path), false)) {
                read.change.applyTo(scenario_.initial);
            }
        }
    }

    bool isForeign(std::string_view name) const {
        return std::find(options_.foreignTables.begin(), options_.foreignTables.end(), name) !=
               options_.foreignTables.end();
    }

    Scenario& scenario_;
    const ScenarioLoader::Options& options_;
    DcPlantReader dcPlant_;
};

ScenarioError toError(const std::filesystem::path& file, const toml::source_region& where,
                      std::string message) {
    ScenarioError error;
    error.file = file.string();
    error.line = static_cast<int>(where.begin.line);
    error.column = static_cast<int>(where.begin.column);
    if (error.line == 0) {
        error.line = 1;
        error.column = 1;
    }
    error.message = std::move(message);
    return error;
}

} // namespace

ScenarioLoader::Result ScenarioLoader::loadText(std::string_view text,
                                                const std::filesystem::path& file,
                                                std::string_view name,
                                                const Options& options) {
    Scenario scenario;
    scenario.file = file;
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        scenario.initial.settings[i] = notGivenValue(userSettingsElements[i].type);
    }
    // Left to the block: the filter capacitance it compensates (see Runner::start).
    scenario.initial.ac.c = std::numeric_limits<double>::quiet_NaN();
    if (std::optional<ScenarioError> error = ScenarioTextCheck::check(text, file)) {
        return *std::move(error);
    }
    try {
        const toml::table root = toml::parse(text, std::string_view(file.string()));
        RootReader(scenario, options).read(root);
    } catch (const toml::parse_error& error) {
        return toError(file, error.source(), std::string(error.description()));
    } catch (const ReadFault& fault) {
        return toError(file, fault.where, fault.message);
    }
    if (scenario.name.empty()) {
        scenario.name = name.empty() ? file.stem().string() : std::string(name);
    }
    if (!isValidName(scenario.name)) {
        return toError(file, {},
                       "the file's name '" + scenario.name +
                           "' is no folder name; give simulation.name");
    }
    return scenario;
}

ScenarioLoader::ChangesResult ScenarioLoader::loadChanges(std::string_view text,
                                                         const std::filesystem::path& file) {
    std::vector<ScenarioChange> changes;
    try {
        const toml::table root = toml::parse(text, std::string_view(file.string()));
        for (const auto& [key, node] : inFileOrder(root)) {
            const std::string_view name = key->str();
            if (name == "pv") {
                for (ValueReader::Read& read : ValueReader::readPvChanges("", *node)) {
                    changes.push_back(std::move(read.change));
                }
                continue;
            }
            if (!EventReader::isChangeableSection(name)) {
                std::vector<std::string_view> known(EventReader::changeableSections.begin(),
                                                    EventReader::changeableSections.end());
                known.push_back("pv");
                unknownKey(*key, std::string(name), known);
            }
            for (ValueReader::Read& read :
                 ValueReader::readSection(name, readTable(*node, std::string(name)), true)) {
                changes.push_back(std::move(read.change));
            }
        }
    } catch (const toml::parse_error& error) {
        return toError(file, error.source(), std::string(error.description()));
    } catch (const ReadFault& fault) {
        return toError(file, fault.where, fault.message);
    }
    return changes;
}

std::optional<ScenarioLoader::ValueReference> ScenarioLoader::findValue(std::string_view key) {
    // The section is all before the last dot: grid.voltage, pv.1.irradiance.
    const std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view section = key.substr(0, dot);
    const ScenarioKey* found = findScenarioKey(section, key.substr(dot + 1));
    if (found == nullptr || !found->keptForRun()) {
        return std::nullopt;
    }
    ValueReference reference;
    reference.kind = found->type == KeyType::Sequence    ? ScenarioChange::Kind::Sequence
                     : found->type == KeyType::Harmonics ? ScenarioChange::Kind::Harmonics
                                                         : ScenarioChange::Kind::Numbers;
    reference.slot = found->slot;
    reference.index = slotIndexOf(*found, section);
    reference.count = found->count;
    reference.integer = found->type == KeyType::Integer;
    return reference;
}

ScenarioLoader::Result ScenarioLoader::loadFile(const std::filesystem::path& file,
                                                const Options& options) {
    ScenarioError error;
    error.file = file.string();
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored)) {
        error.message = "is a folder; expected a scenario file (TOML)";
        return error;
    }
    errno = 0;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        error.message = std::string("cannot open the scenario file") +
                        (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
        return error;
    }
    std::ostringstream text;
    text << stream.rdbuf();
    return loadText(text.str(), file, {}, options);
}
