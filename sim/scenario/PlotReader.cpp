#include "sim/scenario/PlotReader.h"

void PlotReader::read(const toml::node& node, Scenario& scenario) {
    const toml::array& array = readArrayOfTables(node, "plot");
    for (std::size_t i = 0; i < array.size(); ++i) {
        const toml::table& table = *array[i].as_table();
        PlotFigure figure = readFigure(table, i);
        for (const PlotFigure& earlier : scenario.plots) {
            if (earlier.file == figure.file) {
                fail(table.source(), "plot[" + std::to_string(i) + "]: the file " + figure.file +
                                         " is already drawn by another [[plot]]");
            }
        }
        scenario.plots.push_back(std::move(figure));
    }
}

PlotFigure PlotReader::readFigure(const toml::table& table, std::size_t number) {
    const std::string prefix = "plot[" + std::to_string(number) + "]";
    PlotFigure figure;
    figure.file = "plot" + std::to_string(number + 1) + ".png";
    for (const auto& [name, value] : inFileOrder(table)) {
        const std::string path = prefix + "." + std::string(name->str());
        const ScenarioKey& key = knownKey("plot", *name, path);
        if (key.name == "file") {
            const std::string expected(key.expected);
            figure.file = readString(*value, path, expected);
            if (!isValidName(figure.file) || figure.file.size() < 5 ||
                figure.file.substr(figure.file.size() - 4) != ".png") {
                fail(value->source(),
                     path + ": expected " + expected + ", got \"" + figure.file + "\"");
            }
        } else if (key.name == "title") {
            figure.title = readString(*value, path, std::string(key.expected));
        } else {
            const toml::array& panels = readArrayOfTables(*value, path);
            for (std::size_t p = 0; p < panels.size(); ++p) {
                figure.panels.push_back(
                    readPanel(*panels[p].as_table(), path + "[" + std::to_string(p) + "]"));
            }
        }
    }
    if (figure.panels.empty()) {
        fail(table.source(), prefix + ": expected at least one [[plot.panel]] with its "
                                      "signals, e.g. signals = [\"u_a\", \"u_b\"]");
    }
    return figure;
}

PlotPanel PlotReader::readPanel(const toml::table& table, const std::string& prefix) {
    PlotPanel panel;
    for (const auto& [name, value] : inFileOrder(table)) {
        const std::string path = prefix + "." + std::string(name->str());
        const ScenarioKey& key = knownKey("plot.panel", *name, path);
        if (key.name == "signals") {
            panel.solid = readNames(*value, path, false);
        } else if (key.name == "dashed") {
            panel.dashed = readNames(*value, path, true);
        } else if (key.name == "title") {
            panel.title = readString(*value, path, std::string(key.expected));
        } else {
            panel.axis = readString(*value, path, std::string(key.expected));
        }
    }
    if (panel.solid.empty()) {
        fail(table.source(), prefix + ": missing key signals: expected the signal names to "
                                      "draw, e.g. signals = [\"u_a\", \"u_b\"]");
    }
    return panel;
}

std::vector<std::string> PlotReader::readNames(const toml::node& node, const std::string& path,
                                               bool allowEmpty) {
    const std::string expected = "an array of signal names (strings)";
    if (!node.is_array() || (!allowEmpty && node.as_array()->empty())) {
        fail(node.source(), path + ": expected a non-empty " + expected.substr(3) + ", got " +
                                (node.is_array() ? "an empty array" : typeName(node)));
    }
    std::vector<std::string> names;
    const toml::array& array = *node.as_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
        names.push_back(withoutUnit(readString(array[i], path + "[" + std::to_string(i) + "]",
                                               "a signal name (a string)")));
    }
    return names;
}
