#include "sim/conformance/Characteristics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

DroopParameters defaultDroop() {
    DroopParameters p;
    p.mode = 1;
    p.over = {50.2, 50.05, 40.0, 0, false, 0.0, -100.0};
    p.under = {49.8, 49.95, 40.0, 0, false, 0.0, 100.0};
    return p;
}

struct DroopCase {
    const char* what;
    int referenceMode;
    bool gradientFromStop;
    bool gridSupport;
    double f;
    double pM;
    double expected; // [%] worked by hand from the characteristic's definition
};

class DroopValueTest : public testing::TestWithParam<DroopCase> {};

TEST_P(DroopValueTest, MatchesTheHandWorkedValue) {
    const DroopCase& c = GetParam();
    DroopParameters p = defaultDroop();
    p.gridSupport = c.gridSupport;
    p.over.referenceMode = c.referenceMode;
    p.under.referenceMode = c.referenceMode;
    p.over.gradientFromStop = c.gradientFromStop;
    p.over.stopFrequency = 51.4;
    p.over.stopPower = 0.0;
    EXPECT_NEAR(droopValue(p, c.f, c.pM), c.expected, 1e-9) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DroopValueTest,
    testing::Values(
        // 80 - 0.5 Hz x 40 %/Hz x 80 / 100
        DroopCase{"relative to P_M", 0, false, true, 50.7, 80.0, 64.0},
        // 100 - 0.5 x 40, whatever P_M
        DroopCase{"relative to nominal", 1, false, true, 50.7, 50.0, 80.0},
        // 80 - 0.5 x 40
        DroopCase{"absolute from P_M", 2, false, true, 50.7, 80.0, 60.0},
        // gradient 100 / (51.4 - 50.2) = 83.33 %/Hz along |80 - 0|: 80 - 80 x 0.5 / 100 x 83.33
        DroopCase{"line to the stop point", 0, true, true, 50.7, 80.0, 80.0 - 80.0 * 0.5 / 1.2},
        // 80 - 2.8 x 40 = -32: no reversal of the flow without grid support
        DroopCase{"no reversal without grid support", 2, false, false, 53.0, 80.0, 0.0},
        DroopCase{"reversal with grid support", 2, false, true, 53.0, 80.0, -32.0},
        // clamped at -100 %
        DroopCase{"clamped", 2, false, true, 56.0, 80.0, -100.0},
        // under-frequency, relative to P_M: 50 + 0.3 x 40 x 50 / 100
        DroopCase{"under-frequency", 0, false, true, 49.5, 50.0, 56.0},
        // from -100 %: max(-100 + 0.3 x 40, P_M)
        DroopCase{"under-frequency from -100 %", 1, false, true, 49.5, 50.0, 50.0},
        DroopCase{"inside the band", 0, false, true, 50.1, 70.0, 70.0}));

TEST(DroopValueTest, OffLeavesTheReferencePower) {
    DroopParameters p = defaultDroop();
    p.mode = 0;
    EXPECT_EQ(droopValue(p, 51.0, 80.0), 80.0);
}

TEST(AsNzsDroopTest, WithoutStorageFallsToZeroAtTheStopFrequency) {
    AsNzsDroopParameters p;
    p.enabled = true;
    p.overEnable = 50.2;
    p.overStop = 52.0;
    // (1 - 0.9 / 1.8) x 80
    EXPECT_NEAR(asNzsDroopValue(p, 51.1, 80.0), 40.0, 1e-9);
    EXPECT_NEAR(asNzsDroopValue(p, 52.5, 80.0), 0.0, 1e-9);
    EXPECT_NEAR(asNzsDroopValue(p, 50.1, 80.0), 80.0, 1e-9);
}

TEST(AsNzsDroopTest, WithStorageChargesBeyondTheTransition) {
    AsNzsDroopParameters p;
    p.enabled = true;
    p.storage = true;
    p.overEnable = 50.2;
    p.overTransition = 50.75;
    p.overStop = 52.0;
    // before the transition: the line from P_M to 0 at f_tr, (1 - 0.275 / 0.55) x 50
    EXPECT_NEAR(asNzsDroopValue(p, 50.475, 50.0), 25.0, 1e-9);
    // beyond it: -100 x (51.375 - 50.75) / 1.25
    EXPECT_NEAR(asNzsDroopValue(p, 51.375, 50.0), -50.0, 1e-9);
    EXPECT_NEAR(asNzsDroopValue(p, 52.0, 50.0), -100.0, 1e-9);
    p.gridSupport = false; // storage alone is not enough
    EXPECT_NEAR(asNzsDroopValue(p, 51.1, 80.0), 80.0 * (1.0 - 0.9 / 1.8), 1e-9);
}

