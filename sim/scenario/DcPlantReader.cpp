#include "sim/scenario/DcPlantReader.h"

#include <algorithm>

namespace {

// The names of a section's keys read once: what the table sets rather than keeps for the run.
std::vector<std::string_view> staticKeyNames(std::string_view section) {
    std::vector<std::string_view> names;
    for (const ScenarioKey& key : scenarioKeys()) {
        if (key.section == section && !key.keptForRun()) {
            names.push_back(key.name);
        }
    }
    return names;
}

} // namespace

void DcPlantReader::readDc(const toml::table& table) {
    if (const toml::node* model = table.get("model")) {
        const std::string text = readChoice(*model, "dc.model", *findScenarioKey("dc", "model"));
        scenario_.dcModel = text == "physical" ? DcModel::Physical : DcModel::Fixed;
    }
    for (const ValueReader::Read& read :
         ValueReader::readSection("dc", table, false, staticKeyNames("dc"))) {
        noteFixedOnly(*read.node, read.change.key, false);
        if (!read.key->changeable) {
            physicalOnly_.push_back({read.node->source(), read.change.key});
        }
        read.change.applyTo(scenario_.initial);
    }
}

void DcPlantReader::noteFixedOnly(const toml::node& node, const std::string& key, bool inEvent) {
    if (key == "dc.string_voltage" || key == "dc.string_current" || (inEvent && key == "dc.link")) {
        fixedOnly_.push_back({node.source(), key});
    }
}

void DcPlantReader::checkModel() const {
    if (scenario_.dcModel == DcModel::Physical && !fixedOnly_.empty()) {
        const auto& [where, key] = fixedOnly_.front();
        fail(where, key + ": the physical DC side computes it; leave it out, or choose "
                          "[dc] model = \"fixed\"");
    }
    if (scenario_.dcModel == DcModel::Fixed && !physicalOnly_.empty()) {
        const auto& [where, key] = physicalOnly_.front();
        fail(where, key + ": only the physical DC side has it; add [dc] model = \"physical\"");
    }
}

void DcPlantReader::readStatics(std::string_view section, std::size_t input,
                                const toml::table& table, bool unknownIsFault) {
    for (const auto& [name, node] : inFileOrder(table)) {
        const std::string path = std::string(section) + "." + std::string(name->str());
        const ScenarioKey* key = findScenarioKey(section, name->str());
        if (key == nullptr) {
            if (unknownIsFault) {
                unknownKey(*name, path, keyNamesOf(section));
            }
            continue;
        }
        if (key->set != nullptr) {
            key->set(scenario_, input, readKeyNumber(*node, path, *key));
        } else if (key->type == KeyType::Pairs) {
            scenario_.dcPlant.storage->ocv = readOcv(*node);
        }
    }
}

void DcPlantReader::readPvArrays(const toml::table& table) {
    for (const auto& [key, node] : inFileOrder(table)) {
        const std::size_t n = ValueReader::pvInput(*key, "pv.");
        readPv(n, readTable(*node, std::string(pvSectionNames[n])));
    }
}

// [pv.N]: the module's data sheet, the array and its capacitor, and what it sees.
void DcPlantReader::readPv(std::size_t n, const toml::table& table) {
    const std::string section(pvSectionNames[n]);
    scenario_.dcPlant.pv[n].emplace();
    // What the array sees is read after its data, as a value of the run: unknown keys are
    // named there, with every key of the section.
    readStatics(section, n, table, false);
    for (const ValueReader::Read& read :
         ValueReader::readSection(section, table, false, staticKeyNames("pv.N"))) {
        read.change.applyTo(scenario_.initial);
    }
    for (const ScenarioKey& key : scenarioKeys()) {
        if (key.section == "pv.N" && key.required && !table.contains(key.name)) {
            fail(table.source(), section + ": missing key " + std::string(key.name) +
                                     " (the module's data sheet: isc, voc, impp, vmpp in A and V "
                                     "at standard test conditions, and cells in series)");
        }
    }
    if (const std::optional<std::string> fault = PvModule::check(scenario_.dcPlant.pv[n]->module)) {
        fail(table.source(), section + ": " + *fault);
    }
    ArrayKeys& keys = arrays_[n].emplace(ArrayKeys{table.source(), {}, {}, {}});
    for (auto [name, where] :
         {std::pair{"beta_voc", &keys.betaVoc}, std::pair{"series", &keys.series},
          std::pair{"temperature", &keys.temperature}}) {
        if (const toml::node* node = table.get(name)) {
            *where = node->source();
        }
    }
    physicalOnly_.push_back({table.source(), section});
}

