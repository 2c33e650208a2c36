#include "sim/conformance/Characteristics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double clampPercent(double value) {
    return std::clamp(value, -100.0, 100.0);
}

// The characteristic of one droop side: delta is the distance beyond the enable frequency
// (positive above it, negative below it).
double droopSide(const DroopSide& side, double f, double pM) {
    const double delta = f - side.enable;
    int mode = side.referenceMode;
    double g = side.gradient;
    if (side.gradientFromStop) {
        const double span = side.stopFrequency - side.enable;
        g = span == 0.0 ? 100.0 : std::fabs(100.0 / span);
        mode = 3;
    }
    switch (mode) {
    case 0:
        return pM - delta * g * std::fabs(pM) / 100.0;
    case 1:
        return delta > 0.0 ? 100.0 - delta * g : std::max(-100.0 - delta * g, pM);
    case 2:
        return pM - delta * g;
    case 3:
        return pM - std::fabs(pM - side.stopPower) * delta / 100.0 * g;
    default:
        return 0.0;
    }
}

} // namespace

double droopValue(const DroopParameters& p, double f, double pM) {
    if (p.mode == 0) {
        return pM;
    }
    if (f > p.over.enable) {
        const double v = clampPercent(droopSide(p.over, f, pM));
        return !p.gridSupport && v < 0.0 ? 0.0 : v;
    }
    if (f < p.under.enable) {
        const double v = clampPercent(droopSide(p.under, f, pM));
        return !p.gridSupport && v > 0.0 ? 0.0 : v;
    }
    return pM;
}

double asNzsDroopValue(const AsNzsDroopParameters& p, double f, double pM) {
    if (!p.enabled) {
        return pM;
    }
    const bool withStorage = p.storage && p.gridSupport;
    if (f > p.overEnable) {
        double c = 0.0;
        if (withStorage && f >= p.overTransition) {
            const double share = p.overStop == p.overTransition
                                     ? 1.0
                                     : (f - p.overTransition) / (p.overStop - p.overTransition);
            c = pM > 0.0 ? -100.0 * share : pM + (-100.0 - pM) * share;
            if (p.overStop == p.overTransition) {
                c = -100.0;
            }
        } else if (withStorage) {
            c = pM <= 0.0 ? pM
                : p.overTransition == p.overEnable
                    ? 0.0
                    : (1.0 - (f - p.overEnable) / (p.overTransition - p.overEnable)) * pM;
        } else {
            c = p.overStop != p.overEnable && f < p.overStop
                    ? (1.0 - (f - p.overEnable) / (p.overStop - p.overEnable)) * pM
                    : 0.0;
        }
        return std::min(clampPercent(c), pM);
    }
    if (f < p.underEnable) {
        double c = 100.0;
        if (withStorage && f <= p.underTransition) {
            const double share = p.underStop == p.underTransition
                                     ? 1.0
                                     : (p.underTransition - f) / (p.underTransition - p.underStop);
            c = pM < 0.0 ? 100.0 * share : pM + (100.0 - pM) * share;
            if (p.underStop == p.underTransition) {
                c = 100.0;
            }
        } else if (withStorage) {
            c = pM >= 0.0 ? pM
                : p.underTransition == p.underEnable
                    ? 0.0
                    : (1.0 - (p.underEnable - f) / (p.underEnable - p.underTransition)) * pM;
        } else {
            c = p.underEnable != p.underStop && p.underStop < f
                    ? pM + (100.0 - pM) * (p.underEnable - f) / (p.underEnable - p.underStop)
                    : 100.0;
        }
        return std::max(clampPercent(c), pM);
    }
    return pM;
}

double voltWattLimit(const VoltWattParameters& p, double u, double pM) {
    if (!p.enabled || u <= p.enable) {
        return 100.0;
    }
    const double delta = u - p.enable;
    double h = 0.0;
    switch (p.referenceMode) {
    case 0:
        h = pM - delta * p.gradient * std::fabs(pM) / 100.0;
        break;
    case 1:
        h = 100.0 - delta * p.gradient;
        break;
    case 2:
        h = pM - delta * p.gradient;
        break;
    default:
        break;
    }
    const double v = clampPercent(h);
    return p.gridSupport || v >= 0.0 ? v : 0.0;
}