TEST(AsNzsDroopTest, UnderFrequencyRisesTowardsFullPower) {
    AsNzsDroopParameters p;
    p.enabled = true;
    p.underEnable = 49.8;
    p.underStop = 48.0;
    // 40 + 60 x 0.9 / 1.8
    EXPECT_NEAR(asNzsDroopValue(p, 48.9, 40.0), 70.0, 1e-9);
}

TEST(VoltWattTest, RelativeToNominal) {
    VoltWattParameters p;
    p.enabled = true;
    // 100 - 10 V x 0.01 %/V
    EXPECT_NEAR(voltWattLimit(p, 260.0, 80.0), 99.9, 1e-9);
    p.gradient = 10.83;
    p.enable = 244.8;
    // grid set style: 100 - (250 - 244.8) x 10.83
    EXPECT_NEAR(voltWattLimit(p, 250.0, 100.0), 100.0 - 5.2 * 10.83, 1e-9);
    EXPECT_EQ(voltWattLimit(p, 240.0, 100.0), 100.0);
    p.enabled = false;
    EXPECT_EQ(voltWattLimit(p, 260.0, 100.0), 100.0);
}

TEST(VoltWattTest, AsNzsLineFromTheBandToTheStopPower) {
    AsNzsVoltWattParameters p;
    p.enabled = true;
    // 1.5 V of 3 V from 100 % to 20 %
    EXPECT_NEAR(asNzsVoltWattUpper(p, 251.5), 60.0, 1e-9);
    EXPECT_NEAR(asNzsVoltWattUpper(p, 260.0), 20.0, 1e-9);
    EXPECT_EQ(asNzsVoltWattUpper(p, 249.0), 100.0);
}

TEST(CurveTest, VoltVarDefaults) {
    const CurvePoints c = shiftedCurve({{95, 100, 100, 110}, {-50, 0, 0, 50}, 0.0});
    EXPECT_NEAR(curveValue(c, 92.0), -50.0, 1e-12);
    EXPECT_NEAR(curveValue(c, 97.5), -25.0, 1e-12);
    EXPECT_NEAR(curveValue(c, 100.0), 0.0, 1e-12);
    EXPECT_NEAR(curveValue(c, 105.0), 25.0, 1e-12);
    EXPECT_NEAR(curveValue(c, 120.0), 50.0, 1e-12);
}

TEST(CurveTest, EqualNeighbouringPointsBelowTheFirst) {
    // The fixed tan phi(U) curve: X2 = X3 = 10 lie below X1 = 95.
    const CurvePoints c = shiftedCurve({{95, 10, 10, 105}, {0.4, 0, 0, -0.2}, 0.0});
    EXPECT_NEAR(curveValue(c, 50.0), 0.4, 1e-12);
    EXPECT_NEAR(curveValue(c, 100.0), -0.2 * 90.0 / 95.0, 1e-12);
}

TEST(CurveTest, OffsetShiftsTheMiddleAndOneEnd) {
    // g = max(|50|, |-50|) x 0.1 = 5
    const CurvePoints up = shiftedCurve({{95, 100, 100, 110}, {-50, 0, 0, 50}, 0.1});
    EXPECT_NEAR(up.x[0], 95.5, 1e-12);
    EXPECT_NEAR(up.y[0], -50.0, 1e-12);
    EXPECT_NEAR(up.y[1], 5.0, 1e-12);
    EXPECT_NEAR(up.y[3], 55.0, 1e-12);
    const CurvePoints down = shiftedCurve({{95, 100, 100, 110}, {-50, 0, 0, 50}, -0.1});
    EXPECT_NEAR(down.y[0], -55.0, 1e-12);
    EXPECT_NEAR(down.x[3], 109.0, 1e-12);
    EXPECT_NEAR(down.y[3], 50.0, 1e-12);
}

