#include "sim/plant/PvArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double dt = 1e-4;

PvArrayConfig arrayOf(int series, int parallel) {
    PvArrayConfig config;
    config.module.isc = 9.5;
    config.module.voc = 40.0;
    config.module.impp = 9.0;
    config.module.vmpp = 32.5;
    config.module.cells = 60;
    config.series = series;
    config.parallel = parallel;
    config.capacitance = 50e-6;
    return config;
}

TEST(PvArray, SeriesModulesAddVoltageAndParallelStringsAddCurrent) {
    PvArray one(arrayOf(1, 1));
    PvArray many(arrayOf(10, 3));
    for (double v : {0.0, 10.0, 30.0, 32.5, 38.0, 40.0}) {
        EXPECT_NEAR(many.currentAt(10.0 * v), 3.0 * one.currentAt(v), 1e-9) << v;
    }
    EXPECT_NEAR(many.maximumPower(), 30.0 * one.maximumPower(), 1e-6 * many.maximumPower());
    EXPECT_NEAR(many.maximumPowerVoltage(), 10.0 * one.maximumPowerVoltage(), 1e-2);
}

TEST(PvArray, CurveIsFiniteAndMonotoneAtEveryVoltageAndCurrent) {
    const PvConditions conditions[] = {
        {1000.0, 25.0, 0.0, 200.0}, {0.0, 25.0, 0.0, 0.0},    {1000.0, -20.0, 0.3, 0.0},
        {200.0, 70.0, 1.0, 50.0},   {1000.0, 25.0, 0.5, 1000.0},
    };
    for (const PvConditions& c : conditions) {
        PvArray array(arrayOf(10, 2));
        array.setConditions(c);
        double previous = INFINITY;
        for (double v : {-1e6, -500.0, -1.0, 0.0, 100.0, 300.0, 399.0, 400.0, 410.0, 500.0, 1e4,
                         1e6}) {
            const double i = array.currentAt(v);
            ASSERT_TRUE(std::isfinite(i)) << v << " at " << c.irradiance;
            EXPECT_LE(i, previous) << v;
            previous = i;
        }
        EXPECT_LE(array.currentAt(array.voltageAt(0.0) + 1.0), 0.0);
        for (double i : {-1e4, -10.0, 0.0, 5.0, 19.0, 30.0, 1e4}) {
            ASSERT_TRUE(std::isfinite(array.voltageAt(i))) << i;
        }
        EXPECT_TRUE(std::isfinite(array.maximumPower()));
        EXPECT_GE(array.maximumPower(), 0.0);
    }
}

// Samples of the P–V curve from short circuit to open circuit.
std::vector<double> powerCurve(const PvArray& array, int points, double& step) {
    const double open = array.voltageAt(0.0);
    step = open / points;
    std::vector<double> power;
    for (int k = 0; k <= points; ++k) {
        const double v = step * k;
        power.push_back(v * array.currentAt(v));
    }
    return power;
}

TEST(PvArray, PartialShadingGivesTwoPeaksAndTheMaximumIsTheHigherOne) {
    struct Case {
        double shading;
        double shadedIrradiance;
    };
    for (const Case c : {Case{0.3, 200.0}, Case{0.7, 300.0}, Case{0.5, 600.0}}) {
        PvArray array(arrayOf(10, 1));
        array.setConditions({1000.0, 25.0, c.shading, c.shadedIrradiance});
        double step = 0.0;
        const std::vector<double> power = powerCurve(array, 4000, step);
        int peaks = 0;
        double best = 0.0;
        double bestVoltage = 0.0;
        for (std::size_t k = 1; k + 1 < power.size(); ++k) {
            if (power[k] > power[k - 1] && power[k] >= power[k + 1]) {
                ++peaks;
            }
            if (power[k] > best) {
                best = power[k];
                bestVoltage = step * static_cast<double>(k);
            }
        }
        EXPECT_EQ(peaks, 2) << c.shading;
        EXPECT_GE(array.maximumPower(), best * (1.0 - 1e-9)) << c.shading;
        EXPECT_LE(array.maximumPower(), best * (1.0 + 1e-4)) << c.shading;
        EXPECT_NEAR(array.maximumPowerVoltage(), bestVoltage, 2.0 * step) << c.shading;
    }
    PvArray unshaded(arrayOf(10, 1));
    double step = 0.0;
    const std::vector<double> power = powerCurve(unshaded, 1000, step);
    int peaks = 0;
    for (std::size_t k = 1; k + 1 < power.size(); ++k) {
        peaks += power[k] > power[k - 1] && power[k] >= power[k + 1] ? 1 : 0;
    }
    EXPECT_EQ(peaks, 1);
}

