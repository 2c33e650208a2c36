#pragma once

#include "sim/scenario/TomlReading.h"

// [[plot]] and its [[plot.panel]]s: the figures a scenario draws instead of the default ones.
class PlotReader {
public:
    static void read(const toml::node& node, Scenario& scenario);

private:
    static PlotFigure readFigure(const toml::table& table, std::size_t number);
    static PlotPanel readPanel(const toml::table& table, const std::string& prefix);
    static std::vector<std::string> readNames(const toml::node& node, const std::string& path,
                                              bool allowEmpty);
};
