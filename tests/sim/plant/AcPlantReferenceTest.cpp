// The AC plant against a slow reference written straight from the circuit's equations: fresh
// sines of the integrated source angle at every sub-step (GridSource::voltages), a fresh
// exponential for the bridge lag at every sub-step, and the trapezoidal companion models stepped
// one sub-step at a time. The plant evaluates the same discretisation with rotated phasors,
// precomputed decays and, at a steady frequency, one map per base interval; both must agree to
// 1e-9 of each signal's amplitude through frequency steps and ramps, a phase jump, harmonics, a
// dip, a sequence change and changes of the circuit's values.
#include "sim/plant/AcBranch.h"
#include "sim/plant/GridSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>

namespace {

constexpr double dt = 1e-4;
constexpr double pi = std::numbers::pi;

// The AC branch the direct way; the same circuit, sub-step count and start as AcBranch.
class ReferenceAcBranch {
public:
    void setParameters(double r, double l, const AcParameters& ac) {
        r_ = r;
        l_ = l;
        c_ = ac.c;
        lag_ = ac.lag;
        subSteps_ = 10;
        if (c_ > 0.0 && l_ > 0.0) {
            const double wanted = std::ceil(dt / std::sqrt(l_ * c_) / 0.05);
            subSteps_ = static_cast<int>(std::clamp(wanted, 10.0, 1000.0));
        }
    }

    void reset(const GridSource& grid) {
        const double w = 2.0 * pi * grid.frequency();
        const std::complex<double> z{r_, w * l_};
        const std::complex<double> y{0.0, w * c_};
        for (std::size_t x = 0; x < 3; ++x) {
            const std::complex<double> v = grid.fundamentalPhasors()[x] / (1.0 + y * z);
            v_[x] = v.imag();
            ib_[x] = 0.0;
            ic_[x] = (y * v).imag();
            ig_[x] = -ic_[x];
            ug_[x] = v_[x] - grid.voltages(0.0)[x];
        }
    }

    double bridge(double i0, double reference, double s) const {
        if (lag_ > 0.0) {
            return reference + (i0 - reference) * std::exp(-s / lag_);
        }
        return s >= dt ? reference : i0 + (reference - i0) * s / dt;
    }

    void advance(const std::array<double, 3>& references, const GridSource& grid) {
        if (c_ <= 0.0) {
            const std::array<double, 3> e = grid.voltages(dt);
            for (std::size_t x = 0; x < 3; ++x) {
                const double i1 = bridge(ib_[x], references[x], dt);
                const double slope =
                    lag_ > 0.0 ? (references[x] - i1) / lag_ : (references[x] - ib_[x]) / dt;
                v_[x] = e[x] + r_ * i1 + l_ * slope;
                ib_[x] = ig_[x] = i1;
                ic_[x] = 0.0;
                ug_[x] = v_[x] - e[x];
            }
            return;
        }
        const double h = dt / subSteps_;
        // Grid branch L di/dt = u - R i by the trapezoidal rule: i' = g u' + g ((2L/h - R) i + u).
        const double g = l_ > 0.0 ? 1.0 / (r_ + 2.0 * l_ / h) : (r_ > 0.0 ? 1.0 / r_ : 0.0);
        const std::array<double, 3> start = ib_;
        for (int n = 1; n <= subSteps_; ++n) {
            const std::array<double, 3> e = grid.voltages(n * h);
            for (std::size_t x = 0; x < 3; ++x) {
                const double ib = bridge(start[x], references[x], n == subSteps_ ? dt : n * h);
                double v = e[x];
                if (r_ > 0.0 || l_ > 0.0) {
                    // Capacitor C dv/dt = i by the same rule: i' = (2C/h)(v' - v) - i.
                    const double history =
                        l_ > 0.0 ? g * ((2.0 * l_ / h - r_) * ig_[x] + ug_[x]) : 0.0;
                    v = (ib + 2.0 * c_ / h * v_[x] + ic_[x] + g * e[x] - history) /
                        (2.0 * c_ / h + g);
                    ug_[x] = v - e[x];
                    ig_[x] = g * ug_[x] + history;
                    ic_[x] = ib - ig_[x];
                } else {
                    ic_[x] = c_ * (v - v_[x]) / h;
                    ig_[x] = ib - ic_[x];
                }
                v_[x] = v;
                ib_[x] = ib;
            }
        }
    }

