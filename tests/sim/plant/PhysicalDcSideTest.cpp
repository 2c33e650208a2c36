#include "sim/plant/PhysicalDcSide.h"
#include "sim/plant/Plant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;

PvArrayConfig array(int series, int parallel) {
    PvArrayConfig config;
    config.module = {9.5, 40.0, 9.0, 32.5, 60};
    config.series = series;
    config.parallel = parallel;
    return config;
}

BatteryConfig battery() {
    BatteryConfig config;
    config.capacity = 20.0;
    config.soc = 0.6;
    config.ocv = {{0.0, 330.0}, {0.5, 380.0}, {1.0, 410.0}};
    config.r0 = 0.08;
    config.r1 = 0.03;
    config.c1 = 100.0;
    return config;
}

PhysicalDcConfig plantConfig() {
    PhysicalDcConfig config;
    config.pv[0] = array(12, 1);
    config.pv[2] = array(10, 2);
    config.storage = battery();
    config.converter = {0.5e-3, 0.97};
    return config;
}

PlantValues plantValues() {
    PlantValues values;
    values.grid.r = 0.05;
    values.grid.l = 0.5e-3;
    values.ac.c = 10e-6;
    values.ac.lag = 0.2e-3;
    values.dc.link = {400.0, 400.0};
    values.dc.capacitance = {2e-3, 2e-3};
    values.dc.bridgeResistance = 0.05;
    values.dc.pv[2].shading = 0.2;
    return values;
}

// A small stand-in for the firmware: each array held near its maximum power point by a current
// proportional to its voltage error, the battery discharging and then charging, and the bridge
// exporting what comes in plus a correction of the link voltage, in phase with the grid, with a
// little 150 Hz zero-sequence current through the midpoint.
struct Loop {
    explicit Loop(const PhysicalDcConfig& config, bool firstWired = false)
        : side(new PhysicalDcSide(config)), plant(std::unique_ptr<DcSide>(side)) {
        values = plantValues();
        values.dc.wired[0] = firstWired;
        plant.reset(values);
    }

    void control(double time) {
        const DcMeasurements& m = side->measurements();
        double power = 0.0;
        for (std::size_t n = 0; n < 4; ++n) {
            if (side->array(n)) {
                const double target = side->array(n)->maximumPowerVoltage();
                outputs.stringCommands[n] =
                    std::fmax(0.0, m.stringCurrents[n] + 0.5 * (m.stringVoltages[n] - target));
            }
            power += m.stringVoltages[n] * m.stringCurrents[n];
        }
        outputs.stringCommands[4] = time < 2.5 ? 8.0 : -6.0;
        power += m.stringVoltages[4] * m.stringCurrents[4];
        const double link = m.dcLinkHalfVoltages[0] + m.dcLinkHalfVoltages[1];
        const double exported = power + 20.0 * (link - 800.0);
        const std::array<double, 3> e = plant.grid().voltages(0.0);
        const double peak = std::sqrt(2.0) * 230.0;
        for (std::size_t x = 0; x < 3; ++x) {
            outputs.phaseCurrentReferences[x] = 2.0 * exported / (3.0 * peak) * e[x] / peak +
                                                0.5 * std::sin(3.0 * 2 * pi * 50.0 * time);
        }
    }

    PhysicalDcSide* side;
    Plant plant;
    PlantValues values;
    BridgeDrive outputs;
};

// With input 1 boosted, and wired to the link without a booster.
class PhysicalDcSideBalance : public ::testing::TestWithParam<bool> {};

