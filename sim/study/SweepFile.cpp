#include "sim/study/SweepFile.h"

#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

struct Fault {
    SweepPlace place;
    std::string message;
};

SweepPlace placeOf(const toml::node& node) {
    return {static_cast<int>(node.source().begin.line),
            static_cast<int>(node.source().begin.column)};
}

SweepPlace placeOf(const toml::key& key) {
    return {static_cast<int>(key.source().begin.line), static_cast<int>(key.source().begin.column)};
}

[[noreturn]] void fail(SweepPlace place, std::string message) {
    throw Fault{place, std::move(message)};
}

std::optional<double> numberOf(const toml::node& node) {
    if (node.is_integer()) {
        return static_cast<double>(node.as_integer()->get());
    }
    if (node.is_floating_point()) {
        return node.as_floating_point()->get();
    }
    return std::nullopt;
}

SweepValue valueOf(const toml::node& node, const std::string& path) {
    SweepValue value;
    value.place = placeOf(node);
    if (node.is_integer()) {
        value.value = node.as_integer()->get();
    } else if (node.is_floating_point()) {
        value.value = node.as_floating_point()->get();
    } else if (node.is_boolean()) {
        value.value = node.as_boolean()->get();
    } else if (node.is_string()) {
        value.value = node.as_string()->get();
    } else {
        fail(value.place, path + ": expected a number, a boolean or a string");
    }
    return value;
}

// [from, to, count]: count values from `from` to `to`, evenly spaced or (log) evenly spaced in
// their logarithms. Integers where from, to and the step are whole numbers.
std::vector<SweepValue> rangeValues(const toml::node& node, const std::string& path, bool log) {
    const toml::array* array = node.as_array();
    const std::string expected = path + ": expected [from, to, count] with numbers from and to" +
                                 (log ? " greater than 0" : "") +
                                 " and an integer count of at least 1";
    if (array == nullptr || array->size() != 3) {
        fail(placeOf(node), expected);
    }
    const std::optional<double> from = numberOf(*array->get(0));
    const std::optional<double> to = numberOf(*array->get(1));
    const toml::node& countNode = *array->get(2);
    if (!from || !to || !std::isfinite(*from) || !std::isfinite(*to) || !countNode.is_integer() ||
        countNode.as_integer()->get() < 1 || (log && (*from <= 0.0 || *to <= 0.0))) {
        fail(placeOf(node), expected);
    }
    const std::int64_t count = countNode.as_integer()->get();
    if (count > 10000000) {
        fail(placeOf(countNode), path + ": expected a count of at most 10000000");
    }
    const bool integral =
        !log && array->get(0)->is_integer() && array->get(1)->is_integer() &&
        (count == 1 || std::fmod(*to - *from, static_cast<double>(count - 1)) == 0.0);
    std::vector<SweepValue> values;
    for (std::int64_t i = 0; i < count; ++i) {
        const double fraction =
            count == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(count - 1);
        SweepValue value;
        value.place = placeOf(node);
        if (integral) {
            value.value = static_cast<std::int64_t>(std::llround(*from + (*to - *from) * fraction));
        } else if (log) {
            value.value = *from * std::pow(*to / *from, fraction);
        } else {
            // The last value is `to` itself, not a sum that rounds near it.
            value.value = i == count - 1 ? *to : *from + (*to - *from) * fraction;
        }
        values.push_back(std::move(value));
    }
    return values;
}

void readDistribution(const toml::node& node, const std::string& path, bool log, SweepAxis& axis) {
    const toml::array* array = node.as_array();
    const std::string expected = path + ": expected [low, high] with finite numbers low < high" +
                                 (log ? ", both greater than 0" : "");
    std::optional<double> low;
    std::optional<double> high;
    if (array != nullptr && array->size() == 2) {
        low = numberOf(*array->get(0));
        high = numberOf(*array->get(1));
    }
    if (!low || !high || !std::isfinite(*low) || !std::isfinite(*high) || !(*low < *high) ||
        (log && *low <= 0.0)) {
        fail(placeOf(node), expected);
    }
    axis.kind = log ? SweepAxis::Kind::LogUniform : SweepAxis::Kind::Uniform;
    axis.low = *low;
    axis.high = *high;
    axis.rangePlace = placeOf(node);
}

