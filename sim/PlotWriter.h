#pragma once

#include "sim/TraceWriter.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Turns a trace into PNG plots with gnuplot, run as an external program. The gnuplot script
// (plots.gp) is written next to the PNGs and reads trace.csv beside it, so it can be edited and
// run again by hand. Each figure holds the panels whose signals the trace has; a figure without
// any is left out.
class PlotWriter {
public:
    struct Result {
        std::vector<std::string> files;     // the PNGs written
        std::optional<std::string> skipped; // why no plots were made
    };

    // `gnuplot`: the program, a path or a name searched in PATH.
    explicit PlotWriter(std::string gnuplot = defaultProgram());

    // The program from VELTRAX_GNUPLOT, or "gnuplot".
    static std::string defaultProgram();
    bool available() const;

    // The script for a trace with these columns (after the time column).
    static std::string script(std::span<const TraceColumnInfo> columns, const std::string& title,
                              std::vector<std::string>& files);
    // Writes plots.gp into `directory` (which holds trace.csv) and runs gnuplot there.
    Result write(const std::filesystem::path& directory, std::span<const TraceColumnInfo> columns,
                 const std::string& title) const;
    // Writes a gnuplot script as plots.gp into `directory` and runs it there; `files` are the
    // PNGs the script makes.
    Result run(const std::filesystem::path& directory, const std::string& text,
               std::vector<std::string> files) const;

private:
    std::optional<std::string> resolve() const;

    std::string gnuplot_;
};
