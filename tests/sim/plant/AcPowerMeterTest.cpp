#include "sim/plant/AcPowerMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double dt = 1e-4;
constexpr double pi = std::numbers::pi;

// Balanced phases, RMS u and i, the current lagging by phi; in reverse sequence phase b leads.
void feed(AcPowerMeter& meter, double u, double i, double phi, double f, int steps,
          bool reverse = false) {
    const double shift = reverse ? -2 * pi / 3 : 2 * pi / 3;
    for (int k = 0; k < steps; ++k) {
        const double angle = 2 * pi * f * k * dt;
        std::array<double, 3> v{};
        std::array<double, 3> c{};
        for (int x = 0; x < 3; ++x) {
            v[x] = std::sqrt(2.0) * u * std::sin(angle - x * shift);
            c[x] = std::sqrt(2.0) * i * std::sin(angle - x * shift - phi);
        }
        meter.sample(v, c, f, reverse);
    }
}

TEST(AcPowerMeter, CycleMeansAreThreePhaseActiveAndReactivePowerInGeneratorConvention) {
    for (double degrees : {0.0, 25.8, 90.0, -36.9, 180.0}) {
        for (double f : {50.0, 60.0}) {
            AcPowerMeter meter(dt);
            const double phi = degrees * pi / 180;
            feed(meter, 230.0, 10.0, phi, f, 1000);
            const double s = 3 * 230.0 * 10.0;
            EXPECT_NEAR(meter.activePowerMean(), s * std::cos(phi), 1e-6 * s) << degrees << " " << f;
            EXPECT_NEAR(meter.reactivePowerMean(), s * std::sin(phi), 1e-6 * s) << degrees;
            // Balanced: the instantaneous values are constant already.
            EXPECT_NEAR(meter.reactivePower(), s * std::sin(phi), 1e-6 * s);
            EXPECT_NEAR(meter.cosPhi(), std::cos(phi), 1e-9);
            // A 60 Hz cycle is 166.7 base steps; the window holds 167.
            const double tolerance = f == 50.0 ? 1e-6 : 1e-3 * 230.0;
            for (std::size_t x = 0; x < 3; ++x) {
                EXPECT_NEAR(meter.rms(x), 230.0, tolerance);
            }
        }
    }
}

// A current lagging its phase voltage is over-excited whatever the order of the phases: in
// reverse sequence the line voltage b-c leads phase a instead of lagging it.
TEST(AcPowerMeter, ReactivePowerKeepsItsSignInReverseSequence) {
    for (double degrees : {25.8, -36.9}) {
        AcPowerMeter meter(dt);
        const double phi = degrees * pi / 180;
        feed(meter, 230.0, 10.0, phi, 50.0, 1000, true);
        const double s = 3 * 230.0 * 10.0;
        EXPECT_NEAR(meter.activePowerMean(), s * std::cos(phi), 1e-6 * s) << degrees;
        EXPECT_NEAR(meter.reactivePowerMean(), s * std::sin(phi), 1e-6 * s) << degrees;
        EXPECT_NEAR(meter.reactivePower(), s * std::sin(phi), 1e-6 * s) << degrees;
    }
}

TEST(AcPowerMeter, OnePhaseAloneAveragesItsPulsatingPowerOverTheCycle) {
    AcPowerMeter meter(dt);
    for (int k = 0; k < 1000; ++k) {
        const double angle = 2 * pi * 50.0 * k * dt;
        const double v = std::sqrt(2.0) * 230.0 * std::sin(angle);
        meter.sample({v, 0.0, 0.0}, {v / 23.0, 0.0, 0.0}, 50.0, false); // 10 A RMS in phase
    }
    EXPECT_NEAR(meter.activePowerMean(), 2300.0, 1e-6);
    EXPECT_NEAR(meter.rms(1), 0.0, 1e-12);
}

TEST(AcPowerMeter, NoPowerGivesCosPhiOneAndAResetForgets) {
    AcPowerMeter meter(dt);
    feed(meter, 230.0, 0.0, 0.0, 50.0, 400);
    EXPECT_EQ(meter.cosPhi(), 1.0);
    feed(meter, 230.0, 10.0, 0.5, 50.0, 400);
    meter.reset();
    EXPECT_EQ(meter.activePowerMean(), 0.0);
    EXPECT_EQ(meter.rms(0), 0.0);
}

} // namespace
