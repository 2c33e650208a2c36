/*
 * Models strings of PV modules with a capacitor across them: from the current drawn it finds the
 * voltage one interval later and the energy that moved. voltageAndSlope() gives the array's
 * voltage for a current, and solve() inverts that by root finding; currentAt(), advance() and
 * findMaximumPower() build on the two. setConditions() sets the lit and shaded curves they read,
 * so the constructor calls it at once. reset() and advance() update voltage_ and arrayCurrent_
 * together, and arrayCurrent_ is where the next solve starts.
 */
#include "sim/PvArray.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int scanPoints = 200; // samples of the P–V curve in the search for the global peak
} // namespace

PvArray::PvArray(const PvArrayConfig& config) : config_(config), module_(config.module) {
    setConditions(conditions_);
}

// Changes the curves but not voltage_, so the capacitor keeps its charge when the light changes.
// With 20 modules in series and a shading of 0.25, 5 are shaded and 15 lit.
void PvArray::setConditions(const PvConditions& conditions) {
    conditions_ = conditions;
    const double shading = std::clamp(conditions.shading, 0.0, 1.0);
    shadedModules_ = shading * config_.series;
    litModules_ = config_.series - shadedModules_;
    lit_ = module_.at(conditions.irradiance, conditions.temperature);
    shaded_ = module_.at(conditions.shadedIrradiance, conditions.temperature);
    findMaximumPower();
}

void PvArray::reset(double voltage) {
    voltage_ = std::fmax(voltage, 0.0);
    arrayCurrent_ = currentAt(voltage_);
    produced_ = 0.0;
    delivered_ = 0.0;
}

// Lit and shaded modules carry the same string current and their voltages add. The slope is per
// ampere of array current, of which a string sees 1/parallel, hence the division at the end.
double PvArray::voltageAndSlope(double current, double& slope) const {
    const double perString = current / config_.parallel;
    double voltage = 0.0;
    slope = 0.0;
    if (litModules_ > 0.0) {
        voltage += litModules_ * PvModule::voltage(lit_, perString, wLit_);
        slope += litModules_ * PvModule::slope(lit_, wLit_);
    }
    if (shadedModules_ > 0.0) {
        const double module = PvModule::voltage(shaded_, perString, wShaded_);
        // Once bypassed, the shaded modules add a constant and no slope: 4 of them with a drop of
        // 0.5 V take 2 V off the string.
        if (module > -config_.bypassDrop) {
            voltage += shadedModules_ * module;
            slope += shadedModules_ * PvModule::slope(shaded_, wShaded_);
        } else {
            voltage -= shadedModules_ * config_.bypassDrop; // the bypass diodes carry it
        }
    }
    slope /= config_.parallel;
    return voltage;
}

double PvArray::voltageAt(double current) const {
    double slope = 0.0;
    return voltageAndSlope(current, slope);
}

// Finds the current i with k * (V(i) - target) - m * i + b = 0. With k = 1 and m = b = 0 that is
// the current at the voltage `target`; advance() uses the other terms for the capacitor. The
// bracketing relies on k > 0 and m >= 0, which keep the residual from rising.
double PvArray::solve(double k, double target, double m, double b, double start) const {
    const auto residual = [&](double current, double& derivative) {
        double slope = 0.0;
        const double voltage = voltageAndSlope(current, slope);
        derivative = k * slope - m;
        return k * (voltage - target) - m * current + b;
    };
    const double scale = std::fmax(1.0, config_.parallel * config_.module.isc);
    double derivative = 0.0;
    double current = start;
    double value = residual(current, derivative);
    // Bracket the root: the residual falls with the current.
    double low = current;
    double high = current;
    double step = scale;
    // A positive residual puts the root at a higher current. With a scale of 10 A the tries lie
    // 10, 20 and 40 A above the start, and each failed try becomes the lower end.
    if (value > 0.0) {
        for (int k2 = 0; k2 < 200; ++k2) {
            high = current + step;
            double d = 0.0;
            if (residual(high, d) <= 0.0) {
                break;
            }
            low = high;
            step *= 2.0;
        }
    } else {
        for (int k2 = 0; k2 < 200; ++k2) {
            low = current - step;
            double d = 0.0;
            if (residual(low, d) >= 0.0) {
                break;
            }
            high = low;
            step *= 2.0;
        }
    }
    // Newton inside the bracket, bisection where Newton would leave it.
    for (int iteration = 0; iteration < 100; ++iteration) {
        if (value == 0.0) {
            return current;
        }
        (value > 0.0 ? low : high) = current;
        double next = derivative < 0.0 ? current - value / derivative : 0.5 * (low + high);
        // Written as a negation so that a NaN also falls back to the middle of the bracket.
        if (!(next > low && next < high)) {
            next = 0.5 * (low + high);
        }
        const bool converged = std::fabs(next - current) <= 1e-12 * (scale + std::fabs(next));
        current = next;
        value = residual(current, derivative);
        if (converged || high - low <= 1e-14 * (scale + std::fabs(current))) {
            return current;
        }
    }
    return current;
}

