#include "sim/scenario/SimulationReader.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t maxTraceSignals = 1000;

const ScenarioKey& simulationKey(std::string_view name) {
    return *findScenarioKey("simulation", name);
}

TraceRequest positionOf(const toml::node& node, std::string name) {
    return TraceRequest{std::move(name), static_cast<int>(node.source().begin.line),
                        static_cast<int>(node.source().begin.column)};
}

} // namespace

std::string SimulationReader::missingText() {
    return "missing table [simulation] with its key duration (" +
           simulationKey("duration").range.text() + ")";
}

void SimulationReader::read(const toml::table& table, Scenario& scenario) {
    for (const auto& [key, node] : inFileOrder(table)) {
        if (findScenarioKey("simulation", key->str()) == nullptr) {
            unknownKey(*key, "simulation." + std::string(key->str()), keyNamesOf("simulation"));
        }
    }
    const ScenarioKey& durationKey = simulationKey("duration");
    const toml::node* duration = table.get("duration");
    if (duration == nullptr) {
        fail(table.source(), "missing key simulation.duration: expected the simulated time, " +
                                 durationKey.range.text());
    }
    scenario.duration = readKeyNumber(*duration, "simulation.duration", durationKey);
    scenario.steps = std::max<std::size_t>(1, stepsOf(scenario.duration));
    scenario.summaryWindow = 0.5 * scenario.duration;
    scenario.traceLimitAt = positionOf(*duration, "simulation.duration");
    const toml::node* summaryWindow = nullptr;
    for (const auto& [key, node] : inFileOrder(table)) {
        const std::string_view name = key->str();
        if (name == "trace_interval") {
            readTraceInterval(*node, scenario);
        } else if (name == "trace") {
            readTrace(*node, "simulation.trace", scenario.trace);
        } else if (name == "trace_add") {
            if (table.contains("trace")) {
                fail(key->source(), "simulation.trace_add: adds to the default signals, while "
                                    "simulation.trace replaces them; give one of the two");
            }
            readTrace(*node, "simulation.trace_add", scenario.traceAdd);
        } else if (name == "max_trace_gb") {
            scenario.maxTraceBytes = 1e9 * readKeyNumber(*node, "simulation.max_trace_gb",
                                                         simulationKey("max_trace_gb"));
            scenario.traceLimitAt = positionOf(*node, "simulation.max_trace_gb");
        } else if (name == "trace_format") {
            const std::string format =
                readChoice(*node, "simulation.trace_format", simulationKey("trace_format"));
            scenario.traceFormat = format == "hdf5" ? TraceFormat::hdf5 : TraceFormat::csv;
        } else if (name == "summary_window") {
            summaryWindow = node;
        } else if (name == "name") {
            readName(*node, scenario);
        }
    }
    if (summaryWindow != nullptr) {
        const ScenarioKey& key = simulationKey("summary_window");
        scenario.summaryWindow = readKeyNumber(*summaryWindow, "simulation.summary_window", key,
                                               key.rangeFor(scenario.duration));
    }
}

void SimulationReader::readTraceInterval(const toml::node& node, Scenario& scenario) {
    const double interval =
        readKeyNumber(node, "simulation.trace_interval", simulationKey("trace_interval"));
    if (!isMultipleOfBaseStep(interval)) {
        fail(node.source(), "simulation.trace_interval: expected a multiple of the 0.0001 s "
                            "base step, got " +
                                numberText(interval));
    }
    scenario.traceInterval = interval;
    scenario.traceEvery = static_cast<std::size_t>(std::llround(interval / baseStep));
}

void SimulationReader::readTrace(const toml::node& node, const std::string& key,
                                 std::vector<TraceRequest>& trace) {
    const std::string expected = "a non-empty array of signal names (strings)";
    if (!node.is_array() || node.as_array()->empty()) {
        fail(node.source(), key + ": expected " + expected + ", got " +
                                (node.is_array() ? "an empty array" : typeName(node)));
    }
    const toml::array& array = *node.as_array();
    if (array.size() > maxTraceSignals) {
        fail(node.source(),
             key + ": expected at most " + std::to_string(maxTraceSignals) + " signals");
    }
    for (std::size_t i = 0; i < array.size(); ++i) {
        const std::string path = key + "[" + std::to_string(i) + "]";
        TraceRequest request = positionOf(array[i], "");
        request.name = withoutUnit(readString(array[i], path, "a signal name (a string)"));
        for (const TraceRequest& earlier : trace) {
            if (earlier.name == request.name) {
                fail(array[i].source(), path + ": signal '" + request.name +
                                            "' is already traced (line " +
                                            std::to_string(earlier.line) + ")");
            }
        }
        trace.push_back(std::move(request));
    }
}

void SimulationReader::readName(const toml::node& node, Scenario& scenario) {
    const std::string expected(simulationKey("name").expected);
    scenario.name = readString(node, "simulation.name", expected);
    if (!isValidName(scenario.name)) {
        fail(node.source(),
             "simulation.name: expected " + expected + ", got \"" + scenario.name + "\"");
    }
}
