#include "sim/Summary.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

Summary::Summary(std::string name, double interval, double window)
    : scenario(std::move(name)),
      window_(std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(window / interval)))) {
}

// Once full, the oldest entry is overwritten. The readers take slots 0 to filled_ - 1 out of time
// order, which peak and RMS do not depend on.
void Summary::recordCurrents(const std::array<double, 3>& currents) {
    window_[next_] = currents;
    next_ = (next_ + 1) % window_.size();
    filled_ = std::min(filled_ + 1, window_.size());
}

// Looks only at slots already written; with none, the answer is true.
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
    // A NaN loses the comparison in std::max and would leave a plausible peak, so a phase with any
    // non-finite sample is set to NaN afterwards.
    for (std::size_t x = 0; x < 3; ++x) {
        if (!windowIsFinite(x)) {
            peak[x] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return peak;
}

// Samples 3 and 4 give sqrt(25 / 2), about 3.54. An empty window gives zeros, which json()
// replaces by null.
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

// 10 s of duration in 4 s of wall time gives 2.5; without a positive wall time there is no factor.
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
} // namespace

nlohmann::ordered_json Summary::json() const {
    nlohmann::ordered_json json;
    json["scenario"] = scenario;
    json["duration_s"] = duration;
    json["wall_s"] = wall;
    json["realtime_factor"] = orNull(realtimeFactor());
    json["synchronised_at_s"] = orNull(synchronisedAt);
    if (phaseSequence && std::nearbyint(*phaseSequence) == *phaseSequence) {
        json["phase_sequence"] = static_cast<long long>(*phaseSequence);
    } else {
        json["phase_sequence"] = orNull(phaseSequence);
    }
    json["current_peak_A"] = orNull(currentPeak());
    json["current_rms_A"] = orNull(currentRms());
    if (power) {
        power->writeTo(json);
    }
    json["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    json["plots"] = plots;
    return json;
}

bool Summary::write(const std::filesystem::path& file) const {
    std::ofstream stream(file, std::ios::binary);
    // Invalid UTF-8 in an error text (a configuration text may hold any byte) is replaced.
    stream << json().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    // If the file could not be opened, the output above does nothing and the failed stream gives
    // false.
    return static_cast<bool>(stream);
}