TEST(PvArray, CapacitorSettlesWhereTheArrayGivesTheConverterCurrent) {
    PvArray array(arrayOf(10, 1));
    array.reset(array.voltageAt(0.0));
    for (int k = 0; k < 20000; ++k) {
        EXPECT_NEAR(array.advance(9.0, dt), 9.0, 1e-12);
    }
    EXPECT_NEAR(array.voltage(), 325.0, 0.01); // the maximum power point of the data sheet
    EXPECT_NEAR(array.arrayCurrent(), 9.0, 1e-6);
}

TEST(PvArray, CapacitorEnergyChangesByProducedMinusDelivered) {
    PvArray array(arrayOf(10, 2));
    array.reset(380.0);
    double produced = 0.0;
    double delivered = 0.0;
    const double start = array.capacitorEnergy();
    for (int k = 0; k < 5000; ++k) {
        const double demand = 10.0 + 9.0 * std::sin(k * 0.01);
        array.advance(demand, dt);
        produced += array.producedEnergy();
        delivered += array.deliveredEnergy();
    }
    EXPECT_GT(produced, 1000.0);
    EXPECT_NEAR(array.capacitorEnergy() - start, produced - delivered, 1e-9 * produced);
}

TEST(PvArray, ConverterDrawingMoreThanTheArrayGivesEmptiesTheCapacitorButNeverBelowZero) {
    PvArray array(arrayOf(10, 1));
    array.reset(array.voltageAt(0.0));
    double drawn = 0.0;
    for (int k = 0; k < 2000; ++k) {
        drawn = array.advance(30.0, dt);
        ASSERT_GE(array.voltage(), 0.0);
        ASSERT_TRUE(std::isfinite(drawn));
    }
    EXPECT_EQ(array.voltage(), 0.0);
    EXPECT_NEAR(drawn, 9.5, 1e-3); // at 0 V only the short-circuit current flows
    EXPECT_NEAR(array.deliveredEnergy(), 0.0, 1e-12);

    array.setConditions({0.0, 25.0, 0.0, 0.0}); // night
    array.reset(0.0);
    EXPECT_NEAR(array.advance(5.0, dt), 0.0, 1e-9);
    EXPECT_EQ(array.voltage(), 0.0);
}

TEST(PvArray, EachStepEndsOnTheCurveAtEveryOperatingPoint) {
    // An unshaded array steps in the junction voltage, a shaded one in the current: both must end
    // on the same curve that currentAt() solves through the Lambert W.
    for (double shading : {0.0, 0.3}) {
        PvArray array(arrayOf(10, 2));
        array.setConditions({800.0, 40.0, shading, 300.0});
        array.reset(array.voltageAt(0.0));
        for (double demand : {0.0, 5.0, 12.0, 15.0, 30.0, 2.0}) {
            for (int k = 0; k < 300; ++k) {
                array.advance(demand, dt, 390.0);
                ASSERT_NEAR(array.arrayCurrent(), array.currentAt(array.voltage()), 1e-9)
                    << shading << " " << demand << " " << array.voltage();
            }
        }
    }
}

