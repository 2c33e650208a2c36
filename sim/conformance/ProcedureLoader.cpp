#include "sim/conformance/ProcedureLoader.h"

#include "sim/conformance/GridSequenceCurrents.h"
#include "sim/conformance/Sha256.h"

#include "sim/scenario/ScenarioLoader.h"

#include "sim/scenario/TomlParser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr std::array<std::string_view, 5> functions{"p_of_f", "p_of_u", "reactive",
                                                    "ride_through", "ramp"};
constexpr std::array<std::string_view, 4> measures{"mean", "slope", "min", "max"};
constexpr std::array<std::string_view, 4> bases{"unit", "p_nom", "s_nom", "i_base"};

struct Fault {
    toml::source_region where;
    std::string message;
};

[[noreturn]] void fail(const toml::source_region& where, std::string message) {
    throw Fault{where, std::move(message)};
}

template <std::size_t N>
std::string listed(const std::array<std::string_view, N>& names) {
    std::string text;
    for (std::string_view name : names) {
        text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text;
}

double number(const toml::node& node, const std::string& path) {
    if (node.is_integer()) {
        return static_cast<double>(node.as_integer()->get());
    }
    if (node.is_floating_point() && std::isfinite(node.as_floating_point()->get())) {
        return node.as_floating_point()->get();
    }
    fail(node.source(), path + ": expected a finite number");
}

double nonNegative(const toml::node& node, const std::string& path) {
    const double value = number(node, path);
    if (value < 0.0) {
        fail(node.source(), path + ": expected a number of at least 0");
    }
    return value;
}

std::string text(const toml::node& node, const std::string& path) {
    if (!node.is_string()) {
        fail(node.source(), path + ": expected a string");
    }
    return node.as_string()->get();
}

template <std::size_t N>
std::string oneOf(const toml::node& node, const std::string& path,
                  const std::array<std::string_view, N>& names) {
    const std::string value = text(node, path);
    if (std::find(names.begin(), names.end(), value) == names.end()) {
        fail(node.source(), path + ": expected one of " + listed(names) + ", got \"" + value + "\"");
    }
    return value;
}

const toml::table& table(const toml::node& node, const std::string& path) {
    if (!node.is_table()) {
        fail(node.source(), path + ": expected a table");
    }
    return *node.as_table();
}

[[noreturn]] void unknown(const toml::key& key, const std::string& path, const char* known) {
    fail(key.source(), "unknown key '" + path + "'; expected one of: " + known);
}

// A window [from, to] inside the run.
TimeWindow window(const toml::node& node, const std::string& path, double duration) {
    const std::string expected = path + ": expected [from, to] with 0 <= from < to <= duration";
    if (!node.is_array() || node.as_array()->size() != 2) {
        fail(node.source(), expected);
    }
    const toml::array& pair = *node.as_array();
    TimeWindow w{number(pair[0], path + "[0]"), number(pair[1], path + "[1]")};
    if (w.from < 0.0 || w.from >= w.to || w.to > duration + 1e-9) {
        fail(node.source(), expected + " (" + std::to_string(duration) + " s)");
    }
    return w;
}

Tolerance tolerance(const toml::node& node, const std::string& path, Tolerance t) {
    for (auto&& [key, value] : table(node, path)) {
        const std::string keyPath = path + "." + std::string(key.str());
        if (key.str() == "abs") {
            t.abs = nonNegative(value, keyPath);
        } else if (key.str() == "rel") {
            t.rel = nonNegative(value, keyPath);
        } else if (key.str() == "base") {
            t.base = oneOf(value, keyPath, bases);
        } else if (key.str() == "input") {
            t.input = nonNegative(value, keyPath);
        } else {
            unknown(key, keyPath, "abs, rel, base, input");
        }
    }
    return t;
}

ProcedureStep step(const toml::table& t, const std::string& path, double duration,
                   const Tolerance& procedureTolerance) {
    ProcedureStep s;
    s.line = static_cast<int>(t.source().begin.line);
    bool hasAt = false;
    bool hasWindow = false;
    for (auto&& [key, value] : t) {
        const std::string keyPath = path + "." + std::string(key.str());
        const std::string_view name = key.str();
        if (name == "name") {
            s.name = text(value, keyPath);
        } else if (name == "at") {
            s.at = nonNegative(value, keyPath);
            if (s.at > duration) {
                fail(value.source(), keyPath + ": expected a time within the run's duration");
            }
            hasAt = true;
        } else if (name == "window") {
            s.window = window(value, keyPath, duration);
            hasWindow = true;
        } else if (name == "measure") {
            s.measure = oneOf(value, keyPath, measures);
        } else if (name == "quantity") {
            s.quantity = text(value, keyPath);
        } else if (name == "signal") {
            s.signal = text(value, keyPath);
        } else if (name == "response" || name == "on_slope") {
            if (!value.is_boolean()) {
                fail(value.source(), keyPath + ": expected true or false");
            }
            (name == "response" ? s.response : s.onSlope) = value.as_boolean()->get();
        } else if (name == "tolerance") {
            s.tolerance = tolerance(value, keyPath, procedureTolerance);
        } else {
            unknown(key, keyPath,
                    "name, at, window, measure, quantity, signal, response, on_slope, tolerance");
        }
    }
    if (!hasAt || !hasWindow) {
        fail(t.source(), path + ": expected both at (the time of the change) and window");
    }
    if (s.window.from < s.at) {
        fail(t.source(), path + ": the window must start at or after the change (at)");
    }
    if (s.name.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "t = %.2f s", s.at);
        s.name = name;
    }
    return s;
}

