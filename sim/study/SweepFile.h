#pragma once

#include "sim/scenario/Scenario.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Where a text of the sweep file stands, for messages "FILE:LINE:COLUMN: ...".
struct SweepPlace {
    int line = 0;
    int column = 0;
};

// One value an axis takes, with the TOML type it is written with: an integer stays an integer so
// that an int32 setting accepts it.
struct SweepValue {
    std::variant<std::int64_t, double, bool, std::string> value;
    SweepPlace place; // of the value, or of the range that made it

    std::string text() const; // as the results table shows it
};

// An axis of a study: a scenario key and the values it takes, or a random distribution drawn
// `samples` times.
struct SweepAxis {
    enum class Kind { Values, Uniform, LogUniform };

    std::string key; // "grid.r", "pv.1.irradiance", "config.NAME", "event.1.at"
    SweepPlace keyPlace;
    Kind kind = Kind::Values;
    std::vector<SweepValue> values; // Values
    double low = 0.0;               // Uniform, LogUniform
    double high = 0.0;
    SweepPlace rangePlace;
    std::string zip; // axes with the same zip name take their values together
};

// A study as its sweep file describes it:
//
//   scenario = "q-of-u.toml"         # the base scenario, relative to the sweep file
//   max_cases = 1000000              # more cases than this need --yes
//   samples = 100                    # random axes: how many draws, all axes drawn together
//   seed = 1                         # random axes: the same seed gives the same draws anywhere
//   [[axis]]
//   key = "grid.r"
//   values = [0.05, 0.1]             # or linear = [from, to, count], log = [from, to, count],
//                                    # uniform = [low, high], log_uniform = [low, high]
//   zip = "impedance"                # optional: zipped with the other axes of that name
class SweepFile {
public:
    using Result = std::variant<SweepFile, ScenarioError>;

    static Result load(const std::filesystem::path& file);
    static Result loadText(std::string_view text, const std::filesystem::path& file);

    std::filesystem::path file;
    std::filesystem::path scenario; // resolved against the sweep file's folder
    SweepPlace scenarioPlace;
    std::vector<SweepAxis> axes;
    std::size_t maxCases = 1000000;
    SweepPlace maxCasesPlace;
    std::size_t samples = 0;
    std::uint64_t seed = 0;

    ScenarioError error(const SweepPlace& place, std::string message) const;
};

// The shortest text that reads back as the same double.
std::string shortest(double value);
