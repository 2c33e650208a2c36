#include "sim/study/CaseScenario.h"

#include "sim/scenario/ScenarioLoader.h"

#include <toml++/toml.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

struct KeyFault {
    std::string message;
};

std::vector<std::string> splitKey(const std::string& key) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : key) {
        if (c == '.') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

void assign(toml::table& table, const std::string& name, const SweepValue& value) {
    std::visit([&](const auto& v) { table.insert_or_assign(name, v); }, value.value);
}

// "NAME,value;" replaces the text's entries of NAME, or joins the text.
void setConfigurationEntry(toml::table& block, const std::string& name, const SweepValue& value) {
    const toml::node* node = block.get("config");
    std::string text = node != nullptr && node->is_string() ? node->as_string()->get() : "";
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string entry = text.substr(start, end - start);
        const std::string entryName = entry.substr(0, entry.find(','));
        std::string bare;
        for (const char c : entryName) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                bare += c;
            }
        }
        if (bare != name && !entry.empty()) {
            kept += entry + ";";
        }
        start = end + 1;
    }
    kept += name + "," + value.text() + ";";
    block.insert_or_assign("config", kept);
}

void writeValue(toml::table& root, const std::string& key, const SweepValue& value) {
    const std::vector<std::string> parts = splitKey(key);
    for (const std::string& part : parts) {
        if (part.empty()) {
            throw KeyFault{"the key '" + key + "' has an empty part"};
        }
    }
    if (parts.size() < 2) {
        throw KeyFault{"the key '" + key + "' names no value of a table (e.g. grid.r)"};
    }
    if (parts[0] == "config" && parts.size() == 2) {
        toml::table* block = root.get_as<toml::table>("block");
        if (block == nullptr) {
            throw KeyFault{"the base scenario has no [block] for " + key};
        }
        setConfigurationEntry(*block, parts[1], value);
        return;
    }
    toml::table* table = &root;
    std::size_t next = 0;
    if (parts[0] == "event") {
        toml::array* events = root.get_as<toml::array>("event");
        std::size_t number = 0;
        try {
            number = parts.size() >= 3 ? std::stoul(parts[1]) : 0;
        } catch (const std::exception&) {
        }
        if (events == nullptr || number < 1 || number > events->size() ||
            !events->get(number - 1)->is_table()) {
            throw KeyFault{"unknown key '" + key + "': the base scenario has " +
                           std::to_string(events == nullptr ? 0 : events->size()) +
                           " [[event]] tables, numbered from 1 (event.1.at)"};
        }
        table = events->get(number - 1)->as_table();
        next = 2;
    }
    for (; next + 1 < parts.size(); ++next) {
        toml::node* child = table->get(parts[next]);
        if (child == nullptr) {
            table->insert(parts[next], toml::table{});
            child = table->get(parts[next]);
        }
        if (!child->is_table()) {
            throw KeyFault{"unknown key '" + key + "': " + parts[next] + " is no table"};
        }
        table = child->as_table();
    }
    assign(*table, parts.back(), value);
}

std::string formatted(const toml::table& table) {
    std::ostringstream text;
    text << toml::toml_formatter(table);
    return text.str();
}

} // namespace

CaseScenario::CaseScenario(const SweepFile& sweep, std::unique_ptr<toml::table> base)
    : sweep_(&sweep), base_(std::move(base)) {}
CaseScenario::CaseScenario(CaseScenario&&) noexcept = default;
CaseScenario& CaseScenario::operator=(CaseScenario&&) noexcept = default;
CaseScenario::~CaseScenario() = default;

CaseScenario::Result CaseScenario::load(const SweepFile& sweep) {
    // The base as it stands is read first: its own faults are said against its own file.
    ScenarioLoader::Result base = ScenarioLoader::loadFile(sweep.scenario);
    if (const ScenarioError* error = std::get_if<ScenarioError>(&base)) {
        return *error;
    }
    std::ifstream stream(sweep.scenario, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    try {
        return CaseScenario(
            sweep, std::make_unique<toml::table>(toml::parse(text.str(), sweep.scenario.string())));
    } catch (const toml::parse_error& error) {
        return ScenarioError{sweep.scenario.string(), 0, 0, std::string(error.description())};
    }
}

std::variant<std::string, ScenarioError>
CaseScenario::text(const std::vector<SweepValue>& values) const {
    toml::table table = *base_;
    for (std::size_t a = 0; a < values.size() && a < sweep_->axes.size(); ++a) {
        try {
            writeValue(table, sweep_->axes[a].key, values[a]);
        } catch (const KeyFault& fault) {
            return sweep_->error(sweep_->axes[a].keyPlace, fault.message);
        }
    }
    return formatted(table);
}

std::variant<Scenario, ScenarioError>
CaseScenario::scenario(std::size_t id, const std::vector<SweepValue>& values) const {
    std::variant<std::string, ScenarioError> text = this->text(values);
    if (const ScenarioError* error = std::get_if<ScenarioError>(&text)) {
        return *error;
    }
    const std::string name = sweep_->scenario.stem().string() + "-" + std::to_string(id);
    ScenarioLoader::Result loaded =
        ScenarioLoader::loadText(std::get<std::string>(text), sweep_->scenario, name);
    if (ScenarioError* error = std::get_if<ScenarioError>(&loaded)) {
        return std::move(*error);
    }
    return std::get<Scenario>(std::move(loaded));
}

std::optional<ScenarioError> CaseScenario::check(const CaseList& cases) const {
    for (std::size_t a = 0; a < sweep_->axes.size(); ++a) {
        const SweepAxis& axis = sweep_->axes[a];
        std::set<std::string> seen;
        // A random axis draws inside its bounds: the bounds stand for every draw.
        std::vector<SweepValue> values;
        if (axis.kind == SweepAxis::Kind::Values) {
            values = cases.axisValues(a);
        } else {
            values = {SweepValue{axis.low, axis.rangePlace},
                      SweepValue{axis.high, axis.rangePlace}};
        }
        for (const SweepValue& value : values) {
            // The string "1" and the integer 1 are different values to the loader.
            if (!seen.insert(std::to_string(value.value.index()) + ":" + value.text()).second) {
                continue;
            }
            // Only this axis is written: the other axes keep the base's values.
            toml::table table = *base_;
            try {
                writeValue(table, axis.key, value);
            } catch (const KeyFault& fault) {
                return sweep_->error(axis.keyPlace, "axis '" + axis.key + "': " + fault.message);
            }
            ScenarioLoader::Result loaded =
                ScenarioLoader::loadText(formatted(table), sweep_->scenario, "check");
            if (const ScenarioError* error = std::get_if<ScenarioError>(&loaded)) {
                const bool unknown = error->message.find("unknown key") != std::string::npos;
                return sweep_->error(unknown ? axis.keyPlace : value.place,
                                     "axis '" + axis.key + "' = " + value.text() + ": " +
                                         error->message);
            }
        }
    }
    return std::nullopt;
}
