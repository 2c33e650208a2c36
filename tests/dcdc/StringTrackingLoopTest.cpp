// The string control model with its tracking in closed loop with a PV string behind a 200 uF
// input capacitor, stepped as the device steps it.

#include "tests/dcdc/StringRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using string_test::OperatingPoint;
using string_test::PvString;
using string_test::Section;
using string_test::SolarLoop;

constexpr double capacitance = 200e-6; // [F]: with R = 10 V/A a 2 ms voltage loop

// A string of 14 modules in full sun: 532 V open circuit, 10 A short circuit. At lower
// irradiance the short-circuit current falls in proportion and the open-circuit voltage with
// the logarithm of it (same diode).
PvString uniformString(double shortCircuitCurrent) {
    const Section fullSun{10.0, 532.0, 28.0};
    const double openCircuit =
        fullSun.diodeVoltage * std::log1p(shortCircuitCurrent / fullSun.saturationCurrent());
    return PvString{{{shortCircuitCurrent, openCircuit, fullSun.diodeVoltage}}};
}

// The tracker's step near a point: 1 % of the voltage, grown below 1 A, within [5, 9.9] V.
double stepMagnitude(const OperatingPoint& p) {
    double s = 0.01 * p.voltage;
    if (p.current > 0.0 && p.current < 1.0) {
        s /= p.current;
    }
    return std::clamp(s, 5.0, 9.9);
}

// A perturb-and-observe base below the maximum moves up only after a perturbation that found
// no less power, that is only while the maximum lies above the midpoint, so on a unimodal curve
// a base that is within one step m of the maximum stays there. The extra volt covers the step's
// own variation inside the band (1 % of a few volts) and the tracking's power readings, taken
// 100 ms after each move from filters that settle in about 20 ms.
double baseTolerance(const OperatingPoint& mpp) {
    return stepMagnitude(mpp) + 1.0;
}

// Least power on the band [U - d, U + d] around the maximum at U.
double leastPowerWithin(const PvString& pv, const OperatingPoint& mpp, double d) {
    return std::min(pv.power(mpp.voltage - d), pv.power(mpp.voltage + d));
}

struct Decision {
    double time;      // [s]
    double reference; // base reference after the decision [V]
};

// Runs the loop for `seconds` and collects the bases of the perturb-and-observe decisions
// (the third step of each cycle) and the mean power drawn after `averageFrom`.
struct LoopRecord {
    std::vector<Decision> decisions;
    double meanPower = 0.0;
    bool alwaysSwitching = true;
    bool insideWindow = true;
};

LoopRecord run(SolarLoop& loop, double seconds, double averageFrom) {
    LoopRecord r;
    double energy = 0.0;
    long samples = 0;
    const long ms = std::lround(seconds * 1000.0);
    for (long k = 0; k < ms; ++k) {
        loop.millisecond();
        const MppTracker& t = loop.model.tracker;
        const double time = static_cast<double>(loop.elapsedMs) * 1e-3;
        if (t.stepDone != 0 && t.trackerState == MppTracker::statePerturbAndObserve &&
            t.cycleIndex == 0.0f) {
            r.decisions.push_back({time, t.voltageReference});
        }
        r.insideWindow = r.insideWindow && t.voltageReference >= loop.model.parameters.voltageMin &&
                         t.voltageReference <= loop.model.parameters.voltageMax;
        if (time > averageFrom) {
            energy += loop.plant.voltage() * static_cast<double>(loop.converterCurrent);
            ++samples;
            r.alwaysSwitching = r.alwaysSwitching && loop.model.signals.switchingActive != 0;
        }
    }
    r.meanPower = samples > 0 ? energy / static_cast<double>(samples) : 0.0;
    return r;
}