std::vector<DcPlantReader::ArrayTemperature> DcPlantReader::temperaturesOf(std::size_t n) const {
    const std::string key = std::string(pvSectionNames[n]) + ".temperature";
    std::vector<ArrayTemperature> temperatures;
    const std::optional<toml::source_region>& initial = arrays_[n]->temperature;
    temperatures.push_back(
        {scenario_.initial.dc.pv[n].temperature,
         initial ? key + ", line " + std::to_string(initial->begin.line) : "the default"});
    // A ramp moves linearly between its ends: the ends are the extremes.
    for (const ScenarioEvent& event : scenario_.events) {
        for (const ScenarioChange& change : event.changes) {
            if (change.key == key) {
                temperatures.push_back(
                    {change.target[0], "the event at line " + std::to_string(event.line)});
            }
        }
    }
    return temperatures;
}

void DcPlantReader::checkArrays() const {
    for (std::size_t n = 0; n < arrays_.size(); ++n) {
        if (!arrays_[n]) {
            continue;
        }
        const std::string section(pvSectionNames[n]);
        const ArrayKeys& keys = *arrays_[n];
        const PvArrayConfig& array = *scenario_.dcPlant.pv[n];
        const PvModuleData& module = array.module;
        double highest = 0.0;
        std::string highestWhere;
        double highestAt = 0.0;
        for (const ArrayTemperature& t : temperaturesOf(n)) {
            const double voc = module.voc * (1.0 + module.betaVoc / 100.0 * (t.celsius - 25.0));
            if (!(voc > 0.0)) {
                fail(keys.betaVoc.value_or(keys.table),
                     section + ".beta_voc: " + numberText(module.betaVoc) +
                         " %/K takes the module's open-circuit voltage to " + numberText(voc) +
                         " V at " + numberText(t.celsius) + " °C (" + t.where +
                         "), where the array would give no power; expected a coefficient that "
                         "keeps it above 0 V at every temperature of the run");
            }
            if (voc > highest) {
                highest = voc;
                highestWhere = t.where;
                highestAt = t.celsius;
            }
        }
        const double stringVoc = highest * array.series;
        if (stringVoc > maxDcInputVoltage) {
            fail(keys.series.value_or(keys.table),
                 section + ": " + std::to_string(array.series) +
                     " modules in series give an open-circuit voltage of " + numberText(stringVoc) +
                     " V at " + numberText(highestAt) + " °C (" + highestWhere +
                     "); a solar input takes at most " + numberText(maxDcInputVoltage) +
                     " V (the low-voltage limit for DC): expected at most " +
                     std::to_string(static_cast<int>(maxDcInputVoltage / highest)) +
                     " of these modules in series");
        }
    }
}

// [storage]: the battery on the battery input.
void DcPlantReader::readStorage(const toml::table& table) {
    scenario_.dcPlant.storage.emplace();
    readStatics("storage", 0, table, true);
    const BatteryConfig& config = *scenario_.dcPlant.storage;
    const bool hasCapacity = table.contains("capacity");
    if (!hasCapacity || !table.contains("ocv")) {
        fail(table.source(),
             std::string("storage: missing key ") +
                 (hasCapacity ? "ocv (a table of [soc, V] pairs)" : "capacity (Ah)"));
    }
    if (!(config.socMin < config.socMax)) {
        fail(table.source(), "storage: expected soc_min below soc_max");
    }
    physicalOnly_.push_back({table.source(), "storage"});
}

std::vector<std::pair<double, double>> DcPlantReader::readOcv(const toml::node& node) {
    const ScenarioKey& key = *findScenarioKey("storage", "ocv");
    const std::string expected =
        "an array of [soc, V] pairs with soc rising from 0 to 1 and V positive";
    if (!node.is_array() || node.as_array()->empty()) {
        fail(node.source(), "storage.ocv: expected " + expected);
    }
    std::vector<std::pair<double, double>> table;
    const toml::array& array = *node.as_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
        const std::string path = "storage.ocv[" + std::to_string(i) + "]";
        if (!array[i].is_array() || array[i].as_array()->size() != 2) {
            fail(array[i].source(), path + ": expected a pair [soc, V]");
        }
        const toml::array& pair = *array[i].as_array();
        const double soc = readNumber(pair[0], path + "[0]", key.firstRange);
        const double volts = readNumber(pair[1], path + "[1]", key.range);
        if (!table.empty() && !(soc > table.back().first)) {
            fail(pair[0].source(), path + ": expected soc above the previous pair's");
        }
        table.emplace_back(soc, volts);
    }
    return table;
}

// [converter]: the five DC/DC converters.
void DcPlantReader::readConverter(const toml::table& table) {
    readStatics("converter", 0, table, true);
    physicalOnly_.push_back({table.source(), "converter"});
}
