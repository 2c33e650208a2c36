#include "sim/loop/Summary.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

Summary::Summary(std::string name, double interval, double window)
    : scenario(std::move(name)),
      window_(std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(window / interval)))),
      power_(window_.size()) {}

void Summary::recordCurrents(const std::array<double, 3>& currents) {
    window_[next_] = currents;
    next_ = (next_ + 1) % window_.size();
    filled_ = std::min(filled_ + 1, window_.size());
}

void Summary::recordPower(double active, double reactive) {
    power_[powerNext_] = {active, reactive};
    powerNext_ = (powerNext_ + 1) % power_.size();
    powerFilled_ = std::min(powerFilled_ + 1, power_.size());
}

std::optional<Summary::Statistics> Summary::statistics(std::size_t channel) const {
    if (powerFilled_ == 0) {
        return std::nullopt;
    }
    Statistics result{0.0, power_[0][channel], power_[0][channel]};
    for (std::size_t k = 0; k < powerFilled_; ++k) {
        const double value = power_[k][channel];
        if (std::isnan(value)) {
            return std::nullopt;
        }
        result.mean += value;
        result.min = std::min(result.min, value);
        result.max = std::max(result.max, value);
    }
    result.mean /= static_cast<double>(powerFilled_);
    return result;
}

std::optional<Summary::Statistics> Summary::activePower() const {
    return statistics(0);
}

std::optional<Summary::Statistics> Summary::reactivePower() const {
    return statistics(1);
}

bool Summary::windowIsFinite(std::size_t phase) const {
    for (std::size_t k = 0; k < filled_; ++k) {
        if (!std::isfinite(window_[k][phase])) {
            return false;
        }
    }
    return true;
}

std::array<double, 3> Summary::currentPeak() const {
    std::array<double, 3> peak{};
    for (std::size_t k = 0; k < filled_; ++k) {
        for (std::size_t x = 0; x < 3; ++x) {
            peak[x] = std::max(peak[x], std::fabs(window_[k][x]));
        }
    }
    for (std::size_t x = 0; x < 3; ++x) {
        if (!windowIsFinite(x)) {
            peak[x] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return peak;
}

std::array<double, 3> Summary::currentRms() const {
    std::array<double, 3> sum{};
    for (std::size_t k = 0; k < filled_; ++k) {
        for (std::size_t x = 0; x < 3; ++x) {
            sum[x] += window_[k][x] * window_[k][x];
        }
    }
    std::array<double, 3> rms{};
    if (filled_ > 0) {
        for (std::size_t x = 0; x < 3; ++x) {
            rms[x] = windowIsFinite(x) ? std::sqrt(sum[x] / static_cast<double>(filled_))
                                       : std::numeric_limits<double>::quiet_NaN();
        }
    }
    return rms;
}

std::optional<double> Summary::realtimeFactor() const {
    if (wall <= 0.0) {
        return std::nullopt;
    }
    return duration / wall;
}

namespace {
// A missing or non-finite figure is null: JSON has no NaN, and a number would hide the fault.
nlohmann::ordered_json orNull(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? nlohmann::ordered_json(*value)
                                          : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json orNull(const std::array<double, 3>& values) {
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const double value : values) {
        json.push_back(orNull(std::optional<double>(value)));
    }
    return json;
}

nlohmann::ordered_json statisticsJson(const std::optional<Summary::Statistics>& value) {
    if (!value) {
        return nullptr;
    }
    nlohmann::ordered_json json;
    json["mean"] = value->mean;
    json["min"] = value->min;
    json["max"] = value->max;
    return json;
}
} // namespace

template <typename Figure>
nlohmann::ordered_json Summary::harmonicFigure(Figure figure) const {
    std::array<double, 3> values;
    values.fill(std::numeric_limits<double>::quiet_NaN());
    if (harmonics) {
        for (std::size_t x = 0; x < 3; ++x) {
            values[x] = figure(*harmonics, x);
        }
    }
    return orNull(values);
}

nlohmann::ordered_json Summary::json() const {
    nlohmann::ordered_json json;
    json["scenario"] = scenario;
    json["duration_s"] = duration;
    json["wall_s"] = wall;
    json["total_s"] = orNull(total);
    json["realtime_factor"] = orNull(realtimeFactor());
    json["synchronised_at_s"] = orNull(synchronisedAt);
    if (phaseSequence && std::nearbyint(*phaseSequence) == *phaseSequence) {
        json["phase_sequence"] = static_cast<long long>(*phaseSequence);
    } else {
        json["phase_sequence"] = orNull(phaseSequence);
    }
    // A run that never stepped has no currents to speak of: null, not zeros.
    json["current_peak_A"] = filled_ > 0 ? orNull(currentPeak()) : nullptr;
    json["current_rms_A"] = filled_ > 0 ? orNull(currentRms()) : nullptr;
    json["active_power_W"] = statisticsJson(activePower());
    json["reactive_power_var"] = statisticsJson(reactivePower());
    json["thd_i_percent"] = harmonicFigure([](const HarmonicAnalysis::Result& h, std::size_t x) {
        return totalHarmonicDistortion(h.current[x]);
    });
    json["thd_u_percent"] = harmonicFigure([](const HarmonicAnalysis::Result& h, std::size_t x) {
        return totalHarmonicDistortion(h.voltage[x]);
    });
    json["short_circuit_ratio"] = orNull(shortCircuitRatio);
    json["tdd_percent"] = harmonicFigure([this](const HarmonicAnalysis::Result& h, std::size_t x) {
        return ratedCurrent ? totalDemandDistortion(h.current[x], *ratedCurrent)
                            : std::numeric_limits<double>::quiet_NaN();
    });
    json["metrics"] = nlohmann::ordered_json::array();
    for (const ResponseMetric& metric : metrics) {
        json["metrics"].push_back(metric.json());
    }
    if (power) {
        power->writeTo(json);
    } else {
        PowerSummary::writeUnknownTo(json);
    }
    json["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    json["plots"] = plots;
    json["warnings"] = warnings;
    return json;
}

bool Summary::write(const std::filesystem::path& file) const {
    std::ofstream stream(file, std::ios::binary);
    // Invalid UTF-8 in an error text (a configuration text may hold any byte) is replaced.
    stream << json().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return static_cast<bool>(stream);
}
