#include "dcdc/MppTracker.h"

#include "tests/dcdc/StringRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Tracking parameters of a solar input in this system: 1 kHz tracking rate, 150 V to 800 V.
StringCtrlModelParameters solarParameters(float initialReference = 400.0f) {
    StringCtrlModelParameters p;
    p.trackingRate = 1000.0f;
    p.voltageMax = 800.0f;
    p.voltageMin = 150.0f;
    p.initialVoltageReference = initialReference;
    return p;
}

// Inputs of a string at (u, i), enabled, in the normal branch (group reference at its voltage).
MppTrackerInputs at(float u, float i, std::uint8_t enable = 1) {
    return {u, i, u * i, u, enable};
}

TEST(MppTrackerTest, SetupStartsFromTheInitialReference) {
    const StringCtrlModelParameters p = solarParameters(628.0f);
    MppTracker t;
    t.setup(p);
    EXPECT_EQ(t.voltageReference, 628.0f);
    EXPECT_EQ(t.trackerState, MppTracker::stateAfterSetup);
    EXPECT_EQ(t.periodCounter, 2u);
    EXPECT_EQ(t.scanCounter, 2u);
    EXPECT_FLOAT_EQ(t.periodBase, 100.0f);
    EXPECT_FLOAT_EQ(t.scanInterval, 660000.0f);
}

TEST(MppTrackerTest, FixedVoltageRisesByTwiceTheLargestStepUntilItIsReached) {
    struct Case {
        float fixedVoltage; // [V]
        float startVoltage; // [V]
        std::vector<float> references;
    };
    const Case cases[] = {
        {400.0f, 300.0f, {319.8f, 339.6f, 359.4f, 379.2f, 399.0f, 400.0f, 400.0f}},
        {900.0f, 760.0f, {779.8f, 799.6f, 800.0f, 800.0f}}, // held at voltageMax
        {100.0f, 300.0f, {150.0f, 150.0f}},                 // held at voltageMin
        {450.0f, 600.0f, {450.0f, 450.0f}},                 // falls at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixedVoltage);
        StringCtrlModelParameters p = solarParameters(c.startVoltage);
        p.fixedVoltage = c.fixedVoltage;
        MppTracker t;
        t.setup(p);
        float u = c.startVoltage;
        for (float expected : c.references) {
            t.trackingStep(p, at(u, 5.0f));
            EXPECT_NEAR(t.voltageReference, expected, 1e-3f);
            EXPECT_EQ(t.trackerState, MppTracker::stateFixedVoltage);
            u = t.voltageReference; // the string follows
        }
    }
}

TEST(MppTrackerTest, FirstCycleOnlySetsTheStepMagnitude) {
    struct Case {
        float reference; // [V]
        float current;   // [A]
        float magnitude; // [V]
    };
    const Case cases[] = {
        {400.0f, 0.5f, 8.0f},  // 0.01 * 400 * 1 / 0.5
        {400.0f, 2.0f, 5.0f},  // 4 V raised to stepMin
        {400.0f, 0.05f, 9.9f}, // 80 V limited to stepMax
        {400.0f, 0.8f, 5.0f},  // exactly stepMin
        {400.0f, 0.0f, 5.0f},  // no current: 1 % of the reference, raised
        {800.0f, 2.0f, 8.0f},  // 1 % of the reference
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        const StringCtrlModelParameters p = solarParameters(c.reference);
        MppTracker t;
        t.setup(p);
        // A steady string: perturbation and return find nothing to move by.
        t.trackingStep(p, at(c.reference, c.current));
        EXPECT_EQ(t.voltageReference, c.reference);
        t.trackingStep(p, at(c.reference, c.current));
        EXPECT_EQ(t.voltageReference, c.reference);
        EXPECT_EQ(t.trackerState, MppTracker::statePerturbAndObserve);
        // The decision: no loss, so one step in the (initially downward) direction.
        t.trackingStep(p, at(c.reference, c.current));
        EXPECT_NEAR(t.stepSize, -c.magnitude, 1e-5f);
        EXPECT_NEAR(t.voltageReference, c.reference - c.magnitude, 1e-4f);
        EXPECT_EQ(t.cycleIndex, 0.0f);
    }
}

