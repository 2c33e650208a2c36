#pragma once

#include <array>
#include <cmath>

// Choke and resistance between each converter leg and a stiff grid, three-wire: the star point
// floats, so the common-mode voltage drives no current. The leg voltage holds over the step; the
// grid voltage (any type with voltage(t, phase)) is taken at the middle of fine sub-steps, each
// integrated exactly.
class ThreeWireRlPlant {
public:
    ThreeWireRlPlant(double resistance, double inductance, double step)
        : resistance_(resistance), subStep_(step / subSteps),
          decay_(std::exp(-resistance * (step / subSteps) / inductance)) {}

    template <typename Grid>
    void advance(const Grid& grid, double t0, const std::array<double, 3>& leg) {
        for (int s = 0; s < subSteps; ++s) {
            const double t = t0 + (s + 0.5) * subStep_;
            std::array<double, 3> drive{};
            double star = 0.0;
            for (int x = 0; x < 3; ++x) {
                drive[x] = leg[x] - grid.voltage(t, x);
                star += drive[x] / 3.0;
            }
            for (int x = 0; x < 3; ++x) {
                current[x] = current[x] * decay_ + (drive[x] - star) / resistance_ * (1.0 - decay_);
            }
        }
    }

    std::array<double, 3> current{}; // [A]

private:
    static constexpr int subSteps = 20;
    double resistance_; // [Ohm]
    double subStep_;    // [s]
    double decay_;
};
