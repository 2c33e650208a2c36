#include "sim/scenario/MetricReader.h"

void MetricReader::read(const toml::node& node, Scenario& scenario) {
    const toml::array& array = readArrayOfTables(node, "metric");
    for (std::size_t i = 0; i < array.size(); ++i) {
        scenario.metrics.push_back(readMetric(*array[i].as_table(), i, scenario.duration));
    }
}

ResponseMetricRequest MetricReader::readMetric(const toml::table& table, std::size_t number,
                                               double duration) {
    const std::string prefix = "metric[" + std::to_string(number) + "]";
    ResponseMetricRequest metric;
    metric.line = static_cast<int>(table.source().begin.line);
    metric.column = static_cast<int>(table.source().begin.column);
    bool hasBand = false;
    for (const auto& [name, value] : inFileOrder(table)) {
        const std::string path = prefix + "." + std::string(name->str());
        const ScenarioKey& key = knownKey("metric", *name, path);
        if (key.name == "signal") {
            metric.signal = withoutUnit(readString(*value, path, std::string(key.expected)));
            metric.line = static_cast<int>(value->source().begin.line);
            metric.column = static_cast<int>(value->source().begin.column);
        } else if (key.name == "band") {
            const std::string expected = "an array [low, high] of two numbers, low <= high";
            if (!value->is_array() || value->as_array()->size() != 2) {
                fail(value->source(), path + ": expected " + expected);
            }
            const toml::array& band = *value->as_array();
            metric.low = readNumber(band[0], path + "[0]", key.range);
            metric.high = readNumber(band[1], path + "[1]", key.range);
            if (metric.low > metric.high) {
                fail(value->source(), path + ": expected " + expected + ", got [" +
                                          numberText(metric.low) + ", " + numberText(metric.high) +
                                          "]");
            }
            hasBand = true;
        } else {
            metric.after = readKeyNumber(*value, path, key, key.rangeFor(duration));
        }
    }
    if (metric.signal.empty() || !hasBand) {
        fail(table.source(), prefix + ": expected signal (a traced signal's name) and "
                                      "band = [low, high]");
    }
    return metric;
}