TEST(StringTrackingLoopTest, ConvergesOnTheMaximumPowerPoint) {
    struct Case {
        const char* name;
        double shortCircuitCurrent; // [A]
        float startFactor;          // initial reference / open-circuit voltage
    };
    const Case cases[] = {
        {"full sun, starting below the maximum", 10.0, 0.8f},
        {"full sun, starting above the maximum", 10.0, 0.97f},
        {"a third of full sun", 3.0, 0.8f},
        {"dim light: below 1 A the step grows", 0.8, 0.8f},
        {"reference above open circuit", 10.0, 1.08f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PvString pv = uniformString(c.shortCircuitCurrent);
        const OperatingPoint mpp = pv.maximumPowerPoint();
        SolarLoop loop(pv, capacitance, c.startFactor);
        loop.start();
        const LoopRecord r = run(loop, 15.0, 10.0);
        EXPECT_TRUE(r.insideWindow);
        EXPECT_TRUE(r.alwaysSwitching);
        int late = 0;
        for (const Decision& d : r.decisions) {
            if (d.time > 10.0) {
                ++late;
                EXPECT_NEAR(d.reference, mpp.voltage, baseTolerance(mpp)) << d.time;
            }
        }
        EXPECT_GE(late, 10); // one decision every 300 ms
        // Perturbations reach one more step beyond the base.
        const double band = baseTolerance(mpp) + stepMagnitude(mpp);
        EXPECT_GE(r.meanPower, leastPowerWithin(pv, mpp, band));
        EXPECT_LE(r.meanPower, mpp.power * (1.0 + 1e-4)); // capacitor energy aside
    }
}

TEST(StringTrackingLoopTest, ReferenceAboveOpenCircuitIsWalkedDownInRecoverySteps) {
    const PvString pv = uniformString(10.0);
    SolarLoop loop(pv, capacitance, 1.08f); // 574.6 V against 532 V open circuit
    loop.start();
    std::vector<float> references;
    while (references.size() < 5) {
        loop.millisecond();
        if (loop.model.tracker.stepDone != 0) {
            references.push_back(loop.model.tracker.voltageReference);
        }
    }
    const float start = 1.08f * 532.0f;
    // The first step sees the voltage as having moved (from 0) and only waits; then it drops
    // 15 V per step until the reference is within reach of the string voltage.
    EXPECT_NEAR(references[0], start, 1e-3f);
    EXPECT_NEAR(references[1], start - 15.0f, 1e-3f);
    EXPECT_NEAR(references[2], start - 30.0f, 1e-3f);
    EXPECT_NEAR(references[3], start - 45.0f, 1e-3f); // 529.6 V: now below open circuit
    EXPECT_NEAR(references[4], start - 45.0f, 1e-3f); // within reach: the cycle starts with 0
}

TEST(StringTrackingLoopTest, ScanFindsTheGlobalPeakOfAPartlyShadedString) {
    // Two sections in full sun and one shaded to 3 A: a local peak near 491 V at 2.9 A and the
    // global one near 305 V at 9.4 A.
    const PvString pv{{{10.0, 180.0, 9.5}, {10.0, 180.0, 9.5}, {3.0, 175.0, 9.5}}};
    const OperatingPoint global = pv.maximumPowerPoint();
    const OperatingPoint local = pv.maximumPowerPoint(400.0, 600.0);
    ASSERT_LT(global.voltage, 0.6 * local.voltage + 20.0); // reachable by the downward walk
    ASSERT_GT(global.voltage, 0.6 * local.voltage);
    ASSERT_GT(global.power, local.power * 1.5);

    SolarLoop loop(pv, capacitance, 0.95f);
    loop.model.parameters.dynamicPeakEnabled = 1;
    loop.model.parameters.scanFrequency = 1.0f / 6.0f; // a scan every 60 tracking steps
    loop.start();

    double firstScanStart = -1.0;
    double firstScanEnd = -1.0;
    bool scanSeenOutside = false;
    std::vector<Decision> decisions;
    for (long k = 0; k < 14000; ++k) {
        const bool wasScanning = loop.model.tracker.scanActive != 0;
        loop.millisecond();
        const MppTracker& t = loop.model.tracker;
        const double time = static_cast<double>(loop.elapsedMs) * 1e-3;
        if (t.scanActive != 0 && firstScanStart < 0.0) {
            firstScanStart = time;
        }
        if (wasScanning && t.scanActive == 0 && firstScanEnd < 0.0) {
            firstScanEnd = time;
        }
        scanSeenOutside = scanSeenOutside || (loop.model.signals.scanActiveOut != t.scanActive);
        if (t.stepDone != 0 && t.trackerState == MppTracker::statePerturbAndObserve &&
            t.cycleIndex == 0.0f) {
            decisions.push_back({time, t.voltageReference});
        }
    }
    ASSERT_GT(firstScanStart, 4.0);
    ASSERT_GT(firstScanEnd, firstScanStart);
    EXPECT_FALSE(scanSeenOutside); // the model shows the tracker's scan flag
    int onLocal = 0;
    int onGlobal = 0;
    for (const Decision& d : decisions) {
        if (d.time > 4.0 && d.time < firstScanStart) {
            ++onLocal; // perturb and observe alone stays on the nearest peak
            EXPECT_NEAR(d.reference, local.voltage, baseTolerance(local)) << d.time;
        } else if (d.time > firstScanEnd + 1.0) {
            ++onGlobal; // every later decision works on the global peak
            EXPECT_NEAR(d.reference, global.voltage, baseTolerance(global)) << d.time;
        }
    }
    EXPECT_GE(onLocal, 3);
    EXPECT_GE(onGlobal, 5);
}

TEST(StringTrackingLoopTest, FixedVoltageHoldsTheStringAtItsReference) {
    struct Case {
        float fixedVoltage; // [V]
    };
    for (const Case c : {Case{450.0f}, Case{300.0f}, Case{520.0f}}) {
        SCOPED_TRACE(c.fixedVoltage);
        const PvString pv = uniformString(10.0);
        SolarLoop loop(pv, capacitance, 0.8f);
        loop.model.parameters.fixedVoltage = c.fixedVoltage;
        loop.start();
        const LoopRecord r = run(loop, 3.0, 2.0);
        EXPECT_EQ(loop.model.tracker.voltageReference, c.fixedVoltage);
        EXPECT_EQ(loop.model.tracker.trackerState, MppTracker::stateFixedVoltage);
        // The voltage controller has no steady-state error: its feed-forward is the string's own
        // filtered current (DC gain 1 to within 1e-4), its correction 0.1 A/V.
        EXPECT_NEAR(loop.plant.voltage(), c.fixedVoltage, 0.05);
        // The converter takes what the string gives at that voltage.
        const double atVoltage = pv.power(loop.plant.voltage());
        EXPECT_NEAR(r.meanPower, atVoltage, 1e-3 * atVoltage);
    }
}

TEST(StringTrackingLoopTest, PowerLimitAndPowerCommandCapWhatTheStringDelivers) {
    struct Case {
        const char* name;
        float powerLimit;     // [W], limit record
        float powerReference; // [W], power-flow command
        double delivered;     // [W]
    };
    const Case cases[] = {
        {"power limit", 2000.0f, 1e6f, 2000.0},
        {"power command", 10000.0f, 1500.0f, 1500.0},
        {"command above the limit", 2500.0f, 3000.0f, 2500.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PvString pv = uniformString(10.0);
        const OperatingPoint mpp = pv.maximumPowerPoint();
        ASSERT_GT(mpp.power, 1.5 * c.delivered); // more available than taken
        SolarLoop loop(pv, capacitance, 0.85f);
        loop.limits = string_test::limitRecord(15.0f, c.powerLimit, false);
        loop.powerReference = c.powerReference;
        loop.start();
        double peak = 0.0;
        double energy = 0.0;
        long samples = 0;
        for (int ms = 0; ms < 4000; ++ms) {
            loop.millisecond();
            if (ms >= 2000) {
                // The limit is a current at the ripple-free voltage of the last millisecond.
                const double drawn =
                    static_cast<double>(loop.model.signals.voltageNotched * loop.converterCurrent);
                peak = std::max(peak, drawn);
                energy += loop.plant.voltage() * static_cast<double>(loop.converterCurrent);
                ++samples;
            }
        }
        // Single-precision current limit P / U and the plant's voltage moving by parts of a
        // millivolt within the millisecond: 1e-4 of the power.
        EXPECT_LE(peak, c.delivered * (1.0 + 1e-4));
        EXPECT_NEAR(energy / static_cast<double>(samples), c.delivered, 1e-3 * c.delivered);
        // With more power available than taken, the string sits above its maximum.
        EXPECT_GT(loop.plant.voltage(), mpp.voltage);
    }
}

} // namespace
