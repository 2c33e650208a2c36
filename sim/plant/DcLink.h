#pragma once

#include <array>

// The split DC link: two capacitors in series, the upper half between the positive rail and the
// midpoint, the lower half between the midpoint and the negative rail. The converters feed the
// whole link (the same current through both halves); the bridge's legs switch between the rails
// and the grid's neutral returns the sum of the phase currents into the midpoint, so with a
// lossless bridge of power p and midpoint current i_m
//   upper: C1 du1/dt = i_c - (p + u2 i_m) / U,   lower: C2 du2/dt = i_c - (p - u1 i_m) / U,
// U = u1 + u2. The halves differ only through i_m (or unequal capacitors). Each interval moves
// energy, not charge, with the voltages at its start, so the stored energy changes by exactly
// what came in minus what went out; a half that would go below zero stays empty and the energy it
// lacked is counted as clipped.
class DcLink {
public:
    explicit DcLink(const std::array<double, 2>& capacitance); // [F] each > 0

    void reset(const std::array<double, 2>& voltages); // [V]
    // One interval: `in` [J] from the converters, `out` [J] to the bridge, midpoint current [A].
    void advance(double in, double out, double midpointCurrent, double interval);

    const std::array<double, 2>& voltages() const { return voltages_; } // [V] upper, lower
    double energy() const;        // [J] stored
    double clippedEnergy() const { return clipped_; } // [J] over the last interval

private:
    std::array<double, 2> capacitance_;
    std::array<double, 2> voltages_{};
    double clipped_ = 0.0;
};