double PvArray::currentAt(double voltage) const {
    return solve(1.0, voltage, 0.0, 0.0, arrayCurrent_);
}

// Returns the current really drawn, which differs from `current` when the voltage hits 0 or the
// ceiling. Each case keeps drawn = arrayCurrent + k * (v0 - v1), so with the mean voltage
// produced_ - delivered_ matches the change of capacitorEnergy(). At k = 10 S a fall of 2 V adds
// 20 A to the array's current.
double PvArray::advance(double current, double interval, double ceiling) {
    const double v0 = voltage_;
    const double k = config_.capacitance / interval; // [S]
    // Backward Euler: C (v1 - v0) / h = i_pv(v1) - i, solved for the array current.
    double arrayCurrent = solve(k, v0, 1.0, current, arrayCurrent_);
    double v1 = voltageAt(arrayCurrent);
    double drawn = current;
    if (v1 < 0.0) {
        // The converter asks more than the array and the capacitor hold: it gets what there is.
        arrayCurrent = solve(1.0, 0.0, 0.0, 0.0, arrayCurrent);
        v1 = 0.0;
        drawn = arrayCurrent + k * v0;
    } else if (v1 > ceiling) {
        // Above the link the boost diode conducts and holds the array at the link voltage.
        v1 = std::fmax(ceiling, 0.0);
        arrayCurrent = solve(1.0, v1, 0.0, 0.0, arrayCurrent);
        drawn = arrayCurrent + k * (v0 - v1);
    }
    const double mean = 0.5 * (v0 + v1);
    produced_ = arrayCurrent * mean * interval;
    delivered_ = drawn * mean * interval;
    voltage_ = v1;
    arrayCurrent_ = arrayCurrent;
    return drawn;
}

double PvArray::capacitorEnergy() const {
    return 0.5 * config_.capacitance * voltage_ * voltage_;
}

void PvArray::findMaximumPower() {
    const double shortCircuit = std::fmax(solve(1.0, 0.0, 0.0, 0.0, 0.0), 0.0);
    maximumPower_ = 0.0;
    maximumPowerVoltage_ = 0.0;
    if (shortCircuit <= 0.0) {
        return;
    }
    const auto power = [&](double current) { return voltageAt(current) * current; };
    // The shaded curve has two peaks: scan, then refine around the best sample.
    int best = 0;
    double bestPower = -1.0;
    for (int j = 0; j <= scanPoints; ++j) {
        const double p = power(shortCircuit * j / scanPoints);
        if (p > bestPower) {
            bestPower = p;
            best = j;
        }
    }
    // The search goes on between the neighbours of the best sample: for sample 150 from 149/200 to
    // 151/200 of the short-circuit current. At either end of the scan one spacing is left.
    double low = shortCircuit * std::max(best - 1, 0) / scanPoints;
    double high = shortCircuit * std::min(best + 1, scanPoints) / scanPoints;
    const double ratio = 0.5 * (std::sqrt(5.0) - 1.0);
    double a = high - ratio * (high - low);
    double b = low + ratio * (high - low);
    double pa = power(a);
    double pb = power(b);
    // Golden section: each step reuses one inner point and needs one new power value. The bracket
    // starts at 1 % of the short-circuit current or less and shrinks by 0.618 a step, so about 48
    // steps meet the tolerance.
    for (int k = 0; k < 80 && high - low > 1e-12 * shortCircuit; ++k) {
        if (pa > pb) {
            high = b;
            b = a;
            pb = pa;
            a = high - ratio * (high - low);
            pa = power(a);
        } else {
            low = a;
            a = b;
            pa = pb;
            b = low + ratio * (high - low);
            pb = power(b);
        }
    }
    const double current = 0.5 * (low + high);
    maximumPowerVoltage_ = voltageAt(current);
    maximumPower_ = std::fmax(maximumPowerVoltage_ * current, bestPower);
}
