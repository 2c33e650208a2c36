#include "sim/outputs/PlotWriter.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

const std::vector<TraceColumnInfo> someColumns{
    {"u_a", "V"}, {"i_a", "A"}, {"i_a_ref", "A"}, {"u_dc", "V"}, {"u_dc_demand", "V"}};

// 20 ms of a 50 Hz trace at 100 us, into an envelope of one bin per row.
PlotEnvelope someEnvelope() {
    PlotEnvelope envelope(someColumns.size(), 0.02, 200);
    for (int k = 0; k < 200; ++k) {
        const double t = k * 1e-4;
        const double s = std::sin(2 * 3.14159265358979 * 50 * t);
        const double values[] = {325 * s, 10 * s, 10 * s, 785, 583};
        envelope.writeRow(t, values);
    }
    return envelope;
}

std::vector<std::vector<double>> csvRows(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::size_t line = text.find('\n') + 1; // past the header
    while (line < text.size()) {
        const std::size_t end = text.find('\n', line);
        std::vector<double> row;
        const char* at = text.c_str() + line;
        while (at < text.c_str() + end) {
            char* next = nullptr;
            row.push_back(std::strtod(at, &next));
            at = next + 1;
        }
        rows.push_back(row);
        line = end + 1;
    }
    return rows;
}

TEST(PlotWriterTest, ScriptPlotsWhatTheTraceHas) {
    std::vector<std::string> files;
    const std::string script =
        PlotWriter::script(someColumns, "dip", PlotWriter::defaultFigures(), false, files);
    // No frequency or synchronisation signals: no sync.png.
    EXPECT_EQ(files, (std::vector<std::string>{"grid.png", "dclink.png"}));
    EXPECT_NE(script.find("set output \"./grid.png\""), std::string::npos);
    EXPECT_EQ(script.find("sync.png"), std::string::npos);
    // Columns by position after the time column, references dashed, axes with units.
    // envelope.csv holds the time, then each column's minimum and maximum.
    EXPECT_NE(script.find("\"envelope.csv\" skip 1 using 1:2 with lines lc 1 title \"u_a\""),
              std::string::npos);
    EXPECT_NE(script.find("using 1:4 with lines lc 1 title \"i_a\""), std::string::npos);
    EXPECT_NE(script.find("using 1:6 with lines lc 2 dashtype 2 title \"i_a_ref\""),
              std::string::npos);
    EXPECT_NE(script.find("using 1:10 with lines lc 2 dashtype 2 title \"u_dc_demand\""),
              std::string::npos);
    EXPECT_EQ(script.find("trace.csv"), std::string::npos);
    // Not decimated: one line per signal, no bands.
    EXPECT_EQ(script.find("filledcurves"), std::string::npos);
    EXPECT_NE(script.find("set ylabel \"voltage [V]\""), std::string::npos);
    EXPECT_NE(script.find("set xlabel \"time [s]\""), std::string::npos);
    EXPECT_NE(script.find("set multiplot layout 2,1 title \"dip: grid voltages and currents\""),
              std::string::npos);
}

TEST(PlotWriterTest, ADecimatedTraceIsDrawnAsBandsBetweenMinimumAndMaximum) {
    std::vector<std::string> files;
    const std::string script =
        PlotWriter::script(someColumns, "long", PlotWriter::defaultFigures(), true, files);
    EXPECT_NE(script.find("using 1:2:3 with filledcurves fs transparent solid 0.3 noborder lc 1 "
                          "notitle"),
              std::string::npos);
    EXPECT_NE(script.find("using 1:2 with lines lc 1 title \"u_a\""), std::string::npos);
    EXPECT_NE(script.find("using 1:3 with lines lc 1 notitle"), std::string::npos);
    // A reference is drawn by its two edges only.
    EXPECT_EQ(script.find("using 1:6:7 with filledcurves"), std::string::npos);
    EXPECT_NE(script.find("using 1:7 with lines lc 2 dashtype 2 notitle"), std::string::npos);
}

TEST(PlotWriterTest, AScenarioFigureDrawsItsPanelsOnly) {
    const std::vector<PlotFigure> figures{
        {"power.png", "power", {{"DC link", "voltage [V]", {"u_dc_demand"}, {"u_dc"}}}}};
    std::vector<std::string> files;
    const std::string script = PlotWriter::script(someColumns, "run", figures, false, files);
    EXPECT_EQ(files, (std::vector<std::string>{"power.png"}));
    EXPECT_NE(script.find("using 1:10 with lines lc 1 title \"u_dc_demand\""), std::string::npos);
    EXPECT_NE(script.find("using 1:8 with lines lc 2 dashtype 2 title \"u_dc\""),
              std::string::npos);
    EXPECT_EQ(script.find("grid.png"), std::string::npos);
    EXPECT_NE(script.find("title \"run: power\""), std::string::npos);
}

