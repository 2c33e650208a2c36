#include "sim/loop/ExportWatch.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int reasonStartupRamp = 1;
constexpr int reasonReduction = 2;
constexpr std::size_t samplesPerBlock = 100; // 100 ms
} // namespace

void ExportWatch::record(double exported, double available, double upperReason,
                         double upperPercent) {
    if (!std::isfinite(exported) || !std::isfinite(available) || !std::isfinite(upperReason)) {
        return;
    }
    ++samples_;
    hadAvailable_ = hadAvailable_ || available > 0.0;
    lastUpper_ = upperPercent;
    const int reason = static_cast<int>(upperReason);
    const bool held = exported < 0.9 * available;
    if (held && (reason == reasonStartupRamp || reason == reasonReduction)) {
        ++held_[static_cast<std::size_t>(reason - 1)];
    }
    feeding_ = feeding_ || exported > 0.01 * available;
    if (feeding_ && reason != reasonStartupRamp) {
        if (steadySamples_++ == 0) {
            steadyReason_ = reason;
        }
        steadyChanged_ = steadyChanged_ || reason != steadyReason_;
        steadyBelow_ = steadyBelow_ && exported < 0.98 * available;
    }
    blockExport_ += exported;
    blockAvailable_ += available;
    if (++blockSamples_ == samplesPerBlock) {
        if (blockAvailable_ > 0.0) {
            bestRatio_ = std::max(bestRatio_, blockExport_ / blockAvailable_);
        }
        blockExport_ = 0.0;
        blockAvailable_ = 0.0;
        blockSamples_ = 0;
    }
}

int ExportWatch::steadyReason() const {
    const bool longEnough = 2 * steadySamples_ >= samples_ && steadySamples_ > 0;
    return longEnough && !steadyChanged_ && steadyBelow_ ? steadyReason_ : 0;
}
