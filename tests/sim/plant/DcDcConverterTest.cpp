#include "sim/plant/DcDcConverter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double dt = 1e-4;

TEST(DcDcConverter, InputCurrentFollowsTheCommandThroughTheLagAndTheDemandIsItsMean) {
    DcDcConverter converter({0.5e-3, 1.0}, false);
    double charge = 0.0;
    for (int k = 1; k <= 20; ++k) {
        const double demand = converter.demand(10.0, dt);
        charge += demand * dt;
        converter.finish(demand, demand * 300.0 * dt);
        EXPECT_NEAR(converter.current(), 10.0 * (1.0 - std::exp(-k * dt / 0.5e-3)), 1e-12);
    }
    // The exact integral of the exponential approach.
    const double t = 20 * dt;
    EXPECT_NEAR(charge, 10.0 * (t - 0.5e-3 * (1.0 - std::exp(-t / 0.5e-3))), 1e-14);

    DcDcConverter immediate({0.0, 1.0}, false);
    EXPECT_EQ(immediate.demand(7.0, dt), 7.0);
}

TEST(DcDcConverter, EfficiencyTakesItsShareInBothDirections) {
    DcDcConverter converter({0.5e-3, 0.95}, true);
    converter.finish(converter.demand(1.0, dt), 100.0);
    EXPECT_NEAR(converter.linkEnergy(), 95.0, 1e-12);
    EXPECT_NEAR(converter.lossEnergy(), 5.0, 1e-12);
    converter.finish(converter.demand(-1.0, dt), -100.0);
    EXPECT_NEAR(converter.linkEnergy(), -100.0 / 0.95, 1e-12);
    EXPECT_NEAR(converter.lossEnergy(), 100.0 / 0.95 - 100.0, 1e-12);
}

TEST(DcDcConverter, BoostConverterCannotFeedItsInputButTheBatteryConverterCan) {
    DcDcConverter boost({0.0, 1.0}, false);
    DcDcConverter battery({0.0, 1.0}, true);
    EXPECT_EQ(boost.demand(-5.0, dt), 0.0);
    EXPECT_EQ(battery.demand(-5.0, dt), -5.0);
    EXPECT_EQ(boost.demand(NAN, dt), 0.0);
}

TEST(DcDcConverter, AnInputThatGivesLessSetsTheCurrentToWhatItGave) {
    DcDcConverter converter({0.5e-3, 1.0}, false);
    for (int k = 0; k < 50; ++k) {
        converter.finish(converter.demand(20.0, dt), 0.0);
    }
    EXPECT_FALSE(converter.limited());
    converter.demand(20.0, dt);
    converter.finish(3.0, 0.0);
    EXPECT_TRUE(converter.limited());
    EXPECT_EQ(converter.current(), 3.0);
}

} // namespace
