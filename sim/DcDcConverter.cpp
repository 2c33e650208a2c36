#include "sim/DcDcConverter.h"

#include <cmath>

DcDcConverter::DcDcConverter(const ConverterConfig& config, bool bidirectional)
    : config_(config), bidirectional_(bidirectional) {}

void DcDcConverter::reset() {
    current_ = 0.0;
    linkEnergy_ = 0.0;
    lossEnergy_ = 0.0;
    limited_ = false;
}

double DcDcConverter::command(double requested) const {
    if (!std::isfinite(requested)) {
        return 0.0;
    }
    return bidirectional_ ? requested : std::fmax(requested, 0.0);
}

void DcDcConverter::prepare(double interval) const {
    if (interval != preparedInterval_) {
        preparedInterval_ = interval;
        decay_ = std::exp(-interval / config_.lag);
        meanShare_ = config_.lag / interval * -std::expm1(-interval / config_.lag);
    }
}

double DcDcConverter::demand(double requested, double interval) const {
    const double target = command(requested);
    if (config_.lag <= 0.0) {
        return target;
    }
    // Mean of target + (i0 - target) e^(-t/lag) over the interval.
    prepare(interval);
    return target + (current_ - target) * meanShare_;
}

void DcDcConverter::finish(double requested, double drawn, double inputEnergy, double interval) {
    const double target = command(requested);
    const double asked = demand(requested, interval);
    limited_ = std::fabs(drawn - asked) > 1e-9 * (1.0 + std::fabs(asked));
    if (limited_) {
        current_ = drawn;
    } else if (config_.lag <= 0.0) {
        current_ = target;
    } else {
        prepare(interval);
        current_ = target + (current_ - target) * decay_;
    }
    // A current decaying toward zero ends at zero, not in subnormal numbers (slow, and noise).
    if (std::fabs(current_) < 1e-12) {
        current_ = 0.0;
    }
    const double efficiency = config_.efficiency;
    linkEnergy_ = inputEnergy >= 0.0 ? inputEnergy * efficiency : inputEnergy / efficiency;
    lossEnergy_ = inputEnergy - linkEnergy_;
}
