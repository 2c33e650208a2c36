#include "sim/loop/ResponseMetric.h"

#include <gtest/gtest.h>

namespace {

ResponseMetricRequest band(double low, double high) {
    ResponseMetricRequest request;
    request.signal = "x";
    request.low = low;
    request.high = high;
    return request;
}

// A synthetic step response at 1 ms: before the event at 1 s it sits in the band (that does not
// count), then it overshoots, enters the band, leaves it once more and settles.
TEST(ResponseMetricTest, TheResponseEndsWhereTheSignalEntersTheBandForGood) {
    ResponseMetric metric(band(0.95, 1.05), 1.0);
    for (int k = 0; k <= 2000; ++k) {
        const double t = k * 1e-3;
        double x = 1.0;
        if (t >= 1.0 && t < 1.1) {
            x = 1.2;
        } else if (t >= 1.1 && t < 1.2) {
            x = 1.0;
        } else if (t >= 1.2 && t < 1.3) {
            x = 0.9;
        } else if (t >= 1.3) {
            x = 1.01;
        }
        metric.record(t, x);
    }
    ASSERT_TRUE(metric.firstEntry().has_value());
    EXPECT_NEAR(*metric.firstEntry(), 1.1, 1e-9);
    ASSERT_TRUE(metric.settledAt().has_value());
    EXPECT_NEAR(*metric.settledAt(), 1.3, 1e-9);
    EXPECT_NEAR(*metric.responseTime(), 0.3, 1e-9);
    const nlohmann::ordered_json json = metric.json();
    EXPECT_EQ(json["signal"], "x");
    EXPECT_NEAR(json["response_s"].get<double>(), 0.3, 1e-9);
    EXPECT_NEAR(json["after_s"].get<double>(), 1.0, 1e-12);
}

TEST(ResponseMetricTest, ASignalOutsideTheBandAtTheEndHasNoResponseTime) {
    ResponseMetric metric(band(0.0, 1.0), 0.0);
    metric.record(0.0, 0.5);
    metric.record(0.1, 2.0);
    EXPECT_EQ(*metric.firstEntry(), 0.0);
    EXPECT_FALSE(metric.settledAt().has_value());
    EXPECT_FALSE(metric.responseTime().has_value());
    EXPECT_TRUE(metric.json()["response_s"].is_null());
}

TEST(ResponseMetricTest, NanIsOutsideEveryBand) {
    ResponseMetric metric(band(-1e9, 1e9), 0.0);
    metric.record(0.0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(metric.firstEntry().has_value());
    metric.record(0.5, 3.0);
    EXPECT_EQ(*metric.responseTime(), 0.5);
}

} // namespace