TEST_P(PhysicalDcSideBalance, FiveSecondsWithPvBatteryAndAcBalanceEveryFlow) {
    const bool wired = GetParam();
    PhysicalDcConfig config = plantConfig();
    if (wired) {
        config.pv[0] = array(22, 1); // its maximum power point near the 800 V link
    }
    Loop loop(config, wired);
    const double linkStart = loop.side->link().energy();
    std::array<double, 4> capacitorStart{};
    for (std::size_t n = 0; n < 4; ++n) {
        capacitorStart[n] = loop.side->array(n) ? loop.side->array(n)->capacitorEnergy() : 0.0;
    }
    const auto filterEnergy = [&] {
        double energy = 0.0;
        for (double v : loop.plant.ac().pccVoltages()) {
            energy += 0.5 * loop.values.ac.c * v * v;
        }
        return energy;
    };
    const double filterStart = filterEnergy();
    double bridgeSide = 0.0; // [J] into the PCC
    double gridSide = 0.0;   // [J] from the PCC into the grid
    const int steps = 50000;
    for (int k = 0; k < steps; ++k) {
        loop.control(k * baseStep);
        loop.plant.advance(loop.outputs);
        bridgeSide += loop.plant.acPower() * baseStep;
        gridSide += loop.plant.meter().activePower() * baseStep;
    }
    const DcEnergyTotals& t = loop.side->totals();
    const double pv = t.pvProduced[0] + t.pvProduced[2];
    const double throughput = pv + std::fabs(t.storageChemical) + std::fabs(t.bridge);
    const double tolerance = 1e-3 * throughput;
    ASSERT_GT(pv, 5.0 * 5000.0); // several kW over the 5 s
    ASSERT_GT(gridSide, 0.5 * pv);

    // Each array: produced = into its converter + its capacitor's gain.
    for (std::size_t n : {0u, 2u}) {
        const double gain = loop.side->array(n)->capacitorEnergy() - capacitorStart[n];
        EXPECT_NEAR(t.pvProduced[n], t.pvDelivered[n] + gain, tolerance) << n;
        EXPECT_NEAR(t.pvDelivered[n], t.converterToLink[n] + t.converterLoss[n], tolerance) << n;
    }
    // The battery: released = lost + at the terminals + the RC pair's energy.
    const Battery& cells = *loop.side->battery();
    EXPECT_NEAR(t.storageChemical, t.storageLoss + t.storageTerminal + cells.rcEnergy(), tolerance);
    EXPECT_NEAR(t.storageTerminal, t.converterToLink[4] + t.converterLoss[4], tolerance);
    // The link: what the converters put in less what the bridge took.
    double intoLink = 0.0;
    for (double e : t.converterToLink) {
        intoLink += e;
    }
    EXPECT_NEAR(intoLink - t.bridge, loop.side->link().energy() - linkStart, tolerance);
    EXPECT_EQ(t.linkClipped, 0.0);
    // The AC side: the bridge's loss, the PCC, the filter capacitors, the grid.
    EXPECT_NEAR(t.bridge - t.bridgeLoss, bridgeSide, tolerance);
    EXPECT_NEAR(bridgeSide, gridSide + filterEnergy() - filterStart, tolerance);
    EXPECT_GT(t.bridgeLoss, 0.0);
    // The whole chain, sources to grid.
    double losses = t.bridgeLoss + t.storageLoss;
    double stored = loop.side->storedEnergy() - linkStart - cells.rcEnergy() + filterEnergy() -
                    filterStart;
    for (std::size_t n = 0; n < 5; ++n) {
        losses += t.converterLoss[n];
    }
    for (std::size_t n : {0u, 2u}) {
        stored -= capacitorStart[n];
    }
    EXPECT_NEAR(pv + t.storageChemical, gridSide + losses + stored + cells.rcEnergy(), tolerance);
    // Both directions of the battery happened.
    EXPECT_LT(cells.soc(), 0.6);
    EXPECT_LT(loop.side->plantState().storageCurrent, 0.0);
    if (wired) {
        EXPECT_EQ(t.converterLoss[0], 0.0); // a diode, no converter
        EXPECT_GT(t.pvDelivered[0], 1000.0);
    }
}

INSTANTIATE_TEST_SUITE_P(FirstInput, PhysicalDcSideBalance, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Wired" : "Boosted";
                         });

