#pragma once

#include "sim/fmu/FmuVariables.h"

#include <string>

// What modelDescription.xml says besides the variables.
struct ModelDescriptionInfo {
    std::string modelName;
    std::string modelIdentifier; // the binary's name without .so, a C identifier
    std::string guid;
    std::string description;
    std::string generationTool;
    double stopTime = 0.0; // [s] the scenario's duration, as the default experiment
};

// The FMI 2.0 model description of a co-simulation FMU with these variables: every variable with
// its unit (declared under UnitDefinitions), description, causality and variability; start
// values for inputs and parameters; every output in the model structure. The FMU takes one base
// step per communication step or a whole multiple of it, and allows one instance per process.
std::string modelDescriptionXml(const ModelDescriptionInfo& info,
                                const std::vector<FmuVariable>& variables);

// The same for FMI 3.0: the instantiation token is `guid`, the types are Float64, Int32 and
// String, time is the independent variable (value reference 0), and the model structure lists
// the outputs by value reference.
std::string modelDescription3Xml(const ModelDescriptionInfo& info,
                                 const std::vector<FmuVariable>& variables);

// The text with &, <, >, " and ' escaped for an XML attribute.
std::string xmlEscaped(std::string_view text);
