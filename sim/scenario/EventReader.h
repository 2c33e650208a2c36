#pragma once

#include "sim/scenario/DcPlantReader.h"

#include <array>
#include <string_view>

// [[event]]: changes of the run's values at a time, as steps or linear ramps.
class EventReader {
public:
    // The sections whose values events change besides pv.N, in the order the messages list them.
    static constexpr std::array<std::string_view, 5> changeableSections{"grid", "ac", "dc",
                                                                        "battery", "settings"};
    static bool isChangeableSection(std::string_view name);

    // After [simulation]: events lie within the run. The DC values an event sets are noted with
    // `dcPlant`, which checks them against the DC model.
    static void read(const toml::node& node, Scenario& scenario, DcPlantReader& dcPlant);

private:
    static ScenarioEvent readEvent(const toml::table& table, std::size_t number, double duration,
                                   DcPlantReader& dcPlant);
};
