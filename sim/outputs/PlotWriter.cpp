#include "sim/outputs/PlotWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Bytes that stand for themselves inside a gnuplot double-quoted string whatever reads the line
// first: gnuplot expands backquotes (a shell command) inside double quotes, macros (@name) and
// line continuations before its scanner sees the quotes, and a newline ends the command. Every
// other ASCII byte is written as an octal escape, which only the string's own decoding turns back
// into the byte; bytes from 0x80 up (UTF-8) are never special to gnuplot.
bool standsForItself(unsigned char c) {
    static constexpr std::string_view plain = " -_.,:+=()[]/%<>*?|&^~{}";
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || plain.find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string gnuplotString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (standsForItself(byte)) {
            out += c;
        } else if (byte == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD: a NUL would end gnuplot's string early
        } else {
            const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                  static_cast<char>('0' + ((byte >> 3) & 7)),
                                  static_cast<char>('0' + (byte & 7)), '\0'};
            out += octal;
        }
    }
    return out + "\"";
}

std::string gnuplotOutputFile(std::string_view name) {
    // gnuplot opens "|command" as a pipe to a shell and expands a leading "~": a name in the
    // current folder is neither.
    std::string path = "./";
    path += name;
    return gnuplotString(path);
}

namespace {

std::optional<std::size_t> columnOf(std::span<const TraceColumnInfo> columns,
                                    std::string_view name) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

// One panel's plot command. A decimated signal is drawn as the band between its minimum and
// maximum with both edges as lines (a filled polygon and two lines draw far faster than a line
// running up and down each pixel column); a reference (dashed) by its two edges only.
std::string plotCommand(std::span<const TraceColumnInfo> columns, const PlotPanel& panel,
                        bool decimated) {
    std::string command;
    int colour = 0;
    auto add = [&](std::string_view name, bool dashed) {
        const std::optional<std::size_t> column = columnOf(columns, name);
        if (!column) {
            return;
        }
        // envelope.csv: the time, then minimum and maximum of each column; gnuplot counts from 1.
        const std::string low = std::to_string(2 + 2 * *column);
        const std::string high = std::to_string(3 + 2 * *column);
        const std::string style = " lc " + std::to_string(++colour) + (dashed ? " dashtype 2" : "");
        const std::string next = ", \\\n     ";
        command += command.empty() ? "plot " : next;
        if (decimated && !dashed) {
            command += "\"envelope.csv\" skip 1 using 1:" + low + ":" + high +
                       " with filledcurves fs transparent solid 0.3 noborder" + style +
                       " notitle" + next;
        }
        command += "\"envelope.csv\" skip 1 using 1:" + low + " with lines" + style + " title " +
                   gnuplotString(name);
        if (decimated) {
            command += next + "\"envelope.csv\" skip 1 using 1:" + high + " with lines" + style +
                       " notitle";
        }
    };
    for (const std::string& name : panel.solid) {
        add(name, false);
    }
    for (const std::string& name : panel.dashed) {
        add(name, true);
    }
    return command;
}

// The codes a signal takes, by name: its panel labels the axis with them and lists them in the
// legend, so a step from 7 to 1 reads as "the start-up ramp took over".
struct NamedLevel {
    int code;
    std::string_view name;
};

std::span<const NamedLevel> namedLevels(std::string_view signal) {
    static constexpr NamedLevel limitReasons[] = {
        {0, "none set"},          {1, "start-up ramp"}, {2, "power reduction"},
        {3, "frequency (P(f))"},  {4, "voltage (P(U))"}, {6, "irradiation ramp"},
        {7, "no limit"},          {9, "apparent power / current limit"}};
    if (signal == "p_limit_upper_reason" || signal == "p_limit_lower_reason") {
        return limitReasons;
    }
    return {};
}

// The axis and legend of a panel whose signals are all codes of the same set; empty otherwise.
std::string levelAxis(std::span<const TraceColumnInfo> columns, const PlotPanel& panel) {
    std::span<const NamedLevel> levels;
    for (const std::string& name : panel.solid) {
        if (!columnOf(columns, name)) {
            continue;
        }
        const std::span<const NamedLevel> own = namedLevels(name);
        if (own.empty() || (!levels.empty() && own.data() != levels.data())) {
            return {};
        }
        levels = own;
    }
    if (levels.empty() || !panel.dashed.empty()) {
        return {};
    }
    std::string tics = "set ytics (";
    std::string keys;
    for (const NamedLevel& level : levels) {
        const std::string label = std::to_string(level.code) + " " + std::string(level.name);
        tics += (&level == levels.data() ? "" : ", ") + gnuplotString(std::to_string(level.code)) +
                " " + std::to_string(level.code);
        keys += ", \\\n     keyentry title " + gnuplotString(label);
    }
    return tics + ")\nset yrange [" + std::to_string(levels.front().code - 1) + ":" +
           std::to_string(levels.back().code + 1) + "]\n" + keys;
}

bool isExecutable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

} // namespace

