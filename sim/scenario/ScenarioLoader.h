#pragma once

#include "sim/scenario/Scenario.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// For files that embed a scenario in a larger format: top-level tables the caller reads itself,
// and whether [block] may be left to the caller.
struct ScenarioLoaderOptions {
    std::vector<std::string> foreignTables;
    bool blockRequired = true;
};

// Reads a scenario file (TOML). Every key is checked against the key table (ScenarioKeys): an
// unknown key, a value of the wrong type or out of its range is a fault with the file, line and
// column and a message that says what was expected. The first fault is reported: [simulation] is read first (the events' times are checked
// against its duration), then everything else in file order.
class ScenarioLoader {
public:
    using Result = std::variant<Scenario, ScenarioError>;

    using Options = ScenarioLoaderOptions;

    static Result loadFile(const std::filesystem::path& file, const Options& options = {});
    // `file` names the text in messages; the scenario's name is the file's stem (or `name` when
    // given) unless the text gives simulation.name.
    static Result loadText(std::string_view text, const std::filesystem::path& file,
                           std::string_view name = {}, const Options& options = {});

    // Values to change during a run, given as TOML text with an event's keys and checks
    // ("grid.voltage = 115"); no time, no ramp.
    using ChangesResult = std::variant<std::vector<ScenarioChange>, ScenarioError>;
    static ChangesResult loadChanges(std::string_view text, const std::filesystem::path& file);

    // Where a changeable value lives, by the key an event gives it ("grid.phase").
    struct ValueReference {
        ScenarioChange::Kind kind = ScenarioChange::Kind::Numbers;
        ValueSlot slot = nullptr; // Numbers
        std::size_t index = 0;    // the settings element, for a settings key
        std::size_t count = 0;    // Numbers
        bool integer = false;     // an int32 settings element
    };
    static std::optional<ValueReference> findValue(std::string_view key);
};
