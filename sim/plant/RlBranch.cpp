#include "sim/plant/RlBranch.h"

void RlBranch::setParameters(double r, double l, double h) {
    if (l > 0.0) {
        const double z = 2.0 * l / h;
        g_ = 1.0 / (r + z);
        historyFactor_ = z - r;
        resistive_ = false;
    } else {
        g_ = 1.0 / r;
        historyFactor_ = 0.0;
        resistive_ = true;
    }
}

void RlBranch::reset(double current, double voltage) {
    current_ = current;
    voltage_ = voltage;
}
