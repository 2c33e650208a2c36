#include "sim/PlotWriter.h"

#include "tests/sim/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const std::vector<TraceColumnInfo> someColumns{
    {"u_a", "V"}, {"i_a", "A"}, {"i_a_ref", "A"}, {"u_dc", "V"}, {"u_dc_demand", "V"}};

void writeTrace(const std::filesystem::path& directory) {
    TraceWriter trace;
    ASSERT_TRUE(trace.open(directory / "trace.csv", someColumns));
    for (int k = 0; k < 200; ++k) {
        const double t = k * 1e-4;
        const double s = std::sin(2 * 3.14159265358979 * 50 * t);
        const double values[] = {325 * s, 10 * s, 10 * s, 785, 583};
        trace.writeRow(t, values);
    }
    ASSERT_TRUE(trace.close());
}

TEST(PlotWriterTest, ScriptPlotsWhatTheTraceHas) {
    std::vector<std::string> files;
    const std::string script = PlotWriter::script(someColumns, "dip", files);
    // No frequency or synchronisation signals: no sync.png.
    EXPECT_EQ(files, (std::vector<std::string>{"grid.png", "dclink.png"}));
    EXPECT_NE(script.find("set output \"grid.png\""), std::string::npos);
    EXPECT_EQ(script.find("sync.png"), std::string::npos);
    // Columns by position after the time column, references dashed, axes with units.
    EXPECT_NE(script.find("using 1:2 with lines title \"u_a\""), std::string::npos);
    EXPECT_NE(script.find("using 1:3 with lines title \"i_a\""), std::string::npos);
    EXPECT_NE(script.find("using 1:4 with lines dashtype 2 title \"i_a_ref\""), std::string::npos);
    EXPECT_NE(script.find("using 1:6 with lines dashtype 2 title \"u_dc_demand\""),
              std::string::npos);
    EXPECT_NE(script.find("set ylabel \"voltage [V]\""), std::string::npos);
    EXPECT_NE(script.find("set xlabel \"time [s]\""), std::string::npos);
    EXPECT_NE(script.find("set multiplot layout 2,1 title \"dip: grid voltages and currents\""),
              std::string::npos);
}

TEST(PlotWriterTest, WritesPngsWhenGnuplotIsThere) {
    const PlotWriter writer;
    if (!writer.available()) {
        GTEST_SKIP() << "gnuplot is not installed";
    }
    TempDirectory directory;
    writeTrace(directory.path());
    const PlotWriter::Result result = writer.write(directory.path(), someColumns, "test");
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

TEST(PlotWriterTest, SkipsWithoutGnuplot) {
    TempDirectory directory;
    writeTrace(directory.path());
    const PlotWriter::Result result =
        PlotWriter("/nonexistent/gnuplot").write(directory.path(), someColumns, "test");
    ASSERT_TRUE(result.skipped.has_value());
    EXPECT_NE(result.skipped->find("gnuplot not found"), std::string::npos);
    EXPECT_TRUE(result.files.empty());
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "grid.png"));
}

TEST(PlotWriterTest, AFailingGnuplotIsReported) {
    TempDirectory directory;
    writeTrace(directory.path());
    const PlotWriter::Result result =
        PlotWriter("/bin/false").write(directory.path(), someColumns, "test");
    ASSERT_TRUE(result.skipped.has_value());
    EXPECT_NE(result.skipped->find("gnuplot failed"), std::string::npos);
    EXPECT_TRUE(result.files.empty());
}

} // namespace
