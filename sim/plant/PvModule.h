#pragma once

#include <limits>
#include <optional>
#include <string>

// A PV module as its data sheet gives it: the points at standard test conditions (1000 W/m²,
// 25 °C cell temperature) and the temperature coefficients.
struct PvModuleData {
    double isc = 0.0;  // [A] short-circuit current
    double voc = 0.0;  // [V] open-circuit voltage
    double impp = 0.0; // [A] current at the maximum power point
    double vmpp = 0.0; // [V] voltage at the maximum power point
    int cells = 0;     // cells in series
    double alphaIsc = 0.05;  // [%/K] of Isc, typical of crystalline silicon
    double betaVoc = -0.30;  // [%/K] of Voc
    // Diode ideality factor; NaN: chosen so that the shunt resistance is a typical 50 Voc/Isc.
    double ideality = std::numeric_limits<double>::quiet_NaN();
};

// The single-diode equivalent circuit of one module at one irradiance and cell temperature:
// i = Iph - I0 (exp((v + i Rs) / a) - 1) - (v + i Rs) / Rsh, with a = n Ns k T / q.
struct DiodeCircuit {
    double photoCurrent = 0.0;      // Iph [A]
    double saturationCurrent = 0.0; // I0 [A]
    double thermalVoltage = 0.0;    // a [V], modified for the cells in series and the ideality
    double seriesResistance = 0.0;  // Rs [Ohm]
    double shuntResistance = 0.0;   // Rsh [Ohm]
    double logScale = 0.0;          // ln(I0 Rsh / a), the Lambert argument's constant part
};

// W(e^x), the principal Lambert W of e^x, without forming e^x (x may be 1e9). `guess` > 0 speeds
// it up when a close value is known (the previous step's).
double lambertWOfExp(double x, double guess = 0.0);

// The module's single-diode parameters fitted to its data sheet: the curve passes exactly through
// short circuit, open circuit and the maximum power point, with zero power slope there. The series
// resistance follows from these four conditions for a given ideality; the ideality (unless the
// data sheet gives it) is the one that gives a shunt resistance of 50 Voc/Isc. Temperature moves
// Isc and Voc by their coefficients (the circuit again passes exactly through both); irradiance
// scales the photo current.
class PvModule {
public:
    // Why these data give no physical module (a current above Isc, a point beyond Voc, a fill
    // factor the single-diode circuit cannot reach...), or nothing when they are fine.
    static std::optional<std::string> check(const PvModuleData& data);

    explicit PvModule(const PvModuleData& data); // data that pass check()

    DiodeCircuit at(double irradiance, double temperature) const; // [W/m²], [°C]
    const DiodeCircuit& standard() const { return standard_; }
    const PvModuleData& data() const { return data_; }

    // Module voltage at current i (any sign) [V], and its slope dv/di [Ohm] (always negative).
    // `w` is the Lambert term; pass the previous one as a guess and keep the new one.
    static double voltage(const DiodeCircuit& circuit, double current, double& w);
    static double slope(const DiodeCircuit& circuit, double w);

private:
    PvModuleData data_;
    DiodeCircuit standard_;
};
