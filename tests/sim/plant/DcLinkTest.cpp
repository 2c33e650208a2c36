#include "sim/plant/DcLink.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double dt = 1e-4;

TEST(DcLink, StoredEnergyChangesByWhatCameInMinusWhatWentOut) {
    DcLink link({2e-3, 1.5e-3});
    link.reset({400.0, 390.0});
    const double start = link.energy();
    double net = 0.0;
    for (int k = 0; k < 10000; ++k) {
        const double in = 0.5 + 0.3 * std::sin(k * 0.003);
        const double out = 0.45 + 0.4 * std::cos(k * 0.002);
        link.advance(in, out, 2.0 * std::sin(k * 0.0628), dt);
        net += in - out;
    }
    EXPECT_NEAR(link.energy() - start, net, 1e-9 * 5000.0);
}

TEST(DcLink, HalvesStayEqualWithoutMidpointCurrentAndPartWithIt) {
    DcLink link({1e-3, 1e-3});
    link.reset({400.0, 400.0});
    for (int k = 0; k < 1000; ++k) {
        link.advance(0.6, 0.5, 0.0, dt); // 1 kW in, 0 A at the midpoint
    }
    EXPECT_DOUBLE_EQ(link.voltages()[0], link.voltages()[1]);
    EXPECT_GT(link.voltages()[0], 400.0);

    // A current out of the phases that returns into the midpoint discharges the upper half and
    // charges the lower one by the same charge: i dt / 2 C each for equal halves (to second order
    // in the step: the link moves energy with the voltages at the step's start).
    DcLink unbalanced({1e-3, 1e-3});
    unbalanced.reset({400.0, 400.0});
    for (int k = 0; k < 10; ++k) {
        unbalanced.advance(0.0, 0.0, 1.0, dt);
    }
    EXPECT_NEAR(unbalanced.voltages()[0], 400.0 - 10 * dt / 2e-3, 1e-3);
    EXPECT_NEAR(unbalanced.voltages()[1], 400.0 + 10 * dt / 2e-3, 1e-3);
}

TEST(DcLink, EmptyHalfStaysAtZeroAndCountsWhatWasMissing) {
    DcLink link({1e-3, 1e-3});
    link.reset({1.0, 1.0}); // 1 mJ stored
    link.advance(0.0, 0.01, 0.0, dt);
    EXPECT_EQ(link.voltages()[0], 0.0);
    EXPECT_EQ(link.voltages()[1], 0.0);
    EXPECT_NEAR(link.clippedEnergy(), 0.009, 1e-15);
    link.advance(0.002, 0.0, 0.0, dt); // an empty link charges evenly
    EXPECT_NEAR(link.energy(), 0.002, 1e-15);
    EXPECT_DOUBLE_EQ(link.voltages()[0], link.voltages()[1]);
}

} // namespace
