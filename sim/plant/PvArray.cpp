#include "sim/plant/PvArray.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int scanPoints = 200; // samples of the P–V curve in the search for the global peak
} // namespace

PvArray::PvArray(const PvArrayConfig& config) : config_(config), module_(config.module) {
    setConditions(conditions_);
}

void PvArray::setConditions(const PvConditions& conditions) {
    conditions_ = conditions;
    const double shading = std::clamp(conditions.shading, 0.0, 1.0);
    shadedModules_ = shading * config_.series;
    litModules_ = config_.series - shadedModules_;
    lit_ = module_.at(conditions.irradiance, conditions.temperature);
    litShuntConductance_ = 1.0 / lit_.shuntResistance;
    litInverseThermalVoltage_ = 1.0 / lit_.thermalVoltage;
    shaded_ = module_.at(conditions.shadedIrradiance, conditions.temperature);
    junctionExponentialKnown_ = false;
    findMaximumPower();
}

void PvArray::reset(double voltage) {
    held_ = false;
    voltage_ = std::fmax(voltage, 0.0);
    arrayCurrent_ = currentAt(voltage_);
    junctionExponentialKnown_ = false;
    junction_ = voltage_ / config_.series + arrayCurrent_ / config_.parallel * lit_.seriesResistance;
    produced_ = 0.0;
    delivered_ = 0.0;
}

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

