#pragma once

#include <utility>
#include <vector>

struct BatteryConfig {
    double capacity = 0.0;                        // [Ah]
    double soc = 0.5;                             // initial state of charge, 0..1
    std::vector<std::pair<double, double>> ocv;   // (soc, open-circuit voltage [V]), soc rising
    double r0 = 0.05;                             // [Ohm] series resistance
    double r1 = 0.02;                             // [Ohm] of the RC pair
    double c1 = 1000.0;                           // [F] of the RC pair
    double socMin = 0.0;                          // below it the battery gives no more charge
    double socMax = 1.0;                          // above it the battery takes no more charge
};

// A battery as an open-circuit voltage over state of charge (the table, linearly interpolated and
// held flat beyond its ends), a series resistance and one RC pair:
// u = ocv(soc) - R0 i - u1, C1 du1/dt = i - u1 / R1, with i positive discharging. The state of
// charge is the exact charge balance of the mean current of each interval. Within an interval the
// current is constant, so the RC pair is integrated exactly and its loss and stored energy are
// exact; the open-circuit voltage enters with its mean over the interval.
class Battery {
public:
    explicit Battery(const BatteryConfig& config); // a table with at least one point

    void reset();
    // The largest mean discharge and charge current (both >= 0) it can carry over the next
    // interval: none past its state-of-charge limits, and never so much that its terminal voltage
    // would turn negative.
    double dischargeLimit(double interval) const; // [A]
    double chargeLimit(double interval) const;    // [A]
    // One interval with this mean current (positive discharging), already within the limits.
    void advance(double current, double interval);

    double soc() const { return soc_; }
    double openCircuitVoltage() const; // [V] at the present state of charge
    double terminalVoltage() const;    // [V] with the last interval's current
    double current() const { return current_; } // [A] positive discharging
    double rcVoltage() const { return u1_; }    // [V]
    double rcEnergy() const { return 0.5 * config_.c1 * u1_ * u1_; } // [J]
    // [J] over the last interval: released by the cells (ocv i), lost in R0 and R1, and at the
    // terminals (u i); released = lost + at the terminals + the RC pair's energy change.
    double chemicalEnergy() const { return chemical_; }
    double lossEnergy() const { return loss_; }
    double terminalEnergy() const { return terminal_; }

private:
    double ocvAt(double soc) const;
    double chargeUnit() const; // [C] per unit of state of charge

    BatteryConfig config_;
    double soc_ = 0.0;
    double u1_ = 0.0;
    double current_ = 0.0;
    double chemical_ = 0.0;
    double loss_ = 0.0;
    double terminal_ = 0.0;
};
