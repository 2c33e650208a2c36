#include "sim/loop/ResponseMetric.h"

#include <cmath>

ResponseMetric::ResponseMetric(const ResponseMetricRequest& request, double after)
    : request_(request), after_(after) {}

void ResponseMetric::record(double time, double value) {
    if (time < after_) {
        return;
    }
    // NaN is outside every band.
    const bool inside = value >= request_.low && value <= request_.high;
    if (inside && !inside_) {
        enteredAt_ = time;
        if (!firstEntry_) {
            firstEntry_ = time;
        }
    }
    inside_ = inside;
}

std::optional<double> ResponseMetric::responseTime() const {
    const std::optional<double> settled = settledAt();
    return settled ? std::optional<double>(*settled - after_) : std::nullopt;
}

namespace {
// Times are whole base steps: shown to the nanosecond, without the rounding noise of k x 1e-4.
double toNanosecond(double seconds) {
    return std::round(seconds * 1e9) / 1e9;
}

nlohmann::ordered_json orNull(const std::optional<double>& value) {
    return value ? nlohmann::ordered_json(toNanosecond(*value)) : nlohmann::ordered_json(nullptr);
}
} // namespace

nlohmann::ordered_json ResponseMetric::json() const {
    nlohmann::ordered_json json;
    json["signal"] = request_.signal;
    json["band"] = {request_.low, request_.high};
    json["after_s"] = toNanosecond(after_);
    json["first_entry_s"] = orNull(firstEntry_);
    json["settled_s"] = orNull(settledAt());
    json["response_s"] = orNull(responseTime());
    return json;
}
