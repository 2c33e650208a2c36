#pragma once

#include <CLI/CLI.hpp>

// The commands room: the `veltrax` tool's command line and each subcommand (run, signals,
// probes, params, config-text, catalogue and sets, conformance). A command parses its options,
// calls the rooms that do the work and turns their outcome into text and an exit status.

// Exit statuses of the veltrax tool.
inline constexpr int exitOk = 0;
inline constexpr int exitFailure = 1; // the requested work failed (e.g. a malformed input)
inline constexpr int exitUsage = 2;   // the command line was wrong

// Each subcommand group adds its subcommands to the tool; a subcommand's callback leaves its exit
// status in `status`.
struct CommandContext {
    CLI::App& app;
    int& status;
};

// The tool's version, from the build.
const char* toolVersion();

// --version and the need for a subcommand.
void addCommonOptions(CLI::App& app);

// Parses the command line and runs the subcommand; returns the exit status. Usage errors say
// what was wrong ("unknown subcommand 'plot'") and exit with status 2.
int parseCommandLine(CLI::App& app, int argc, char** argv, const int& status);
