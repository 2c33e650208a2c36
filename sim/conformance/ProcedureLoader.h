#pragma once

#include "sim/conformance/Procedure.h"
#include "sim/scenario/Scenario.h"

#include <filesystem>
#include <string_view>
#include <variant>

// Reads a procedure file: a scenario (as `veltrax run` reads it, [block] optional) with a
// [procedure] table (title) and an [expect] table (function, signal, tolerances, steps). Every
// fault is reported with file, line and column, as for scenarios.
class ProcedureLoader {
public:
    using Result = std::variant<Procedure, ScenarioError>;

    static Result loadFile(const std::filesystem::path& file);
    static Result loadText(std::string_view text, const std::filesystem::path& file);
};

// The functions an [expect] table may name.
bool isKnownFunction(std::string_view function);