double PvArray::solve(double k, double target, double m, double b, double start) const {
    const auto residual = [&](double current, double& derivative) {
        double slope = 0.0;
        const double voltage = voltageAndSlope(current, slope);
        derivative = k * slope - m;
        return k * (voltage - target) - m * current + b;
    };
    const double scale = std::fmax(1.0, config_.parallel * config_.module.isc);
    const double tolerance = 1e-12 * scale;
    double derivative = 0.0;
    double current = start;
    double value = residual(current, derivative);
    // From the last step's solution, plain Newton converges in a step or two.
    for (int iteration = 0; iteration < 3 && derivative < 0.0; ++iteration) {
        const double step = -value / derivative;
        if (!std::isfinite(step) || std::fabs(step) > scale) {
            break;
        }
        double nextDerivative = 0.0;
        const double next = current + step;
        const double nextValue = residual(next, nextDerivative);
        if (std::fabs(step) <= tolerance ||
            (nextDerivative < 0.0 && std::fabs(nextValue / nextDerivative) <= tolerance)) {
            return next;
        }
        current = next;
        value = nextValue;
        derivative = nextDerivative;
    }
    // Bracket the root: the residual falls with the current.
    double low = current;
    double high = current;
    double step = scale;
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

bool PvArray::solveJunction(double k, double target, double m, double b, double& current,
                            double& voltage) const {
    // An unshaded string in the junction voltage u = v + i Rs of one module: the current
    // i = Iph - I0 (e^(u/a) - 1) - u / Rsh and the voltage v = u - i Rs are explicit in it, so a
    // Newton step costs one exponential instead of a Lambert W. The residual rises with u.
    const DiodeCircuit& c = lit_;
    const double n = config_.series;
    const double p = config_.parallel;
    const double shunt = litShuntConductance_;
    const double inverseA = litInverseThermalVoltage_;
    double u = junction_;
    for (int iteration = 0; iteration < 30; ++iteration) {
        // e^(u/a) - 1 without expm1: where the difference matters, I0 makes it negligible. The
        // first step starts where the last solution ended, whose exponential is known.
        const double exponential = iteration == 0 && junctionExponentialKnown_
                                       ? junctionExponential_
                                       : c.saturationCurrent * std::exp(u * inverseA);
        const double i = c.photoCurrent - (exponential - c.saturationCurrent) - u * shunt;
        const double di = -exponential * inverseA - shunt; // di/du < 0
        const double residual = k * (n * (u - i * c.seriesResistance) - target) - m * p * i + b;
        const double slope = k * n * (1.0 - c.seriesResistance * di) - m * p * di;
        if (!std::isfinite(residual) || !(slope > 0.0)) {
            return false;
        }
        // At most two thermal voltages per step: the exponential stays in range.
        const double limit = 2.0 * c.thermalVoltage;
        const double step = std::clamp(-residual / slope, -limit, limit);
        // Newton converges quadratically: after a step this small the next would be below
        // rounding, and the current follows the step linearly to the same precision.
        if (std::fabs(step) <= 1e-8 * c.thermalVoltage) {
            u += step;
            const double settled = i + di * step;
            junction_ = u;
            // e^(step/a) = 1 + step/a to rounding for a step this small.
            junctionExponential_ = exponential * (1.0 + step * inverseA);
            junctionExponentialKnown_ = true;
            current = p * settled;
            voltage = n * (u - settled * c.seriesResistance);
            return std::isfinite(voltage);
        }
        u += step;
    }
    return false;
}

double PvArray::solveCurrent(double k, double target, double m, double b, double start,
                             double& voltage) const {
    double current = start;
    if (shadedModules_ == 0.0 && solveJunction(k, target, m, b, current, voltage)) {
        return current;
    }
    current = solve(k, target, m, b, start);
    voltage = voltageAt(current);
    const double perString = current / config_.parallel;
    junctionExponentialKnown_ = false;
    junction_ = voltage / config_.series + perString * lit_.seriesResistance;
    return current;
}

double PvArray::advance(double current, double interval, double ceiling) {
    const double v0 = voltage_;
    const double k = config_.capacitance / interval; // [S]
    double v1 = 0.0;
    double arrayCurrent = 0.0;
    double drawn = current;
    // Above the link the boost diode conducts and holds the array at the link voltage: it then
    // carries at least the demand. Held in the last step, the array is most likely held again,
    // so that case is tried first.
    const double held = std::fmax(ceiling, 0.0);
    bool holds = false;
    if (held_ && std::isfinite(ceiling)) {
        arrayCurrent = solveCurrent(1.0, held, 0.0, 0.0, arrayCurrent_, v1);
        drawn = arrayCurrent + k * (v0 - held);
        holds = drawn >= current;
    }
    if (!holds) {
        // Backward Euler: C (v1 - v0) / h = i_pv(v1) - i, solved for the array current.
        drawn = current;
        arrayCurrent = solveCurrent(k, v0, 1.0, current, arrayCurrent_, v1);
        if (v1 < 0.0) {
            // The converter asks more than the array and the capacitor hold: it gets what there
            // is.
            arrayCurrent = solveCurrent(1.0, 0.0, 0.0, 0.0, arrayCurrent, v1);
            v1 = 0.0;
            drawn = arrayCurrent + k * v0;
        } else if (v1 > ceiling) {
            arrayCurrent = solveCurrent(1.0, held, 0.0, 0.0, arrayCurrent, v1);
            drawn = arrayCurrent + k * (v0 - held);
            holds = true;
        }
    }
    if (holds) {
        v1 = held;
    }
    held_ = holds;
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

bool PvArray::refineUnshadedMaximum() {
    // Per string i(u) = Iph - I0 (e^(u/a) - 1) - u / Rsh and per module v(u) = u - i Rs; the
    // array's power n p v i peaks where f' = v' i + v i' = 0, and f'' < 0 there.
    const DiodeCircuit& c = lit_;
    const double inverseA = litInverseThermalVoltage_;
    const double shunt = litShuntConductance_;
    double u = maximumJunction_;
    for (int iteration = 0; iteration < 20; ++iteration) {
        const double exponential = c.saturationCurrent * std::exp(u * inverseA);
        const double i = c.photoCurrent - (exponential - c.saturationCurrent) - u * shunt;
        const double di = -exponential * inverseA - shunt;
        const double ddi = -exponential * inverseA * inverseA;
        const double v = u - i * c.seriesResistance;
        const double dv = 1.0 - di * c.seriesResistance;
        const double ddv = -ddi * c.seriesResistance;
        const double slope = dv * i + v * di;
        const double curvature = ddv * i + 2.0 * dv * di + v * ddi;
        if (!std::isfinite(slope) || !(curvature < 0.0)) {
            return false;
        }
        const double limit = 2.0 * c.thermalVoltage;
        const double step = std::clamp(-slope / curvature, -limit, limit);
        u += step;
        if (std::fabs(step) <= 1e-10 * c.thermalVoltage) {
            const double current =
                c.photoCurrent - c.saturationCurrent * std::expm1(u * inverseA) - u * shunt;
            const double voltage = u - current * c.seriesResistance;
            if (!(current > 0.0 && voltage > 0.0)) {
                return false;
            }
            maximumJunction_ = u;
            maximumPowerVoltage_ = config_.series * voltage;
            maximumPower_ = maximumPowerVoltage_ * config_.parallel * current;
            return true;
        }
    }
    return false;
}

void PvArray::findMaximumPower() {
    // On an irradiance or temperature ramp the conditions change every step: an unshaded array
    // moves its single peak a little, which Newton follows from the last one.
    if (shadedModules_ == 0.0 && std::isfinite(maximumJunction_) && refineUnshadedMaximum()) {
        return;
    }
    maximumJunction_ = std::numeric_limits<double>::quiet_NaN();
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
    double low = shortCircuit * std::max(best - 1, 0) / scanPoints;
    double high = shortCircuit * std::min(best + 1, scanPoints) / scanPoints;
    const double ratio = 0.5 * (std::sqrt(5.0) - 1.0);
    double a = high - ratio * (high - low);
    double b = low + ratio * (high - low);
    double pa = power(a);
    double pb = power(b);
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
    if (shadedModules_ == 0.0 && maximumPower_ > 0.0) {
        maximumJunction_ = maximumPowerVoltage_ / config_.series +
                           current / config_.parallel * lit_.seriesResistance;
        // Polished to the exact peak, which the next conditions start from.
        if (!refineUnshadedMaximum()) {
            maximumJunction_ = std::numeric_limits<double>::quiet_NaN();
        }
    }
}