PlotWriter::PlotWriter(std::string gnuplot) : gnuplot_(std::move(gnuplot)) {}

std::string PlotWriter::defaultProgram() {
    const char* program = std::getenv("VELTRAX_GNUPLOT");
    return program != nullptr && program[0] != '\0' ? program : "gnuplot";
}

std::optional<std::string> PlotWriter::resolve() const {
    if (gnuplot_.find('/') != std::string::npos) {
        return isExecutable(gnuplot_) ? std::optional<std::string>(gnuplot_) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string directory(rest.substr(0, colon));
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + gnuplot_;
        if (isExecutable(candidate)) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

bool PlotWriter::available() const {
    return resolve().has_value();
}

// Each quantity on an axis of its own unit and scale: a few kvar next to 50 kW, or a reason code
// next to a ±100 % limit, would read as a flat line.
const std::vector<PlotFigure>& PlotWriter::defaultFigures() {
    static const std::vector<PlotFigure> all{
        {"grid.png",
         "grid voltages and currents",
         {{"Phase voltages at the PCC", "voltage [V]", {"u_a", "u_b", "u_c"}, {}},
          {"RMS phase voltages at the PCC", "voltage [V RMS]", {"u_rms_a", "u_rms_b", "u_rms_c"},
           {}},
          {"Bridge currents (dashed: references)",
           "current [A]",
           {"i_a", "i_b", "i_c"},
           {"i_a_ref", "i_b_ref", "i_c_ref"}}}},
        {"sync.png",
         "frequency and synchronisation",
         {{"Frequency", "frequency [Hz]", {"f_grid", "f_source"}, {}},
          {"Positive- and negative-sequence voltage", "voltage [V]", {"u_pos", "u_neg"}, {}},
          {"Synchronisation (synchronised: 1)", "state", {"sync_state", "synchronised"}, {}}}},
        {"dclink.png",
         "DC link",
         {{"DC-link voltage and demand",
           "voltage [V]",
           {"u_dc", "u_dc1", "u_dc2"},
           {"u_dc_demand"}}}},
        {"power.png",
         "power",
         {{"Active power at the grid, one-cycle mean (dashed: the block's set-point)",
           "power [W]",
           {"p_ac_avg"},
           {"p_set"}},
          {"Reactive power at the grid, one-cycle mean (dashed: the block's set-point)",
           "reactive power [var]",
           {"q_ac_avg"},
           {"q_set"}},
          {"Power factor", "cos phi", {"cos_phi"}, {}},
          {"Active power limits", "limit [%]", {"p_limit_upper", "p_limit_lower"}, {}},
          {"Reasons of the active power limits",
           "reason code",
           {"p_limit_upper_reason", "p_limit_lower_reason"},
           {}}}},
        {"pv.png",
         "PV inputs",
         {{"PV input voltages", "voltage [V]", {"u_pv1", "u_pv2", "u_pv3", "u_pv4"}, {}},
          {"PV harvested (dashed: available at the maximum power point)",
           "power [W]",
           {"p_pv1", "p_pv2", "p_pv3", "p_pv4"},
           {"p_mpp1", "p_mpp2", "p_mpp3", "p_mpp4"}}}},
        {"battery.png",
         "battery",
         {{"Battery power (positive: discharge into the DC link)", "power [W]", {"p_storage"}, {}},
          {"Battery current", "current [A]", {"i_storage"}, {}},
          {"Battery terminal and open-circuit voltage", "voltage [V]", {"u_bat"}, {"u_ocv"}},
          {"Battery state of charge", "soc", {"soc"}, {}}}},
    };
    return all;
}

std::string PlotWriter::script(std::span<const TraceColumnInfo> columns, const std::string& title,
                               std::span<const PlotFigure> figures, bool decimated,
                               std::vector<std::string>& files) {
    std::string text = "# Plots of the trace's min/max envelope (envelope.csv); run with "
                       "`gnuplot plots.gp` in this folder.\n"
                       "set terminal pngcairo size 1200,800 noenhanced font \"sans,10\"\n"
                       "set datafile separator \",\"\n"
                       "set grid\n"
                       "set key outside right top\n"
                       "set lmargin at screen 0.08\n"
                       "set rmargin at screen 0.86\n"
                       "set xlabel \"time [s]\"\n";
    for (const PlotFigure& figure : figures) {
        std::vector<std::pair<const PlotPanel*, std::string>> panels;
        for (const PlotPanel& panel : figure.panels) {
            std::string command = plotCommand(columns, panel, decimated);
            if (!command.empty()) {
                panels.emplace_back(&panel, std::move(command));
            }
        }
        if (panels.empty()) {
            continue;
        }
        files.emplace_back(figure.file);
        // Past four panels the figure grows, so that each keeps a readable height.
        const std::size_t height = std::max<std::size_t>(800, 220 * panels.size());
        text += "\nset terminal pngcairo size 1200," + std::to_string(height) +
                " noenhanced font \"sans,10\"\n";
        text += "set output " + gnuplotOutputFile(figure.file) + "\n";
        text += "set multiplot layout " + std::to_string(panels.size()) + ",1 title " +
                gnuplotString(figure.title.empty() ? title : title + ": " + figure.title) + "\n";
        for (const auto& [panel, command] : panels) {
            text += "set title " + gnuplotString(panel->title) + "\n";
            text += "set ylabel " + gnuplotString(panel->axis) + "\n";
            const std::string levels = levelAxis(columns, *panel);
            if (levels.empty()) {
                text += command + "\n";
                continue;
            }
            // The axis settings go before the plot, the legend entries after its elements.
            const std::size_t legend = levels.find(", \\");
            text += levels.substr(0, legend) + command + levels.substr(legend) + "\n";
            text += "set ytics autofreq\nset yrange [*:*]\n";
        }
        text += "unset multiplot\nset output\n";
    }
    return text;
}

PlotWriter::Result PlotWriter::write(const std::filesystem::path& directory,
                                     std::span<const TraceColumnInfo> columns,
                                     const std::string& title, std::span<const PlotFigure> figures,
                                     const PlotEnvelope& envelope) const {
    Result result;
    if (!resolve()) {
        result.skipped = "gnuplot not found (" + gnuplot_ + ")";
        return result;
    }
    std::vector<std::string> files;
    const std::string text = script(columns, title, figures, envelope.decimated(), files);
    if (files.empty()) {
        result.skipped = "the trace has none of the plotted signals";
        return result;
    }
    std::string failure;
    if (!envelope.write(directory / "envelope.csv", columns, failure)) {
        result.skipped = "cannot write envelope.csv: " + failure;
        return result;
    }
    return run(directory, text, std::move(files));
}

PlotWriter::Result PlotWriter::run(const std::filesystem::path& directory, const std::string& text,
                                   std::vector<std::string> files) const {
    Result result;
    const std::optional<std::string> program = resolve();
    if (!program) {
        result.skipped = "gnuplot not found (" + gnuplot_ + ")";
        return result;
    }
    {
        errno = 0;
        std::ofstream stream(directory / "plots.gp", std::ios::binary);
        stream << text;
        stream.flush();
        if (!stream) {
            result.skipped = std::string("cannot write plots.gp: ") +
                             (errno != 0 ? std::strerror(errno) : "write error");
            return result;
        }
    }
    const std::filesystem::path log = directory / "gnuplot.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "gnuplot.log",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string scriptName = "plots.gp";
    std::string programName = *program;
    std::array<char*, 3> argv{programName.data(), scriptName.data(), nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        result.skipped = "gnuplot failed (see gnuplot.log)";
        return result;
    }
    std::error_code ignored;
    if (std::filesystem::file_size(log, ignored) == 0) {
        std::filesystem::remove(log, ignored);
    }
    result.files = std::move(files);
    return result;
}
