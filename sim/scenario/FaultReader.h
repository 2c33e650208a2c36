#pragma once

#include "sim/scenario/TomlReading.h"

// [[fault]]: sensor faults between plant and block, each on one measured input for a while.
class FaultReader {
public:
    // After [simulation]: a fault starts within the run.
    static void read(const toml::node& node, Scenario& scenario);

private:
    static SensorFault readFault(const toml::table& table, std::size_t number, double duration);
    static std::size_t readSignal(const toml::node& node, const std::string& path);
    static SensorFault::Kind readKind(const toml::node& node, const std::string& path);
    static void checkValue(const SensorFault& fault, const std::string& prefix,
                           const toml::table& table, const toml::node* valueNode,
                           const toml::node* seedNode);
};