TEST(CosPhiTest, EncodingPassesThroughUnity) {
    EXPECT_NEAR(encodeCosPhi(0.9, true), 1.1, 1e-12);
    EXPECT_NEAR(encodeCosPhi(0.9, false), 0.9, 1e-12);
    EXPECT_NEAR(encodeCosPhi(-0.9, false), 1.1, 1e-12); // a negative value is inductive
    EXPECT_EQ(encodeCosPhi(1.5, false), 1.0);
    const CosPhi decoded = decodeCosPhi(1.05);
    EXPECT_NEAR(decoded.value, 0.95, 1e-12);
    EXPECT_TRUE(decoded.inductive);
}

TEST(CosPhiTest, ReactivePowerOfACosPhi) {
    // 1000 x sqrt(1 / 0.81 - 1)
    EXPECT_NEAR(reactiveForCosPhi(1000.0, {0.9, false}), 484.32, 0.01);
    EXPECT_NEAR(reactiveForCosPhi(1000.0, {0.9, true}), -484.32, 0.01);
    EXPECT_NEAR(reactiveForCosPhi(1000.0, {1.0, false}), 0.0, 1e-9);
}

TEST(ReactiveLimitTest, ActivePowerFirstAndReactivePowerFirst) {
    ReactiveLimits limits{1000.0, 1e12, 0.0, 0};
    PowerPair pq = limitReactive(limits, 900.0, 600.0);
    EXPECT_NEAR(pq.p, 900.0, 1e-9);
    EXPECT_NEAR(pq.q, std::sqrt(1000.0 * 1000.0 - 900.0 * 900.0), 1e-9);
    limits.priority = 1;
    pq = limitReactive(limits, 900.0, 600.0);
    EXPECT_NEAR(pq.q, 600.0, 1e-9);
    EXPECT_NEAR(pq.p, 800.0, 1e-9);
}

TEST(ReactiveLimitTest, HardwareCosPhiAndQmax) {
    ReactiveLimits limits{1e6, 1e12, 0.3, 0};
    // tan(acos 0.3) = 3.18
    EXPECT_NEAR(limitReactive(limits, 100.0, 1000.0).q, 100.0 * std::sqrt(1 - 0.09) / 0.3, 1e-9);
    limits.hardwareCosPhi = 0.0;
    limits.qMax = 250.0;
    EXPECT_NEAR(limitReactive(limits, 100.0, -1000.0).q, -250.0, 1e-9);
    // proportional: both scaled by Q_max / |Q|, then to the apparent power
    limits = ReactiveLimits{1000.0, 300.0, 0.0, 2};
    const PowerPair pq = limitReactive(limits, 800.0, 600.0);
    EXPECT_NEAR(pq.q, 300.0, 1e-9);
    EXPECT_NEAR(pq.p, 400.0, 1e-9);
}

TEST(LockTest, HysteresisBetweenLockOutAndLockIn) {
    EXPECT_TRUE(curveLocked(true, 20.0, 20.0, 5.0, false));
    EXPECT_TRUE(curveLocked(true, 10.0, 20.0, 5.0, true));
    EXPECT_FALSE(curveLocked(true, 10.0, 20.0, 5.0, false));
    EXPECT_FALSE(curveLocked(true, 5.0, 20.0, 5.0, true));
    EXPECT_TRUE(curveLocked(false, 0.0, 20.0, 5.0, false));
}

TEST(ResponseTimeTest, FirstOrderAndCascade) {
    const double one[] = {3.33};
    EXPECT_NEAR(timeTo90Percent(one), 2.302585 * 3.33, 1e-3);
    // two equal lags: 1 - (1 + x) e^-x = 0.9 at x = 3.88972
    const double two[] = {1.0, 1.0};
    EXPECT_NEAR(timeTo90Percent(two), 3.88972, 1e-3);
    const double none[] = {0.0};
    EXPECT_EQ(timeTo90Percent(none), 0.0);
}

RideThroughParameters rideThrough(int mode, double limit) {
    RideThroughParameters p;
    p.currentBase = 100.0;
    p.levels = {RideThroughLevel{1.25, 2, 2, 2}, RideThroughLevel{limit, mode, 2, 2},
                RideThroughLevel{0.0, 2, 2, 2}};
    return p;
}