TEST(PvArray, StepsStayOnTheCurveAcrossChangesOfConditionsAndResets) {
    // Each step starts from the last solution; what it remembers of it (the junction's
    // exponential) belongs to the old curve after a change and must not carry over.
    PvArray array(arrayOf(10, 2));
    array.reset(array.voltageAt(0.0));
    const auto run = [&](double demand, const char* after) {
        for (int k = 0; k < 20; ++k) {
            array.advance(demand, dt, 390.0);
            ASSERT_NEAR(array.arrayCurrent(), array.currentAt(array.voltage()), 1e-9)
                << after << ", step " << k;
        }
    };
    run(12.0, "start");
    array.setConditions({200.0, 25.0, 0.0, 200.0});
    run(3.0, "irradiance step down");
    array.setConditions({1000.0, 60.0, 0.0, 200.0});
    run(15.0, "irradiance and temperature up");
    array.reset(300.0);
    run(15.0, "reset to 300 V");
    array.setConditions({1000.0, 25.0, 0.3, 200.0});
    run(10.0, "shading on");
    array.setConditions({1000.0, 25.0, 0.0, 200.0});
    run(10.0, "shading off");
}

TEST(PvArray, AboveTheLinkTheBoostDiodeHoldsTheArrayAtTheLinkVoltage) {
    PvArray array(arrayOf(10, 1));
    array.reset(array.voltageAt(0.0)); // 400 V
    const double drawn = array.advance(0.0, dt, 380.0);
    EXPECT_EQ(array.voltage(), 380.0);
    // The array's current at 380 V, and the capacitor's charge above 380 V within the step.
    EXPECT_NEAR(drawn, array.currentAt(380.0) + 50e-6 * 20.0 / dt, 1e-9);
    for (int k = 0; k < 100; ++k) {
        EXPECT_NEAR(array.advance(2.0, dt, 380.0), array.currentAt(380.0), 1e-9);
    }
    // A demand above what the diode carries is the demand.
    EXPECT_NEAR(array.advance(9.0, dt, 380.0), 9.0, 1e-12);
    EXPECT_LT(array.voltage(), 380.0);
}

// The maximum followed along a ramp of irradiance and temperature (each step starting from the
// last one's) against an independent search over the curve's voltages: equal to 1e-9 of it.
TEST(PvArray, TheMaximumFollowedAlongARampIsTheCurvesMaximum) {
    PvArray array(arrayOf(20, 2));
    const auto bruteForce = [&] {
        const double open = array.voltageAt(0.0);
        const auto power = [&](double v) { return v * array.currentAt(v); };
        int best = 0;
        double bestPower = -1.0;
        for (int j = 0; j <= 2000; ++j) {
            const double p = power(open * j / 2000.0);
            if (p > bestPower) {
                bestPower = p;
                best = j;
            }
        }
        double low = open * (best - 1) / 2000.0;
        double high = open * (best + 1) / 2000.0;
        for (int k = 0; k < 200; ++k) {
            const double a = low + (high - low) / 3.0;
            const double b = high - (high - low) / 3.0;
            (power(a) < power(b) ? low : high) = power(a) < power(b) ? a : b;
        }
        return power(0.5 * (low + high));
    };
    for (int k = 0; k <= 400; k += 4) {
        PvConditions conditions;
        conditions.irradiance = 1000.0 - 2.45 * k; // down to 20 W/m²
        conditions.temperature = -10.0 + 0.2 * k;  // up to 70 °C
        array.setConditions(conditions);
        const double reference = bruteForce();
        ASSERT_GT(reference, 0.0);
        EXPECT_NEAR(array.maximumPower(), reference, 1e-9 * reference) << k;
        EXPECT_NEAR(array.maximumPowerVoltage() * array.currentAt(array.maximumPowerVoltage()),
                    array.maximumPower(), 1e-9 * reference)
            << k;
    }
    // Into the dark and back: nothing, then the peak again.
    PvConditions dark;
    dark.irradiance = 0.0;
    array.setConditions(dark);
    EXPECT_EQ(array.maximumPower(), 0.0);
    array.setConditions(PvConditions{});
    EXPECT_NEAR(array.maximumPower(), 2 * 20 * 9.0 * 32.5, 1e-6);
}

} // namespace