TEST(MppTrackerTest, DecisionClimbsAfterAGainAndReversesInPlaceAfterALoss) {
    struct Case {
        const char* name;
        std::uint8_t direction;
        float baseBefore; // power at the base before the perturbation [W]
        float perturbed;  // power at the perturbed point [W]
        float baseAfter;  // power at the base after the return [W]
        float move;       // expected move of the reference [V]
        std::uint8_t directionAfter;
        float stepAfter; // [V]
    };
    const Case cases[] = {
        {"up, gain", 1, 3000.0f, 3050.0f, 3000.0f, 5.0f, 1, 5.0f},
        {"up, loss", 1, 3000.0f, 2950.0f, 3000.0f, 0.0f, 0, -5.0f},
        {"down, gain", 0, 3000.0f, 3050.0f, 3000.0f, -5.0f, 0, -5.0f},
        {"down, loss", 0, 3000.0f, 2950.0f, 3000.0f, 0.0f, 1, 5.0f},
        {"up, no change counts as no loss", 1, 3000.0f, 3000.0f, 3000.0f, 5.0f, 1, 5.0f},
        // Irradiance rising through the cycle: the perturbed point beats the first base
        // measurement but not the mean of both.
        {"up, rising irradiance", 1, 3000.0f, 3040.0f, 3100.0f, 0.0f, 0, -5.0f},
        // ... and rising less: the perturbed point still beats the mean.
        {"up, slowly rising irradiance", 1, 3000.0f, 3040.0f, 3060.0f, 5.0f, 1, 5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StringCtrlModelParameters p = solarParameters(400.0f);
        MppTracker t;
        t.setup(p);
        t.direction = c.direction;
        t.stepSize = c.direction != 0 ? 5.0f : -5.0f;
        t.cycleIndex = 2.0f; // perturbation and return done
        t.powerPrevious2 = c.baseBefore;
        t.powerPrevious = c.perturbed;
        t.trackingStep(p, {400.0f, 10.0f, c.baseAfter, 400.0f, 1}); // 1 % of 400 V: 5 V
        EXPECT_NEAR(t.voltageReference, 400.0f + c.move, 1e-4f);
        EXPECT_EQ(t.direction, c.directionAfter);
        EXPECT_EQ(t.stepSize, c.stepAfter);
        EXPECT_EQ(t.appliedStep, c.move);
        EXPECT_EQ(t.powerPrevious, c.baseAfter);
        EXPECT_EQ(t.powerPrevious2, c.perturbed);
    }
}

TEST(MppTrackerTest, UnreachableReferenceWalksDownAndAnUnsettledOneWaits) {
    struct Case {
        const char* name;
        float reference;       // [V]
        float previousVoltage; // [V]
        float u;               // [V]
        float power;           // [W]
        float expected;        // [V]
        float cycleAfter;
    };
    const Case cases[] = {
        {"stuck below the reference at no power", 500.0f, 480.0f, 480.0f, 50.0f, 485.0f, 0.0f},
        {"at the power bound", 500.0f, 480.0f, 480.0f, 100.0f, 485.0f, 0.0f},
        {"3 V below, stuck", 500.0f, 497.0f, 497.0f, 50.0f, 485.0f, 0.0f},
        {"voltage still rising", 500.0f, 476.0f, 480.0f, 50.0f, 500.0f, 0.0f},
        {"too much power for recovery", 500.0f, 480.0f, 480.0f, 150.0f, 500.0f, 0.0f},
        {"above the reference, unsettled", 500.0f, 515.0f, 515.0f, 50.0f, 500.0f, 0.0f},
        {"within the follow tolerance: the cycle goes on", 500.0f, 498.0f, 498.0f, 50.0f, 500.0f,
         1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StringCtrlModelParameters p = solarParameters(c.reference);
        MppTracker t;
        t.setup(p);
        t.previousVoltage = c.previousVoltage;
        t.powerPrevious = 1234.0f;
        t.trackingStep(p, {c.u, c.power / c.u, c.power, c.u, 1});
        EXPECT_NEAR(t.voltageReference, c.expected, 1e-4f);
        EXPECT_EQ(t.cycleIndex, c.cycleAfter);
        EXPECT_EQ(t.previousVoltage, c.u);
        // Only a cycle step records the power.
        EXPECT_EQ(t.powerPrevious, c.cycleAfter > 0.0f ? c.power : 1234.0f);
    }
}

// Milliseconds between the tracking steps the scheduler runs, over `ms` milliseconds.
std::vector<long> stepIntervals(MppTracker& t, const StringCtrlModelParameters& p, long ms,
                                const std::function<MppTrackerInputs(const MppTracker&)>& input,
                                const std::function<void(long)>& everyMs = {}) {
    std::vector<long> intervals;
    long last = -1;
    for (long k = 0; k < ms; ++k) {
        if (everyMs) {
            everyMs(k);
        }
        t.step1ms(p, input(t));
        if (t.stepDone != 0) {
            if (last >= 0) {
                intervals.push_back(k - last);
            }
            last = k;
        }
    }
    return intervals;
}

TEST(MppTrackerTest, SchedulerStepsEveryTenthOfTheTrackingRateAndEveryMillisecondInAScan) {
    struct Case {
        std::uint8_t enable;
        long normal; // [ms]
        long scan;   // [ms]
    };
    const Case cases[] = {{1, 100, 1}, {0, 400, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.enable));
        StringCtrlModelParameters p = solarParameters(700.0f);
        MppTracker t;
        t.setup(p);
        // Normal branch, no scan: a steady string at its reference.
        const auto steady = [&c](const MppTracker& tr) {
            return at(tr.voltageReference, 5.0f, c.enable);
        };
        for (long interval : stepIntervals(t, p, 5000, steady)) {
            EXPECT_EQ(interval, c.normal);
        }
        // A scan: scan branch with a trigger on every step (interval of one tracking period),
        // which fires ten steps later and walks the reference down from 700 V.
        p.dynamicPeakEnabled = 1;
        p.scanFrequency = 10.0f; // scan interval 1000 / 10 = 100 = one tracking period
        t.setup(p);
        std::vector<long> intervals = stepIntervals(t, p, 12 * c.normal + 40 * c.scan, steady);
        ASSERT_GE(intervals.size(), 40u);
        for (std::size_t k = 0; k < 10; ++k) {
            EXPECT_EQ(intervals[k], c.normal) << k;
        }
        EXPECT_EQ(t.scanActive, 1);
        for (std::size_t k = 10; k < intervals.size(); ++k) {
            EXPECT_EQ(intervals[k], c.scan) << k;
        }
    }
}

TEST(MppTrackerTest, EnableChangeDuringAScanHoldsTheNormalPeriodForOneStep) {
    StringCtrlModelParameters p = solarParameters(700.0f);
    p.dynamicPeakEnabled = 1;
    p.scanFrequency = 10.0f;
    MppTracker t;
    t.setup(p);
    std::uint8_t enable = 1;
    const auto input = [&enable](const MppTracker& tr) {
        return at(tr.voltageReference, 5.0f, enable);
    };
    // The first step comes at 97 ms (the counter starts at 2), the trigger ten steps later at
    // 1097 ms starts the scan, stepped every millisecond until the enable falls at 1300 ms.
    const long fall = 1300;
    const std::vector<long> intervals =
        stepIntervals(t, p, 2000, input, [&enable](long k) { enable = k >= fall ? 0 : 1; });
    ASSERT_EQ(t.scanActive, 1);
    std::vector<long> expected(10, 100);
    expected.insert(expected.end(), (fall - 1) - 1097, 1);
    expected.push_back(400); // held at the normal period, disabled: 4 x 100 ms
    expected.insert(expected.end(), (1999 - (fall - 1 + 400)) / 4, 4); // disabled scan period
    ASSERT_EQ(intervals.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(intervals[k], expected[k]) << k;
    }
}

TEST(MppTrackerTest, ScanStartsTenScanBranchStepsAfterItsInterval) {
    StringCtrlModelParameters p = solarParameters(700.0f);
    p.dynamicPeakEnabled = 1;
    p.scanFrequency = 2.0f; // interval 500 ms of tracking period: every 5 steps of 100 ms
    MppTracker t;
    t.setup(p);
    // The counter starts at 2: the interval elapses at the third step, the trigger leaves the
    // delay line ten steps later.
    int steps = 0;
    while (t.scanActive == 0 && steps < 100) {
        t.trackingPeriod = 100.0f; // as the scheduler sets it outside a scan
        t.trackingStep(p, at(t.voltageReference, 5.0f));
        ++steps;
    }
    EXPECT_EQ(steps, 13);
    EXPECT_EQ(t.trackerState, MppTracker::stateScan);
}

TEST(MppTrackerTest, ScanRunsOnlyInTheScanBranch) {
    struct Case {
        const char* name;
        std::uint8_t dynamicPeak;
        float groupOffset; // g - U [V]
        float groupScale;  // g = U * scale + offset
        bool scans;
    };
    const Case cases[] = {
        {"dynamic peak off, own group reference", 0, 0.0f, 1.0f, false},
        {"dynamic peak off, group reference at U / 2.5", 0, 0.0f, 0.4f, false},
        {"dynamic peak off, group reference below U / 2.5", 0, -1.0f, 0.4f, true},
        {"dynamic peak on, group reference at U", 1, 0.0f, 1.0f, true},
        {"dynamic peak on, group reference 9.9 V off", 1, 9.9f, 1.0f, true},
        {"dynamic peak on, group reference 10 V off", 1, 10.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringCtrlModelParameters p = solarParameters(500.0f);
        p.dynamicPeakEnabled = c.dynamicPeak;
        p.scanFrequency = 10.0f; // would trigger every step
        MppTracker t;
        t.setup(p);
        bool scanned = false;
        for (int ms = 0; ms < 5000 && !scanned; ++ms) {
            const float u = 500.0f; // a string that does not follow: the reference does not matter
            t.step1ms(p, {u, 5.0f, 5.0f * u, u * c.groupScale + c.groupOffset, 1});
            scanned = t.scanActive != 0;
        }
        EXPECT_EQ(scanned, c.scans);
    }
}

TEST(MppTrackerTest, ScanWalksDownThenUpAndJumpsToTheBestPowerSeen) {
    using string_test::PvString;
    using string_test::Section;
    // Three sections, one shaded: a local peak near 460 V, the global one near 300 V.
    const PvString pv{{{10.0, 180.0, 9.5}, {10.0, 180.0, 9.5}, {3.0, 175.0, 9.5}}};
    const auto global = pv.maximumPowerPoint();
    ASSERT_LT(global.voltage, 340.0);

    StringCtrlModelParameters p = solarParameters(470.0f);
    p.dynamicPeakEnabled = 1;
    p.scanFrequency = 10.0f;
    MppTracker t;
    t.setup(p);
    struct Point {
        float phase;
        float reference;
        float u;
        float i;
    };
    std::vector<Point> scan;
    float start = 0.0f;
    float u = t.voltageReference;
    for (int ms = 0; ms < 5000; ++ms) {
        const float i = static_cast<float>(pv.current(u));
        const bool wasScanning = t.scanActive != 0;
        t.step1ms(p, {u, i, u * i, u, 1});
        if (t.stepDone != 0 && (t.scanActive != 0 || wasScanning)) {
            if (scan.empty()) {
                start = t.scanStartReference;
            }
            scan.push_back({t.scanPhase, t.voltageReference, u, i});
        }
        if (wasScanning && t.scanActive == 0) {
            break;
        }
        u = t.voltageReference; // a string that follows within the millisecond
    }
    ASSERT_GT(scan.size(), 10u);
    ASSERT_EQ(scan.back().phase, -1.0f);
    // The scan begins where the reference stood.
    EXPECT_EQ(scan.front().reference, start);

    // Phase 1: down by 1.5 V per step, until the voltage falls below 0.6 of the start.
    std::size_t k = 1;
    for (; k < scan.size() && scan[k].phase == 1.0f; ++k) {
        EXPECT_NEAR(scan[k].reference, scan[k - 1].reference - 1.5f, 1e-3f) << k;
        EXPECT_GE(scan[k].u, 0.6f * start);
    }
    ASSERT_LT(k, scan.size());
    EXPECT_LT(scan[k].u, 0.6f * start); // the turning point
    EXPECT_NEAR(scan[k].u, 0.6f * start, 1.5f);
    const float turnCurrent = scan[k].i;
    // Phase 2: up by 1.5 V per step while the current holds half of the turning current.
    float bestU = 0.0f;
    float bestP = -1.0f;
    for (++k; k < scan.size() && scan[k].phase == 2.0f; ++k) {
        EXPECT_NEAR(scan[k].reference, scan[k - 1].reference + 1.5f, 1e-3f) << k;
        EXPECT_GE(scan[k].i, 0.5f * turnCurrent);
        if (scan[k].u * scan[k].i > bestP) {
            bestP = scan[k].u * scan[k].i;
            bestU = scan[k].u;
        }
    }
    ASSERT_LT(k, scan.size());
    EXPECT_LT(scan[k].i, 0.5f * turnCurrent); // the end of the upward walk
    if (scan[k].u * scan[k].i > bestP) {
        bestU = scan[k].u;
    }
    // Phase 3: the best point of the walk, on the global peak to within one scan step.
    EXPECT_EQ(scan.back().reference, bestU);
    EXPECT_NEAR(bestU, global.voltage, 1.5);
    EXPECT_EQ(t.trackerState, MppTracker::stateScan);
    // The next step is perturb and observe again, at the normal period.
    int waited = 0;
    do {
        const float i = static_cast<float>(pv.current(t.voltageReference));
        t.step1ms(p, at(t.voltageReference, i));
        ++waited;
    } while (t.stepDone == 0 && waited < 1000);
    EXPECT_EQ(waited, 100);
    EXPECT_EQ(t.trackerState, MppTracker::statePerturbAndObserve);
}

TEST(MppTrackerTest, ScanPhasesEndWhereTheReferenceMeetsAVoltageLimit) {
    // A string whose current never falls: the voltage window alone ends both walks.
    StringCtrlModelParameters p = solarParameters(500.0f);
    p.voltageMin = 350.0f; // above 0.6 x 500 V
    p.voltageMax = 600.0f;
    p.dynamicPeakEnabled = 1;
    p.scanFrequency = 10.0f;
    MppTracker t;
    t.setup(p);
    float lowest = 1e9f;
    float highest = 0.0f;
    bool scanned = false;
    for (int ms = 0; ms < 5000 && !(scanned && t.scanActive == 0); ++ms) {
        const float u = t.voltageReference;
        t.step1ms(p, at(u, 5.0f));
        if (t.scanActive != 0) {
            scanned = true;
            lowest = std::min(lowest, t.voltageReference);
            highest = std::max(highest, t.voltageReference);
        }
    }
    ASSERT_TRUE(scanned);
    EXPECT_EQ(t.scanActive, 0);
    EXPECT_EQ(lowest, 350.0f);
    EXPECT_EQ(highest, 600.0f);
    EXPECT_EQ(t.voltageReference, 600.0f); // the most power at a constant current
}

TEST(MppTrackerTest, TriggerArrivingAfterAFinishedScanIsDropped) {
    StringCtrlModelParameters p = solarParameters(400.0f);
    p.dynamicPeakEnabled = 1;
    MppTracker t;
    t.setup(p);
    t.trackingPeriod = 100.0f;
    // The state a scan leaves behind, with a trigger at the end of the delay line.
    t.trackerState = MppTracker::stateScan;
    t.scanPhase = -1.0f;
    t.scanActive = 0;
    t.scanTarget = 380.0f;
    t.triggerLine[MppTracker::triggerDelay - 1] = 1;
    t.trackingStep(p, at(400.0f, 5.0f));
    EXPECT_EQ(t.scanActive, 0);
    EXPECT_EQ(t.scanPhase, -1.0f);
    EXPECT_EQ(t.voltageReference, 380.0f); // the finished scan's target
    EXPECT_GT(t.scanTimer, 100.0f);
    t.trackingStep(p, at(380.0f, 5.0f));
    EXPECT_EQ(t.trackerState, MppTracker::statePerturbAndObserve);
}

TEST(MppTrackerTest, ReferenceStaysInsideTheVoltageWindow) {
    StringCtrlModelParameters p = solarParameters(400.0f);
    p.dynamicPeakEnabled = 1;
    p.scanFrequency = 3.0f;
    MppTracker t;
    t.setup(p);
    std::uint32_t seed = 99u;
    const auto uniform = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int ms = 0; ms < 20000; ++ms) {
        const bool broken = ms % 997 == 0;
        const float u = broken ? nan : uniform(0.0f, 1000.0f);
        const float i = uniform(-1.0f, 15.0f);
        p.fixedVoltage = ms > 15000 ? uniform(-100.0f, 1000.0f) : 0.0f;
        t.step1ms(p, {u, i, u * i, uniform(0.0f, 1000.0f),
                      ms % 3 == 0 ? std::uint8_t{0} : std::uint8_t{1}});
        ASSERT_GE(t.voltageReference, 150.0f) << ms;
        ASSERT_LE(t.voltageReference, 800.0f) << ms;
    }
}

} // namespace
