#include "sim/scenario/EventReader.h"

#include <algorithm>
#include <cmath>

bool EventReader::isChangeableSection(std::string_view name) {
    return std::find(changeableSections.begin(), changeableSections.end(), name) !=
           changeableSections.end();
}

void EventReader::read(const toml::node& node, Scenario& scenario, DcPlantReader& dcPlant) {
    const toml::array& array = readArrayOfTables(node, "event");
    for (std::size_t i = 0; i < array.size(); ++i) {
        scenario.events.push_back(readEvent(*array[i].as_table(), i, scenario.duration, dcPlant));
    }
}

ScenarioEvent EventReader::readEvent(const toml::table& table, std::size_t number, double duration,
                                     DcPlantReader& dcPlant) {
    const std::string prefix = "event[" + std::to_string(number) + "]";
    const ScenarioKey& atKey = *findScenarioKey("event", "at");
    const KeyRange atRange = atKey.rangeFor(duration);
    ScenarioEvent event;
    event.line = static_cast<int>(table.source().begin.line);
    const toml::node* at = table.get("at");
    if (at == nullptr) {
        fail(table.source(),
             prefix + ": missing key at: expected the event's time, " + atRange.text());
    }
    event.at = readKeyNumber(*at, prefix + ".at", atKey, atRange);
    event.step = stepsOf(event.at);
    std::vector<ValueReader::Read> changes;
    const toml::node* rampNode = nullptr;
    for (const auto& [key, node] : inFileOrder(table)) {
        const std::string_view name = key->str();
        if (name == "at") {
            continue;
        }
        if (name == "ramp") {
            event.ramp = readKeyNumber(*node, prefix + ".ramp", *findScenarioKey("event", "ramp"));
            event.rampSteps = std::max<std::size_t>(
                1, static_cast<std::size_t>(std::llround(event.ramp / baseStep)));
            rampNode = node;
        } else if (name == "pv") {
            for (ValueReader::Read& read : ValueReader::readPvChanges(prefix + ".", *node)) {
                changes.push_back(std::move(read));
            }
        } else if (name == "storage" || name == "converter") {
            fail(key->source(), prefix + "." + std::string(name) +
                                    ": cannot change during a run; set it in [" +
                                    std::string(name) + "]");
        } else if (isChangeableSection(name)) {
            if (!node->is_table()) {
                fail(node->source(), prefix + "." + std::string(name) +
                                         ": expected keys to change, e.g. " + std::string(name) +
                                         "." + std::string(keyNamesOf(name).front()) + " = ...");
            }
            if (name == "dc" && node->as_table()->contains("model")) {
                fail(node->as_table()->get("model")->source(),
                     prefix + ".dc.model: cannot change during a run; set it in [dc]");
            }
            for (ValueReader::Read& read :
                 ValueReader::readSection(name, *node->as_table(), true)) {
                if (name == "dc") {
                    dcPlant.noteFixedOnly(*read.node, read.change.key, true);
                }
                changes.push_back(std::move(read));
            }
        } else {
            std::string known = "at, ramp";
            for (std::string_view section : changeableSections) {
                known += ", " + std::string(section);
            }
            fail(key->source(), "unknown key '" + prefix + "." + std::string(name) +
                                    "'; expected at, ramp or a value to change: " + known +
                                    ", pv with their keys, e.g. grid.voltage");
        }
    }
    if (changes.empty()) {
        fail(table.source(), prefix + ": expected at least one value to change, "
                                      "e.g. grid.voltage = 115");
    }
    for (ValueReader::Read& read : changes) {
        if (rampNode != nullptr && !read.key->rampable) {
            fail(read.node->source(), prefix + ": " + read.change.key +
                                          " cannot ramp; expected it in an event without ramp");
        }
        event.changes.push_back(std::move(read.change));
    }
    return event;
}
