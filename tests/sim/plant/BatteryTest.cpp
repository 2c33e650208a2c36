#include "sim/plant/Battery.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double dt = 1e-4;

BatteryConfig pack() {
    BatteryConfig config;
    config.capacity = 10.0;
    config.soc = 0.5;
    config.ocv = {{0.0, 320.0}, {0.2, 360.0}, {0.8, 400.0}, {1.0, 420.0}};
    config.r0 = 0.1;
    config.r1 = 0.05;
    config.c1 = 200.0; // tau = 10 s
    return config;
}

TEST(Battery, OpenCircuitVoltageInterpolatesTheTableAndHoldsItsEnds) {
    struct Case {
        double soc;
        double ocv;
    };
    for (const Case c : {Case{-0.1, 320.0}, Case{0.0, 320.0}, Case{0.1, 340.0}, Case{0.5, 380.0},
                         Case{0.8, 400.0}, Case{0.9, 410.0}, Case{1.0, 420.0}, Case{1.2, 420.0}}) {
        BatteryConfig config = pack();
        config.soc = c.soc;
        EXPECT_NEAR(Battery(config).openCircuitVoltage(), c.ocv, 1e-12) << c.soc;
    }
}

TEST(Battery, StateOfChargeCountsTheCharge) {
    Battery battery(pack());
    // 10 A for 360 s out of 10 Ah is a tenth of the capacity; then half of it back.
    for (int k = 0; k < 3600000; k += 100) {
        battery.advance(10.0, 100 * dt);
    }
    EXPECT_NEAR(battery.soc(), 0.4, 1e-12);
    for (int k = 0; k < 1800; ++k) {
        battery.advance(-10.0, 0.1);
    }
    EXPECT_NEAR(battery.soc(), 0.45, 1e-12);
}

TEST(Battery, TerminalVoltageDropsByR0AtOnceAndByR1WithItsTimeConstant) {
    Battery battery(pack());
    battery.advance(20.0, dt);
    EXPECT_NEAR(battery.terminalVoltage(), battery.openCircuitVoltage() - 0.1 * 20.0, 0.01);
    for (int k = 0; k < 100; ++k) {
        battery.advance(20.0, 1.0); // ten time constants
    }
    EXPECT_NEAR(battery.terminalVoltage(), battery.openCircuitVoltage() - 0.15 * 20.0, 1e-3);
    EXPECT_NEAR(battery.rcVoltage(), 1.0, 1e-4);
}

TEST(Battery, ReleasedEnergyIsLossesTerminalEnergyAndTheRcPairsChange) {
    Battery battery(pack());
    double chemical = 0.0;
    double loss = 0.0;
    double terminal = 0.0;
    for (int k = 0; k < 50000; ++k) {
        const double current = 30.0 * std::sin(k * 2e-4) + (k % 7 == 0 ? -8.0 : 3.0);
        battery.advance(current, dt);
        chemical += battery.chemicalEnergy();
        loss += battery.lossEnergy();
        terminal += battery.terminalEnergy();
    }
    EXPECT_GT(std::fabs(terminal), 1000.0);
    EXPECT_NEAR(chemical, loss + terminal + battery.rcEnergy(), 1e-9 * (std::fabs(chemical) + loss));
}

TEST(Battery, LimitsStopDischargeAtTheLowerAndChargeAtTheUpperStateOfCharge) {
    BatteryConfig config = pack();
    config.socMin = 0.1;
    config.socMax = 0.9;
    config.soc = 0.1;
    EXPECT_EQ(Battery(config).dischargeLimit(dt), 0.0);
    EXPECT_GT(Battery(config).chargeLimit(dt), 1000.0);
    config.soc = 0.9;
    EXPECT_EQ(Battery(config).chargeLimit(dt), 0.0);
    // Just above the lower limit: the limit takes it exactly there, not beyond.
    config.soc = 0.1 + 1e-7;
    Battery nearlyEmpty(config);
    nearlyEmpty.advance(nearlyEmpty.dischargeLimit(dt), dt);
    EXPECT_NEAR(nearlyEmpty.soc(), 0.1, 1e-15);
    // Never a current that would turn the terminal voltage negative.
    config.soc = 0.5;
    Battery full(config);
    EXPECT_NEAR(full.dischargeLimit(1.0), 380.0 / 0.1, 1e-9);
}

} // namespace
