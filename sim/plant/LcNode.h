#pragma once

#include "sim/plant/GridSource.h"
#include "sim/plant/RlBranch.h"

#include <array>
#include <complex>
#include <cstddef>
#include <span>

// The point of common coupling (PCC) of one phase: the filter capacitor C to neutral and the grid
// branch R-L to the source, fed by the bridge current. The node equation C dv/dt = i_bridge -
// i_grid with L di_grid/dt = v - e - R i_grid is integrated with the trapezoidal rule's companion
// models in sub-steps of h (see RlBranch for why this rule).
//
// The circuit is linear and its values stay fixed between parameter changes, so the N sub-steps
// of one base interval are one affine map of the state at the interval's start, of the bridge
// current's start value and reference, and of the source. When the source is a sum of sinusoids
// at a steady frequency, its part is a fixed complex gain per sinusoid. The map is built by
// running the very sub-steps on unit inputs, so it is the sub-stepped solution, only evaluated in
// one go: some forty products per phase and interval instead of a dozen per phase and sub-step.
class LcNode {
public:
    static constexpr std::size_t maxSubSteps = 1000;

    template <class T> struct State {
        T v{};  // [V] PCC voltage
        T ic{}; // [A] capacitor current
        T ig{}; // [A] grid branch current, PCC into grid
        T ug{}; // [V] across the grid branch, v - e
    };

    // Node values for N sub-steps of h (N <= maxSubSteps). The bridge current at the end of
    // sub-step n (1..N) is r + (i0 - r) remaining[n - 1], for i0 at the interval's start and the
    // reference r; r + l and c must be positive.
    void setParameters(double r, double l, double c, double h, std::span<const double> remaining);

    // One sub-step with the bridge current [A] and source voltage [V] at its end.
    template <class T> State<T> subStep(const State<T>& s, const T& bridge, const T& source) const {
        const double g = branch_.conductance();
        const T history = branch_.history(s.ig, s.ug);
        State<T> next;
        next.v = (bridge + capacitorFactor_ * s.v + s.ic + g * source - history) / denominator_;
        next.ug = next.v - source;
        next.ig = g * next.ug + history;
        next.ic = bridge - next.ig;
        return next;
    }

    // One sub-step with the node held at `voltage` [V] by a saturated bridge leg (a voltage
    // source at its rail): the bridge current is what capacitor and grid branch then carry,
    // ic + ig.
    template <class T>
    State<T> heldSubStep(const State<T>& s, const T& voltage, const T& source) const {
        const T history = branch_.history(s.ig, s.ug);
        State<T> next;
        next.v = voltage;
        next.ug = voltage - source;
        next.ig = branch_.conductance() * next.ug + history;
        next.ic = capacitorFactor_ * (voltage - s.v) - s.ic; // the trapezoidal rule's companion
        return next;
    }

    // The source's sinusoids for the whole-interval map: how far each one's angle turns in one
    // sub-step [rad].
    void setSinusoids(std::span<const double> stepAngles);

    // The whole interval in one go: the state at its end from that at its start, the bridge
    // current's start i0 and reference r [A], and the source's sinusoids given with
    // setSinusoids as phasors at the interval's start, e(n h) = sum of Im(U_c e^(j n angle_c)).
    State<double> interval(const State<double>& start, double i0, double reference,
                           std::span<const std::complex<double>> phasors) const;

private:
    using Vector = std::array<double, 4>;

    static Vector asVector(const State<double>& s) { return {s.v, s.ic, s.ig, s.ug}; }
    // N sub-steps from `s` with no source and the bridge current `weight[n]` times the unit.
    State<double> run(State<double> s, std::span<const double> weights) const;

    RlBranch branch_;
    double capacitorFactor_ = 0.0; // 2C/h [S]
    double denominator_ = 0.0;     // 2C/h + G [S]
    int subSteps_ = 0;
    // The map: end = start * A + i0 * fromStart + r * fromReference + sum Im(U_c gain_c).
    std::array<Vector, 4> fromState_{}; // the end state from a unit in each start state
    Vector fromStart_{};
    Vector fromReference_{};
    std::array<State<std::complex<double>>, GridSource::maxSinusoids> gains_{};
    std::size_t sinusoids_ = 0;
};
