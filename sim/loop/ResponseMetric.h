#pragma once

#include "sim/scenario/Scenario.h"

#include <nlohmann/json.hpp>

#include <optional>

// A grid-code response time: from `after` until the signal first enters its band and then stays
// in it to the end of the run. Fed one value per base step; allocates nothing.
class ResponseMetric {
public:
    explicit ResponseMetric(const ResponseMetricRequest& request, double after);

    void record(double time, double value); // [s], the signal's value

    // When the signal entered the band for good, if it is in the band at the end [s].
    std::optional<double> settledAt() const { return inside_ ? enteredAt_ : std::nullopt; }
    std::optional<double> firstEntry() const { return firstEntry_; }
    // settledAt() - after [s].
    std::optional<double> responseTime() const;

    nlohmann::ordered_json json() const;

private:
    ResponseMetricRequest request_;
    double after_;
    bool inside_ = false;
    std::optional<double> enteredAt_;
    std::optional<double> firstEntry_;
};
