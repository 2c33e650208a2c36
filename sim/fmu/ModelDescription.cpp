#include "sim/fmu/ModelDescription.h"

#include <charconv>
#include <cmath>
#include <set>

namespace {

std::string number(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0.0 ? "INF" : "-INF";
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr; // shortest round trip
    return std::string(text, end);
}

const char* causalityName(Causality c) {
    switch (c) {
    case Causality::parameter:
        return "parameter";
    case Causality::input:
        return "input";
    case Causality::output:
        return "output";
    }
    return "";
}

const char* variabilityName(Variability v) {
    switch (v) {
    case Variability::fixed:
        return "fixed";
    case Variability::discrete:
        return "discrete";
    case Variability::continuous:
        return "continuous";
    }
    return "";
}

std::string attribute(const char* name, std::string_view value) {
    return std::string(" ") + name + "=\"" + xmlEscaped(value) + "\"";
}

// The type element of one variable: <Real unit=".." start=".."/> and so on.
std::string typeElement(const FmuVariable& v) {
    std::string text;
    switch (v.type) {
    case FmiType::Real:
        text = "<Real";
        if (!v.unit.empty()) {
            text += attribute("unit", v.unit);
        }
        if (std::isfinite(v.low)) {
            text += attribute("min", number(v.low));
        }
        if (std::isfinite(v.high)) {
            text += attribute("max", number(v.high));
        }
        if (v.hasStart()) {
            text += attribute("start", number(v.start));
        }
        break;
    case FmiType::Integer:
        text = "<Integer";
        if (v.hasStart()) {
            text += attribute("start", std::to_string(static_cast<long long>(v.start)));
        }
        break;
    case FmiType::String:
        text = "<String";
        if (v.hasStart()) {
            text += attribute("start", v.startText);
        }
        break;
    }
    return text + "/>";
}

std::string unitDefinitions(const std::vector<FmuVariable>& variables) {
    std::set<std::string> units{"s"}; // time's
    for (const FmuVariable& v : variables) {
        if (!v.unit.empty() && v.type == FmiType::Real) {
            units.insert(v.unit);
        }
    }
    std::string xml = "  <UnitDefinitions>\n";
    for (const std::string& unit : units) {
        xml += "    <Unit" + attribute("name", unit) + "/>\n";
    }
    return xml + "  </UnitDefinitions>\n";
}

std::string logCategories() {
    return "  <LogCategories>\n"
           "    <Category name=\"logStatusWarning\" description=\"a bad input and what the "
           "FMU did with it\"/>\n"
           "    <Category name=\"logStatusError\" description=\"a call the FMU refused, or the "
           "block's error\"/>\n"
           "  </LogCategories>\n";
}

std::string defaultExperiment(const ModelDescriptionInfo& info) {
    return "  <DefaultExperiment startTime=\"0\"" + attribute("stopTime", number(info.stopTime)) +
           attribute("stepSize", number(fmuBaseStep)) + "/>\n";
}

// The attributes both versions give the root element and the co-simulation element alike.
std::string rootAttributes(const ModelDescriptionInfo& info) {
    return attribute("modelName", info.modelName) + attribute("description", info.description) +
           attribute("generationTool", info.generationTool) +
           attribute("variableNamingConvention", "flat");
}

std::string coSimulationAttributes(const ModelDescriptionInfo& info) {
    return attribute("modelIdentifier", info.modelIdentifier) +
           attribute("needsExecutionTool", "false") +
           attribute("canHandleVariableCommunicationStepSize", "false") +
           attribute("maxOutputDerivativeOrder", "0") +
           attribute("canBeInstantiatedOnlyOncePerProcess", "true");
}

// FMI 3.0's element of one variable: <Float64 name=".." .../>, a String's start as a child.
std::string variable3(const FmuVariable& v) {
    const char* element = v.type == FmiType::Real      ? "Float64"
                          : v.type == FmiType::Integer ? "Int32"
                                                       : "String";
    std::string xml = std::string("    <") + element + attribute("name", v.name) +
                      attribute("valueReference", std::to_string(v.valueReference)) +
                      attribute("description", v.description) +
                      attribute("causality", causalityName(v.causality)) +
                      attribute("variability", variabilityName(v.variability));
    if (v.causality == Causality::parameter) {
        xml += attribute("initial", "exact");
    }
    if (v.type == FmiType::Real) {
        if (!v.unit.empty()) {
            xml += attribute("unit", v.unit);
        }
        if (std::isfinite(v.low)) {
            xml += attribute("min", number(v.low));
        }
        if (std::isfinite(v.high)) {
            xml += attribute("max", number(v.high));
        }
    }
    if (v.hasStart() && v.type != FmiType::String) {
        xml += attribute("start", v.type == FmiType::Integer
                                      ? std::to_string(static_cast<long long>(v.start))
                                      : number(v.start));
    }
    if (v.hasStart() && v.type == FmiType::String) {
        return xml + ">\n      <Start" + attribute("value", v.startText) + "/>\n    </String>\n";
    }
    return xml + "/>\n";
}

} // namespace

