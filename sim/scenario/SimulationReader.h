#pragma once

#include "sim/scenario/TomlReading.h"

// [simulation]: the run's duration, its trace (interval, signals, format), the summary's window
// and the output folder's name. Read before everything else: the duration bounds the times of
// events, faults and metrics.
class SimulationReader {
public:
    static void read(const toml::table& table, Scenario& scenario);
    // "missing table [simulation] ...", for a file without one.
    static std::string missingText();

private:
    static void readTraceInterval(const toml::node& node, Scenario& scenario);
    static void readTrace(const toml::node& node, const std::string& path,
                          std::vector<TraceRequest>& trace);
    static void readName(const toml::node& node, Scenario& scenario);
};
