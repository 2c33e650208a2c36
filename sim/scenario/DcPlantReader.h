#pragma once

#include "sim/scenario/ValueReader.h"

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

private:
    void readPv(std::size_t input, const toml::table& table);
    // The keys of a section read once (a setter in the table), into the scenario.
    void readStatics(std::string_view section, std::size_t input, const toml::table& table,
                     bool unknownIsFault);
    static std::vector<std::pair<double, double>> readOcv(const toml::node& node);

    Scenario& scenario_;
    std::vector<std::pair<toml::source_region, std::string>> fixedOnly_;
    std::vector<std::pair<toml::source_region, std::string>> physicalOnly_;
};