// A long trace decimates to one row per bin with each column's minimum and maximum, so every
// peak stays.
TEST(PlotWriterTest, TheEnvelopeKeepsEveryPeakOfALongTrace) {
    constexpr int rows = 100000; // 10 s at 100 us
    PlotEnvelope envelope(2, 10.0, 100);
    for (int k = 0; k < rows; ++k) {
        const double t = k * 1e-4;
        // A 50 Hz wave of growing amplitude and one spike a bin would hide if it averaged.
        const double wave = (1.0 + t) * std::sin(2 * 3.14159265358979 * 50 * t);
        const double spike = k == 54321 ? 1000.0 : 0.0;
        const double values[] = {wave, spike};
        envelope.writeRow(t, values);
    }
    EXPECT_TRUE(envelope.decimated());
    TempDirectory directory;
    std::string failure;
    ASSERT_TRUE(envelope.write(directory.path() / "envelope.csv",
                               std::vector<TraceColumnInfo>{{"w", ""}, {"s", ""}}, failure));
    const std::vector<std::vector<double>> written =
        csvRows(TempDirectory::read(directory.path() / "envelope.csv"));
    ASSERT_EQ(written.size(), 100u);
    for (std::size_t b = 0; b < 100; ++b) {
        const std::vector<double>& row = written[b]; // t, w_min, w_max, s_min, s_max
        ASSERT_EQ(row.size(), 5u);
        // The bin's first instant (within a row: the bin edges fall where rounding puts them).
        const double start = 0.1 * static_cast<double>(b);
        EXPECT_NEAR(row[0], start, 1.5e-4);
        // Each 0.1 s bin holds five periods: its extremes are its last negative peak (95 ms
        // into the bin) and its last positive one (85 ms).
        EXPECT_NEAR(row[1], -(1.0 + start + 0.095), 1e-6) << b;
        EXPECT_NEAR(row[2], 1.0 + start + 0.085, 1e-6) << b;
        EXPECT_EQ(row[3], 0.0) << b;
        EXPECT_EQ(row[4], b == 54 ? 1000.0 : 0.0) << b;
    }
}

TEST(PlotWriterTest, WritesPngsWhenGnuplotIsThere) {
    const PlotWriter writer;
    if (!writer.available()) {
        GTEST_SKIP() << "gnuplot is not installed";
    }
    TempDirectory directory;
    const PlotWriter::Result result = writer.write(directory.path(), someColumns, "test",
                                                   PlotWriter::defaultFigures(), someEnvelope());
    ASSERT_FALSE(result.skipped.has_value()) << *result.skipped;
    EXPECT_EQ(result.files, (std::vector<std::string>{"grid.png", "dclink.png"}));
    for (const std::string& file : result.files) {
        const std::string png = TempDirectory::read(directory.path() / file);
        ASSERT_GT(png.size(), 1000u) << file;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << file;
    }
    EXPECT_TRUE(std::filesystem::exists(directory.path() / "plots.gp"));
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "gnuplot.log"));
}

// Titles that would run a command if gnuplot read them as anything but text; each names its own
// marker file in gnuplot's working folder.
const std::vector<std::string> hostileTexts{
    "`touch pwned-backquote`",
    "x\nsystem('touch pwned-newline')\n",
    "x\\\nsystem('touch pwned-continued')",
    "x\"; system(\"touch pwned-quote\"); print \"",
    "x\" . system(\"touch pwned-concat\") . \"",
    "x' . system('touch pwned-single') . '",
    "\n!touch pwned-shell\n",
    "; system('touch pwned-semicolon')",
    "$(touch pwned-dollar)",
    "@x \n x = \"`touch pwned-macro`\" \n @x",
    "trailing backslash \\",
    std::string("control \x01\x07\x1b[31m\r\t\x7f bytes\0 NUL", 29),
    std::string(20000, 'A') + "`touch pwned-long`",
    "Netzspannung \xc3\xbc\xe2\x80\x93 \xe9\x9b\xbb\xe5\x9c\xa7 \xe2\x9c\x93",
};

// File names for `set output` that would open a pipe or run a command.
const std::vector<std::string> hostileFiles{
    "|touch pwned-pipe.png", "`touch pwned-file`.png", "~x.png",
    "$(touch pwned-file-dollar).png", "x\nsystem('touch pwned-file-newline').png"};

