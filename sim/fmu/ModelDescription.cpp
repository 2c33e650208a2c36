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

} // namespace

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
    xml += attribute("fmiVersion", "2.0");
    xml += attribute("modelName", info.modelName);
    xml += attribute("guid", info.guid);
    xml += attribute("description", info.description);
    xml += attribute("generationTool", info.generationTool);
    xml += attribute("variableNamingConvention", "flat");
    xml += attribute("numberOfEventIndicators", "0");
    xml += ">\n  <CoSimulation";
    xml += attribute("modelIdentifier", info.modelIdentifier);
    xml += attribute("needsExecutionTool", "false");
    xml += attribute("canHandleVariableCommunicationStepSize", "false");
    xml += attribute("canInterpolateInputs", "false");
    xml += attribute("maxOutputDerivativeOrder", "0");
    xml += attribute("canBeInstantiatedOnlyOncePerProcess", "true");
    xml += attribute("canNotUseMemoryManagementFunctions", "true");
    xml += attribute("canGetAndSetFMUstate", "false");
    xml += attribute("canSerializeFMUstate", "false");
    xml += attribute("providesDirectionalDerivative", "false");
    xml += "/>\n";

    std::set<std::string> units;
    for (const FmuVariable& v : variables) {
        if (!v.unit.empty() && v.type == FmiType::Real) {
            units.insert(v.unit);
        }
    }
    xml += "  <UnitDefinitions>\n";
    for (const std::string& unit : units) {
        xml += "    <Unit" + attribute("name", unit) + "/>\n";
    }
    xml += "  </UnitDefinitions>\n";
    xml += "  <LogCategories>\n";
    xml += "    <Category name=\"logStatusWarning\" description=\"a bad input and what the "
           "FMU did with it\"/>\n";
    xml += "    <Category name=\"logStatusError\" description=\"a call the FMU refused, or the "
           "block's error\"/>\n";
    xml += "  </LogCategories>\n";
    xml += "  <DefaultExperiment startTime=\"0\"" + attribute("stopTime", number(info.stopTime)) +
           attribute("stepSize", number(fmuBaseStep)) + "/>\n";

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