double asNzsVoltWattUpper(const AsNzsVoltWattParameters& p, double u) {
    if (!p.enabled || u <= p.highBand) {
        return 100.0;
    }
    if (p.highBand == p.overStopVoltage) {
        return 0.0;
    }
    const double t =
        (u - p.highBand) * (p.overStopPower - 100.0) / (p.overStopVoltage - p.highBand) + 100.0;
    return t > 100.0 ? 100.0 : std::max(p.overStopPower, t);
}

CurvePoints shiftedCurve(const CurvePoints& c) {
    const double g = std::max(std::fabs(c.y[3]), std::fabs(c.y[0])) * c.offsetFactor;
    CurvePoints w = c;
    w.y[1] = c.y[1] + g;
    w.y[2] = c.y[2] + g;
    if (c.offsetFactor <= 0.0) {
        w.y[0] = c.y[0] + g;
        w.x[3] = c.x[3] + (c.x[3] - c.x[2]) * c.offsetFactor;
    } else {
        w.x[0] = c.x[0] + (c.x[1] - c.x[0]) * c.offsetFactor;
        w.y[3] = c.y[3] + g;
    }
    return w;
}

double curveValue(const CurvePoints& w, double x) {
    if (x <= w.x[0]) {
        return w.y[0];
    }
    if (x >= w.x[3]) {
        return w.y[3];
    }
    auto line = [&](std::size_t i) {
        return w.y[i] + (w.y[i + 1] - w.y[i]) / (w.x[i + 1] - w.x[i]) * (x - w.x[i]);
    };
    if (x <= w.x[1]) {
        return line(0);
    }
    if (x < w.x[2]) {
        return line(1);
    }
    return line(2);
}

double encodeCosPhi(double cosPhi, bool inductive) {
    const double s = (inductive ? -1.0 : 1.0) * cosPhi;
    if (s > 1.0 || s < -1.0) {
        return 1.0;
    }
    return s < 0.0 ? s + 2.0 : s;
}

CosPhi decodeCosPhi(double encoded) {
    if (encoded > 1.0) {
        return {2.0 - encoded, true};
    }
    return {encoded, false};
}

double reactiveForCosPhi(double p, CosPhi cosPhi) {
    const double c = std::clamp(std::fabs(cosPhi.value), 1e-9, 1.0);
    const double q = std::fabs(p) * std::sqrt(1.0 / (c * c) - 1.0);
    return cosPhi.inductive ? -q : q;
}

bool curveLocked(bool lockEnabled, double quantity, double lockIn, double lockOut,
                 bool previouslyActive) {
    if (!lockEnabled || quantity >= lockIn) {
        return true;
    }
    if (quantity <= lockOut) {
        return false;
    }
    return previouslyActive;
}

PowerPair limitReactive(const ReactiveLimits& limits, double p, double qDemand) {
    double q = qDemand;
    if (limits.hardwareCosPhi > 0.0 && limits.hardwareCosPhi <= 1.0) {
        const double f = limits.hardwareCosPhi;
        const double bound = std::sqrt((1.0 - f * f) / (f * f)) * std::fabs(p);
        q = std::clamp(q, -bound, bound);
    }
    const double w = limits.sMax;
    PowerPair out;
    switch (limits.priority) {
    case 0: {
        out.p = std::clamp(p, -w, w);
        const double e = std::min(std::sqrt(std::max(w * w - out.p * out.p, 0.0)), limits.qMax);
        out.q = std::clamp(q, -e, e);
        break;
    }
    case 1: {
        const double l = std::min(limits.qMax, w);
        out.q = std::clamp(q, -l, l);
        const double e = std::sqrt(std::max(w * w - out.q * out.q, 0.0));
        out.p = std::clamp(p, -e, e);
        break;
    }
    default: {
        double b = p;
        double qq = q;
        if (limits.qMax < std::fabs(q)) {
            const double k = limits.qMax / std::fabs(q);
            b *= k;
            qq *= k;
        }
        const double s = std::hypot(b, qq);
        const double k = s > w ? w / s : 1.0;
        out.p = b * k;
        out.q = qq * k;
        break;
    }
    }
    return out;
}