SweepAxis readAxis(const toml::table& table, std::size_t number) {
    const std::string prefix = "axis[" + std::to_string(number) + "]";
    SweepAxis axis;
    axis.rangePlace = placeOf(table);
    int forms = 0;
    for (auto&& [key, node] : table) {
        const std::string name(key.str());
        const std::string path = prefix + "." + name;
        if (name == "key") {
            if (!node.is_string() || node.as_string()->get().empty()) {
                fail(placeOf(node), path + ": expected the scenario key the axis sets (a string)");
            }
            axis.key = node.as_string()->get();
            axis.keyPlace = placeOf(node);
        } else if (name == "zip") {
            if (!node.is_string() || node.as_string()->get().empty()) {
                fail(placeOf(node), path + ": expected the name of a group of zipped axes");
            }
            axis.zip = node.as_string()->get();
        } else if (name == "values") {
            const toml::array* array = node.as_array();
            if (array == nullptr) {
                fail(placeOf(node), path + ": expected an array of values");
            }
            for (const toml::node& element : *array) {
                axis.values.push_back(valueOf(element, path));
            }
            axis.rangePlace = placeOf(node);
            ++forms;
        } else if (name == "linear" || name == "log") {
            axis.values = rangeValues(node, path, name == "log");
            axis.rangePlace = placeOf(node);
            ++forms;
        } else if (name == "uniform" || name == "log_uniform") {
            readDistribution(node, path, name == "log_uniform", axis);
            ++forms;
        } else {
            fail(placeOf(key), "unknown key '" + path +
                                   "'; expected one of: key, values, linear, log, uniform, "
                                   "log_uniform, zip");
        }
    }
    if (axis.key.empty()) {
        fail(placeOf(table), prefix + ": missing key 'key' (the scenario key the axis sets)");
    }
    if (forms != 1) {
        fail(placeOf(table), prefix + ": expected exactly one of values, linear, log, uniform, "
                                      "log_uniform");
    }
    if (axis.kind == SweepAxis::Kind::Values && axis.values.empty()) {
        fail(axis.rangePlace, prefix + " (" + axis.key + "): the axis has no values");
    }
    return axis;
}

std::int64_t readCount(const toml::node& node, const std::string& path, std::int64_t min) {
    if (!node.is_integer() || node.as_integer()->get() < min) {
        fail(placeOf(node), path + ": expected an integer of at least " + std::to_string(min));
    }
    return node.as_integer()->get();
}

void read(const toml::table& root, SweepFile& sweep) {
    bool hasScenario = false;
    for (auto&& [key, node] : root) {
        const std::string name(key.str());
        if (name == "scenario") {
            if (!node.is_string() || node.as_string()->get().empty()) {
                fail(placeOf(node), "scenario: expected the base scenario's file (a string)");
            }
            sweep.scenario = sweep.file.parent_path() / node.as_string()->get();
            sweep.scenarioPlace = placeOf(node);
            hasScenario = true;
        } else if (name == "max_cases") {
            sweep.maxCases = static_cast<std::size_t>(readCount(node, name, 1));
            sweep.maxCasesPlace = placeOf(node);
        } else if (name == "samples") {
            sweep.samples = static_cast<std::size_t>(readCount(node, name, 1));
        } else if (name == "seed") {
            sweep.seed = static_cast<std::uint64_t>(readCount(node, name, 0));
        } else if (name == "axis") {
            if (!node.is_array_of_tables()) {
                fail(placeOf(node), "axis: expected an array of tables ([[axis]])");
            }
            const toml::array& array = *node.as_array();
            for (std::size_t i = 0; i < array.size(); ++i) {
                sweep.axes.push_back(readAxis(*array[i].as_table(), i));
            }
        } else {
            fail(placeOf(key), "unknown key '" + name +
                                   "'; expected one of: scenario, max_cases, samples, seed, axis");
        }
    }
    if (!hasScenario) {
        fail({1, 1}, "missing key 'scenario' (the base scenario's file)");
    }
    if (sweep.axes.empty()) {
        fail({1, 1}, "missing [[axis]]: a study needs at least one axis");
    }
    for (const SweepAxis& axis : sweep.axes) {
        if (axis.kind != SweepAxis::Kind::Values && sweep.samples == 0) {
            fail(axis.rangePlace, "axis '" + axis.key +
                                      "': a random axis needs samples (how many "
                                      "draws) at the top of the file");
        }
    }
}

} // namespace

std::string SweepValue::text() const {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*integer);
    }
    if (const auto* number = std::get_if<double>(&value)) {
        return shortest(*number);
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag ? "true" : "false";
    }
    return std::get<std::string>(value);
}

ScenarioError SweepFile::error(const SweepPlace& place, std::string message) const {
    return ScenarioError{file.string(), place.line, place.column, std::move(message)};
}

SweepFile::Result SweepFile::load(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return ScenarioError{file.string(), 0, 0, "cannot read the sweep file"};
    }
    std::ostringstream text;
    text << stream.rdbuf();
    return loadText(text.str(), file);
}

SweepFile::Result SweepFile::loadText(std::string_view text, const std::filesystem::path& file) {
    SweepFile sweep;
    sweep.file = file;
    try {
        const toml::table root = toml::parse(text, std::string_view(file.string()));
        read(root, sweep);
    } catch (const toml::parse_error& error) {
        return ScenarioError{file.string(), static_cast<int>(error.source().begin.line),
                             static_cast<int>(error.source().begin.column),
                             std::string(error.description())};
    } catch (const Fault& fault) {
        return sweep.error(fault.place, fault.message);
    }
    return sweep;
}

std::string shortest(double value) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}
