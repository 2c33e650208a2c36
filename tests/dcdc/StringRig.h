#pragma once

#include "dcdc/StringCtrlModelClass.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Test rig of the string control model: model set-ups as a solar and a battery input use them,
// a photovoltaic string behind its input capacitor, and the device's order of steps.
namespace string_test {

constexpr int samplesPerMillisecond = 10; // 100 us steps per 1 ms step
constexpr double samplePeriod = 1e-4;     // [s]

// The model as a solar input runs it: unidirectional, tracking, rates of this system.
inline void configureSolar(StringCtrlModelClass& m, float initialVoltage, float initialCurrent) {
    m.reset();
    StringCtrlModelParameters& p = m.parameters;
    p.droopResistance = 10.0f;
    p.notchGain = 5.0f;
    p.sampleRate = 10000.0f;
    p.inputFilterCorner = 100.0f;
    p.trackingRate = 1000.0f;
    p.stepRate = 1000.0f;
    p.alternateResistanceSelect = 1;
    p.bidirectional = 0;
    p.switchOffLinkVoltage = 900.0f;
    p.voltageMax = 800.0f;
    p.voltageMin = 150.0f;
    p.initialVoltageReference = 0.8f * initialVoltage;
    p.initialVoltage = initialVoltage;
    p.initialCurrent = initialCurrent;
}

// The model as the battery input runs it: bidirectional, adaptive droop gains.
inline void configureBattery(StringCtrlModelClass& m, float initialVoltage) {
    m.reset();
    StringCtrlModelParameters& p = m.parameters;
    p.bidirectional = 1;
    p.droopResistance = 0.1f;
    p.sampleRate = 10000.0f;
    p.trackingRate = 1000.0f;
    p.alternateResistanceSelect = 0;
    p.alternateResistance = 10.0f;
    p.gainRampVoltage = 7.0f;
    p.switchOffLinkVoltage = 900.0f;
    p.voltageMax = 1000.0f;
    p.voltageMin = 300.0f;
    p.initialVoltage = initialVoltage;
}

inline StringCtrlModelClass::LimitRecord limitRecord(float currentMax, float powerMax,
                                                     bool symmetric) {
    StringCtrlModelClass::LimitRecord r;
    r.currentMax = currentMax;
    r.powerMax = powerMax;
    r.currentMin = symmetric ? -currentMax : 0.0f;
    r.powerMin = symmetric ? -powerMax : 0.0f;
    return r;
}

// The device's millisecond for one string: ten 100 us samples of constant U, Udc and I, then the
// ripple notch, the 1 ms step and the limits.
inline void runMillisecond(StringCtrlModelClass& m, float u, float udc, float i,
                           const StringCtrlModelClass::LimitRecord& limits) {
    for (int n = 0; n < samplesPerMillisecond; ++n) {
        m.step100us(u, udc, i);
    }
    m.notchStep();
    m.step1ms();
    m.setLimits(limits, limits);
}

// One series section of a PV string: a single-diode generator (no series or shunt resistance)
// with a bypass diode across it that carries any current above the section's short-circuit
// current at a fixed forward drop.
struct Section {
    double shortCircuitCurrent; // [A]
    double openCircuitVoltage;  // [V]
    double diodeVoltage;        // n * cells * kT/q [V]

    static constexpr double bypassDrop = 0.7;        // [V]
    static constexpr double bypassTransition = 1e-3; // [A] over which the bypass takes over

    double saturationCurrent() const {
        return shortCircuitCurrent / std::expm1(openCircuitVoltage / diodeVoltage);
    }
    double voltage(double current) const {
        if (current < shortCircuitCurrent) {
            return diodeVoltage * std::log1p((shortCircuitCurrent - current) / saturationCurrent());
        }
        const double share = std::min(1.0, (current - shortCircuitCurrent) / bypassTransition);
        return -bypassDrop * share;
    }
    double slope(double current) const { // dU/dI [V/A]
        if (current < shortCircuitCurrent) {
            return -diodeVoltage / (saturationCurrent() + shortCircuitCurrent - current);
        }
        return current - shortCircuitCurrent < bypassTransition ? -bypassDrop / bypassTransition
                                                                : 0.0;
    }
};

struct OperatingPoint {
    double voltage; // [V]
    double current; // [A]
    double power;   // [W]
};

// A PV string of series sections; the terminal voltage falls monotonically with the current.
struct PvString {
    std::vector<Section> sections;

