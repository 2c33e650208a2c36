#include "sim/plant/PvModule.h"

#include <cmath>

namespace {

constexpr double boltzmannOverCharge = 8.617333262e-5; // k/q [V/K]
constexpr double celsiusZero = 273.15;                 // [K]
constexpr double standardIrradiance = 1000.0;          // [W/m²]
constexpr double standardTemperature = 25.0;           // [°C]
constexpr double shuntTarget = 50.0;                   // Rsh in units of Voc/Isc
constexpr double minimumIdeality = 0.3;
constexpr double maximumIdeality = 3.0;
constexpr double minimumShuntConductance = 1e-9; // [S] an ideal shunt still gives finite numbers

double thermalVoltage(const PvModuleData& data, double ideality, double temperature) {
    return ideality * data.cells * boltzmannOverCharge * (temperature + celsiusZero);
}

// The circuit through short circuit (isc) and open circuit (voc) for given a, Rs and shunt
// conductance: both conditions hold exactly. Exponents are taken relative to voc/a, so that
// nothing overflows.
DiodeCircuit throughEnds(double isc, double voc, double a, double rs, double g) {
    const double d = -std::expm1((isc * rs - voc) / a);
    const double scaled = (isc - (voc - isc * rs) * g) / d; // I0 e^(voc/a)
    DiodeCircuit circuit;
    circuit.saturationCurrent = scaled * std::exp(-voc / a);
    circuit.photoCurrent = scaled * -std::expm1(-voc / a) + voc * g;
    circuit.thermalVoltage = a;
    circuit.seriesResistance = rs;
    circuit.shuntResistance = 1.0 / std::fmax(g, minimumShuntConductance);
    circuit.logScale = std::log(circuit.saturationCurrent * circuit.shuntResistance / a);
    return circuit;
}

struct SeriesFit {
    double rs = 0.0;
    double g = 0.0; // [S] shunt conductance
};

// For one thermal voltage: the shunt conductance that puts the maximum power point on the curve
// (closed form in Rs), and the Rs that makes the power's slope vanish there (bisection: the slope
// residual rises with Rs).
std::optional<SeriesFit> fitSeries(const PvModuleData& m, double a) {
    const auto conductance = [&](double rs) {
        const double d1 = -std::expm1((m.isc * rs - m.voc) / a);
        const double vx = m.vmpp + m.impp * rs;
        const double d2 = -std::expm1((vx - m.voc) / a);
        const double ratio = d2 / d1;
        return (m.impp - m.isc * ratio) / ((m.voc - vx) - (m.voc - m.isc * rs) * ratio);
    };
    const auto residual = [&](double rs) {
        const double g = conductance(rs);
        const double d1 = -std::expm1((m.isc * rs - m.voc) / a);
        const double vx = m.vmpp + m.impp * rs;
        const double diode = (m.isc - (m.voc - m.isc * rs) * g) / d1 / a * std::exp((vx - m.voc) / a);
        return diode + g - m.impp / (m.vmpp - m.impp * rs);
    };
    double low = 0.0;
    double high = (m.voc - m.vmpp) / m.impp * (1.0 - 1e-9);
    if (!(residual(low) < 0.0) || !(residual(high) > 0.0)) {
        return std::nullopt;
    }
    for (int k = 0; k < 200 && high - low > 1e-15 * (1.0 + high); ++k) {
        const double middle = 0.5 * (low + high);
        (residual(middle) < 0.0 ? low : high) = middle;
    }
    const double rs = 0.5 * (low + high);
    return SeriesFit{rs, conductance(rs)};
}

struct Fit {
    double ideality = 0.0;
    SeriesFit series;
};

std::optional<Fit> fit(const PvModuleData& m) {
    const auto at = [&](double n) { return fitSeries(m, thermalVoltage(m, n, standardTemperature)); };
    if (!std::isnan(m.ideality)) {
        const std::optional<SeriesFit> series = at(m.ideality);
        if (!series || series->g < 0.0) {
            return std::nullopt;
        }
        return Fit{m.ideality, *series};
    }
    // The shunt conductance falls as the ideality rises; aim at the typical shunt.
    const double target = m.isc / (shuntTarget * m.voc);
    double low = minimumIdeality;
    double high = maximumIdeality;
    std::optional<SeriesFit> best;
    double bestN = 0.0;
    for (int k = 0; k < 60; ++k) {
        const double n = 0.5 * (low + high);
        const std::optional<SeriesFit> series = at(n);
        if (series && series->g >= 0.0) {
            best = series;
            bestN = n;
        }
        if (!series || series->g < target) {
            high = n;
        } else {
            low = n;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return Fit{bestN, *best};
}

} // namespace

double lambertWOfExp(double x, double guess) {
    // Newton on f(w) = w + ln w - x: concave, so from the first step on the iterates rise to the
    // root. A guess helps only when it is close (from far below, Newton creeps up); one that
    // already solves the equation to rounding is the answer.
    double w = guess;
    double log = guess > 0.0 ? std::log(guess) : 0.0;
    if (!(guess > 0.0) || !(std::fabs(guess + log - x) < 1.0)) {
        w = x > 1.0 ? x - std::log(x) : std::exp(x);
        if (!(w > 0.0)) {
            return 0.0; // e^x below the smallest double: W(e^x) = e^x to all digits
        }
        log = std::log(w);
    }
    for (int k = 0; k < 100; ++k) {
        const double residual = w + log - x;
        if (std::fabs(residual) <= 4e-16 * std::fmax(1.0, std::fabs(x))) {
            return w;
        }
        const double next = w * (1.0 + x - log) / (1.0 + w);
        if (!(next > 0.0) || std::fabs(next - w) <= 1e-15 * next) {
            return next > 0.0 ? next : w;
        }
        w = next;
        log = std::log(w);
    }
    return w;
}

std::optional<std::string> PvModule::check(const PvModuleData& m) {
    if (!(m.isc > 0.0) || !(m.voc > 0.0)) {
        return "isc and voc must be positive";
    }
    if (!(m.impp > 0.0 && m.impp < m.isc)) {
        return "impp must lie between 0 and isc";
    }
    if (!(m.vmpp > 0.0 && m.vmpp < m.voc)) {
        return "vmpp must lie between 0 and voc";
    }
    if (m.cells < 1) {
        return "cells must be at least 1";
    }
    if (!fit(m)) {
        return std::isnan(m.ideality)
                   ? "no single-diode module passes through these points (fill factor " +
                         std::to_string(m.impp * m.vmpp / (m.isc * m.voc)) + ")"
                   : "no single-diode module with this ideality passes through these points; "
                     "leave ideality out to have it chosen";
    }
    return std::nullopt;
}

PvModule::PvModule(const PvModuleData& data) : data_(data) {
    const Fit found = fit(data).value_or(Fit{1.0, {}});
    data_.ideality = found.ideality;
    standard_ = throughEnds(data.isc, data.voc,
                            thermalVoltage(data, found.ideality, standardTemperature),
                            found.series.rs, found.series.g);
}

DiodeCircuit PvModule::at(double irradiance, double temperature) const {
    const double warmer = temperature - standardTemperature;
    const double isc = data_.isc * (1.0 + data_.alphaIsc / 100.0 * warmer);
    const double voc = data_.voc * (1.0 + data_.betaVoc / 100.0 * warmer);
    DiodeCircuit circuit =
        throughEnds(isc, voc, thermalVoltage(data_, data_.ideality, temperature),
                    standard_.seriesResistance, 1.0 / standard_.shuntResistance);
    circuit.photoCurrent *= std::fmax(irradiance, 0.0) / standardIrradiance;
    return circuit;
}

double PvModule::voltage(const DiodeCircuit& c, double current, double& w) {
    const double a = c.thermalVoltage;
    const double rsh = c.shuntResistance;
    const double excess = c.photoCurrent + c.saturationCurrent - current;
    const double x = c.logScale + rsh * excess / a;
    w = lambertWOfExp(x, w);
    return rsh * excess - current * c.seriesResistance - a * w;
}

double PvModule::slope(const DiodeCircuit& c, double w) {
    return -c.seriesResistance - c.shuntResistance / (1.0 + w);
}
