#include "sim/scenario/FaultReader.h"

#include "sim/scenario/SensorFaults.h"

#include <algorithm>
#include <cmath>

void FaultReader::read(const toml::node& node, Scenario& scenario) {
    const toml::array& array = readArrayOfTables(node, "fault");
    for (std::size_t i = 0; i < array.size(); ++i) {
        scenario.faults.push_back(readFault(*array[i].as_table(), i, scenario.duration));
    }
}

SensorFault FaultReader::readFault(const toml::table& table, std::size_t number, double duration) {
    const std::string prefix = "fault[" + std::to_string(number) + "]";
    SensorFault fault;
    fault.line = static_cast<int>(table.source().begin.line);
    const toml::node* valueNode = nullptr;
    const toml::node* seedNode = nullptr;
    bool hasSignal = false;
    bool hasKind = false;
    bool hasAt = false;
    bool hasDuration = false;
    for (const auto& [name, node] : inFileOrder(table)) {
        const std::string path = prefix + "." + std::string(name->str());
        const ScenarioKey& key = knownKey("fault", *name, path);
        const std::string_view which = key.name;
        if (which == "signal") {
            fault.input = readSignal(*node, path);
            hasSignal = true;
        } else if (which == "kind") {
            fault.kind = readKind(*node, path);
            hasKind = true;
        } else if (which == "at") {
            fault.at = readKeyNumber(*node, path, key, key.rangeFor(duration));
            fault.step = stepsOf(fault.at);
            hasAt = true;
        } else if (which == "duration") {
            fault.duration = readKeyNumber(*node, path, key);
            fault.steps = std::max<std::size_t>(
                1, static_cast<std::size_t>(std::llround(fault.duration / baseStep)));
            hasDuration = true;
        } else if (which == "value") {
            fault.value = readKeyNumber(*node, path, key);
            valueNode = node;
        } else {
            // As an integer all the way: a seed beyond 2^53 keeps every bit.
            fault.seed = static_cast<std::uint64_t>(
                readInteger(*node, path, integerBound(key.range.min), integerBound(key.range.max)));
            seedNode = node;
        }
    }
    if (!hasSignal || !hasKind || !hasAt || !hasDuration) {
        const char* missing = !hasSignal ? "signal (a measured input, e.g. \"u_a\")"
                              : !hasKind ? "kind (nan, inf, -inf, stuck, offset, gain or noise)"
                              : !hasAt   ? "at (the fault's start, s)"
                                         : "duration (s, greater than 0)";
        fail(table.source(), prefix + ": missing key " + missing);
    }
    checkValue(fault, prefix, table, valueNode, seedNode);
    return fault;
}

std::size_t FaultReader::readSignal(const toml::node& node, const std::string& path) {
    std::string expected = std::string(findScenarioKey("fault", "signal")->expected) + ": ";
    bool first = true;
    for (const MeasuredInput& input : measuredInputs()) {
        expected += first ? "" : ", ";
        expected += input.name;
        first = false;
    }
    const std::string name = readString(node, path, expected);
    const std::size_t input = findMeasuredInput(name);
    if (input == measuredInputs().size()) {
        fail(node.source(), path + ": expected " + expected + ", got \"" + name + "\"");
    }
    return input;
}

SensorFault::Kind FaultReader::readKind(const toml::node& node, const std::string& path) {
    using K = SensorFault::Kind;
    // In the order of the key's choices.
    static constexpr K kinds[] = {K::nan,    K::inf,  K::negativeInf, K::stuck,
                                  K::offset, K::gain, K::noise};
    const ScenarioKey& key = *findScenarioKey("fault", "kind");
    const std::string text = readChoice(node, path, key);
    const auto found = std::find(key.choices.begin(), key.choices.end(), text);
    return kinds[static_cast<std::size_t>(found - key.choices.begin())];
}

// offset, gain and noise need a value, stuck may have one, the others have none; only noise
// has a seed.
void FaultReader::checkValue(const SensorFault& fault, const std::string& prefix,
                             const toml::table& table, const toml::node* valueNode,
                             const toml::node* seedNode) {
    using K = SensorFault::Kind;
    const bool needsValue =
        fault.kind == K::offset || fault.kind == K::gain || fault.kind == K::noise;
    const bool takesValue = needsValue || fault.kind == K::stuck;
    if (needsValue && valueNode == nullptr) {
        fail(table.source(), prefix + ": missing key value: expected the " +
                                 (fault.kind == K::offset ? "offset added to the signal"
                                  : fault.kind == K::gain ? "factor the signal is scaled by"
                                                          : "noise amplitude (at least 0)"));
    }
    if (!takesValue && valueNode != nullptr) {
        fail(valueNode->source(),
             prefix + ".value: a fault of this kind takes no value (the signal becomes " +
                 (fault.kind == K::nan ? "NaN" : "infinite") + ")");
    }
    if (fault.kind == K::noise && *fault.value < 0.0) {
        fail(valueNode->source(), prefix +
                                      ".value: expected a noise amplitude of at least 0, got " +
                                      numberText(*fault.value));
    }
    if (fault.kind != K::noise && seedNode != nullptr) {
        fail(seedNode->source(), prefix + ".seed: only a noise fault takes a seed");
    }
}
