#pragma once

// A series R-L branch, L di/dt = u - R i, integrated with the trapezoidal rule in its companion
// form: over a step h the branch is a conductance G = 1 / (R + 2L/h) in parallel with a current
// source that carries the history,
//     i[n+1] = G u[n+1] + G ((2L/h - R) i[n] + u[n]).
// The trapezoidal rule is A-stable and second order, and it neither damps nor excites an
// oscillation it does not model, so the weak grid's L-C resonance keeps exactly the damping the
// resistance gives it. With L = 0 the branch is the plain resistor i = u / R.
class RlBranch {
public:
    // Branch values and the step; r + l must be positive (a zero impedance has no current law).
    // The state carries over, so the values may change between steps.
    void setParameters(double r, double l, double h); // [Ohm], [H], [s]
    // State: branch current and voltage at the current instant.
    void reset(double current, double voltage); // [A], [V]

    double conductance() const { return g_; }                      // [S]
    double history() const { return history(current_, voltage_); } // [A] the companion's source
    // The same for a branch state held elsewhere (real or, for phasor responses, complex).
    template <class T> T history(const T& current, const T& voltage) const {
        return resistive_ ? T{} : g_ * (historyFactor_ * current + voltage);
    }
    // Accepts the branch voltage at the end of the step; the current follows from it.
    void accept(double voltage) { // [V]
        current_ = g_ * voltage + history();
        voltage_ = voltage;
    }
    // The same, for a branch driven by a known voltage; returns the new current.
    double step(double voltage) {
        accept(voltage);
        return current_;
    }

    double current() const { return current_; } // [A]
    double voltage() const { return voltage_; } // [V]

private:
    double g_ = 0.0;
    double historyFactor_ = 0.0; // 2L/h - R
    bool resistive_ = true;      // L = 0: no history
    double current_ = 0.0;
    double voltage_ = 0.0;
};
