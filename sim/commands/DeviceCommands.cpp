#include "sim/commands/DeviceCommands.h"

#include "sim/engine/DeviceAnalysis.h"
#include "sim/loop/RunWarnings.h"
#include "sim/scenario/ScenarioLoader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

struct DeviceOptions {
    unsigned variant = 0;
    unsigned gridSet = 0;
    std::string config;
    std::string scenario;
    std::string format = "csv";
    CLI::Option* variantOption = nullptr;
    CLI::Option* gridSetOption = nullptr;
    CLI::Option* configOption = nullptr;
};

void addDeviceOptions(CLI::App& command, DeviceOptions& options) {
    options.variantOption =
        command.add_option("--variant", options.variant, "Device variant (block parameter 1)")
            ->check(CLI::Range(0u, 255u));
    options.gridSetOption =
        command
            .add_option("--grid-set", options.gridSet, "Grid set selector (block parameter 2)")
            ->check(CLI::Range(0u, 255u));
    options.configOption = command.add_option("--config", options.config,
                                              "External configuration text (block parameter 3)");
}

// The block parameters from the options, or from the scenario (options given as well win).
std::optional<DeviceRequest> requestOf(const DeviceOptions& options, std::FILE* err) {
    DeviceRequest request;
    if (!options.scenario.empty()) {
        const ScenarioLoader::Result loaded = ScenarioLoader::loadFile(options.scenario);
        if (const ScenarioError* fault = std::get_if<ScenarioError>(&loaded)) {
            std::fprintf(err, "%s\n", fault->text().c_str());
            return std::nullopt;
        }
        const Scenario& scenario = std::get<Scenario>(loaded);
        request.variant = scenario.variant;
        request.gridSet = scenario.gridSet;
        request.config = scenario.config;
        request.start = startTimeline(scenario).firstStart;
    } else if (options.variantOption->count() == 0 || options.gridSetOption->count() == 0) {
        return std::nullopt;
    }
    if (options.variantOption->count() > 0) {
        request.variant = static_cast<std::uint8_t>(options.variant);
    }
    if (options.gridSetOption->count() > 0) {
        request.gridSet = static_cast<std::uint8_t>(options.gridSet);
    }
    if (options.configOption->count() > 0) {
        request.config = options.config;
    }
    return request;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string chidText(std::uint32_t chid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", chid);
    return text;
}

// A CSV field, quoted when it holds a separator or a quote.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

const char* const columns[] = {"name", "chid", "type", "block", "object", "value", "source"};

std::vector<std::string> fieldsOf(const ParameterRow& row) {
    return {row.name, chidText(row.chid), row.type, row.block, row.object, number(row.value),
            row.source};
}

void printCsv(const DeviceAnalysis& analysis) {
    const char* separator = "";
    for (const char* column : columns) {
        std::printf("%s%s", separator, column);
        separator = ",";
    }
    std::printf("\n");
    for (const ParameterRow& row : analysis.parameters) {
        separator = "";
        for (const std::string& field : fieldsOf(row)) {
            std::printf("%s%s", separator, csvField(field).c_str());
            separator = ",";
        }
        std::printf("\n");
    }
}

void printTable(const DeviceAnalysis& analysis) {
    std::vector<std::vector<std::string>> rows{{std::begin(columns), std::end(columns)}};
    for (const ParameterRow& row : analysis.parameters) {
        rows.push_back(fieldsOf(row));
        if (rows.back()[0].empty()) {
            rows.back()[0] = "-";
        }
    }
    std::vector<std::size_t> widths(std::size(columns), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                line += std::string(widths[c] - row[c].size() + 2, ' ');
            }
        }
        std::printf("%s\n", line.c_str());
    }
}

// The double that prints as the float's shortest decimal form (1.5e-05, not 1.4999999621e-05).
double shortestDouble(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, static_cast<float>(value));
    return std::strtod(std::string(text, result.ptr).c_str(), nullptr);
}

