#include "sim/scenario/ScenarioLoader.h"

#include "config/ExternalConfiguration.h"
#include "sim/scenario/ConfigTextHint.h"
#include "sim/scenario/NameSuggestion.h"
#include "sim/scenario/ScenarioTextCheck.h"
#include "sim/scenario/SensorFaults.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

namespace {

constexpr double unbounded = std::numeric_limits<double>::max();
constexpr double maxDuration = 86400.0; // [s]
constexpr double maxRamp = 86400.0;     // [s]
constexpr std::size_t maxTraceSignals = 1000;

// A fault found while reading; caught at the top and turned into a ScenarioError.
struct Fault {
    toml::source_region where;
    std::string message;
};

[[noreturn]] void fail(const toml::source_region& where, std::string message) {
    throw Fault{where, std::move(message)};
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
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

// The entries of a table in file order (toml++ keeps them sorted by key).
std::vector<std::pair<const toml::key*, const toml::node*>> inFileOrder(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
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

std::string joined(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::string_view name : names) {
        text += text.empty() ? "" : ", ";
        text += name;
    }
    return text;
}

[[noreturn]] void unknownKey(const toml::key& key, const std::string& path,
                             const std::vector<std::string_view>& known) {
    if (const std::optional<std::string> meant = closestName(key.str(), known)) {
        fail(key.source(), "unknown key '" + path + "' (did you mean " + *meant + "?)");
    }
    fail(key.source(), "unknown key '" + path + "'; expected one of: " + joined(known));
}

// --- Numbers with ranges ---------------------------------------------------------------------

struct Range {
    double min = -unbounded;
    double max = unbounded;
    bool minExclusive = false;
    bool allowNan = false;
    const char* unit = ""; // shown after the range, e.g. "V RMS"

    bool contains(double value) const {
        if (std::isnan(value)) {
            return allowNan;
        }
        if (!std::isfinite(value)) {
            return false;
        }
        return (minExclusive ? value > min : value >= min) && value <= max;
    }

    std::string text() const {
        std::string bounds;
        if (min == -unbounded && max == unbounded) {
            bounds = "a finite number";
        } else if (max == unbounded) {
            bounds = std::string("a number ") + (minExclusive ? "greater than " : "of at least ") +
                     number(min);
        } else if (minExclusive) {
            bounds = "a number greater than " + number(min) + " and at most " + number(max);
        } else {
            bounds = "a number from " + number(min) + " to " + number(max);
        }
        if (unit[0] != '\0') {
            bounds += std::string(" [") + unit + "]";
        }
        if (allowNan) {
            bounds += " or nan (not given)";
        }
        return bounds;
    }
};

double readNumber(const toml::node& node, const std::string& path, const Range& range) {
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
        fail(node.source(), path + ": expected " + range.text() + ", got " + number(*value));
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

// --- The changeable values -------------------------------------------------------------------

enum class ValueType { Number, Integer, Numbers, Sequence, Harmonics };

struct ValueKey {
    std::string_view section;
    std::string name;
    ValueType type;
    std::size_t count; // Numbers
    Range range;
    ValueSlot slot;
    std::size_t index = 0; // the settings element
    bool rampable = true;
    bool changeable = true; // events may change it (else it is read once, at the start)

    std::string path() const { return std::string(section) + "." + name; }
};

template <auto Member> std::span<double> gridValue(ScenarioValues& v, std::size_t) {
    return std::span<double>(&(v.grid.*Member), 1);
}

// What each array sees, by solar input: pv.1.irradiance ... pv.4.shaded_irradiance.
template <double PvConditions::*Member>
std::span<double> pvCondition(ScenarioValues& v, std::size_t input) {
    return std::span<double>(&(v.dc.pv[input].*Member), 1);
}

const std::array<std::string_view, 4> pvSections{"pv.1", "pv.2", "pv.3", "pv.4"};

void addPvConditionKeys(std::vector<ValueKey>& keys) {
    using T = ValueType;
    const Range irradiance{0.0, 2000.0, false, false, "W/m²"};
    const Range temperature{-50.0, 120.0, false, false, "°C"};
    const Range fraction{0.0, 1.0};
    for (std::size_t n = 0; n < 4; ++n) {
        const std::string_view section = pvSections[n];
        keys.push_back({section, "irradiance", T::Number, 1, irradiance,
                        pvCondition<&PvConditions::irradiance>, n});
        keys.push_back({section, "temperature", T::Number, 1, temperature,
                        pvCondition<&PvConditions::temperature>, n});
        keys.push_back({section, "shading", T::Number, 1, fraction,
                        pvCondition<&PvConditions::shading>, n});
        keys.push_back({section, "shaded_irradiance", T::Number, 1, irradiance,
                        pvCondition<&PvConditions::shadedIrradiance>, n});
    }
}

std::vector<ValueKey> buildValueKeys() {
    using T = ValueType;
    Range voltage{0.0, 1e5, false, false, "V RMS"};
    Range frequency{0.0, 1000.0, true, false, "Hz"};
    Range factor{0.0, 10.0};
    Range degrees{-1e6, 1e6, false, false, "deg"};
    Range ohm{0.0, 1e3, false, false, "Ohm"};
    Range henry{0.0, 10.0, false, false, "H"};
    Range farad{0.0, 1.0, false, false, "F"};
    Range seconds{0.0, 10.0, false, false, "s"};
    Range dcVoltage{0.0, 1e4, false, false, "V"};
    Range dcCurrent{-1e4, 1e4, false, false, "A"};
    Range battery{-unbounded, unbounded, false, true};

    std::vector<ValueKey> keys{
        {"grid", "voltage", T::Number, 1, voltage, gridValue<&GridParameters::voltage>},
        {"grid", "frequency", T::Number, 1, frequency, gridValue<&GridParameters::frequency>},
        {"grid", "sequence", T::Sequence, 0, {}, nullptr, 0, false},
        {"grid", "amplitude", T::Numbers, 3, factor,
         [](ScenarioValues& v, std::size_t) { return std::span<double>(v.grid.amplitude); }},
        {"grid", "phase", T::Numbers, 3, degrees,
         [](ScenarioValues& v, std::size_t) { return std::span<double>(v.grid.phase); }},
        {"grid", "harmonics", T::Harmonics, 0, {}, nullptr, 0, false},
        {"grid", "r", T::Number, 1, ohm, gridValue<&GridParameters::r>},
        {"grid", "l", T::Number, 1, henry, gridValue<&GridParameters::l>},
        {"ac", "c", T::Number, 1, farad,
         [](ScenarioValues& v, std::size_t) { return std::span<double>(&v.ac.c, 1); }},
        {"ac", "lag", T::Number, 1, seconds,
         [](ScenarioValues& v, std::size_t) { return std::span<double>(&v.ac.lag, 1); }},
        {"dc", "link", T::Numbers, 2, dcVoltage,
         [](ScenarioValues& v, std::size_t) { return std::span<double>(v.dc.link); }},
        {"dc", "string_voltage", T::Numbers, 5, dcVoltage,
         [](ScenarioValues& v, std::size_t) { return std::span<double>(v.dc.stringVoltage); }},
        {"dc", "string_current", T::Numbers, 5, dcCurrent,
         [](ScenarioValues& v, std::size_t) { return std::span<double>(v.dc.stringCurrent); }},
        {"dc", "capacitance", T::Numbers, 2, Range{0.0, 10.0, true, false, "F"},
         [](ScenarioValues& v, std::size_t) { return std::span<double>(v.dc.capacitance); }, 0,
         false, false},
        {"dc", "bridge_resistance", T::Number, 1, ohm,
         [](ScenarioValues& v, std::size_t) { return std::span<double>(&v.dc.bridgeResistance, 1); },
         0, false, false},
    };
    addPvConditionKeys(keys);
    const char* batteryNames[] = {"enable", "power_limit", "scheduled_power", "command1",
                                  "command2"};
    for (std::size_t i = 0; i < 5; ++i) {
        keys.push_back({"battery", batteryNames[i], T::Number, 1, battery,
                        [](ScenarioValues& v, std::size_t index) {
                            return std::span<double>(&v.battery[index], 1);
                        },
                        i});
    }
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        const SettingElement& element = userSettingsElements[i];
        const bool isInt = element.type == SettingType::int32;
        keys.push_back({"settings", std::string(element.name), isInt ? T::Integer : T::Number, 1,
                        Range{-unbounded, unbounded, false, true},
                        [](ScenarioValues& v, std::size_t index) {
                            return std::span<double>(&v.settings[index], 1);
                        },
                        i, !isInt});
    }
    return keys;
}

const std::vector<ValueKey>& valueKeys() {
    static const std::vector<ValueKey> keys = buildValueKeys();
    return keys;
}

const std::vector<std::string_view> changeableSections{"grid", "ac", "dc", "battery", "settings"};

std::vector<std::string_view> keyNamesOf(std::string_view section) {
    std::vector<std::string_view> names;
    for (const ValueKey& key : valueKeys()) {
        if (key.section == section) {
            names.push_back(key.name);
        }
    }
    return names;
}

const ValueKey* findValueKey(std::string_view section, std::string_view name) {
    for (const ValueKey& key : valueKeys()) {
        if (key.section == section && key.name == name) {
            return &key;
        }
    }
    return nullptr;
}

std::vector<GridHarmonic> readHarmonics(const toml::node& node, const std::string& path) {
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
        for (const auto& [key, value] : inFileOrder(*array[i].as_table())) {
            const std::string keyPath = itemPath + "." + std::string(key->str());
            if (key->str() == "order") {
                harmonic.order = static_cast<int>(readInteger(*value, keyPath, 2, 100));
                hasOrder = true;
            } else if (key->str() == "amplitude") {
                harmonic.amplitude = readNumber(*value, keyPath, Range{0.0, 1.0});
                hasAmplitude = true;
            } else if (key->str() == "phase") {
                harmonic.phase = readNumber(*value, keyPath, Range{-1e6, 1e6, false, false, "deg"});
            } else {
                unknownKey(*key, keyPath, {"order", "amplitude", "phase"});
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

// Reads one changeable value into a change, checking type and range.
ScenarioChange readChange(const ValueKey& key, const toml::node& node) {
    ScenarioChange change;
    change.key = key.path();
    change.slot = key.slot;
    change.index = key.index;
    switch (key.type) {
    case ValueType::Number:
        change.target[0] = readNumber(node, change.key, key.range);
        change.count = 1;
        break;
    case ValueType::Integer:
        change.target[0] = static_cast<double>(
            readInteger(node, change.key, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max()));
        change.count = 1;
        break;
    case ValueType::Numbers: {
        const std::string expected =
            "an array of " + std::to_string(key.count) + " numbers, each " + key.range.text();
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
    case ValueType::Sequence: {
        change.kind = ScenarioChange::Kind::Sequence;
        const std::string expected = "\"positive\" or \"reverse\"";
        const std::string text = readString(node, change.key, expected);
        if (text != "positive" && text != "reverse") {
            fail(node.source(), change.key + ": expected " + expected + ", got \"" + text + "\"");
        }
        change.reverse = text == "reverse";
        break;
    }
    case ValueType::Harmonics:
        change.kind = ScenarioChange::Kind::Harmonics;
        change.harmonics = readHarmonics(node, change.key);
        break;
    }
    return change;
}

struct ReadChange {
    const toml::node* node;
    const ValueKey* key;
    ScenarioChange change;
};

// Reads the keys of one changeable section ([grid], or grid.* in an event). `skip` names keys
// the caller reads itself.
std::vector<ReadChange> readSection(std::string_view section, const toml::table& table,
                                    bool inEvent, const std::vector<std::string_view>& skip = {}) {
    std::vector<ReadChange> changes;
    for (const auto& [key, node] : inFileOrder(table)) {
        const std::string path = std::string(section) + "." + std::string(key->str());
        if (std::find(skip.begin(), skip.end(), key->str()) != skip.end()) {
            continue;
        }
        const ValueKey* valueKey = findValueKey(section, key->str());
        if (valueKey != nullptr && inEvent && !valueKey->changeable) {
            fail(key->source(), path + " cannot change during a run; set it in [" +
                                    std::string(section) + "]");
        }
        if (valueKey == nullptr) {
            if (section == "settings") {
                const std::vector<std::string_view> elements = keyNamesOf(section);
                if (const std::optional<std::string> meant = closestName(key->str(), elements)) {
                    fail(key->source(), "unknown key '" + path + "' (did you mean " + *meant +
                                            "?): not an element of UserSettingsBus");
                }
                fail(key->source(), "unknown key '" + path +
                                        "': not an element of UserSettingsBus (names are "
                                        "case-sensitive, e.g. startCommand)");
            }
            std::vector<std::string_view> known = keyNamesOf(section);
            known.insert(known.end(), skip.begin(), skip.end());
            unknownKey(*key, path, known);
        }
        changes.push_back({node, valueKey, readChange(*valueKey, *node)});
    }
    return changes;
}

std::size_t stepsOf(double seconds) {
    // A time that lies within rounding of a step is that step.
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

// --- The sections ----------------------------------------------------------------------------

class Reader {
public:
    Reader(Scenario& scenario, const ScenarioLoader::Options& options)
        : scenario_(scenario), options_(options) {}

    void read(const toml::table& root) {
        // A misspelt table is named as such before anything is missed for it.
        for (const auto& [key, node] : inFileOrder(root)) {
            if (std::find(rootKeys.begin(), rootKeys.end(), key->str()) == rootKeys.end() &&
                !isForeign(key->str())) {
                unknownKey(*key, std::string(key->str()), rootKeys);
            }
        }
        // The duration bounds the events' times: read [simulation] first.
        if (const toml::node* simulation = root.get("simulation")) {
            readSimulation(readTable(*simulation, "simulation"));
        } else {
            fail(root.source(), "missing table [simulation] with its key duration (" +
                                    durationRange().text() + ")");
        }
        bool hasBlock = false;
        for (const auto& [key, node] : inFileOrder(root)) {
            const std::string_view name = key->str();
            if (name == "simulation" || isForeign(name)) {
                continue;
            }
            if (name == "block") {
                readBlock(readTable(*node, "block"));
                hasBlock = true;
            } else if (name == "dc") {
                readDc(readTable(*node, "dc"));
            } else if (name == "pv") {
                readPvArrays(readTable(*node, "pv"));
            } else if (name == "storage") {
                readStorage(readTable(*node, "storage"));
            } else if (name == "converter") {
                readConverter(readTable(*node, "converter"));
            } else if (name == "event") {
                readEvents(*node);
            } else if (name == "plot") {
                readPlots(*node);
            } else if (name == "metric") {
                readMetrics(*node);
            } else if (name == "fault") {
                readFaults(*node);
            } else if (std::find(changeableSections.begin(), changeableSections.end(), name) !=
                       changeableSections.end()) {
                for (const ReadChange& read :
                     readSection(name, readTable(*node, std::string(name)), false)) {
                    read.change.applyTo(scenario_.initial);
                }
            } else {
                unknownKey(*key, std::string(name), rootKeys);
            }
        }
        checkDcModel();
        if (!hasBlock && options_.blockRequired) {
            fail(root.source(), "missing table [block] with its keys variant and grid_set "
                                "(integers from 0 to 255)");
        }
        std::stable_sort(
            scenario_.events.begin(), scenario_.events.end(),
            [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.step < b.step; });
    }

private:
    bool isForeign(std::string_view name) const {
        return std::find(options_.foreignTables.begin(), options_.foreignTables.end(), name) !=
               options_.foreignTables.end();
    }

    static inline const std::vector<std::string_view> rootKeys{
        "block", "simulation", "settings", "battery", "grid",   "ac",
        "dc",    "pv",         "storage",  "converter", "event", "fault", "plot", "metric"};
    static inline const std::vector<std::string_view> simulationKeys{
        "duration", "trace_interval", "trace", "trace_format", "summary_window", "name"};

    static Range durationRange() { return Range{0.0, maxDuration, true, false, "s"}; }

    void readBlock(const toml::table& table) {
        bool hasVariant = false;
        bool hasGridSet = false;
        for (const auto& [key, node] : inFileOrder(table)) {
            const std::string_view name = key->str();
            if (name == "variant") {
                scenario_.variant =
                    static_cast<std::uint8_t>(readInteger(*node, "block.variant", 0, 255));
                hasVariant = true;
            } else if (name == "grid_set") {
                scenario_.gridSet =
                    static_cast<std::uint8_t>(readInteger(*node, "block.grid_set", 0, 255));
                hasGridSet = true;
            } else if (name == "config") {
                scenario_.config = readConfigurationText(*node);
                checkConfigurationText(*node);
            } else {
                unknownKey(*key, "block." + std::string(name), {"variant", "grid_set", "config"});
            }
        }
        if ((!hasVariant || !hasGridSet) && options_.blockRequired) {
            fail(table.source(), std::string("missing key block.") +
                                     (hasVariant ? "grid_set" : "variant") +
                                     ": expected an integer from 0 to 255");
        }
    }

    // A NUL ("\u0000") in the text is a slip of the file, never a character the parser can use.
    static std::string readConfigurationText(const toml::node& node) {
        std::string text = readString(node, "block.config", "the configuration text (a string)");
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos) {
            fail(node.source(), "block.config: expected the configuration text without NUL "
                                "characters, got one at byte " +
                                    std::to_string(nul + 1) + " of the text");
        }
        return text;
    }

    // The block would refuse a malformed text at its start; said here, with where it is.
    void checkConfigurationText(const toml::node& node) {
        std::vector<ExternalConfigurationEntry> entries;
        std::string message;
        if (parseExternalConfiguration(scenario_.config, entries, message) >= 0) {
            return;
        }
        fail(node.source(), "block.config: " + refusedConfigurationText(scenario_.config, message));
    }

    void readSimulation(const toml::table& table) {
        for (const auto& [key, node] : inFileOrder(table)) {
            if (std::find(simulationKeys.begin(), simulationKeys.end(), key->str()) ==
                simulationKeys.end()) {
                unknownKey(*key, "simulation." + std::string(key->str()), simulationKeys);
            }
        }
        const toml::node* duration = table.get("duration");
        if (duration == nullptr) {
            fail(table.source(), "missing key simulation.duration: expected the simulated time, " +
                                     durationRange().text());
        }
        scenario_.duration = readNumber(*duration, "simulation.duration", durationRange());
        scenario_.steps = std::max<std::size_t>(1, stepsOf(scenario_.duration));
        scenario_.summaryWindow = 0.5 * scenario_.duration;
        const toml::node* summaryWindow = nullptr;
        for (const auto& [key, node] : inFileOrder(table)) {
            const std::string_view name = key->str();
            if (name == "duration") {
                continue;
            }
            if (name == "trace_interval") {
                readTraceInterval(*node);
            } else if (name == "trace") {
                readTrace(*node);
            } else if (name == "trace_format") {
                const std::string expected = "\"csv\" or \"hdf5\"";
                const std::string format = readString(*node, "simulation.trace_format", expected);
                if (format != "csv" && format != "hdf5") {
                    fail(node->source(), "simulation.trace_format: expected " + expected +
                                             ", got \"" + format + "\"");
                }
                scenario_.traceFormat = format == "hdf5" ? TraceFormat::hdf5 : TraceFormat::csv;
            } else if (name == "summary_window") {
                summaryWindow = node;
            } else if (name == "name") {
                const std::string expected = "a folder name of letters, digits, '-', '_' and '.'";
                scenario_.name = readString(*node, "simulation.name", expected);
                if (!isValidName(scenario_.name)) {
                    fail(node->source(), "simulation.name: expected " + expected + ", got \"" +
                                             scenario_.name + "\"");
                }
            }
        }
        if (summaryWindow != nullptr) {
            scenario_.summaryWindow = readNumber(*summaryWindow, "simulation.summary_window",
                                                 Range{0.0, scenario_.duration, true, false, "s"});
        }
    }

    void readTraceInterval(const toml::node& node) {
        const Range range{baseStep, maxDuration, false, false, "s"};
        const double interval = readNumber(node, "simulation.trace_interval", range);
        if (!isMultipleOfBaseStep(interval)) {
            fail(node.source(), "simulation.trace_interval: expected a multiple of the 0.0001 s "
                                "base step, got " +
                                    number(interval));
        }
        scenario_.traceInterval = interval;
        scenario_.traceEvery = static_cast<std::size_t>(std::llround(interval / baseStep));
    }

    void readTrace(const toml::node& node) {
        const std::string expected = "a non-empty array of signal names (strings)";
        if (!node.is_array() || node.as_array()->empty()) {
            fail(node.source(), "simulation.trace: expected " + expected + ", got " +
                                    (node.is_array() ? "an empty array" : typeName(node)));
        }
        const toml::array& array = *node.as_array();
        if (array.size() > maxTraceSignals) {
            fail(node.source(), "simulation.trace: expected at most " +
                                    std::to_string(maxTraceSignals) + " signals");
        }
        for (std::size_t i = 0; i < array.size(); ++i) {
            const std::string path = "simulation.trace[" + std::to_string(i) + "]";
            TraceRequest request;
            request.name = withoutUnit(readString(array[i], path, "a signal name (a string)"));
            request.line = static_cast<int>(array[i].source().begin.line);
            request.column = static_cast<int>(array[i].source().begin.column);
            for (const TraceRequest& earlier : scenario_.trace) {
                if (earlier.name == request.name) {
                    fail(array[i].source(), path + ": signal '" + request.name +
                                                "' is already traced (line " +
                                                std::to_string(earlier.line) + ")");
                }
            }
            scenario_.trace.push_back(std::move(request));
        }
    }

    // "u_a[V]", as the trace's header writes it, names u_a.
    static std::string withoutUnit(const std::string& name) {
        const std::size_t bracket = name.find('[');
        if (bracket != std::string::npos && bracket > 0 && name.back() == ']') {
            return name.substr(0, bracket);
        }
        return name;
    }

    static std::vector<std::string> readNames(const toml::node& node, const std::string& path,
                                              bool allowEmpty) {
        const std::string expected = "an array of signal names (strings)";
        if (!node.is_array() || (!allowEmpty && node.as_array()->empty())) {
            fail(node.source(), path + ": expected a non-empty " + expected.substr(3) + ", got " +
                                    (node.is_array() ? "an empty array" : typeName(node)));
        }
        std::vector<std::string> names;
        const toml::array& array = *node.as_array();
        for (std::size_t i = 0; i < array.size(); ++i) {
            names.push_back(withoutUnit(readString(
                array[i], path + "[" + std::to_string(i) + "]", "a signal name (a string)")));
        }
        return names;
    }

    void readPlots(const toml::node& node) {
        const toml::array& array = readArrayOfTables(node, "plot");
        for (std::size_t i = 0; i < array.size(); ++i) {
            const std::string prefix = "plot[" + std::to_string(i) + "]";
            const toml::table& table = *array[i].as_table();
            PlotFigure figure;
            figure.file = "plot" + std::to_string(i + 1) + ".png";
            for (const auto& [key, value] : inFileOrder(table)) {
                const std::string_view name = key->str();
                const std::string path = prefix + "." + std::string(name);
                if (name == "file") {
                    const std::string expected = "a PNG file name (letters, digits, '-', '_', "
                                                 "'.', ending in .png)";
                    figure.file = readString(*value, path, expected);
                    if (!isValidName(figure.file) || figure.file.size() < 5 ||
                        figure.file.substr(figure.file.size() - 4) != ".png") {
                        fail(value->source(),
                             path + ": expected " + expected + ", got \"" + figure.file + "\"");
                    }
                } else if (name == "title") {
                    figure.title = readString(*value, path, "a title (a string)");
                } else if (name == "panel") {
                    const toml::array& panels = readArrayOfTables(*value, path);
                    for (std::size_t p = 0; p < panels.size(); ++p) {
                        figure.panels.push_back(readPanel(
                            *panels[p].as_table(), path + "[" + std::to_string(p) + "]"));
                    }
                } else {
                    unknownKey(*key, path, {"file", "title", "panel"});
                }
            }
            if (figure.panels.empty()) {
                fail(table.source(), prefix + ": expected at least one [[plot.panel]] with its "
                                              "signals, e.g. signals = [\"u_a\", \"u_b\"]");
            }
            for (const PlotFigure& earlier : scenario_.plots) {
                if (earlier.file == figure.file) {
                    fail(table.source(), prefix + ": the file " + figure.file +
                                             " is already drawn by another [[plot]]");
                }
            }
            scenario_.plots.push_back(std::move(figure));
        }
    }

    static PlotPanel readPanel(const toml::table& table, const std::string& prefix) {
        PlotPanel panel;
        for (const auto& [key, value] : inFileOrder(table)) {
            const std::string_view name = key->str();
            const std::string path = prefix + "." + std::string(name);
            if (name == "signals") {
                panel.solid = readNames(*value, path, false);
            } else if (name == "dashed") {
                panel.dashed = readNames(*value, path, true);
            } else if (name == "title") {
                panel.title = readString(*value, path, "a title (a string)");
            } else if (name == "axis") {
                panel.axis = readString(*value, path, "the y-axis label (a string)");
            } else {
                unknownKey(*key, path, {"signals", "dashed", "title", "axis"});
            }
        }
        if (panel.solid.empty()) {
            fail(table.source(), prefix + ": missing key signals: expected the signal names to "
                                          "draw, e.g. signals = [\"u_a\", \"u_b\"]");
        }
        return panel;
    }

    void readMetrics(const toml::node& node) {
        const toml::array& array = readArrayOfTables(node, "metric");
        for (std::size_t i = 0; i < array.size(); ++i) {
            const std::string prefix = "metric[" + std::to_string(i) + "]";
            const toml::table& table = *array[i].as_table();
            ResponseMetricRequest metric;
            metric.line = static_cast<int>(table.source().begin.line);
            metric.column = static_cast<int>(table.source().begin.column);
            bool hasBand = false;
            for (const auto& [key, value] : inFileOrder(table)) {
                const std::string_view name = key->str();
                const std::string path = prefix + "." + std::string(name);
                if (name == "signal") {
                    metric.signal = withoutUnit(readString(*value, path, "a signal name"));
                    metric.line = static_cast<int>(value->source().begin.line);
                    metric.column = static_cast<int>(value->source().begin.column);
                } else if (name == "band") {
                    const std::string expected = "an array [low, high] of two numbers, low <= high";
                    if (!value->is_array() || value->as_array()->size() != 2) {
                        fail(value->source(), path + ": expected " + expected);
                    }
                    const toml::array& band = *value->as_array();
                    metric.low = readNumber(band[0], path + "[0]", Range{});
                    metric.high = readNumber(band[1], path + "[1]", Range{});
                    if (metric.low > metric.high) {
                        fail(value->source(), path + ": expected " + expected + ", got [" +
                                                  number(metric.low) + ", " +
                                                  number(metric.high) + "]");
                    }
                    hasBand = true;
                } else if (name == "after") {
                    metric.after = readNumber(*value, path, atRange());
                } else {
                    unknownKey(*key, path, {"signal", "band", "after"});
                }
            }
            if (metric.signal.empty() || !hasBand) {
                fail(table.source(), prefix + ": expected signal (a traced signal's name) and "
                                              "band = [low, high]");
            }
            scenario_.metrics.push_back(std::move(metric));
        }
    }

    void readEvents(const toml::node& node) {
        const toml::array& array = readArrayOfTables(node, "event");
        for (std::size_t i = 0; i < array.size(); ++i) {
            scenario_.events.push_back(readEvent(*array[i].as_table(), i));
        }
    }

    ScenarioEvent readEvent(const toml::table& table, std::size_t number) {
        const std::string prefix = "event[" + std::to_string(number) + "]";
        ScenarioEvent event;
        event.line = static_cast<int>(table.source().begin.line);
        const toml::node* at = table.get("at");
        if (at == nullptr) {
            fail(table.source(),
                 prefix + ": missing key at: expected the event's time, " + atRange().text());
        }
        event.at = readNumber(*at, prefix + ".at", atRange());
        event.step = stepsOf(event.at);
        std::vector<ReadChange> changes;
        const toml::node* rampNode = nullptr;
        for (const auto& [key, node] : inFileOrder(table)) {
            const std::string_view name = key->str();
            if (name == "at") {
                continue;
            }
            if (name == "ramp") {
                event.ramp =
                    readNumber(*node, prefix + ".ramp", Range{0.0, maxRamp, true, false, "s"});
                event.rampSteps = std::max<std::size_t>(
                    1, static_cast<std::size_t>(std::llround(event.ramp / baseStep)));
                rampNode = node;
            } else if (name == "pv") {
                for (ReadChange& read : readPvEvent(prefix + ".", *node)) {
                    changes.push_back(std::move(read));
                }
            } else if (name == "storage" || name == "converter") {
                fail(key->source(), prefix + "." + std::string(name) +
                                        ": cannot change during a run; set it in [" +
                                        std::string(name) + "]");
            } else if (std::find(changeableSections.begin(), changeableSections.end(), name) !=
                       changeableSections.end()) {
                if (!node->is_table()) {
                    fail(node->source(), prefix + "." + std::string(name) +
                                             ": expected keys to change, e.g. " +
                                             std::string(name) + "." +
                                             std::string(keyNamesOf(name).front()) + " = ...");
                }
                if (name == "dc" && node->as_table()->contains("model")) {
                    fail(node->as_table()->get("model")->source(),
                         prefix + ".dc.model: cannot change during a run; set it in [dc]");
                }
                for (ReadChange& read : readSection(name, *node->as_table(), true)) {
                    if (name == "dc") {
                        noteFixedOnly(*read.node, read.change.key, true);
                    }
                    changes.push_back(std::move(read));
                }
            } else {
                std::vector<std::string_view> known{"at", "ramp"};
                for (std::string_view section : changeableSections) {
                    known.push_back(section);
                }
                known.push_back("pv");
                fail(key->source(), "unknown key '" + prefix + "." + std::string(name) +
                                        "'; expected at, ramp or a value to change: " +
                                        joined(known) + " with their keys, e.g. grid.voltage");
            }
        }
        if (changes.empty()) {
            fail(table.source(), prefix + ": expected at least one value to change, "
                                          "e.g. grid.voltage = 115");
        }
        for (ReadChange& read : changes) {
            if (rampNode != nullptr && !read.key->rampable) {
                fail(read.node->source(), prefix + ": " + read.change.key +
                                              " cannot ramp; expected it in an event without ramp");
            }
            event.changes.push_back(std::move(read.change));
        }
        return event;
    }

    // --- The DC side ----------------------------------------------------------------------

    // [dc]: the model, and the values of either DC side.
    void readDc(const toml::table& table) {
        if (const toml::node* model = table.get("model")) {
            const std::string expected = "\"fixed\" or \"physical\"";
            const std::string text = readString(*model, "dc.model", expected);
            if (text != "fixed" && text != "physical") {
                fail(model->source(), "dc.model: expected " + expected + ", got \"" + text + "\"");
            }
            scenario_.dcModel = text == "physical" ? DcModel::Physical : DcModel::Fixed;
        }
        for (const ReadChange& read : readSection("dc", table, false, {"model"})) {
            noteFixedOnly(*read.node, read.change.key, false);
            if (read.change.key == "dc.capacitance" || read.change.key == "dc.bridge_resistance") {
                physicalOnly_.push_back({read.node->source(), read.change.key});
            }
            read.change.applyTo(scenario_.initial);
        }
    }

    // Values that only the fixed DC side has: its string values, and link voltages that events
    // set (a physical link's voltages are its own once it runs).
    void noteFixedOnly(const toml::node& node, const std::string& key, bool inEvent) {
        if (key == "dc.string_voltage" || key == "dc.string_current" ||
            (inEvent && key == "dc.link")) {
            fixedOnly_.push_back({node.source(), key});
        }
    }

    void checkDcModel() {
        if (scenario_.dcModel == DcModel::Physical && !fixedOnly_.empty()) {
            const auto& [where, key] = fixedOnly_.front();
            fail(where, key + ": the physical DC side computes it; leave it out, or choose "
                              "[dc] model = \"fixed\"");
        }
        if (scenario_.dcModel == DcModel::Fixed && !physicalOnly_.empty()) {
            const auto& [where, key] = physicalOnly_.front();
            fail(where, key + ": only the physical DC side has it; add [dc] model = \"physical\"");
        }
    }

    static const std::vector<std::string_view>& pvModuleKeys() {
        static const std::vector<std::string_view> keys{
            "isc",      "voc",         "impp",      "vmpp",     "cells",       "series",
            "parallel", "capacitance", "alpha_isc", "beta_voc", "ideality",    "bypass_drop"};
        return keys;
    }

    static std::size_t pvInput(const toml::key& key, const std::string& prefix) {
        const std::string_view name = key.str();
        if (name.size() != 1 || name[0] < '1' || name[0] > '4') {
            fail(key.source(), "unknown key '" + prefix + std::string(name) +
                                   "'; expected 1, 2, 3 or 4 (one table per solar input)");
        }
        return static_cast<std::size_t>(name[0] - '1');
    }

    void readPvArrays(const toml::table& table) {
        for (const auto& [key, node] : inFileOrder(table)) {
            const std::size_t n = pvInput(*key, "pv.");
            const std::string section(pvSections[n]);
            readPv(n, readTable(*node, section));
        }
    }

    // [pv.N]: the module's data sheet, the array and its capacitor, and what it sees.
    void readPv(std::size_t n, const toml::table& table) {
        const std::string section(pvSections[n]);
        PvArrayConfig config;
        PvModuleData& m = config.module;
        const Range amps{0.0, 1e4, true, false, "A"};
        const Range volts{0.0, 1e4, true, false, "V"};
        std::vector<std::string_view> missing{"isc", "voc", "impp", "vmpp", "cells"};
        for (const auto& [key, node] : inFileOrder(table)) {
            const std::string_view name = key->str();
            const std::string path = section + "." + std::string(name);
            std::erase(missing, name);
            if (name == "isc") {
                m.isc = readNumber(*node, path, amps);
            } else if (name == "voc") {
                m.voc = readNumber(*node, path, volts);
            } else if (name == "impp") {
                m.impp = readNumber(*node, path, amps);
            } else if (name == "vmpp") {
                m.vmpp = readNumber(*node, path, volts);
            } else if (name == "cells") {
                m.cells = static_cast<int>(readInteger(*node, path, 1, 1000));
            } else if (name == "series") {
                config.series = static_cast<int>(readInteger(*node, path, 1, 10000));
            } else if (name == "parallel") {
                config.parallel = static_cast<int>(readInteger(*node, path, 1, 10000));
            } else if (name == "capacitance") {
                config.capacitance = readNumber(*node, path, Range{0.0, 1.0, true, false, "F"});
            } else if (name == "alpha_isc") {
                m.alphaIsc = readNumber(*node, path, Range{-1.0, 1.0, false, false, "%/K"});
            } else if (name == "beta_voc") {
                m.betaVoc = readNumber(*node, path, Range{-2.0, 1.0, false, false, "%/K"});
            } else if (name == "ideality") {
                m.ideality = readNumber(*node, path, Range{0.3, 3.0});
            } else if (name == "bypass_drop") {
                config.bypassDrop = readNumber(*node, path, Range{0.0, 10.0, false, false, "V"});
            }
        }
        for (const ReadChange& read : readSection(section, table, false, pvModuleKeys())) {
            read.change.applyTo(scenario_.initial);
        }
        if (!missing.empty()) {
            fail(table.source(), section + ": missing key " + std::string(missing.front()) +
                                     " (the module's data sheet: isc, voc, impp, vmpp in A and V "
                                     "at standard test conditions, and cells in series)");
        }
        if (const std::optional<std::string> fault = PvModule::check(m)) {
            fail(table.source(), section + ": " + *fault);
        }
        scenario_.dcPlant.pv[n] = config;
        physicalOnly_.push_back({table.source(), section});
    }

public:
    // pv.N.irradiance = ... in an event (`prefix` "event[0].") or a change during a run ("").
    static std::vector<ReadChange> readPvEvent(const std::string& prefix, const toml::node& node) {
        if (!node.is_table()) {
            fail(node.source(), prefix + "pv: expected keys to change, e.g. pv.1.irradiance = 200");
        }
        std::vector<ReadChange> changes;
        for (const auto& [key, inner] : inFileOrder(*node.as_table())) {
            const std::size_t n = pvInput(*key, prefix + "pv.");
            const std::string section(pvSections[n]);
            if (!inner->is_table()) {
                fail(inner->source(), prefix + section +
                                          ": expected keys to change, e.g. " + section +
                                          ".irradiance = 200");
            }
            for (const auto& [name, value] : *inner->as_table()) {
                const auto& statics = pvModuleKeys();
                if (std::find(statics.begin(), statics.end(), name.str()) != statics.end()) {
                    fail(name.source(), prefix + section + "." + std::string(name.str()) +
                                            ": cannot change during a run; set it in [" +
                                            section + "]");
                }
            }
            for (ReadChange& read : readSection(section, *inner->as_table(), true)) {
                changes.push_back(std::move(read));
            }
        }
        return changes;
    }

private:
    // [storage]: the battery on the battery input.
    void readStorage(const toml::table& table) {
        BatteryConfig config;
        const toml::node* ocv = nullptr;
        bool hasCapacity = false;
        const Range fraction{0.0, 1.0};
        const Range ohm{0.0, 100.0, false, false, "Ohm"};
        for (const auto& [key, node] : inFileOrder(table)) {
            const std::string_view name = key->str();
            const std::string path = "storage." + std::string(name);
            if (name == "capacity") {
                config.capacity = readNumber(*node, path, Range{0.0, 1e6, true, false, "Ah"});
                hasCapacity = true;
            } else if (name == "soc") {
                config.soc = readNumber(*node, path, fraction);
            } else if (name == "ocv") {
                config.ocv = readOcv(*node);
                ocv = node;
            } else if (name == "r0") {
                config.r0 = readNumber(*node, path, ohm);
            } else if (name == "r1") {
                config.r1 = readNumber(*node, path, ohm);
            } else if (name == "c1") {
                config.c1 = readNumber(*node, path, Range{0.0, 1e7, false, false, "F"});
            } else if (name == "soc_min") {
                config.socMin = readNumber(*node, path, fraction);
            } else if (name == "soc_max") {
                config.socMax = readNumber(*node, path, fraction);
            } else {
                unknownKey(*key, path,
                           {"capacity", "soc", "ocv", "r0", "r1", "c1", "soc_min", "soc_max"});
            }
        }
        if (!hasCapacity || ocv == nullptr) {
            fail(table.source(), std::string("storage: missing key ") +
                                     (hasCapacity ? "ocv (a table of [soc, V] pairs)"
                                                  : "capacity (Ah)"));
        }
        if (!(config.socMin < config.socMax)) {
            fail(table.source(), "storage: expected soc_min below soc_max");
        }
        scenario_.dcPlant.storage = config;
        physicalOnly_.push_back({table.source(), "storage"});
    }

    static std::vector<std::pair<double, double>> readOcv(const toml::node& node) {
        const std::string expected =
            "an array of [soc, V] pairs with soc rising from 0 to 1 and V positive";
        if (!node.is_array() || node.as_array()->empty()) {
            fail(node.source(), "storage.ocv: expected " + expected);
        }
        std::vector<std::pair<double, double>> table;
        const toml::array& array = *node.as_array();
        for (std::size_t i = 0; i < array.size(); ++i) {
            const std::string path = "storage.ocv[" + std::to_string(i) + "]";
            if (!array[i].is_array() || array[i].as_array()->size() != 2) {
                fail(array[i].source(), path + ": expected a pair [soc, V]");
            }
            const toml::array& pair = *array[i].as_array();
            const double soc = readNumber(pair[0], path + "[0]", Range{0.0, 1.0});
            const double volts = readNumber(pair[1], path + "[1]", Range{0.0, 1e4, true, false, "V"});
            if (!table.empty() && !(soc > table.back().first)) {
                fail(pair[0].source(), path + ": expected soc above the previous pair's");
            }
            table.emplace_back(soc, volts);
        }
        return table;
    }

    // [converter]: the five DC/DC converters.
    void readConverter(const toml::table& table) {
        ConverterConfig& config = scenario_.dcPlant.converter;
        for (const auto& [key, node] : inFileOrder(table)) {
            const std::string_view name = key->str();
            const std::string path = "converter." + std::string(name);
            if (name == "lag") {
                config.lag = readNumber(*node, path, Range{0.0, 1.0, false, false, "s"});
            } else if (name == "efficiency") {
                config.efficiency = readNumber(*node, path, Range{0.0, 1.0, true});
            } else {
                unknownKey(*key, path, {"lag", "efficiency"});
            }
        }
        physicalOnly_.push_back({table.source(), "converter"});
    }

    Range atRange() const { return Range{0.0, scenario_.duration, false, false, "s"}; }

    void readFaults(const toml::node& node) {
        const toml::array& array = readArrayOfTables(node, "fault");
        for (std::size_t i = 0; i < array.size(); ++i) {
            scenario_.faults.push_back(readFault(*array[i].as_table(), i));
        }
    }

    SensorFault readFault(const toml::table& table, std::size_t number) {
        const std::string prefix = "fault[" + std::to_string(number) + "]";
        SensorFault fault;
        fault.line = static_cast<int>(table.source().begin.line);
        const toml::node* valueNode = nullptr;
        const toml::node* seedNode = nullptr;
        bool hasSignal = false;
        bool hasKind = false;
        bool hasAt = false;
        bool hasDuration = false;
        for (const auto& [key, node] : inFileOrder(table)) {
            const std::string_view name = key->str();
            const std::string path = prefix + "." + std::string(name);
            if (name == "signal") {
                fault.input = readFaultSignal(*node, path);
                hasSignal = true;
            } else if (name == "kind") {
                fault.kind = readFaultKind(*node, path);
                hasKind = true;
            } else if (name == "at") {
                fault.at = readNumber(*node, path, atRange());
                fault.step = stepsOf(fault.at);
                hasAt = true;
            } else if (name == "duration") {
                fault.duration = readNumber(*node, path, Range{0.0, maxDuration, true, false, "s"});
                fault.steps = std::max<std::size_t>(
                    1, static_cast<std::size_t>(std::llround(fault.duration / baseStep)));
                hasDuration = true;
            } else if (name == "value") {
                fault.value = readNumber(*node, path, Range{});
                valueNode = node;
            } else if (name == "seed") {
                fault.seed = static_cast<std::uint64_t>(
                    readInteger(*node, path, 0, std::numeric_limits<std::int64_t>::max()));
                seedNode = node;
            } else {
                unknownKey(*key, path, {"signal", "kind", "at", "duration", "value", "seed"});
            }
        }
        if (!hasSignal || !hasKind || !hasAt || !hasDuration) {
            const char* missing = !hasSignal ? "signal (a measured input, e.g. \"u_a\")"
                                  : !hasKind ? "kind (nan, inf, -inf, stuck, offset, gain or noise)"
                                  : !hasAt   ? "at (the fault's start, s)"
                                             : "duration (s, greater than 0)";
            fail(table.source(), prefix + ": missing key " + missing);
        }
        checkFaultValue(fault, prefix, table, valueNode, seedNode);
        return fault;
    }

    static std::size_t readFaultSignal(const toml::node& node, const std::string& path) {
        std::vector<std::string_view> names;
        for (const MeasuredInput& input : measuredInputs()) {
            names.push_back(input.name);
        }
        const std::string expected = "a measured input: " + joined(names);
        const std::string name = readString(node, path, expected);
        const std::size_t input = findMeasuredInput(name);
        if (input == measuredInputs().size()) {
            fail(node.source(), path + ": expected " + expected + ", got \"" + name + "\"");
        }
        return input;
    }

    static SensorFault::Kind readFaultKind(const toml::node& node, const std::string& path) {
        using K = SensorFault::Kind;
        static const std::pair<std::string_view, K> kinds[] = {
            {"nan", K::nan},       {"inf", K::inf},   {"-inf", K::negativeInf}, {"stuck", K::stuck},
            {"offset", K::offset}, {"gain", K::gain}, {"noise", K::noise},
        };
        const std::string expected = "\"nan\", \"inf\", \"-inf\", \"stuck\", \"offset\", "
                                     "\"gain\" or \"noise\"";
        const std::string text = readString(node, path, expected);
        for (const auto& [name, kind] : kinds) {
            if (name == text) {
                return kind;
            }
        }
        fail(node.source(), path + ": expected " + expected + ", got \"" + text + "\"");
    }

    // offset, gain and noise need a value, stuck may have one, the others have none; only noise
    // has a seed.
    static void checkFaultValue(const SensorFault& fault, const std::string& prefix,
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
                                          number(*fault.value));
        }
        if (fault.kind != K::noise && seedNode != nullptr) {
            fail(seedNode->source(), prefix + ".seed: only a noise fault takes a seed");
        }
    }

    Scenario& scenario_;
    const ScenarioLoader::Options& options_;
    std::vector<std::pair<toml::source_region, std::string>> fixedOnly_;
    std::vector<std::pair<toml::source_region, std::string>> physicalOnly_;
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
        Reader(scenario, options).read(root);
    } catch (const toml::parse_error& error) {
        return toError(file, error.source(), std::string(error.description()));
    } catch (const Fault& fault) {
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
                for (ReadChange& read : Reader::readPvEvent("", *node)) {
                    changes.push_back(std::move(read.change));
                }
                continue;
            }
            if (std::find(changeableSections.begin(), changeableSections.end(), name) ==
                changeableSections.end()) {
                std::vector<std::string_view> known = changeableSections;
                known.push_back("pv");
                unknownKey(*key, std::string(name), known);
            }
            for (ReadChange& read : readSection(name, readTable(*node, std::string(name)), true)) {
                changes.push_back(std::move(read.change));
            }
        }
    } catch (const toml::parse_error& error) {
        return toError(file, error.source(), std::string(error.description()));
    } catch (const Fault& fault) {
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
    const ValueKey* found = findValueKey(key.substr(0, dot), key.substr(dot + 1));
    if (found == nullptr) {
        return std::nullopt;
    }
    ValueReference reference;
    reference.kind = found->type == ValueType::Sequence    ? ScenarioChange::Kind::Sequence
                     : found->type == ValueType::Harmonics ? ScenarioChange::Kind::Harmonics
                                                           : ScenarioChange::Kind::Numbers;
    reference.slot = found->slot;
    reference.index = found->index;
    reference.count = found->count;
    reference.integer = found->type == ValueType::Integer;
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
