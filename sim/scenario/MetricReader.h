#pragma once

#include "sim/scenario/TomlReading.h"

// [[metric]]: response times the summary reports, each a signal, a band and where it starts.
class MetricReader {
public:
    // After [simulation]: `after` lies within the run.
    static void read(const toml::node& node, Scenario& scenario);

private:
    static ResponseMetricRequest readMetric(const toml::table& table, std::size_t number,
                                            double duration);
};
