#include "sim/plant/DcLink.h"

#include <cmath>

DcLink::DcLink(const std::array<double, 2>& capacitance) : capacitance_(capacitance) {}

void DcLink::reset(const std::array<double, 2>& voltages) {
    voltages_ = {std::fmax(voltages[0], 0.0), std::fmax(voltages[1], 0.0)};
    clipped_ = 0.0;
}

double DcLink::energy() const {
    return 0.5 * (capacitance_[0] * voltages_[0] * voltages_[0] +
                  capacitance_[1] * voltages_[1] * voltages_[1]);
}

void DcLink::advance(double in, double out, double midpointCurrent, double interval) {
    const double u1 = voltages_[0];
    const double u2 = voltages_[1];
    const double total = u1 + u2;
    std::array<double, 2> change{};
    if (total > 0.0) {
        const double shift = u1 * u2 / total * midpointCurrent * interval; // [J] upper to lower
        change = {u1 / total * (in - out) - shift, u2 / total * (in - out) + shift};
    } else {
        change = {0.5 * (in - out), 0.5 * (in - out)}; // an empty link charges evenly
    }
    clipped_ = 0.0;
    for (std::size_t h = 0; h < 2; ++h) {
        double stored = 0.5 * capacitance_[h] * voltages_[h] * voltages_[h] + change[h];
        if (stored < 0.0) {
            clipped_ -= stored;
            stored = 0.0;
        }
        voltages_[h] = std::sqrt(2.0 * stored / capacitance_[h]);
    }
}
