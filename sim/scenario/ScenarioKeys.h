#pragma once

#include "sim/scenario/Scenario.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The scenario file's keys as one table: for each its section, name, type, range with unit,
// default and meaning, and where the value goes. The reader checks every value against it, the
// did-you-mean suggestions choose among its names and `veltrax scenario-keys` prints it (the
// README's key table is that print), so that what the file accepts and what the documentation
// says cannot part.

inline constexpr double unboundedNumber = std::numeric_limits<double>::max();

// [V] the low-voltage limit for DC: no solar or battery input of a low-voltage inverter takes more,
// so no string, array or battery of a scenario may give more.
inline constexpr double maxDcInputVoltage = 1500.0;

// "%.10g", as the messages write numbers.
std::string numberText(double value);
// An integer key's bound as an integer: the largest int64 for a bound beyond it.
std::int64_t integerBound(double bound);

// The values a number key accepts.
struct KeyRange {
    double min = -unboundedNumber;
    double max = unboundedNumber;
    bool minExclusive = false;
    bool allowNan = false;
    const char* unit = ""; // shown after the range, e.g. "V RMS"
    bool orZero = false;   // 0 stands for "none" besides the range

    bool contains(double value) const;
    // "a number from 0 to 100000 [V RMS]", as a message says what was expected.
    std::string text() const;
};

enum class KeyType {
    Number,    // a number within the range
    Integer,   // an integer within the range's bounds
    Numbers,   // an array of `count` numbers, each within the range
    Choice,    // one of `choices`
    Sequence,  // the phase sequence: one of `choices`
    Harmonics, // an array of tables {order, amplitude, phase} (section grid.harmonics)
    Text,      // a string, as `expected` says
    Names,     // an array of signal names
    Pairs,     // an array of [x, y] pairs
    Tables,    // an array of tables, keys in the section named by section.name
};

// Sets a value that is read once, at the start (a module's data, the battery, the block's
// parameters); `index` is the solar input for [pv.N].
using KeySetter = void (*)(Scenario& scenario, std::size_t index, double value);

struct ScenarioKey {
    std::string_view section; // "grid", "pv.N" for each of pv.1 ... pv.4, "event", "plot.panel"
    std::string_view name;
    KeyType type = KeyType::Number;
    KeyRange range{};      // Number, Integer, each of Numbers, the second of Pairs
    std::size_t count = 1; // Numbers
    KeyRange firstRange{}; // Pairs: the first of each pair
    std::span<const std::string_view> choices{};
    std::string_view expected{}; // Text: what the value must be, in the messages' words
    std::string_view defaultText{};
    std::string_view meaning{};
    ValueSlot slot = nullptr; // a value the run keeps in ScenarioValues
    std::size_t index = 0;    // the slot's element (battery input, settings element)
    KeySetter set = nullptr;  // a value read once, when it has no slot
    bool rampable = true;     // events may ramp it
    bool changeable = true;   // events may change it (with a slot)
    bool withinRun = false;   // its range ends at the run's duration
    bool required = false;

    // A value the run keeps and events may name: in ScenarioValues, the phase sequence or the
    // harmonics.
    bool keptForRun() const {
        return slot != nullptr || type == KeyType::Sequence || type == KeyType::Harmonics;
    }
    // `range`, with the duration as its end when the key's range ends there.
    KeyRange rangeFor(double duration) const;
    // "an array of 3 numbers, each ...", "\"csv\" or \"hdf5\"": the value the key takes.
    std::string valueText() const;
};

// A table of the file: a section at the top ([grid], [[event]]) or inside one ([[plot.panel]]).
struct ScenarioSection {
    std::string_view name;      // "grid", "pv.N", "plot.panel"
    std::string_view root;      // its key at the file's root ("pv" for pv.N); empty inside one
    bool arrayOfTables = false; // [[event]]
    std::string_view meaning{}; // the section as a whole, where its keys do not say it
    bool keysListed = true;     // its keys have rows of their own (not so the settings bus)
};

std::span<const ScenarioKey> scenarioKeys();
std::span<const ScenarioSection> scenarioSections();

// The names at the file's root, in the order the messages list them.
std::vector<std::string_view> rootKeyNames();

// "pv.N" for "pv.1" ... "pv.4" (with the input's index), else the section itself.
struct SectionName {
    std::string_view table;
    std::size_t input = 0;
};
std::optional<SectionName> tableSectionOf(std::string_view section);

// A key by its section as the file writes it ("pv.2") and its name; nullptr when unknown.
const ScenarioKey* findScenarioKey(std::string_view section, std::string_view name);
// The key's slot index for a section as the file writes it: the solar input for pv.N.
std::size_t slotIndexOf(const ScenarioKey& key, std::string_view section);

// The names of a section's keys, in table order; `valuesOnly`: only the values events may name.
std::vector<std::string_view> keyNamesOf(std::string_view section, bool valuesOnly = false);

// The solar inputs' sections as the file writes them.
inline constexpr std::array<std::string_view, 4> pvSectionNames{"pv.1", "pv.2", "pv.3", "pv.4"};
