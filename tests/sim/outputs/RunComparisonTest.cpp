#include "sim/outputs/RunComparison.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

const RunComparison::Figure& figure(const RunComparison& comparison, const std::string& name) {
    for (const RunComparison::Figure& f : comparison.figures()) {
        if (f.name == name) {
            return f;
        }
    }
    throw std::runtime_error("no figure " + name);
}

nlohmann::ordered_json summary(double power, nlohmann::ordered_json thd) {
    return {{"scenario", "s"},        {"duration_s", 1.0},
            {"wall_s", power / 1e5},  {"realtime_factor", power},
            {"active_power_W", {{"mean", power}, {"min", power - 10}}},
            {"thd_i_percent", thd},   {"metrics", {{{"name", "q"}, {"t90_s", 0.2}}}},
            {"error", nullptr}};
}

} // namespace

// Nested figures come out under dotted and indexed names, in the summary's order; the wall-clock
// figures, which differ between any two runs, do not.
TEST(RunComparisonTest, FiguresAreTheSummarysNumbersByPath) {
    const RunComparison comparison({summary(100.0, {1.0, 2.0, nullptr}), summary(90.0, {1.0, 2.5, 3.0})});
    std::vector<std::string> names;
    for (const RunComparison::Figure& f : comparison.figures()) {
        names.push_back(f.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"duration_s", "active_power_W.mean",
                                               "active_power_W.min", "thd_i_percent[0]",
                                               "thd_i_percent[1]", "thd_i_percent[2]",
                                               "metrics[0].t90_s", "error"}));
    const RunComparison::Figure& mean = figure(comparison, "active_power_W.mean");
    EXPECT_EQ(mean.values, (std::vector<std::optional<double>>{100.0, 90.0}));
    EXPECT_EQ(figure(comparison, "thd_i_percent[2]").values[0], std::nullopt);
}

// A figure moves within its tolerance or not; null against a number always differs, a figure
// one run lacks is null there.
TEST(RunComparisonTest, ToleranceIsAbsolutePlusRelativeOfTheReference) {
    const RunComparison::Figure moved{"p", {100.0, 101.0, 99.5}};
    EXPECT_FALSE(RunComparison::within(moved, {0.0, 0.0}));
    EXPECT_TRUE(RunComparison::within(moved, {1.0, 0.0}));
    EXPECT_FALSE(RunComparison::within(moved, {0.5, 0.0}));
    EXPECT_TRUE(RunComparison::within(moved, {0.0, 0.01}));
    EXPECT_TRUE(RunComparison::within(moved, {0.5, 0.005}));
    EXPECT_TRUE(RunComparison::within({"n", {std::nullopt, std::nullopt}}, {}));
    EXPECT_FALSE(RunComparison::within({"n", {std::nullopt, 0.0}}, {1e9, 1.0}));
    EXPECT_FALSE(RunComparison::within({"n", {0.0, std::nullopt}}, {1e9, 1.0}));

    nlohmann::ordered_json lacking = summary(100.0, {1.0});
    const RunComparison comparison({summary(100.0, {1.0, 2.0}), lacking});
    EXPECT_EQ(figure(comparison, "thd_i_percent[1]").values[1], std::nullopt);
}

TEST(RunComparisonTest, AFolderWithoutAReadableSummaryIsAnError) {
    TempDirectory directory;
    std::filesystem::create_directories(directory.path() / "good");
    std::ofstream(directory.path() / "good" / "summary.json") << summary(1.0, {}).dump();
    std::filesystem::create_directories(directory.path() / "broken");
    std::ofstream(directory.path() / "broken" / "summary.json") << "{\"scenario\": ";
    std::string error;
    EXPECT_TRUE(RunComparison::read({directory.path() / "good", directory.path() / "good"}, error));
    EXPECT_FALSE(RunComparison::read({directory.path() / "good", directory.path() / "none"}, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_FALSE(RunComparison::read({directory.path() / "good", directory.path() / "broken"}, error));
    EXPECT_NE(error.find("not a run's summary"), std::string::npos) << error;
}
