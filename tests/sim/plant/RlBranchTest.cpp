#include "sim/plant/RlBranch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;

// A branch of R and L switched onto u(t) = U sin(wt + phi) at t = 0 with no current carries
// i(t) = U/|Z| (sin(wt + phi - psi) - sin(phi - psi) exp(-t R/L)), |Z| = |R + jwL|,
// psi = arg(R + jwL): the steady state plus the decaying offset.
struct Switching {
    double r = 0.1;   // [Ohm]
    double l = 1e-3;  // [H], so L/R = 10 ms: the offset is still large after 20 ms
    double u = 325.0; // [V]
    double w = 2 * pi * 50;
    double phi = 0.3; // [rad] an instant off the zero crossing

    double exact(double t) const {
        const double z = std::hypot(r, w * l);
        const double psi = std::atan2(w * l, r);
        return u / z * (std::sin(w * t + phi - psi) - std::sin(phi - psi) * std::exp(-t * r / l));
    }
    double voltage(double t) const { return u * std::sin(w * t + phi); }

    // The largest deviation from the exact current over `duration` with step h.
    double largestError(double h, double duration) const {
        RlBranch branch;
        branch.setParameters(r, l, h);
        branch.reset(0.0, voltage(0.0));
        double largest = 0.0;
        const int steps = static_cast<int>(std::lround(duration / h));
        for (int n = 1; n <= steps; ++n) {
            const double t = n * h;
            largest = std::max(largest, std::fabs(branch.step(voltage(t)) - exact(t)));
        }
        return largest;
    }
};

TEST(RlBranchTest, FollowsTheExactSwitchingCurrent) {
    const Switching s;
    const double peak = s.u / std::hypot(s.r, s.w * s.l); // about 1 kA
    // The trapezoidal rule shifts a sinusoid's phase by (wh)^3 / 12 per step, so over time T by
    // w^3 h^2 T / 12: 2.6e-5 rad after 0.1 s at h = 10 us. Twice that bounds the error.
    const double h = 1e-5;
    const double bound = 2.0 * peak * std::pow(s.w, 3) * h * h * 0.1 / 12.0;
    EXPECT_LT(s.largestError(h, 0.1), bound);
}

TEST(RlBranchTest, ErrorFallsWithTheSquareOfTheStep) {
    // Second order: halving the step quarters the error (a first-order rule would halve it).
    const Switching s;
    const double coarse = s.largestError(4e-5, 0.04);
    const double fine = s.largestError(2e-5, 0.04);
    EXPECT_GT(coarse / fine, 3.6);
    EXPECT_LT(coarse / fine, 4.4);
}

TEST(RlBranchTest, WithoutInductanceItIsAResistor) {
    RlBranch branch;
    branch.setParameters(2.0, 0.0, 1e-5);
    branch.reset(5.0, 10.0);
    EXPECT_DOUBLE_EQ(branch.step(7.0), 3.5);
    EXPECT_DOUBLE_EQ(branch.step(-4.0), -2.0);
}

TEST(RlBranchTest, ValuesMayChangeBetweenSteps) {
    // A pure inductance on a constant voltage: the current rises linearly, whatever L was before.
    RlBranch branch;
    branch.setParameters(0.0, 1e-3, 1e-5);
    branch.reset(0.0, 1.0);
    branch.step(1.0);
    EXPECT_NEAR(branch.current(), 1e-2, 1e-15); // di/dt = U/L = 1000 A/s
    branch.setParameters(0.0, 2e-3, 1e-5);
    branch.step(1.0);
    EXPECT_NEAR(branch.current(), 1.5e-2, 1e-15);
}

} // namespace
