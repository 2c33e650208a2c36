#pragma once

#include "sim/plant/GridSource.h"
#include "sim/plant/LcNode.h"

#include <array>
#include <limits>

struct AcParameters {
    double c = 0.0;   // [F] filter capacitance per phase, to neutral; 0 for none
    double lag = 0.0; // [s] time constant of the bridge current; 0: follows within one step
};

// The AC side between the bridge and the grid, per phase: the bridge, a current source that
// follows the block's current reference, feeds the point of common coupling (PCC); there an
// optional filter capacitor goes to neutral and the grid source sits behind its R-L impedance.
// The neutrals of capacitors and grid are joined, so each phase is its own circuit and any
// reference (zero-sequence included) is a valid bridge current.
//
// Bridge current over a base interval, from its value i0 at the start toward the reference r:
// with no lag a linear ramp that reaches r at the interval's end, otherwise the exact first-order
// response r + (i0 - r) exp(-s / lag).
//
// PCC voltage:
// - no capacitor: the grid branch carries the bridge current, so v = e + R i + L di/dt;
// - capacitor, no impedance: v = e (stiff grid);
// - capacitor and impedance: the node equation C dv/dt = i_bridge - i_grid with the grid branch
//   L di/dt = v - e - R i is integrated with the trapezoidal rule (companion models, the method of
//   electromagnetic-transient programs) in sub-steps; see LcNode. The sub-step is a tenth of the
//   base step, or shorter where the L-C resonance needs it: at most 0.05 rad of the resonance per
//   sub-step, which keeps the rule's frequency error there below (0.05)^2 / 12 = 2e-4 and at
//   50 Hz below 1e-7. At a steady grid frequency the sub-steps are evaluated as one map per base
//   interval; over a frequency step or ramp they are stepped one by one.
//
// The bridge is fed by the DC link: each leg switches between its rails, and the modulator adds
// to the three legs the common voltage that centres them between the rails, so a balanced set of
// phase voltages reaches U / sqrt(3) of the link voltage U before a leg saturates (the grid's
// line-to-line peak may reach U). Where following the reference would take a phase's PCC voltage
// beyond that, the leg saturates (overmodulation): it holds the PCC at the bound, a voltage
// source, and the bridge current is what the circuit then carries, short of the reference, and
// of the other sign once the grid stands above the bound (the legs' diodes rectify into the
// link). Without a grid impedance the bound cannot hold the PCC against the source, and the
// saturated leg carries nothing. The bound is checked at each interval's end (with the capacitor
// node: re-run by sub-steps, each one bounded). At a cut PCC its voltages are given, and the
// bridge follows its references.
//
// Everything that stays the same between parameter changes (the bridge current's decay at each
// sub-step, the companion models, the interval map) is computed when the values change, not per
// step.
class AcBranch {
public:
    explicit AcBranch(double interval); // [s] the base interval

    // Values from now on; the circuit's state carries over.
    void setParameters(double r, double l, const AcParameters& ac); // [Ohm], [H]
    // The start: no bridge current, the PCC in the steady state of the source's fundamental.
    void reset(const GridSource& grid);
    // One base interval with the grid source's voltages over it (the caller advances the source
    // afterwards).
    void advance(const std::array<double, 3>& references, const GridSource& grid);
    // [V] the link's halves, which bound the legs over the next intervals; unbounded until set.
    void setRails(const std::array<double, 2>& halves);
    // Phases whose leg saturated over the last interval (0..3).
    int overmodulatedPhases() const { return overmodulated_; }

    // Cut at the PCC: the grid and its impedance belong to another simulator, which gives the
    // PCC voltages [V] at the end of the interval now beginning; before the first interval after
    // a reset, the voltages at the start. From then on advance() ignores the grid source: the
    // bridge current follows its reference as always, and the grid current is the bridge current
    // less the capacitor's C dv/dt, with dv/dt at the interval's end the second-order backward
    // difference through the last three samples (the first-order one on the first interval).
    void setPccVoltages(const std::array<double, 3>& voltages);
    bool cutAtPcc() const { return cut_; }

    const std::array<double, 3>& pccVoltages() const { return v_; }     // [V]
    const std::array<double, 3>& bridgeCurrents() const { return ib_; } // [A]
    const std::array<double, 3>& gridCurrents() const { return ig_; }   // [A] PCC into grid
    int subSteps() const { return subSteps_; }

private:
    enum class Topology { NoCapacitor, StiffGrid, Node };

    void computeConstants();
    void advanceWithoutCapacitor(const std::array<double, 3>& references, const GridSource& grid);
    void advanceStiffGrid(const std::array<double, 3>& references, const GridSource& grid);
    void advanceNodeBySubSteps(const std::array<double, 3>& references, const GridSource& grid);
    void advanceNodeByMap(const std::array<double, 3>& references, const GridSource& grid);
    void advanceCut(const std::array<double, 3>& references);
    void prepareMapFor(const GridSource& grid);
    double bridgeSlope(double i0, double reference, double i1) const;
    // The rail voltage a phase at `voltage` [V] would pass, or `voltage` itself within the rails.
    double railBound(double voltage) const;
    // A node sub-step, or where it would pass the rail the sub-step held at it (`saturated` set).
    LcNode::State<double> boundedSubStep(const LcNode::State<double>& s, double bridge,
                                         double source, bool& saturated) const;
    void advanceNodePhaseBounded(std::size_t x, double start, double reference,
                                 const LcNode::State<double>& from, const GridSource& grid);
    LcNode::State<double> nodeState(std::size_t x) const { return {v_[x], ic_[x], ig_[x], ug_[x]}; }
    void setNodeState(std::size_t x, const LcNode::State<double>& s);

    double interval_;
    double r_ = 0.0;
    double l_ = 0.0;
    double c_ = 0.0;
    double lag_ = 0.0;
    Topology topology_ = Topology::NoCapacitor;
    int subSteps_ = 1;
    double h_ = 0.0; // [s] sub-step
    // Share of the bridge current's start value still left at the end of each sub-step: the lag's
    // exp(-s / lag), or without lag the linear ramp's 1 - s / interval; 0 where the reference is
    // reached.
    std::array<double, LcNode::maxSubSteps> remaining_{};
    LcNode node_;
    // What the node's interval map was last built for; `mapFrequency_` NaN: not built.
    double mapFrequency_ = 0.0; // [Hz]
    std::array<int, GridSource::maxSinusoids> mapOrders_{};
    std::size_t mapSinusoids_ = 0;
    GridSource::Sweep sweep_;
    GridSource::SinusoidPhasors phasors_{};
    std::array<double, 3> v_{};
    std::array<double, 3> ib_{};
    std::array<double, 3> ig_{};
    std::array<double, 3> ic_{};                            // [A] capacitor current
    std::array<double, 3> ug_{};                            // [V] across the grid branch
    double rail_ = std::numeric_limits<double>::infinity(); // [V] the phases' bound, either sign
    int overmodulated_ = 0;
    // Cut at the PCC: the voltages given for the interval's end, those one interval before the
    // present ones, and how many intervals have run since the reset.
    bool cut_ = false;
    std::array<double, 3> pccGiven_{};
    std::array<double, 3> vBefore_{};
    int cutIntervals_ = 0;
};