void printJson(const DeviceAnalysis& analysis) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ParameterRow& row : analysis.parameters) {
        nlohmann::ordered_json entry;
        entry["name"] = row.name;
        entry["chid"] = chidText(row.chid);
        entry["type"] = row.type;
        entry["block"] = row.block;
        entry["object"] = row.object;
        entry["value"] = shortestDouble(row.value);
        entry["source"] = row.source;
        list.push_back(std::move(entry));
    }
    std::printf("%s\n", list.dump(2).c_str());
}

std::optional<DeviceAnalysis> analyse(const DeviceOptions& options, int& status,
                                      DeviceRequest& request) {
    const std::optional<DeviceRequest> made = requestOf(options, stderr);
    if (!made) {
        if (options.scenario.empty()) {
            std::fprintf(stderr, "veltrax: give SCENARIO.toml, or --variant and --grid-set\n"
                                 "Run 'veltrax --help' for usage.\n");
            status = exitUsage;
        } else {
            status = exitFailure;
        }
        return std::nullopt;
    }
    request = *made;
    std::string error;
    std::optional<DeviceAnalysis> analysis = analyseDevice(request, error);
    if (!analysis) {
        std::fprintf(stderr, "%s\n", error.c_str());
        status = exitFailure;
    }
    return analysis;
}

int printParameters(const DeviceOptions& options) {
    int status = exitOk;
    DeviceRequest request;
    const std::optional<DeviceAnalysis> analysis = analyse(options, status, request);
    if (!analysis) {
        return status;
    }
    std::vector<std::string> warnings = deviceWarnings(request, *analysis);
    if (!options.scenario.empty()) {
        const Scenario scenario =
            std::get<Scenario>(ScenarioLoader::loadFile(options.scenario));
        warnings = scenarioWarnings(scenario, request, *analysis);
    }
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "veltrax params: warning: %s\n", warning.c_str());
    }
    if (options.format == "json") {
        printJson(*analysis);
    } else if (options.format == "table") {
        printTable(*analysis);
    } else {
        printCsv(*analysis);
    }
    return exitOk;
}

int printDevice(const DeviceOptions& options) {
    int status = exitOk;
    DeviceRequest request;
    const std::optional<DeviceAnalysis> analysis = analyse(options, status, request);
    if (!analysis) {
        return status;
    }
    nlohmann::ordered_json report;
    report["capacity_nF"] = analysis->capacity;
    std::vector<double> openRelay;
    for (float farads : analysis->capacityOpenRelay) {
        openRelay.push_back(shortestDouble(farads));
    }
    report["capacity_open_relay_F"] = openRelay;
    report["nominal_active_W"] = shortestDouble(analysis->nominalActivePower);
    report["nominal_apparent_W"] = shortestDouble(analysis->nominalApparentPower);
    report["registry_count"] = analysis->registryCount;
    report["registry_overflow"] = analysis->registryOverflow;
    std::printf("%s\n", report.dump(2).c_str());
    return exitOk;
}

} // namespace

void addDeviceCommands(CommandContext context) {
    int& status = context.status;
    auto paramsOptions = std::make_shared<DeviceOptions>();
    CLI::App* params = context.app.add_subcommand(
        "params", "Assemble the device and list every parameter of every object with its owner, "
                  "effective value and source");
    params->add_option("SCENARIO", paramsOptions->scenario,
                       "Scenario file (TOML): the parameters its block runs with");
    addDeviceOptions(*params, *paramsOptions);
    params->add_option("--format", paramsOptions->format, "csv (default), table or json")
        ->check(CLI::IsMember({"csv", "table", "json"}));
    params->callback([paramsOptions, &status] { status = printParameters(*paramsOptions); });

    auto deviceOptions = std::make_shared<DeviceOptions>();
    CLI::App* device = context.app.add_subcommand(
        "device",
        "Assemble the device and print its capacitances, nominal power and registry (JSON)");
    addDeviceOptions(*device, *deviceOptions);
    deviceOptions->variantOption->required();
    deviceOptions->gridSetOption->required();
    device->callback([deviceOptions, &status] { status = printDevice(*deviceOptions); });
}
