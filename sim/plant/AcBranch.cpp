#include "sim/plant/AcBranch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace {
constexpr int minSubSteps = 10;
constexpr int maxSubSteps = static_cast<int>(LcNode::maxSubSteps);
constexpr double maxResonanceAnglePerSubStep = 0.05; // [rad]
constexpr double notBuilt = std::numeric_limits<double>::quiet_NaN();
} // namespace

AcBranch::AcBranch(double interval) : interval_(interval) {
    computeConstants();
}

void AcBranch::setParameters(double r, double l, const AcParameters& ac) {
    // A ramp of any scenario value sets every value each step; only a change costs.
    if (r == r_ && l == l_ && ac.c == c_ && ac.lag == lag_) {
        return;
    }
    r_ = r;
    l_ = l;
    c_ = ac.c;
    lag_ = ac.lag;
    computeConstants();
}

void AcBranch::computeConstants() {
    if (c_ <= 0.0) {
        topology_ = Topology::NoCapacitor;
    } else if (r_ <= 0.0 && l_ <= 0.0) {
        topology_ = Topology::StiffGrid;
    } else {
        topology_ = Topology::Node;
    }
    subSteps_ = minSubSteps;
    if (topology_ == Topology::Node && l_ > 0.0) {
        const double resonanceAnglePerStep = interval_ / std::sqrt(l_ * c_);
        const double wanted = std::ceil(resonanceAnglePerStep / maxResonanceAnglePerSubStep);
        subSteps_ = static_cast<int>(std::clamp(wanted, double{minSubSteps}, double{maxSubSteps}));
    }
    h_ = interval_ / subSteps_;
    for (int n = 1; n <= subSteps_; ++n) {
        // The last sub-step ends exactly at the interval's end.
        const double s = n == subSteps_ ? interval_ : h_ * n;
        remaining_[static_cast<std::size_t>(n - 1)] =
            lag_ > 0.0 ? std::exp(-s / lag_) : (n == subSteps_ ? 0.0 : 1.0 - s / interval_);
    }
    if (topology_ == Topology::Node) {
        node_.setParameters(
            r_, l_, c_, h_,
            std::span<const double>(remaining_.data(), static_cast<std::size_t>(subSteps_)));
    }
    mapFrequency_ = notBuilt;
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
        ug_[x] = v_[x] - e[x];
    }
    if (cut_) {
        // The PCC is the other simulator's: nothing flows before the first interval.
        v_ = pccGiven_;
        ic_ = {};
        ig_ = {};
        ug_ = {};
        cutIntervals_ = 0;
    }
}

void AcBranch::setPccVoltages(const std::array<double, 3>& voltages) {
    cut_ = true;
    pccGiven_ = voltages;
    if (cutIntervals_ == 0) {
        v_ = voltages;
    }
}

void AcBranch::setRails(const std::array<double, 2>& halves) {
    // An empty (or unmeasurable) half gives nothing to drive with.
    const double link = std::fmax(halves[0], 0.0) + std::fmax(halves[1], 0.0);
    rail_ = link / std::numbers::sqrt3;
}

double AcBranch::railBound(double voltage) const {
    return std::clamp(voltage, -rail_, rail_);
}

double AcBranch::bridgeSlope(double i0, double reference, double i1) const {
    return lag_ <= 0.0 ? (reference - i0) / interval_ : (reference - i1) / lag_;
}

void AcBranch::setNodeState(std::size_t x, const LcNode::State<double>& s) {
    v_[x] = s.v;
    ic_[x] = s.ic;
    ig_[x] = s.ig;
    ug_[x] = s.ug;
}

void AcBranch::advance(const std::array<double, 3>& references, const GridSource& grid) {
    overmodulated_ = 0;
    if (cut_) {
        advanceCut(references);
        return;
    }
    switch (topology_) {
    case Topology::NoCapacitor:
        advanceWithoutCapacitor(references, grid);
        break;
    case Topology::StiffGrid:
        advanceStiffGrid(references, grid);
        break;
    case Topology::Node:
        if (grid.frequencySteady()) {
            advanceNodeByMap(references, grid);
        } else {
            advanceNodeBySubSteps(references, grid);
        }
        break;
    }
}

void AcBranch::advanceWithoutCapacitor(const std::array<double, 3>& references,
                                       const GridSource& grid) {
    sweep_.begin(grid, 1);
    const std::array<double, 3> e = sweep_.next();
    const double remaining = remaining_[static_cast<std::size_t>(subSteps_ - 1)];
    for (std::size_t x = 0; x < 3; ++x) {
        const double i0 = ib_[x];
        double i1 = references[x] + (i0 - references[x]) * remaining;
        double v = e[x] + r_ * i1 + l_ * bridgeSlope(i0, references[x], i1);
        const double held = railBound(v);
        if (held != v) {
            // The leg at its rail drives the grid branch over the interval (backward Euler):
            // held = e + R i1 + L (i1 - i0) / interval.
            ++overmodulated_;
            const double resistance = r_ + l_ / interval_;
            i1 = resistance > 0.0 ? (held - e[x] + l_ / interval_ * i0) / resistance : 0.0;
            v = resistance > 0.0 ? held : e[x];
        }
        v_[x] = v;
        ib_[x] = i1;
        ig_[x] = i1;
        ic_[x] = 0.0;
        // Keeps the branch's state current, should a capacitor be switched in later.
        ug_[x] = v_[x] - e[x];
    }
}