std::vector<std::string> markersIn(const std::filesystem::path& directory) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind("pwned", 0) == 0) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// Every place a scenario's or procedure's text reaches a plot: the run's and each figure's title,
// each panel's title and axis label, the legends (signal names) and the PNG's file name. gnuplot
// runs for real: no command runs, and every figure is still drawn.
TEST(PlotWriterTest, NoTextOfAScenarioRunsACommandInGnuplot) {
    const PlotWriter writer;
    if (!writer.available()) {
        GTEST_SKIP() << "gnuplot is not installed";
    }
    std::vector<TraceColumnInfo> columns;
    std::vector<PlotFigure> figures;
    for (std::size_t i = 0; i < hostileTexts.size(); ++i) {
        const std::string& text = hostileTexts[i];
        columns.push_back({text, text});
        figures.push_back({"figure" + std::to_string(i) + ".png",
                           text,
                           {{text, text, {text}, {}}}});
    }
    for (std::size_t i = 0; i < hostileFiles.size(); ++i) {
        figures.push_back({hostileFiles[i], "file", {{"", "", {hostileTexts[0]}, {}}}});
    }
    PlotEnvelope envelope(columns.size(), 0.01, 100);
    for (int k = 0; k < 100; ++k) {
        const std::vector<double> values(columns.size(), std::sin(0.1 * k));
        envelope.writeRow(k * 1e-4, values);
    }
    for (const std::string& title : {hostileTexts[0], hostileTexts[1], hostileTexts[12]}) {
        TempDirectory directory;
        const PlotWriter::Result result =
            writer.write(directory.path(), columns, title, figures, envelope);
        EXPECT_EQ(markersIn(directory.path()), std::vector<std::string>{});
        ASSERT_FALSE(result.skipped.has_value())
            << *result.skipped << ": " << TempDirectory::read(directory.path() / "gnuplot.log");
        ASSERT_EQ(result.files.size(), figures.size());
        for (const std::string& file : result.files) {
            const std::string png = TempDirectory::read(directory.path() / file);
            EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << file;
        }
    }
}

// The texts come back from gnuplot as they were given: print each literal and compare.
TEST(PlotWriterTest, GnuplotReadsEachStringAsTheTextItWas) {
    const PlotWriter writer;
    if (!writer.available()) {
        GTEST_SKIP() << "gnuplot is not installed";
    }
    TempDirectory directory;
    std::string script = "set print \"printed.txt\"\n";
    for (const std::string& text : hostileTexts) {
        script += "print " + gnuplotString(text) + "\n";
    }
    const PlotWriter::Result result = writer.run(directory.path(), script, {});
    ASSERT_FALSE(result.skipped.has_value())
        << *result.skipped << ": " << TempDirectory::read(directory.path() / "gnuplot.log");
    std::string expected;
    for (std::string text : hostileTexts) {
        if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
            text.replace(nul, 1, "\xEF\xBF\xBD");
        }
        expected += text + "\n";
    }
    EXPECT_EQ(TempDirectory::read(directory.path() / "printed.txt"), expected);
    EXPECT_EQ(markersIn(directory.path()), std::vector<std::string>{});
}

TEST(PlotWriterTest, SkipsWithoutGnuplot) {
    TempDirectory directory;
    const PlotWriter::Result result = PlotWriter("/nonexistent/gnuplot")
                                          .write(directory.path(), someColumns, "test",
                                                 PlotWriter::defaultFigures(), someEnvelope());
    ASSERT_TRUE(result.skipped.has_value());
    EXPECT_NE(result.skipped->find("gnuplot not found"), std::string::npos);
    EXPECT_TRUE(result.files.empty());
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "grid.png"));
}

TEST(PlotWriterTest, AFailingGnuplotIsReported) {
    TempDirectory directory;
    const PlotWriter::Result result =
        PlotWriter("/bin/false")
            .write(directory.path(), someColumns, "test", PlotWriter::defaultFigures(),
                   someEnvelope());
    ASSERT_TRUE(result.skipped.has_value());
    EXPECT_NE(result.skipped->find("gnuplot failed"), std::string::npos);
    EXPECT_TRUE(result.files.empty());
}

} // namespace

namespace {

// How many panels of `figure` the script draws.
std::size_t panelsOf(const std::string& script, const std::string& figure) {
    const std::size_t start = script.find("set output \"./" + figure + "\"");
    const std::size_t end = script.find("unset multiplot", start);
    std::size_t count = 0;
    for (std::size_t at = script.find("\nplot ", start); at < end;
         at = script.find("\nplot ", at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

TEST(PlotWriterTest, ReasonCodesReactivePowerAndTheBatteryHaveAxesOfTheirOwn) {
    const std::vector<TraceColumnInfo> columns{
        {"p_ac_avg", "W"},          {"q_ac_avg", "var"}, {"p_limit_upper", "%"},
        {"p_limit_upper_reason", ""}, {"p_storage", "W"}, {"soc", ""}};
    std::vector<std::string> files;
    const std::string script =
        PlotWriter::script(columns, "run", PlotWriter::defaultFigures(), false, files);
    EXPECT_EQ(files, (std::vector<std::string>{"power.png", "battery.png"}));
    // P, Q, the limits and their reasons: four axes, none shared.
    EXPECT_EQ(panelsOf(script, "power.png"), 4u);
    EXPECT_EQ(panelsOf(script, "battery.png"), 2u);
    // The reason codes are named in the legend, their axis counts the codes.
    EXPECT_NE(script.find("keyentry title \"1 start-up ramp\""), std::string::npos);
    EXPECT_NE(script.find("keyentry title \"9 apparent power / current limit\""),
              std::string::npos);
    EXPECT_NE(script.find("set ytics (\"0\" 0, \"1\" 1"), std::string::npos);
    // The next panel gets its automatic axis back.
    EXPECT_NE(script.find("set ytics autofreq\nset yrange [*:*]"), std::string::npos);
}
