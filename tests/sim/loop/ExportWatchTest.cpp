#include "sim/loop/ExportWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// One sample a millisecond for `seconds`: export, available, reason and limit at time t.
struct Sample {
    double exported;
    double available;
    double reason;
    double upper;
};

ExportWatch watchOver(double seconds, const std::function<Sample(double)>& at) {
    ExportWatch watch;
    for (int k = 0; k < static_cast<int>(seconds * 1000); ++k) {
        const Sample s = at(k * 1e-3);
        watch.record(s.exported, s.available, s.reason, s.upper);
    }
    return watch;
}

TEST(ExportWatchTest, CountsWhatTheStartupRampAndTheReductionHeldBack) {
    // A ramp of 10 % per second over 4 s against 40 kW: held while the export is below 36 kW.
    const ExportWatch ramp = watchOver(4.0, [](double t) {
        return Sample{5000.0 * t, 40000.0, 1.0, 10.0 * t};
    });
    EXPECT_EQ(ramp.samples(), 4000u);
    EXPECT_EQ(ramp.heldByStartupRamp(), 4000u);
    EXPECT_EQ(ramp.heldByReduction(), 0u);
    // The best 100 ms block is the last: 19.75 kW mean of 40 kW.
    EXPECT_NEAR(ramp.bestRatio(), 19750.0 / 40000.0, 1e-3);
    // The start-up ramp is the other warning's.
    EXPECT_EQ(ramp.steadyReason(), 0);

    // Full power after half a second: nothing held, the limit is none (7), never steady below.
    const ExportWatch free = watchOver(4.0, [](double t) {
        return t < 0.5 ? Sample{0.0, 40000.0, 1.0, 0.0} : Sample{39900.0, 40000.0, 7.0, 101.0};
    });
    EXPECT_EQ(free.heldByStartupRamp(), 500u);
    EXPECT_EQ(free.steadyReason(), 0);
    EXPECT_NEAR(free.bestRatio(), 39900.0 / 40000.0, 1e-9);
}

TEST(ExportWatchTest, ASteadyReasonNeedsTheExportBelowTheAvailablePowerAllAlong) {
    auto reductionThen = [](double exported) {
        return watchOver(10.0, [exported](double t) {
            return t < 0.2 ? Sample{0.0, 40000.0, 6.0, 0.0} : Sample{exported, 40000.0, 2.0, 50.0};
        });
    };
    const ExportWatch held = reductionThen(20000.0);
    EXPECT_EQ(held.steadyReason(), 2);
    EXPECT_EQ(held.heldByReduction(), 9800u);
    EXPECT_DOUBLE_EQ(held.lastUpperPercent(), 50.0);
    // At 99 % of what is there the limit holds nothing back.
    EXPECT_EQ(reductionThen(39600.0).steadyReason(), 0);
    // A reason that took over late is not the run's: full power first, then P(U).
    const ExportWatch late = watchOver(10.0, [](double t) {
        return t < 1.5 ? Sample{39900.0, 40000.0, 7.0, 101.0} : Sample{20000.0, 40000.0, 4.0, 50.0};
    });
    EXPECT_EQ(late.steadyReason(), 0);
    // Before the export begins the reason passes through others; after the start-up ramp the
    // one that holds is the run's.
    const ExportWatch afterRamp = watchOver(10.0, [](double t) {
        return t < 0.1 ? Sample{0.0, 40000.0, 6.0, 0.0}
               : t < 0.5 ? Sample{8000.0, 40000.0, 1.0, 20.0}
                         : Sample{20000.0, 40000.0, 9.0, 50.0};
    });
    EXPECT_EQ(afterRamp.steadyReason(), 9);
}

TEST(ExportWatchTest, NonFiniteSamplesAreLeftOut) {
    ExportWatch watch;
    watch.record(std::nan(""), 40000.0, 1.0, 0.0);
    watch.record(1000.0, HUGE_VAL, 1.0, 0.0);
    EXPECT_EQ(watch.samples(), 0u);
    EXPECT_FALSE(watch.hadAvailablePower());
}

} // namespace