void AcBranch::advanceStiffGrid(const std::array<double, 3>& references, const GridSource& grid) {
    const std::array<double, 3> start = ib_;
    sweep_.begin(grid, subSteps_);
    std::array<bool, 3> saturated{};
    for (std::size_t n = 0; n < static_cast<std::size_t>(subSteps_); ++n) {
        const std::array<double, 3> e = sweep_.next();
        for (std::size_t x = 0; x < 3; ++x) {
            double ib = references[x] + (start[x] - references[x]) * remaining_[n];
            if (railBound(e[x]) != e[x]) {
                // No rail holds a stiff grid: the saturated leg carries nothing.
                saturated[x] = true;
                ib = 0.0;
            }
            ic_[x] = c_ * (e[x] - v_[x]) / h_;
            ig_[x] = ib - ic_[x];
            v_[x] = e[x];
            ib_[x] = ib;
        }
    }
    for (const bool phase : saturated) {
        overmodulated_ += phase ? 1 : 0;
    }
}

LcNode::State<double> AcBranch::boundedSubStep(const LcNode::State<double>& s, double bridge,
                                               double source, bool& saturated) const {
    const LcNode::State<double> next = node_.subStep(s, bridge, source);
    const double held = railBound(next.v);
    if (held == next.v) {
        return next;
    }
    saturated = true;
    return node_.heldSubStep(s, held, source);
}

void AcBranch::advanceNodePhaseBounded(std::size_t x, double start, double reference,
                                       const LcNode::State<double>& from, const GridSource& grid) {
    LcNode::State<double> state = from;
    bool saturated = false;
    sweep_.begin(grid, subSteps_);
    for (std::size_t n = 0; n < static_cast<std::size_t>(subSteps_); ++n) {
        const std::array<double, 3> e = sweep_.next();
        state =
            boundedSubStep(state, reference + (start - reference) * remaining_[n], e[x], saturated);
    }
    setNodeState(x, state);
    ib_[x] = state.ic + state.ig;
    overmodulated_ += saturated ? 1 : 0;
}

void AcBranch::advanceNodeBySubSteps(const std::array<double, 3>& references,
                                     const GridSource& grid) {
    std::array<LcNode::State<double>, 3> state{nodeState(0), nodeState(1), nodeState(2)};
    std::array<bool, 3> saturated{};
    sweep_.begin(grid, subSteps_);
    for (std::size_t n = 0; n < static_cast<std::size_t>(subSteps_); ++n) {
        const std::array<double, 3> e = sweep_.next();
        for (std::size_t x = 0; x < 3; ++x) {
            const double ib = references[x] + (ib_[x] - references[x]) * remaining_[n];
            state[x] = boundedSubStep(state[x], ib, e[x], saturated[x]);
        }
    }
    const double remaining = remaining_[static_cast<std::size_t>(subSteps_ - 1)];
    for (std::size_t x = 0; x < 3; ++x) {
        setNodeState(x, state[x]);
        // A saturated leg ends with what the circuit carried.
        ib_[x] = saturated[x] ? state[x].ic + state[x].ig
                              : references[x] + (ib_[x] - references[x]) * remaining;
        overmodulated_ += saturated[x] ? 1 : 0;
    }
}

void AcBranch::prepareMapFor(const GridSource& grid) {
    const std::size_t sinusoids = grid.sinusoids();
    bool current = grid.frequency() == mapFrequency_ && sinusoids == mapSinusoids_;
    for (std::size_t c = 0; current && c < sinusoids; ++c) {
        current = grid.sinusoidOrder(c) == mapOrders_[c];
    }
    if (current) {
        return;
    }
    std::array<double, GridSource::maxSinusoids> stepAngles{};
    const double fundamentalStep = 2.0 * std::numbers::pi * grid.frequency() * h_; // [rad]
    for (std::size_t c = 0; c < sinusoids; ++c) {
        mapOrders_[c] = grid.sinusoidOrder(c);
        stepAngles[c] = static_cast<double>(mapOrders_[c]) * fundamentalStep;
    }
    node_.setSinusoids(std::span<const double>(stepAngles.data(), sinusoids));
    mapFrequency_ = grid.frequency();
    mapSinusoids_ = sinusoids;
}

void AcBranch::advanceNodeByMap(const std::array<double, 3>& references, const GridSource& grid) {
    prepareMapFor(grid);
    grid.sinusoidPhasors(phasors_);
    const double remaining = remaining_[static_cast<std::size_t>(subSteps_ - 1)];
    for (std::size_t x = 0; x < 3; ++x) {
        const std::span<const std::complex<double>> phasors(phasors_[x].data(), mapSinusoids_);
        const LcNode::State<double> start = nodeState(x);
        const LcNode::State<double> end = node_.interval(start, ib_[x], references[x], phasors);
        if (railBound(end.v) != end.v) {
            // Beyond the rail: this phase's interval again by bounded sub-steps.
            advanceNodePhaseBounded(x, ib_[x], references[x], start, grid);
            continue;
        }
        setNodeState(x, end);
        ib_[x] = references[x] + (ib_[x] - references[x]) * remaining;
    }
}

void AcBranch::advanceCut(const std::array<double, 3>& references) {
    const double remaining = remaining_[static_cast<std::size_t>(subSteps_ - 1)];
    for (std::size_t x = 0; x < 3; ++x) {
        const double v = pccGiven_[x];
        // Second order once three samples are known, first order on the first interval.
        const double slope = cutIntervals_ == 0
                                 ? (v - v_[x]) / interval_
                                 : (3.0 * v - 4.0 * v_[x] + vBefore_[x]) / (2.0 * interval_);
        ib_[x] = references[x] + (ib_[x] - references[x]) * remaining;
        ic_[x] = c_ * slope;
        ig_[x] = ib_[x] - ic_[x];
        ug_[x] = 0.0;
        vBefore_[x] = v_[x];
        v_[x] = v;
    }
    ++cutIntervals_;
}
