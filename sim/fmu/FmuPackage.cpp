#include "sim/fmu/FmuPackage.h"

#include "sim/fmu/ModelDescription.h"
#include "sim/fmu/StoredZip.h"
#include "sim/fmu/FileBytes.h"
#include "sim/scenario/ScenarioLoader.h"

#include <cctype>

namespace {

} // namespace

std::string modelIdentifierFor(const std::filesystem::path& output) {
    std::string id = output.stem().string();
    for (char& c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            c = '_';
        }
    }
    if (id.empty() || std::isdigit(static_cast<unsigned char>(id.front()))) {
        id.insert(id.begin(), '_');
    }
    return id;
}

std::optional<std::string> buildFmu(const FmuBuildRequest& request) {
    const std::optional<std::string> scenarioText = fileBytes(request.scenario);
    if (!scenarioText) {
        return "cannot read the scenario '" + request.scenario.string() + "'";
    }
    ScenarioLoader::Result loaded = ScenarioLoader::loadText(*scenarioText, request.scenario);
    if (const ScenarioError* fault = std::get_if<ScenarioError>(&loaded)) {
        return fault->text();
    }
    const Scenario scenario = fmuScenario(std::get<Scenario>(std::move(loaded)));
    const std::vector<FmuVariable> variables = fmuVariables(request.form, scenario);

    ModelDescriptionInfo info;
    info.modelName = scenario.name;
    info.modelIdentifier = modelIdentifierFor(request.output);
    info.guid = fmuGuid(request.form, *scenarioText, variables);
    info.description = request.form == FmuForm::Inverter
                           ? "the Veltrax hybrid inverter (block, DC plant and LC filter) cut at "
                             "the point of common coupling, from the scenario " +
                                 request.scenario.filename().string()
                           : "the bare VeltraxInverter block with its ports, from the scenario " +
                                 request.scenario.filename().string();
    info.generationTool = request.generationTool;
    info.stopTime = scenario.duration;

    StoredZip zip;
    const bool version3 = request.fmiVersion == 3;
    zip.add("modelDescription.xml", version3 ? modelDescription3Xml(info, variables)
                                             : modelDescriptionXml(info, variables));
    const std::string platform = version3 ? "x86_64-linux" : "linux64";
    const std::pair<std::string, std::filesystem::path> binaries[] = {
        {"binaries/" + platform + "/" + info.modelIdentifier + ".so", request.fmuBinary},
        {"resources/VeltraxInverter.so", request.blockLibrary},
        {"resources/libfirmware.so", request.firmwareLibrary},
    };
    for (const auto& [name, file] : binaries) {
        std::optional<std::string> bytes = fileBytes(file);
        if (!bytes) {
            return "cannot read '" + file.string() + "' (build the project first)";
        }
        zip.add(name, std::move(*bytes), 0755);
    }
    zip.add("resources/scenario.toml", *scenarioText);
    zip.add("resources/form.txt", std::string(formName(request.form)) + "\n");
    return zip.writeTo(request.output);
}
