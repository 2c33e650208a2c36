#include "sim/plant/Battery.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double secondsPerHour = 3600.0;
} // namespace

Battery::Battery(const BatteryConfig& config) : config_(config) {
    reset();
}

void Battery::reset() {
    soc_ = config_.soc;
    u1_ = 0.0;
    current_ = 0.0;
    chemical_ = 0.0;
    loss_ = 0.0;
    terminal_ = 0.0;
}

double Battery::ocvAt(double soc) const {
    const auto& table = config_.ocv;
    if (soc <= table.front().first) {
        return table.front().second;
    }
    if (soc >= table.back().first) {
        return table.back().second;
    }
    const auto upper = std::upper_bound(table.begin(), table.end(), soc,
                                        [](double s, const auto& point) { return s < point.first; });
    const auto lower = upper - 1;
    const double share = (soc - lower->first) / (upper->first - lower->first);
    return lower->second + share * (upper->second - lower->second);
}

double Battery::openCircuitVoltage() const {
    return ocvAt(soc_);
}

double Battery::terminalVoltage() const {
    return openCircuitVoltage() - config_.r0 * current_ - u1_;
}

double Battery::dischargeLimit(double interval) const {
    const double charge = std::fmax(soc_ - config_.socMin, 0.0) * chargeUnit(); // [C]
    const double left = charge / interval;
    const double driving = std::fmax(openCircuitVoltage() - u1_, 0.0);
    return config_.r0 > 0.0 ? std::fmin(left, driving / config_.r0) : left;
}

double Battery::chargeLimit(double interval) const {
    return std::fmax(config_.socMax - soc_, 0.0) * chargeUnit() / interval;
}

double Battery::chargeUnit() const {
    return config_.capacity * secondsPerHour;
}

void Battery::advance(double current, double interval) {
    const double ocvBefore = openCircuitVoltage();
    soc_ -= current * interval / chargeUnit();
    const double ocvMean = 0.5 * (ocvBefore + openCircuitVoltage());
    // RC pair with a constant current: u1(t) = R1 i + (u1(0) - R1 i) e^(-t/tau).
    const double target = config_.r1 * current;
    const double start = u1_ - target;
    double u1Mean = target;
    double rcLoss = 0.0; // [J] in R1
    double end = target;
    if (config_.r1 > 0.0 && config_.c1 > 0.0) {
        const double tau = config_.r1 * config_.c1;
        const double decay = -std::expm1(-interval / tau);        // 1 - e^(-h/tau)
        const double decay2 = -std::expm1(-2.0 * interval / tau); // 1 - e^(-2h/tau)
        end = target + start * (1.0 - decay);
        u1Mean = target + start * tau * decay / interval;
        rcLoss = (target * target * interval + 2.0 * target * start * tau * decay +
                  start * start * 0.5 * tau * decay2) /
                 config_.r1;
    } else if (config_.r1 > 0.0) {
        rcLoss = target * target / config_.r1 * interval; // a resistor alone
    } else {
        end = 0.0; // no RC pair
        u1Mean = 0.0;
    }
    u1_ = end;
    current_ = current;
    chemical_ = ocvMean * current * interval;
    loss_ = config_.r0 * current * current * interval + rcLoss;
    terminal_ = (ocvMean - config_.r0 * current - u1Mean) * current * interval;
}
