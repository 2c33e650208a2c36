#pragma once

#include "sim/conformance/ConformanceRun.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

// A procedure's result as JSON (what a procedure's own process hands back) and back.
nlohmann::ordered_json resultToJson(const ProcedureResult& result);
std::optional<ProcedureResult> resultFromJson(const nlohmann::ordered_json& json);

// What the report says about the tool and the device it judged.
struct ReportHeader {
    unsigned variant = 1;
    unsigned gridSet = 1;
    std::string config;
    std::string blockConfig;
    std::string toolVersion;
    std::string commit;
    std::string date; // UTC, ISO 8601
};

// A procedure's status: ERROR (it could not run), FAIL (a check failed), NOT EVALUABLE (the bench
// did not reach an operating point a check needs), N/A (nothing of it applies to this device),
// PASS.
std::string procedureStatus(const ProcedureResult& result);

// report.md (one table: procedure, step, quantity, expected, measured, tolerance, verdict),
// report.json with the same content, and report.html: the same as one self-contained page with
// the plots embedded. False when any cannot be written.
bool writeReport(const std::filesystem::path& directory, const ReportHeader& header,
                 std::span<const ProcedureResult> results);

// Every verdict of every procedure passed (N/A counts as passed) and every procedure ran.
bool allPassed(std::span<const ProcedureResult> results);
