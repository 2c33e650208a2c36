#include "sim/loop/PowerSummary.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

constexpr double joulesPerKWh = 3.6e6;
constexpr double nothing = std::numeric_limits<double>::quiet_NaN();

nlohmann::ordered_json orNull(double value) {
    return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

} // namespace

PowerSummary::PowerSummary(double interval, std::size_t steps, double window)
    : interval_(interval),
      windowStart_(steps - std::min(steps, static_cast<std::size_t>(std::llround(window / interval)))),
      soc_(nothing), linkMin_(nothing), linkMax_(nothing) {}

void PowerSummary::record(std::size_t k, const Plant& plant) {
    const AcPowerMeter& meter = plant.meter();
    const DcMeasurements& dc = plant.dc().measurements();
    const DcPlantState& state = plant.dc().plantState();
    grid_ += meter.activePower() * interval_;
    double available = 0.0;
    double harvested = 0.0;
    for (std::size_t n = 0; n < 4; ++n) {
        available += state.maximumPower[n];
        harvested += dc.stringVoltages[n] * dc.stringCurrents[n];
    }
    available_ += available * interval_;
    harvested_ += harvested * interval_;
    if (std::isfinite(state.storagePower)) {
        (state.storagePower >= 0.0 ? storageOut_ : storageIn_) +=
            std::fabs(state.storagePower) * interval_;
    }
    soc_ = state.soc;
    clipped_ += state.linkClipped;
    overmodulated_ += plant.ac().overmodulatedPhases() > 0 ? interval_ : 0.0;
    const double link = dc.dcLinkHalfVoltages[0] + dc.dcLinkHalfVoltages[1];
    linkMin_ = std::isnan(linkMin_) ? link : std::min(linkMin_, link);
    linkMax_ = std::isnan(linkMax_) ? link : std::max(linkMax_, link);
    if (k >= windowStart_) {
        windowAvailable_ += available * interval_;
        windowHarvested_ += harvested * interval_;
        activeSum_ += meter.activePower();
        reactiveSum_ += meter.reactivePower();
        ++windowSteps_;
    }
}

double PowerSummary::mpptEfficiency() const {
    return windowAvailable_ > 0.0 ? windowHarvested_ / windowAvailable_ : nothing;
}

namespace {
constexpr const char* figureKeys[] = {
    "energy_grid_kWh",       "energy_pv_available_kWh", "energy_pv_harvested_kWh",
    "mppt_efficiency",       "energy_storage_in_kWh",   "energy_storage_out_kWh",
    "soc_final",             "u_dc_min_V",              "u_dc_max_V",
    "p_ac_mean_W",           "q_ac_mean_var",           "energy_link_clipped_kWh",
    "overmodulation_s",
};
} // namespace

void PowerSummary::writeTo(nlohmann::ordered_json& json) const {
    const double steps = static_cast<double>(windowSteps_);
    const double figures[] = {
        grid_ / joulesPerKWh,
        available_ / joulesPerKWh,
        harvested_ / joulesPerKWh,
        mpptEfficiency(),
        storageIn_ / joulesPerKWh,
        storageOut_ / joulesPerKWh,
        soc_,
        linkMin_,
        linkMax_,
        windowSteps_ > 0 ? activeSum_ / steps : nothing,
        windowSteps_ > 0 ? reactiveSum_ / steps : nothing,
        clipped_ / joulesPerKWh,
        overmodulated_,
    };
    static_assert(std::size(figures) == std::size(figureKeys));
    for (std::size_t i = 0; i < std::size(figureKeys); ++i) {
        json[figureKeys[i]] = orNull(figures[i]);
    }
}

void PowerSummary::writeUnknownTo(nlohmann::ordered_json& json) {
    for (const char* key : figureKeys) {
        json[key] = nullptr;
    }
}
