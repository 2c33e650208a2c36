#pragma once

#include "sim/scenario/ValueReader.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// [dc], [pv.N], [storage] and [converter]: which DC side the plant has and its parts. Values that
// only one of the two DC sides has are noted where they stand and checked against the model once
// the whole file is read, since [dc] model may come after them.
class DcPlantReader {
public:
    explicit DcPlantReader(Scenario& scenario) : scenario_(scenario) {}

    void readDc(const toml::table& table);
    void readPvArrays(const toml::table& table);
    void readStorage(const toml::table& table);
    void readConverter(const toml::table& table);

    // Values that only the fixed DC side has: its string values, and link voltages that events
    // set (a physical link's voltages are its own once it runs).
    void noteFixedOnly(const toml::node& node, const std::string& key, bool inEvent);
    // After the whole file: every value noted belongs to the model chosen.
    void checkModel() const;
    // After the whole file, events included: at every temperature an array sees during the run
    // its modules keep an open-circuit voltage above 0 V and its strings one within the DC input
    // limit.
    void checkArrays() const;

private:
    void readPv(std::size_t input, const toml::table& table);
    // The keys of a section read once (a setter in the table), into the scenario.
    void readStatics(std::string_view section, std::size_t input, const toml::table& table,
                     bool unknownIsFault);
    static std::vector<std::pair<double, double>> readOcv(const toml::node& node);

    // Where an array's keys stand, for the checks that need the whole file.
    struct ArrayKeys {
        toml::source_region table;
        std::optional<toml::source_region> betaVoc;
        std::optional<toml::source_region> series;
        std::optional<toml::source_region> temperature;
    };
    // A temperature an array sees, and where the file gives it.
    struct ArrayTemperature {
        double celsius;
        std::string where; // "pv.1.temperature, line 14"
    };
    std::vector<ArrayTemperature> temperaturesOf(std::size_t input) const;

    Scenario& scenario_;
    std::array<std::optional<ArrayKeys>, 4> arrays_;
    std::vector<std::pair<toml::source_region, std::string>> fixedOnly_;
    std::vector<std::pair<toml::source_region, std::string>> physicalOnly_;
};