ProcedureExpectation expectation(const toml::table& t, double duration) {
    ProcedureExpectation e;
    const toml::node* steps = nullptr;
    // Tolerances first: a step's own tolerance starts from the procedure's.
    if (const toml::node* node = t.get("tolerance")) {
        e.tolerance = tolerance(*node, "expect.tolerance", e.tolerance);
    }
    for (auto&& [key, value] : t) {
        const std::string path = "expect." + std::string(key.str());
        const std::string_view name = key.str();
        if (name == "function") {
            e.function = oneOf(value, path, functions);
        } else if (name == "signal") {
            e.signal = text(value, path);
        } else if (name == "power_signal") {
            e.powerSignal = text(value, path);
        } else if (name == "reference") {
            e.reference = window(value, path, duration);
        } else if (name == "tolerance") {
            continue;
        } else if (name == "response_tolerance") {
            e.responseTolerance = tolerance(value, path, e.responseTolerance);
            if (e.responseTolerance.base != "unit") {
                fail(value.source(), path + ".base: a response time is judged in seconds (unit)");
            }
        } else if (name == "step") {
            steps = &value;
        } else {
            unknown(key, path,
                    "function, signal, power_signal, reference, tolerance, response_tolerance, "
                    "step");
        }
    }
    if (e.function.empty() || e.signal.empty()) {
        fail(t.source(), "expect: expected function (one of " + listed(functions) +
                             ") and signal (the measured trace signal)");
    }
    if (steps == nullptr || !steps->is_array_of_tables() || steps->as_array()->empty()) {
        fail(steps != nullptr ? steps->source() : t.source(),
             "expect.step: expected at least one [[expect.step]]");
    }
    const toml::array& array = *steps->as_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
        e.steps.push_back(step(*array[i].as_table(), "expect.step[" + std::to_string(i) + "]",
                               duration, e.tolerance));
    }
    return e;
}

ScenarioError toError(const std::filesystem::path& file, const toml::source_region& where,
                      std::string message) {
    ScenarioError error{file.string(), static_cast<int>(where.begin.line),
                        static_cast<int>(where.begin.column), std::move(message)};
    if (error.line == 0) {
        error.line = 1;
        error.column = 1;
    }
    return error;
}

void traceToo(Scenario& scenario, const std::string& signal, int line) {
    if (scenario.trace.empty() || signal.empty()) {
        return; // the default trace holds every probe
    }
    if (signal == GridSequenceCurrents::activeSignal ||
        signal == GridSequenceCurrents::reactiveSignal) {
        // Derived from the phase quantities after the run.
        for (const std::string& phase : GridSequenceCurrents::requiredSignals()) {
            traceToo(scenario, phase, line);
        }
        return;
    }
    for (const TraceRequest& request : scenario.trace) {
        if (request.name == signal) {
            return;
        }
    }
    scenario.trace.push_back({signal, line, 1});
}

} // namespace

bool isKnownFunction(std::string_view function) {
    return std::find(functions.begin(), functions.end(), function) != functions.end();
}

ProcedureLoader::Result ProcedureLoader::loadText(std::string_view text,
                                                  const std::filesystem::path& file) {
    ScenarioLoader::Options options;
    options.foreignTables = {"procedure", "expect"};
    options.blockRequired = false;
    ScenarioLoader::Result loaded = ScenarioLoader::loadText(text, file, {}, options);
    if (ScenarioError* error = std::get_if<ScenarioError>(&loaded)) {
        return std::move(*error);
    }
    Procedure procedure;
    procedure.scenario = std::get<Scenario>(std::move(loaded));
    procedure.name = file.stem().string();
    procedure.fileHash = Sha256::of(text);
    try {
        const toml::table root = toml::parse(text, std::string_view(file.string()));
        if (const toml::table* block = root["block"].as_table()) {
            if (block->contains("variant")) {
                procedure.variant = procedure.scenario.variant;
            }
            if (block->contains("grid_set")) {
                procedure.gridSet = procedure.scenario.gridSet;
            }
        }
        if (const toml::node* node = root.get("procedure")) {
            for (auto&& [key, value] : table(*node, "procedure")) {
                if (key.str() == "title") {
                    procedure.title = ::text(value, "procedure.title");
                } else {
                    unknown(key, "procedure." + std::string(key.str()), "title");
                }
            }
        }
        const toml::node* expect = root.get("expect");
        if (expect == nullptr) {
            fail(root.source(), "missing table [expect]: the function, signal and steps");
        }
        procedure.expect = expectation(table(*expect, "expect"), procedure.scenario.duration);
        const int line = static_cast<int>(expect->source().begin.line);
        traceToo(procedure.scenario, procedure.expect.signal, line);
        traceToo(procedure.scenario, procedure.expect.powerSignal, line);
        for (const ProcedureStep& s : procedure.expect.steps) {
            traceToo(procedure.scenario, s.signal, s.line);
        }
        // The voltage the device sees at its terminals, which its own current moves.
        for (const char* voltage : {"u_rms_a", "u_rms_b", "u_rms_c", "u_pos_seq"}) {
            traceToo(procedure.scenario, voltage, line);
        }
    } catch (const toml::parse_error& error) {
        return toError(file, error.source(), std::string(error.description()));
    } catch (const Fault& fault) {
        return toError(file, fault.where, fault.message);
    }
    if (procedure.title.empty()) {
        procedure.title = procedure.name;
    }
    return procedure;
}

ProcedureLoader::Result ProcedureLoader::loadFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return ScenarioError{file.string(), 0, 0, "cannot open the procedure file"};
    }
    std::ostringstream content;
    content << stream.rdbuf();
    return loadText(content.str(), file);
}
