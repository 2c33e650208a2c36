#pragma once

#include "sim/plant/PvModule.h"

#include <limits>

// One solar input's array: `series` modules in a string, `parallel` strings, and the converter's
// input capacitor across it.
struct PvArrayConfig {
    PvModuleData module;
    int series = 1;
    int parallel = 1;
    double capacitance = 47e-6; // [F] input capacitor
    double bypassDrop = 0.7;    // [V] forward voltage of a module's bypass diode
};

// What the array sees; may change at any step.
struct PvConditions {
    double irradiance = 1000.0;      // [W/m²]
    double temperature = 25.0;       // [°C] cell
    double shading = 0.0;            // fraction of the series modules that are shaded
    double shadedIrradiance = 200.0; // [W/m²] on the shaded modules
};

// The array's I–V curve and its input capacitor. Shaded modules carry their own, smaller photo
// current; once the string current exceeds it their bypass diodes conduct and hold them at
// -bypassDrop, which gives the P–V curve its second peak. The terminal voltage is the capacitor's:
// C dv/dt = i_pv(v) - i_converter, stepped with the implicit (backward) Euler rule because the
// curve is stiff near open circuit. Energies of a step are taken with the step's mean voltage,
// which makes the capacitor's energy change equal produced minus delivered to rounding.
class PvArray {
public:
    explicit PvArray(const PvArrayConfig& config); // a config whose module passes check()

    void setConditions(const PvConditions& conditions);
    void reset(double voltage); // [V] capacitor voltage at the start

    // One interval with the converter drawing `current` [A] on average; the array cannot give
    // more than its capacitor holds, and its voltage cannot rise above `ceiling` [V] (a boost
    // converter's diode conducts into the link above the link voltage): returns the current the
    // converter actually drew.
    double advance(double current, double interval,
                   double ceiling = std::numeric_limits<double>::infinity());

    // The curve at the present conditions; defined for every voltage and current.
    double currentAt(double voltage) const; // [A] array current at a terminal voltage
    double voltageAt(double current) const; // [V] terminal voltage at an array current
    double maximumPower() const { return maximumPower_; } // [W] global maximum of the P–V curve
    double maximumPowerVoltage() const { return maximumPowerVoltage_; } // [V]

    double voltage() const { return voltage_; }           // [V] capacitor
    double arrayCurrent() const { return arrayCurrent_; } // [A] out of the modules
    double capacitorEnergy() const; // [J]
    // [J] over the last interval: from the modules, and into the converter.
    double producedEnergy() const { return produced_; }
    double deliveredEnergy() const { return delivered_; }
    const PvConditions& conditions() const { return conditions_; }

private:
    // Root in I of k (V(I) - target) - m I + b = 0 (decreasing in I), from `start`.
    double solve(double k, double target, double m, double b, double start) const;
    // The same root for an unshaded array by Newton in the modules' junction voltage (cheaper);
    // false when it does not converge.
    bool solveJunction(double k, double target, double m, double b, double& current,
                       double& voltage) const;
    // The root and its terminal voltage, the cheaper way where it applies.
    double solveCurrent(double k, double target, double m, double b, double start,
                        double& voltage) const;
    double voltageAndSlope(double current, double& slope) const;
    void findMaximumPower();
    // The maximum of an unshaded array by Newton on dP/du in one module's junction voltage u,
    // from the last maximum's: one peak, a few exponentials. false where it does not converge.
    bool refineUnshadedMaximum();

    PvArrayConfig config_;
    PvModule module_;
    PvConditions conditions_;
    DiodeCircuit lit_;
    DiodeCircuit shaded_;
    double litShuntConductance_ = 0.0;      // [S] 1 / Rsh of the lit modules
    double litInverseThermalVoltage_ = 0.0; // [1/V] 1 / a of the lit modules
    double shadedModules_ = 0.0;
    double litModules_ = 0.0;
    mutable double wLit_ = 0.0; // Lambert terms of the last evaluation, the next one's guess
    mutable double wShaded_ = 0.0;
    mutable double junction_ = 0.0; // [V] per module, the last solution's
    mutable double junctionExponential_ = 0.0; // [A] I0 e^(u/a) at junction_, when known
    mutable bool junctionExponentialKnown_ = false;
    bool held_ = false;             // the boost diode held the array at the link voltage
    double maximumPower_ = 0.0;
    double maximumPowerVoltage_ = 0.0;
    // [V] junction voltage of one module at the last maximum of the unshaded array; NaN: none.
    double maximumJunction_ = std::numeric_limits<double>::quiet_NaN();
    double voltage_ = 0.0;
    double arrayCurrent_ = 0.0;
    double produced_ = 0.0;
    double delivered_ = 0.0;
};