    int subSteps() const { return subSteps_; }
    std::array<double, 3> v_{}, ib_{}, ig_{}, ic_{}, ug_{};

private:
    double r_ = 0.0, l_ = 0.0, c_ = 0.0, lag_ = 0.0;
    int subSteps_ = 10;
};

// The grid over the run, as the runner feeds it step by step.
GridParameters gridAt(std::size_t k, double r, double l) {
    GridParameters p;
    p.r = r;
    p.l = l;
    p.harmonicCount = 2;
    p.harmonics[0] = {5, 0.04, 0.0};
    p.harmonics[1] = {7, 0.03, 30.0};
    const double t = static_cast<double>(k) * dt;
    if (k >= 1000) {
        p.frequency = 50.5; // a step
    }
    if (k >= 2000) { // a ramp to 51.5 Hz over 0.3 s
        p.frequency = 50.5 + std::min(t - 0.2, 0.3) / 0.3;
    }
    if (k >= 5000) {
        p.phase = {30.0, 30.0, 30.0}; // a phase jump
    }
    if (k >= 6000 && k < 7500) {
        p.voltage = 115.0; // a 50 % dip
        p.amplitude = {1.0, 0.9, 0.8};
    }
    if (k >= 7000) {
        p.harmonics[1].phase = 90.0; // the 7th moves against its fundamental
    }
    if (k >= 8000) { // reverse sequence with another harmonic
        p.reverse = true;
        p.harmonicCount = 1;
        p.harmonics[0] = {11, 0.02, -45.0};
    }
    if (k >= 11000) { // down to 49 Hz over 0.1 s
        p.frequency = 51.5 - 2.5 * std::min(t - 1.1, 0.1) / 0.1;
    }
    return p;
}

// A capacitor where there was none or more capacitance, then a slower lag, then (below) more
// inductance, each on its own.
AcParameters acAt(std::size_t k, const AcParameters& initial) {
    AcParameters ac = initial;
    if (k >= 9000) {
        ac.c = initial.c > 0.0 ? 2.0 * initial.c : 10e-6;
    }
    if (k >= 9500) {
        ac.lag = 2.5 * initial.lag;
    }
    return ac;
}

double inductanceAt(std::size_t k, double initial) {
    return k >= 10000 ? 2.0 * initial : initial;
}

// 16 A in phase with a 50 Hz grid and 8 A reactive, 30 A from 0.3 s, a 2 A zero-sequence part
// from 0.4 s to 0.45 s.
std::array<double, 3> referencesAt(std::size_t k) {
    const double t = static_cast<double>(k + 1) * dt;
    const double active = k >= 3000 ? 30.0 : 16.0;
    const double zero = k >= 4000 && k < 4500 ? 2.0 : 0.0;
    std::array<double, 3> i{};
    for (std::size_t x = 0; x < 3; ++x) {
        const double psi = 2.0 * pi * 50.0 * t - 2.0 * pi / 3.0 * static_cast<double>(x);
        i[x] = active * std::sin(psi) + 8.0 * std::cos(psi) + zero;
    }
    return i;
}

struct Circuit {
    const char* name;
    double r; // [Ohm]
    double l; // [H]
    AcParameters ac;
};

struct Deviation {
    double largest = 0.0;   // largest difference
    double amplitude = 0.0; // largest reference value
    void add(double value, double reference) {
        largest = std::max(largest, std::fabs(value - reference));
        amplitude = std::max(amplitude, std::fabs(reference));
    }
};

class AcPlantReferenceTest : public ::testing::TestWithParam<Circuit> {};

TEST_P(AcPlantReferenceTest, AgreesWithTheDirectSolutionThroughGridEvents) {
    const Circuit circuit = GetParam();
    GridSource source(dt);
    GridSource referenceSource(dt);
    AcBranch branch(dt);
    ReferenceAcBranch reference;
    source.reset(gridAt(0, circuit.r, circuit.l));
    referenceSource.reset(gridAt(0, circuit.r, circuit.l));
    branch.setParameters(circuit.r, circuit.l, circuit.ac);
    reference.setParameters(circuit.r, circuit.l, circuit.ac);
    branch.reset(source);
    reference.reset(referenceSource);
    ASSERT_EQ(branch.subSteps(), reference.subSteps());

    std::array<Deviation, 3> deviations{}; // PCC voltage, bridge and grid currents
    for (std::size_t k = 0; k < 12000; ++k) {
        if (k > 0) {
            const GridParameters grid = gridAt(k, circuit.r, inductanceAt(k, circuit.l));
            const AcParameters ac = acAt(k, circuit.ac);
            source.setParameters(grid);
            referenceSource.setParameters(grid);
            branch.setParameters(grid.r, grid.l, ac);
            reference.setParameters(grid.r, grid.l, ac);
        }
        const std::array<double, 3> references = referencesAt(k);
        branch.advance(references, source);
        reference.advance(references, referenceSource);
        source.advance();
        referenceSource.advance();
        for (std::size_t x = 0; x < 3; ++x) {
            deviations[0].add(branch.pccVoltages()[x], reference.v_[x]);
            deviations[1].add(branch.bridgeCurrents()[x], reference.ib_[x]);
            deviations[2].add(branch.gridCurrents()[x], reference.ig_[x]);
        }
        ASSERT_TRUE(std::isfinite(branch.pccVoltages()[0])) << k;
    }
    const char* names[] = {"PCC voltage", "bridge current", "grid current"};
    for (std::size_t i = 0; i < deviations.size(); ++i) {
        EXPECT_GT(deviations[i].amplitude, 1.0) << names[i];
        EXPECT_LE(deviations[i].largest, 1e-9 * deviations[i].amplitude)
            << names[i] << ": " << deviations[i].largest << " of " << deviations[i].amplitude;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Circuits, AcPlantReferenceTest,
    ::testing::Values(Circuit{"WeakGridBehindTheFilter", 0.05, 0.5e-3, {10e-6, 2e-4}},
                      Circuit{"NoLag", 0.05, 0.5e-3, {10e-6, 0.0}},
                      Circuit{"LosslessResonance", 0.0, 1e-3, {20e-6, 1e-4}},
                      Circuit{"ResistiveGrid", 0.5, 0.0, {10e-6, 2e-4}},
                      Circuit{"StiffGrid", 0.0, 0.0, {10e-6, 2e-4}},
                      Circuit{"NoCapacitor", 0.05, 0.5e-3, {0.0, 2e-4}},
                      Circuit{"NoCapacitorNoLag", 0.4, 2e-3, {0.0, 0.0}}),
    [](const ::testing::TestParamInfo<Circuit>& param) { return std::string(param.param.name); });

} // namespace
