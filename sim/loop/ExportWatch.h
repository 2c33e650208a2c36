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
    // The reason code the limit kept over at least the last 90 % of the samples while the export
    // stayed below 98 % of the available power; 0 otherwise. (The first moments after the
    // synchronisation pass through other reasons on the way to the one that holds.)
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
    int reason_ = -1;           // the reason code now
    std::size_t reasonSince_ = 0; // the sample from which it holds
    bool belowSince_ = true;    // the export below the available power since then
    double lastUpper_ = 0.0;
};