    double voltage(double current) const {
        double u = 0.0;
        for (const Section& s : sections) {
            u += s.voltage(current);
        }
        return u;
    }
    double slope(double current) const {
        double d = 0.0;
        for (const Section& s : sections) {
            d += s.slope(current);
        }
        return d;
    }
    double maxShortCircuitCurrent() const {
        double m = 0.0;
        for (const Section& s : sections) {
            m = std::max(m, s.shortCircuitCurrent);
        }
        return m;
    }
    double current(double u) const { // by bisection on the monotonic U(I)
        double lo = -1000.0;
        double hi = maxShortCircuitCurrent();
        for (int k = 0; k < 100; ++k) {
            const double mid = 0.5 * (lo + hi);
            (voltage(mid) > u ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }
    double power(double u) const { return u * current(u); }

    // Largest power among points with their voltage in [uLow, uHigh]: a dense scan over the
    // current, refined by golden sections around the best sample.
    OperatingPoint maximumPowerPoint(double uLow = 0.0, double uHigh = 1e9) const {
        const double iMax = maxShortCircuitCurrent();
        const auto powerAt = [&](double i) {
            const double u = voltage(i);
            return u >= uLow && u <= uHigh ? u * i : -1.0;
        };
        const int samples = 20000;
        int best = 0;
        for (int k = 1; k <= samples; ++k) {
            if (powerAt(iMax * k / samples) > powerAt(iMax * best / samples)) {
                best = k;
            }
        }
        double a = iMax * std::max(0, best - 1) / samples;
        double b = iMax * std::min(samples, best + 1) / samples;
        const double g = 0.6180339887498949;
        for (int k = 0; k < 100; ++k) {
            const double c = b - g * (b - a);
            const double d = a + g * (b - a);
            if (powerAt(c) > powerAt(d)) {
                b = d; // the maximum lies in [a, d]
            } else {
                a = c; // in [c, b]
            }
        }
        const double i = 0.5 * (a + b);
        return {voltage(i), i, voltage(i) * i};
    }
};

// The string's input capacitor between the PV string and the converter, which draws the
// commanded current for each 100 us sample. Backward Euler in the string current: the bypass
// diodes make the plant far stiffer than the sample period.
class StringPlant {
public:
    StringPlant(PvString pv, double capacitance)
        : pv_(std::move(pv)), capacitance_(capacitance), current_(0.0), voltage_(pv_.voltage(0.0)) {
    }

    void step(double converterCurrent, double h) {
        const double ch = capacitance_ / h;
        const auto f = [&](double i) {
            return ch * (pv_.voltage(i) - voltage_) - i + converterCurrent;
        };
        double lo = -1000.0;                               // f(lo) > 0
        double hi = pv_.maxShortCircuitCurrent() + 1000.0; // f(hi) < 0
        double i = current_;
        for (int k = 0; k < 200; ++k) { // Newton inside a shrinking bracket
            const double fi = f(i);
            (fi > 0.0 ? lo : hi) = i;
            double next = i - fi / (ch * pv_.slope(i) - 1.0);
            if (!(next > lo && next < hi)) {
                next = 0.5 * (lo + hi);
            }
            if (std::fabs(next - i) < 1e-12 || hi - lo < 1e-12) {
                i = next;
                break;
            }
            i = next;
        }
        current_ = i;
        voltage_ = pv_.voltage(i);
    }

    double voltage() const { return voltage_; }
    double current() const { return current_; }
    const PvString& pv() const { return pv_; }

private:
    PvString pv_;
    double capacitance_; // [F]
    double current_;     // string current [A]
    double voltage_;     // capacitor (terminal) voltage [V]
};

// One solar input in the loop: the model samples the plant every 100 us and commands its
// converter; every millisecond the device's steps run and, in the power-flow manager's place,
// the string is enabled with the given power command and its own reference as group reference.
class SolarLoop {
public:
    static constexpr double linkVoltage = 750.0; // [V]

    SolarLoop(PvString pv, double capacitance, float startFactor)
        : plant(std::move(pv), capacitance) {
        const float u0 = static_cast<float>(plant.voltage());
        configureSolar(model, u0, 0.0f);
        model.parameters.initialVoltageReference = startFactor * u0;
    }

    void start() { model.setup(); }

    void runMilliseconds(int count) {
        for (int k = 0; k < count; ++k) {
            millisecond();
        }
    }

    void millisecond() {
        for (int n = 0; n < samplesPerMillisecond; ++n) {
            model.step100us(static_cast<float>(plant.voltage()), static_cast<float>(linkVoltage),
                            static_cast<float>(plant.current()));
            converterCurrent =
                model.signals.switchingActive != 0 ? model.signals.currentReference : 0.0f;
            plant.step(converterCurrent, samplePeriod);
        }
        model.notchStep();
        model.step1ms();
        model.setLimits(limits, limits);
        model.signals.powerReference = powerReference;
        model.signals.enable = 1;
        model.signals.groupVoltageReference = model.signals.voltageReferenceOut;
        ++elapsedMs;
    }

    StringPlant plant;
    StringCtrlModelClass model;
    StringCtrlModelClass::LimitRecord limits = limitRecord(15.0f, 10000.0f, false);
    float powerReference = 1e6f;   // [W], more than the string can give
    float converterCurrent = 0.0f; // [A]
    long elapsedMs = 0;
};

} // namespace string_test