std::string modelDescription3Xml(const ModelDescriptionInfo& info,
                                 const std::vector<FmuVariable>& variables) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fmiModelDescription";
    xml += attribute("fmiVersion", "3.0") + rootAttributes(info) +
           attribute("instantiationToken", info.guid);
    xml += ">\n  <CoSimulation" + coSimulationAttributes(info) +
           attribute("hasEventMode", "false") + attribute("canReturnEarlyAfterIntermediateUpdate",
                                                          "false") +
           attribute("providesIntermediateUpdate", "false") +
           attribute("canGetAndSetFMUState", "false") + attribute("canSerializeFMUState", "false") +
           "/>\n";
    xml += unitDefinitions(variables) + logCategories() + defaultExperiment(info);
    xml += "  <ModelVariables>\n"
           "    <Float64 name=\"time\"" +
           attribute("valueReference", std::to_string(timeValueReference)) +
           " causality=\"independent\" variability=\"continuous\" unit=\"s\" "
           "description=\"simulation time\"/>\n";
    std::string outputs;
    std::string initial;
    for (const FmuVariable& v : variables) {
        xml += variable3(v);
        if (v.causality == Causality::output) {
            outputs += "    <Output valueReference=\"" + std::to_string(v.valueReference) + "\"/>\n";
            initial += "    <InitialUnknown valueReference=\"" + std::to_string(v.valueReference) +
                       "\"/>\n";
        }
    }
    xml += "  </ModelVariables>\n  <ModelStructure>\n" + outputs + initial;
    return xml + "  </ModelStructure>\n</fmiModelDescription>\n";
}

std::string xmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string modelDescriptionXml(const ModelDescriptionInfo& info,
                                const std::vector<FmuVariable>& variables) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fmiModelDescription";
    xml += attribute("fmiVersion", "2.0") + rootAttributes(info) + attribute("guid", info.guid) +
           attribute("numberOfEventIndicators", "0");
    xml += ">\n  <CoSimulation" + coSimulationAttributes(info) +
           attribute("canInterpolateInputs", "false") +
           attribute("canNotUseMemoryManagementFunctions", "true") +
           attribute("canGetAndSetFMUstate", "false") + attribute("canSerializeFMUstate", "false") +
           attribute("providesDirectionalDerivative", "false") + "/>\n";
    xml += unitDefinitions(variables) + logCategories() + defaultExperiment(info);

    xml += "  <ModelVariables>\n";
    std::string outputs;
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const FmuVariable& v = variables[i];
        xml += "    <ScalarVariable" + attribute("name", v.name) +
               attribute("valueReference", std::to_string(v.valueReference)) +
               attribute("description", v.description) +
               attribute("causality", causalityName(v.causality)) +
               attribute("variability", variabilityName(v.variability));
        if (v.causality == Causality::parameter) {
            xml += attribute("initial", "exact");
        }
        xml += ">\n      " + typeElement(v) + "\n    </ScalarVariable>\n";
        if (v.causality == Causality::output) {
            outputs += "      <Unknown index=\"" + std::to_string(i + 1) + "\"/>\n";
        }
    }
    xml += "  </ModelVariables>\n";
    xml += "  <ModelStructure>\n    <Outputs>\n" + outputs + "    </Outputs>\n";
    xml += "    <InitialUnknowns>\n" + outputs + "    </InitialUnknowns>\n";
    xml += "  </ModelStructure>\n</fmiModelDescription>\n";
    return xml;
}
