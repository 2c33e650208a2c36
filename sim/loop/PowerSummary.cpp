#include "sim/loop/PowerSummary.h"

#include <algorithm>
#include <cmath>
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

void PowerSummary::writeTo(nlohmann::ordered_json& json) const {
    const double steps = static_cast<double>(windowSteps_);
    json["energy_grid_kWh"] = grid_ / joulesPerKWh;
    json["energy_pv_available_kWh"] = available_ / joulesPerKWh;
    json["energy_pv_harvested_kWh"] = harvested_ / joulesPerKWh;
    json["mppt_efficiency"] = orNull(mpptEfficiency());
    json["energy_storage_in_kWh"] = storageIn_ / joulesPerKWh;
    json["energy_storage_out_kWh"] = storageOut_ / joulesPerKWh;
    json["soc_final"] = orNull(soc_);
    json["u_dc_min_V"] = orNull(linkMin_);
    json["u_dc_max_V"] = orNull(linkMax_);
    json["p_ac_mean_W"] = windowSteps_ > 0 ? orNull(activeSum_ / steps) : nullptr;
    json["q_ac_mean_var"] = windowSteps_ > 0 ? orNull(reactiveSum_ / steps) : nullptr;
    json["energy_link_clipped_kWh"] = clipped_ / joulesPerKWh;
}
