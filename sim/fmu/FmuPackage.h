#pragma once

#include "sim/fmu/FmuVariables.h"

#include <filesystem>
#include <optional>
#include <string>

// What goes into a .fmu archive: the scenario, the form, and the three binaries (the FMU's own,
// the block library and the firmware library both load).
struct FmuBuildRequest {
    std::filesystem::path scenario;
    std::filesystem::path output; // NAME.fmu
    FmuForm form = FmuForm::Inverter;
    int fmiVersion = 2; // 2 or 3
    std::filesystem::path fmuBinary;
    std::filesystem::path blockLibrary;
    std::filesystem::path firmwareLibrary;
    std::string generationTool;
};

// Writes the FMU: modelDescription.xml, the binary (binaries/linux64/ID.so for FMI 2.0,
// binaries/x86_64-linux/ID.so for FMI 3.0; one binary exports both), and in resources/ the scenario,
// form.txt, the block library and the firmware. The reason when it cannot (the scenario's fault
// with file, line and column among them).
std::optional<std::string> buildFmu(const FmuBuildRequest& request);

// The model identifier an archive of this name gets: its stem with every character that is not
// a letter, digit or '_' made '_', and '_' before a leading digit.
std::string modelIdentifierFor(const std::filesystem::path& output);