// A wired input sits at the link voltage and gives what its array yields there, whatever the
// block commands; with the link above its open-circuit voltage the diode blocks.
TEST(PhysicalDcSide, WiredInputFollowsTheLinkNotTheCommand) {
    PhysicalDcConfig config;
    config.pv[0] = array(12, 1); // open circuit about 480 V, maximum power at 390 V
    config.converter = {0.5e-3, 0.9};
    struct Case {
        double halfLink; // [V]
        double command;  // [A]
    };
    for (const Case c : {Case{200.0, 0.0}, Case{200.0, 8.0}, Case{220.0, 20.0}, Case{260.0, 3.0}}) {
        PhysicalDcSide side(config);
        DcParameters parameters;
        parameters.link = {c.halfLink, c.halfLink};
        parameters.capacitance = {1.0, 1.0}; // the link barely moves
        parameters.wired[0] = true;
        side.reset(parameters);
        const std::array<double, 5> commands{c.command, 0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k < 2000; ++k) {
            side.advance(baseStep, DcSideInputs{commands, 0.0});
        }
        const double link = side.link().voltages()[0] + side.link().voltages()[1];
        const PvArray& pv = *side.array(0);
        const DcMeasurements& m = side.measurements();
        const double expected = std::fmax(pv.currentAt(link), 0.0);
        EXPECT_NEAR(m.stringCurrents[0], expected, 0.02 + 1e-3 * expected) << c.halfLink;
        if (expected > 0.0) {
            // Held at the link voltage of the step's start; the link moved a little since.
            EXPECT_NEAR(m.stringVoltages[0], link, 0.01) << c.halfLink;
        } else {
            EXPECT_LE(m.stringVoltages[0], link) << c.halfLink;
        }
        EXPECT_EQ(side.totals().converterLoss[0], 0.0);
        EXPECT_NEAR(side.totals().pvDelivered[0], side.totals().converterToLink[0], 0.0);
    }
}

TEST(PhysicalDcSide, InputsWithoutSourceMeasureNothingWhateverTheCommand) {
    PhysicalDcConfig config;
    config.pv[1] = array(10, 1);
    PhysicalDcSide side(config);
    DcParameters parameters;
    parameters.link = {350.0, 360.0};
    side.reset(parameters);
    const std::array<double, 5> commands{5.0, 5.0, 5.0, 5.0, 5.0};
    for (int k = 0; k < 100; ++k) {
        side.advance(baseStep, DcSideInputs{commands, 0.0});
    }
    const DcMeasurements& m = side.measurements();
    for (std::size_t n : {0u, 2u, 3u, 4u}) {
        EXPECT_EQ(m.stringVoltages[n], 0.0) << n;
        EXPECT_EQ(m.stringCurrents[n], 0.0) << n;
        EXPECT_EQ(side.plantState().maximumPower[n < 4 ? n : 0] * (n < 4 ? 1.0 : 0.0), 0.0);
    }
    EXPECT_NEAR(m.stringCurrents[1], 5.0, 1e-6);
    EXPECT_GT(m.stringVoltages[1], 300.0);
    EXPECT_NEAR(side.plantState().maximumPower[1], 10 * 9.0 * 32.5, 1e-3);
    EXPECT_TRUE(std::isnan(side.plantState().soc)); // no battery
    EXPECT_GT(m.dcLinkHalfVoltages[0], 350.0);      // the array's power charged the link
}

TEST(PhysicalDcSide, ArrayStartsAtOpenCircuitAndFollowsItsConditions) {
    PhysicalDcConfig config;
    config.pv[0] = array(10, 1);
    PhysicalDcSide side(config);
    DcParameters parameters;
    side.reset(parameters);
    EXPECT_NEAR(side.measurements().stringVoltages[0], 400.0, 1e-6);
    parameters.pv[0].irradiance = 500.0;
    side.setParameters(parameters);
    EXPECT_NEAR(side.plantState().irradiance[0], 500.0, 0.0);
    EXPECT_LT(side.plantState().maximumPower[0], 0.52 * 10 * 9.0 * 32.5);
    EXPECT_GT(side.plantState().maximumPower[0], 0.45 * 10 * 9.0 * 32.5);
}

} // namespace