TEST(RideThroughTest, LevelsAndPriority) {
    RideThroughParameters p = rideThrough(2, 0.4);
    EXPECT_EQ(rideThroughLevel(p, 0.5, 1.0), 0);
    EXPECT_EQ(rideThroughLevel(p, 0.3, 1.0), 2);
    EXPECT_EQ(rideThroughLevel(p, 1.0, 1.3), 1);
    EXPECT_EQ(rideThroughLevel(p, 0.3, 1.3), 2); // level 2 wins over level 1
    p.levels[2].limit = 0.2;
    EXPECT_EQ(rideThroughLevel(p, 0.1, 1.3), 3);
}

TEST(RideThroughTest, ZeroCurrentKeepsTheActiveFloor) {
    const RideThroughCurrents c = rideThroughCurrents(rideThrough(2, 0.4), 2, 0.7, 0.0, 50, 10, 50);
    EXPECT_EQ(c.reactive, 0.0);
    EXPECT_NEAR(c.active, 0.5, 1e-12); // 0.5 % of the current base
}

TEST(RideThroughTest, KFactorModes) {
    // mode 3: 0.5 x 100 x 2 + 10, limited to the current base
    EXPECT_NEAR(rideThroughCurrents(rideThrough(3, 0.9), 2, 0.5, 0, 50, 10, 50).reactive, 100.0,
                1e-12);
    EXPECT_NEAR(rideThroughCurrents(rideThrough(3, 0.9), 2, 0.2, 0, 50, 10, 50).reactive, 50.0,
                1e-12);
    // mode 4: (dU - 0.1) x 2 x 100 on top of the reactive current before
    EXPECT_NEAR(rideThroughCurrents(rideThrough(4, 0.9), 2, 0.1, 0, 50, 10, 50).reactive, 10.0,
                1e-12);
    EXPECT_NEAR(rideThroughCurrents(rideThrough(4, 0.9), 2, 0.5, 0, 50, 0, 50).reactive, 80.0,
                1e-12);
}

TEST(RideThroughTest, NegativeSequenceModeSharesTheCurrent) {
    // symmetric: q+ = 0.2 x 2 x 100 = 40 A, the rest of the current base stays active:
    // sqrt(100^2 - 40^2) = 91.65 A, but never more than before the fault
    RideThroughCurrents c = rideThroughCurrents(rideThrough(5, 0.9), 2, 0.2, 0.0, 95.0, 0.0, 95.0);
    EXPECT_NEAR(c.reactive, 40.0, 1e-9);
    EXPECT_NEAR(c.active, std::sqrt(100.0 * 100.0 - 40.0 * 40.0), 1e-9);
    c = rideThroughCurrents(rideThrough(5, 0.9), 2, 0.2, 0.0, 60.0, 0.0, 60.0);
    EXPECT_NEAR(c.active, 60.0, 1e-9);
    // the bound is what the controller asks for in the dip, not before it: 60 A before, 86 A
    // asked at the same power in a 70 % dip, and the share left is 91.65 A
    c = rideThroughCurrents(rideThrough(5, 0.9), 2, 0.2, 0.0, 60.0, 0.0, 86.0);
    EXPECT_NEAR(c.active, 86.0, 1e-9);
    c = rideThroughCurrents(rideThrough(5, 0.9), 2, 0.2, 0.0, 60.0, 0.0, 120.0);
    EXPECT_NEAR(c.active, std::sqrt(100.0 * 100.0 - 40.0 * 40.0), 1e-9);
    // one-phase: 0.3 pu negative sequence takes 2 x 0.3 x 100 = 60 A; the scale
    // 100 / (40 + 60) = 1 leaves r = 40 A, all of it reactive
    c = rideThroughCurrents(rideThrough(5, 0.9), 2, 0.2, 0.3, 95.0, 0.0, 95.0);
    EXPECT_NEAR(c.reactive, 40.0, 1e-9);
    EXPECT_NEAR(c.negativeMagnitude, 60.0, 1e-9);
    EXPECT_NEAR(c.active, 0.5, 1e-9); // nothing left: the floor
}

TEST(RideThroughTest, ReversedActiveCurrentGivesTheFloor) {
    // an input drawing power and a computed current feeding it: the floor
    const RideThroughCurrents c = rideThroughCurrents(rideThrough(5, 0.9), 2, 0.2, 0, -30, 0, -30);
    EXPECT_NEAR(c.active, 0.5, 1e-12);
}

} // namespace
