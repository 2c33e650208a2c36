#include "sim/AcBranch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {
constexpr int minSubSteps = 10;
constexpr int maxSubSteps = 1000;
constexpr double maxResonanceAnglePerSubStep = 0.05; // [rad]
} // namespace

AcBranch::AcBranch(double interval) : interval_(interval) {
    setParameters(0.0, 0.0, AcParameters{});
}

void AcBranch::setParameters(double r, double l, const AcParameters& ac) {
    r_ = r;
    l_ = l;
    c_ = ac.c;
    lag_ = ac.lag;
    if (c_ <= 0.0) {
        topology_ = Topology::NoCapacitor;
    } else if (r_ <= 0.0 && l_ <= 0.0) {
        topology_ = Topology::StiffGrid;
    } else {
        topology_ = Topology::LcNode;
    }
    subSteps_ = minSubSteps;
    if (topology_ == Topology::LcNode && l_ > 0.0) {
        const double resonanceAnglePerStep = interval_ / std::sqrt(l_ * c_);
        const double wanted = std::ceil(resonanceAnglePerStep / maxResonanceAnglePerSubStep);
        subSteps_ = static_cast<int>(std::clamp(wanted, double{minSubSteps}, double{maxSubSteps}));
    }
    h_ = interval_ / subSteps_;
    capacitorFactor_ = 2.0 * c_ / h_;
    if (r_ > 0.0 || l_ > 0.0) {
        for (RlBranch& branch : grid_) {
            branch.setParameters(r_, l_, h_);
        }
    }
}

void AcBranch::reset(const GridSource& grid) {
    const std::array<std::complex<double>, 3> source = grid.fundamentalPhasors();
    const std::array<double, 3> e = grid.voltages(0.0);
    const double omega = 2.0 * std::numbers::pi * grid.frequency();
    const std::complex<double> impedance{r_, omega * l_};
    const std::complex<double> admittance{0.0, omega * c_};
    for (std::size_t x = 0; x < 3; ++x) {
        // With no bridge current the capacitor's current flows back through the grid branch.
        const std::complex<double> v = source[x] / (1.0 + admittance * impedance);
        const std::complex<double> capacitorCurrent = admittance * v;
        v_[x] = v.imag();
        ib_[x] = 0.0;
        ic_[x] = capacitorCurrent.imag();
        ig_[x] = -ic_[x];
        grid_[x].reset(ig_[x], v_[x] - e[x]);
    }
}

double AcBranch::bridgeCurrent(double i0, double reference, double s) const {
    if (lag_ <= 0.0) {
        return s >= interval_ ? reference : i0 + (reference - i0) * (s / interval_);
    }
    return reference + (i0 - reference) * std::exp(-s / lag_);
}

double AcBranch::bridgeSlope(double i0, double reference, double i1) const {
    return lag_ <= 0.0 ? (reference - i0) / interval_ : (reference - i1) / lag_;
}

void AcBranch::advance(const std::array<double, 3>& references, const GridSource& grid) {
    if (topology_ == Topology::NoCapacitor) {
        advanceWithoutCapacitor(references, grid);
    } else {
        advanceNode(references, grid);
    }
}

void AcBranch::advanceWithoutCapacitor(const std::array<double, 3>& references,
                                       const GridSource& grid) {
    const std::array<double, 3> e = grid.voltages(interval_);
    for (std::size_t x = 0; x < 3; ++x) {
        const double i0 = ib_[x];
        const double i1 = bridgeCurrent(i0, references[x], interval_);
        v_[x] = e[x] + r_ * i1 + l_ * bridgeSlope(i0, references[x], i1);
        ib_[x] = i1;
        ig_[x] = i1;
        ic_[x] = 0.0;
        // Keeps the branch's state current, should a capacitor be switched in later.
        grid_[x].reset(i1, v_[x] - e[x]);
    }
}

void AcBranch::advanceNode(const std::array<double, 3>& references, const GridSource& grid) {
    const std::array<double, 3> start = ib_;
    for (int n = 1; n <= subSteps_; ++n) {
        const double s = h_ * n;
        const std::array<double, 3> e = grid.voltages(s);
        for (std::size_t x = 0; x < 3; ++x) {
            const double ib =
                bridgeCurrent(start[x], references[x], n == subSteps_ ? interval_ : s);
            double v = e[x];
            if (topology_ == Topology::LcNode) {
                // Node equation with the capacitor's and the grid branch's companion models.
                RlBranch& branch = grid_[x];
                const double g = branch.conductance();
                v = (ib + capacitorFactor_ * v_[x] + ic_[x] + g * e[x] - branch.history()) /
                    (capacitorFactor_ + g);
                branch.accept(v - e[x]);
                ig_[x] = branch.current();
                ic_[x] = ib - ig_[x];
            } else {
                ic_[x] = c_ * (v - v_[x]) / h_;
                ig_[x] = ib - ic_[x];
            }
            v_[x] = v;
            ib_[x] = ib;
        }
    }
}
