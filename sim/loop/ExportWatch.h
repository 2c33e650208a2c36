#pragma once

#include <array>
#include <cstddef>

// Watches, once a millisecond while the block is synchronised, the export at the grid against
// the power the PV arrays have at their maximum power points, with the reason code and value of
// the binding upper active power limit. Afterwards it tells whether the start-up ramp or the power
// reduction held the export below what was there for most of the run, or one limit held it the
// whole time. Recording allocates nothing.
class ExportWatch {
public:
    // [W] into the grid, [W] at the arrays' maximum power points, the upper limit's reason code
    // and its value [% of P_nom].
    void record(double exported, double available, double upperReason, double upperPercent);

    std::size_t samples() const { return samples_; }
    bool hadAvailablePower() const { return hadAvailable_; }
    // The highest ratio of export to available power over 100 ms blocks.
    double bestRatio() const { return bestRatio_; }
    // Samples with the export below 90 % of the available power while the start-up ramp
    // (reason 1) or the power reduction (reason 2) bound the upper limit.
    std::size_t heldByStartupRamp() const { return held_[0]; }
    std::size_t heldByReduction() const { return held_[1]; }
    // The one reason code the limit had from the moment the export began (above 1 % of the
    // available power) to the end, the start-up ramp's aside, if the export stayed below 98 % of
    // the available power all along and that span is at least half the run; 0 otherwise.
    int steadyReason() const;
    double lastUpperPercent() const { return lastUpper_; }

private:
    std::size_t samples_ = 0;
    bool hadAvailable_ = false;
    std::array<std::size_t, 2> held_{};
    double blockExport_ = 0.0;
    double blockAvailable_ = 0.0;
    std::size_t blockSamples_ = 0;
    double bestRatio_ = 0.0;
    bool feeding_ = false;
    int steadyReason_ = -1;
    bool steadyChanged_ = false;
    bool steadyBelow_ = true;
    std::size_t steadySamples_ = 0;
    double lastUpper_ = 0.0;
};
