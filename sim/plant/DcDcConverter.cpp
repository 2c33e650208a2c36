#include "sim/plant/DcDcConverter.h"

#include <cmath>

DcDcConverter::DcDcConverter(const ConverterConfig& config, bool bidirectional)
    : config_(config), bidirectional_(bidirectional) {}

void DcDcConverter::reset() {
    current_ = 0.0;
    target_ = 0.0;
    asked_ = 0.0;
    linkEnergy_ = 0.0;
    lossEnergy_ = 0.0;
    limited_ = false;
}

void DcDcConverter::prepare(double interval) {
    preparedInterval_ = interval;
    if (config_.lag > 0.0) {
        decay_ = std::exp(-interval / config_.lag);
        meanShare_ = config_.lag / interval * -std::expm1(-interval / config_.lag);
    } else {
        decay_ = 0.0; // follows within the step: the mean is the command
        meanShare_ = 0.0;
    }
}

double DcDcConverter::demand(double requested, double interval) {
    if (interval != preparedInterval_) {
        prepare(interval);
    }
    const double command = std::isfinite(requested) ? requested : 0.0;
    target_ = bidirectional_ || command > 0.0 ? command : 0.0;
    // Mean of target + (i0 - target) e^(-t/lag) over the interval.
    asked_ = target_ + (current_ - target_) * meanShare_;
    return asked_;
}

void DcDcConverter::finish(double drawn, double inputEnergy) {
    limited_ = std::fabs(drawn - asked_) > 1e-9 * (1.0 + std::fabs(asked_));
    current_ = limited_ ? drawn : target_ + (current_ - target_) * decay_;
    // A current decaying toward zero ends at zero, not in subnormal numbers (slow, and noise).
    if (std::fabs(current_) < 1e-12) {
        current_ = 0.0;
    }
    const double efficiency = config_.efficiency;
    linkEnergy_ = inputEnergy >= 0.0 ? inputEnergy * efficiency : inputEnergy / efficiency;
    lossEnergy_ = inputEnergy - linkEnergy_;
}

void DcDcConverter::bypass(double drawn, double inputEnergy) {
    target_ = 0.0;
    asked_ = 0.0;
    limited_ = true;
    current_ = drawn;
    linkEnergy_ = inputEnergy;
    lossEnergy_ = 0.0;
}
