#pragma once

#include "sim/outputs/PlotEnvelope.h"
#include "sim/outputs/TraceWriter.h"
#include "sim/scenario/Scenario.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Turns a trace into PNG plots with gnuplot, run as an external program. The figures are drawn
// from the trace's min/max envelope (envelope.csv), so a long run plots as quickly as a short
// one. The gnuplot script (plots.gp) is written next to the PNGs and reads envelope.csv beside
// it, so it can be edited and run again by hand. Each figure holds the panels whose signals the
// trace has; a figure without any is left out.
// Text as a gnuplot string literal that gnuplot takes as text and nothing else, whatever it holds
// (titles and names come from scenario and procedure files): double-quoted, every ASCII byte but
// letters, digits, the space and plain punctuation as an octal escape.
std::string gnuplotString(std::string_view text);
// A file name in gnuplot's working folder for `set output`, as a string literal that never opens
// a pipe ("|command") or expands a home folder.
std::string gnuplotOutputFile(std::string_view name);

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

    // The figures a scenario without [[plot]] tables gets.
    static const std::vector<PlotFigure>& defaultFigures();

    // The script for the envelope of a trace with these columns (after the time column);
    // `decimated`: bins hold several trace rows, so each signal is drawn as its min/max band.
    static std::string script(std::span<const TraceColumnInfo> columns, const std::string& title,
                              std::span<const PlotFigure> figures, bool decimated,
                              std::vector<std::string>& files);
    // Writes envelope.csv and plots.gp into `directory` and runs gnuplot there.
    Result write(const std::filesystem::path& directory, std::span<const TraceColumnInfo> columns,
                 const std::string& title, std::span<const PlotFigure> figures,
                 const PlotEnvelope& envelope) const;
    // Writes a gnuplot script as plots.gp into `directory` and runs it there; `files` are the
    // PNGs the script makes.
    Result run(const std::filesystem::path& directory, const std::string& text,
               std::vector<std::string> files) const;

private:
    std::optional<std::string> resolve() const;

    std::string gnuplot_;
};