double timeTo90Percent(std::span<const double> timeConstants) {
    std::vector<double> taus;
    for (double tau : timeConstants) {
        if (tau > 0.0) {
            taus.push_back(tau);
        }
    }
    if (taus.empty()) {
        return 0.0;
    }
    // Step response of the cascade by fine integration; the lags are a few, the horizon short.
    double total = 0.0;
    for (double tau : taus) {
        total += tau;
    }
    const double dt = total / 20000.0;
    std::vector<double> state(taus.size(), 0.0);
    for (int k = 1; k < 2000000; ++k) {
        double input = 1.0;
        for (std::size_t i = 0; i < taus.size(); ++i) {
            // Exact discretisation of each lag for a held input.
            state[i] += (input - state[i]) * (1.0 - std::exp(-dt / taus[i]));
            input = state[i];
        }
        if (input >= 0.9) {
            return k * dt;
        }
    }
    return 2.302585093 * total;
}

int rideThroughLevel(const RideThroughParameters& p, double lowestPu, double highestPu) {
    auto triggers = [&](const RideThroughLevel& level) {
        if (level.limit > 1.0) {
            return highestPu > level.limit;
        }
        return lowestPu < level.limit;
    };
    if (triggers(p.levels[2])) {
        return 3;
    }
    if (triggers(p.levels[1])) {
        return 2;
    }
    return triggers(p.levels[0]) ? 1 : 0;
}

RideThroughCurrents rideThroughCurrents(const RideThroughParameters& p, int level, double dU,
                                        double negativePu, double activeBefore,
                                        double reactiveBefore, double activeInput) {
    const RideThroughLevel& l = p.levels[static_cast<std::size_t>(std::clamp(level, 1, 3) - 1)];
    const double ib = p.currentBase;
    RideThroughCurrents computed;
    switch (l.mode) {
    case 1:
        computed = {activeBefore, reactiveBefore, 0.0};
        break;
    case 3:
        computed.reactive = std::clamp(dU * ib * l.kPositive + reactiveBefore, -ib, ib);
        break;
    case 4:
        computed.reactive =
            std::clamp((dU + l.limit - 1.0) * ib * l.kPositive + reactiveBefore, -ib, ib);
        break;
    case 5: {
        const double qPositive = dU * ib * l.kPositive + reactiveBefore;
        const double negative = l.kNegative * ib * negativePu;
        const double limit =
            ib * (l.limit > 1.0 ? p.reactiveLimitUnderexcited : p.reactiveLimitOverexcited);
        const double sum = std::fabs(qPositive) + negative;
        const double f = sum > 0.0 ? std::clamp(limit / sum, 0.0, 1.0) : 1.0;
        const double r = std::max(ib - negative * f, 0.0);
        const double rest = r * r - (f * qPositive) * (f * qPositive);
        computed.active = rest >= 0.0 ? std::min(std::sqrt(rest), ib) : 0.0;
        computed.reactive = f * qPositive;
        computed.negativeMagnitude = f * negative;
        break;
    }
    case 2:
        break;
    default:
        computed = {activeInput, reactiveBefore, 0.0};
        break;
    }
    // The active current never exceeds what the controller asks for, nor reverses it; a small
    // floor keeps the current controller's active axis defined.
    double active = 0.0;
    if (activeInput > 0.0) {
        active = computed.active > 0.0 ? std::min(computed.active, activeInput) : 0.0;
    } else if (activeInput < 0.0) {
        active = computed.active <= 0.0 ? std::max(computed.active, activeInput) : 0.0;
    }
    const double floor = ib * p.minActiveCurrentRatio;
    computed.active = std::fabs(active) < floor ? floor : active;
    return computed;
}
