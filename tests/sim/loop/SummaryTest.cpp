#include "sim/loop/Summary.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A window of four samples at 1 s / 0.25 s; phase b carries `glitch` in its second sample.
Summary summaryWith(double glitch) {
    Summary summary("glitch", 0.25);
    summary.recordCurrents({1.0, 2.0, -3.0});
    summary.recordCurrents({-4.0, glitch, 0.0});
    summary.recordCurrents({1.0, 2.0, 3.0});
    summary.recordCurrents({1.0, -2.0, 3.0});
    return summary;
}

} // namespace

TEST(SummaryTest, APhaseWithANonFiniteSampleHasNoPeakOrRms) {
    for (const double glitch : {notANumber, inf, -inf}) {
        const Summary summary = summaryWith(glitch);
        const nlohmann::ordered_json json = summary.json();
        for (const char* figure : {"current_peak_A", "current_rms_A"}) {
            SCOPED_TRACE(figure);
            ASSERT_EQ(json[figure].size(), 3u);
            EXPECT_TRUE(json[figure][1].is_null()) << json[figure];
            // The other phases keep their figures.
            EXPECT_TRUE(json[figure][0].is_number());
            EXPECT_TRUE(json[figure][2].is_number());
        }
        EXPECT_EQ(json["current_peak_A"][0], 4.0);
        EXPECT_EQ(json["current_peak_A"][2], 3.0);
        EXPECT_DOUBLE_EQ(json["current_rms_A"][0].get<double>(), std::sqrt(19.0 / 4.0));
        EXPECT_TRUE(std::isnan(summary.currentPeak()[1]));
        EXPECT_TRUE(std::isnan(summary.currentRms()[1]));
    }
}

TEST(SummaryTest, AGlitchThatLeftTheWindowNoLongerCounts) {
    Summary summary = summaryWith(notANumber);
    for (int k = 0; k < 4; ++k) {
        summary.recordCurrents({0.5, -1.5, 0.0});
    }
    const nlohmann::ordered_json json = summary.json();
    EXPECT_EQ(json["current_peak_A"][1], 1.5);
    EXPECT_EQ(json["current_rms_A"][1], 1.5);
}
