#include "powerflow/DcLinkManagerModelClass.h"
#include "tests/powerflow/DcLinkModelRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using dclink::batteryString;
using dclinktest::configureAsManager;

// Powers of a few kW in single precision: ulps of a few 1e-4 W, a few operations deep.
constexpr float kPowerTolerance = 0.01f;

// ---------------------------------------------------------------------------------------------
// Energy terms: e = 0.5 * 20 mF / 40 ms = 0.25 W/V^2, boost-off voltages 500 V.

TEST(DcLinkModelEnergyTest, VoltageTargetsBecomePowers) {
    struct Case {
        const char* name;
        float reference;
        float upper;
        float link;
        float saturationExcess;
        float referencePower;
        float referencePowerMax;
        float upperPower;
        float batteryOffPower;  // to 500 V
        float batteryOffPower3; // to 503 V
        float pvOffPower;
    };
    // (target^2 - U^2) * 0.25, worked out by hand.
    const Case cases[] = {
        {"at the reference", 380.0f, 410.0f, 380.0f, -1e6f, 0.0f, 0.0f, 5925.0f, 26400.0f,
         27152.25f, 26400.0f},
        {"below the reference", 400.0f, 430.0f, 390.0f, -1e6f, 1975.0f, 1975.0f, 8200.0f, 24475.0f,
         25227.25f, 24475.0f},
        {"above the upper reference", 380.0f, 410.0f, 420.0f, -1e6f, -8000.0f, -8000.0f, -2075.0f,
         18400.0f, 19152.25f, 18400.0f},
        {"beyond the boost-off voltages", 380.0f, 410.0f, 510.0f, -1e6f, -28925.0f, -28925.0f,
         -23000.0f, -2525.0f, -1772.75f, -2525.0f},
        // A saturated string short of its power by less than the reference power asks for
        // keeps the larger figure.
        {"saturation excess above", 380.0f, 410.0f, 380.0f, 300.0f, 0.0f, 300.0f, 5925.0f, 26400.0f,
         27152.25f, 26400.0f},
        {"saturation excess below", 400.0f, 430.0f, 390.0f, -10.0f, 1975.0f, 1975.0f, 8200.0f,
         24475.0f, 25227.25f, 24475.0f},
    };
    // Squares of up to 260100 V^2 have an ulp of 0.03: a difference of two is within 0.03, times
    // 0.25.
    constexpr float tolerance = 0.02f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcLinkManagerModelClass m;
        configureAsManager(m);
        m.outputs.linkVoltageReference = c.reference;
        m.internals.linkVoltageUpper = c.upper;
        m.internals.saturationExcess = c.saturationExcess;
        m.inputs.linkVoltage = c.link;
        m.energyStep();
        const DcLinkManagerInternals& x = m.internals;
        EXPECT_NEAR(x.referencePower, c.referencePower, tolerance);
        EXPECT_NEAR(x.referencePowerMax, c.referencePowerMax, tolerance);
        EXPECT_NEAR(x.upperReferencePower, c.upperPower, tolerance);
        EXPECT_NEAR(x.batteryBoostOffPower, c.batteryOffPower, tolerance);
        EXPECT_NEAR(x.batteryBoostOffPower3, c.batteryOffPower3, tolerance);
        EXPECT_NEAR(x.pvBoostOffPower, c.pvOffPower, tolerance);
    }
}

// ---------------------------------------------------------------------------------------------
// Distribution, on energy terms set by hand.

class DcLinkModelDistributionTest : public ::testing::Test {
protected:
    void SetUp() override {
        configureAsManager(m);
        m.parameters.gridPowerTarget = -10000.0f; // export up to 10 kW
        m.inputs.linkPowerLimit = -10000.0f;
        linkAtReference();
    }

    // A link at its reference: nothing to move, no change of its energy, 6 kW to its upper
    // reference, far from both boost-off voltages.
    void linkAtReference() {
        DcLinkManagerInternals& x = m.internals;
        x.referencePower = 0.0f;
        x.referencePowerMax = 0.0f;
        x.linkEnergyRate = 0.0f;
        x.upperReferencePower = 6000.0f;
        x.pvBoostOffPower = 1e6f;
        x.batteryBoostOffPower = 1e6f;
        x.batteryBoostOffPower3 = 1e6f;
    }

    // Balance channels settled on the present powers (1 Hz corner: 3 s are 19 time constants).
    void settleChannels() {
        for (int n = 0; n < 3000; ++n) {
            m.distributionStep();
        }
    }

    void solar(float p1) { m.inputs.stringPower[0] = p1; }
    void ac(float p) { m.inputs.acPower = p; }
    void batteryCommand(float c1, float c2) {
        m.parameters.batteryCommand1 = c1;
        m.parameters.batteryCommand2 = c2;
    }

    DcLinkManagerModelClass m;
};

// 3 kW of sun exported through the AC bridge; the AC demand moves by the energy the link lacks
// per energy time constant, less what its measured energy rate already brings, times the gain.
TEST_F(DcLinkModelDistributionTest, EnergyErrorDrivesTheAcDemand) {
    struct Case {
        const char* name;
        float referencePowerMax; // [W]
        float energyRate;        // [W]
        float gain;
        float expectedDemand; // [W]
    };
    const Case cases[] = {
        {"link at its reference: export the sun", 0.0f, 0.0f, 1.0f, -3000.0f},
        {"link 1 kW short", 1000.0f, 0.0f, 1.0f, -2000.0f},
        {"link energy already rising at 400 W", 1000.0f, 400.0f, 1.0f, -2400.0f},
        {"link energy falling at 300 W", 0.0f, -300.0f, 1.0f, -2700.0f},
        {"double gain", 1000.0f, 0.0f, 2.0f, -1000.0f},
        // Above the reference the integrator adds 0.02 * -500 W in its first step.
        {"link 500 W over", -500.0f, 0.0f, 1.0f, -3510.0f},
        {"link 500 W over, double gain", -500.0f, 0.0f, 2.0f, -4020.0f},
        {"link far below: the AC side imports", 5000.0f, 0.0f, 1.0f, 2000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        solar(3000.0f);
        ac(-3000.0f);
        settleChannels();
        ASSERT_NEAR(m.outputs.acPowerDemand, -3000.0f, kPowerTolerance);
        m.parameters.energyGain = c.gain;
        m.internals.referencePowerMax = c.referencePowerMax;
        m.internals.linkEnergyRate = c.energyRate;
        m.distributionStep();
        EXPECT_NEAR(m.outputs.acPowerDemand, c.expectedDemand, kPowerTolerance);
    }
}

// Link 1 kW over its reference with a charge command of 5 kW: the battery takes the export, the
// energy the link must lose (1 kW plus the integrator's first 20 W) and the battery channel's
// share of it (500 W margin less 1020 W).
TEST_F(DcLinkModelDistributionTest, BatteryChargesTheLinkSurplus) {
    solar(3000.0f);
    ac(-3000.0f);
    batteryCommand(-5000.0f, -5000.0f);
    m.internals.referencePowerMax = -1000.0f;
    m.distributionStep();
    EXPECT_NEAR(m.outputs.batteryPowerReference, -3000.0f - 1020.0f - 520.0f, kPowerTolerance);
}

// With an export target of 2 kW reached, the AC channel stays at the target; what the link must
// lose beyond its 750 W margin goes through the channel of the export beyond the target.
TEST_F(DcLinkModelDistributionTest, AcDemandWithAnExportTarget) {
    struct Case {
        const char* name;
        float referencePowerMax;
        float expectedDemand;
    };
    const Case cases[] = {
        {"link at its reference", 0.0f, -2000.0f},
        // -1000 W and the integrator's -20 W, plus the 750 W margin: 270 W beyond the target.
        {"link 1 kW over", -1000.0f, -2270.0f},
        // Far over: the second channel is bounded by the link's 8 kW headroom.
        {"link far over", -50000.0f, -10000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        m.parameters.gridPowerTarget = -2000.0f;
        solar(2000.0f);
        ac(-2000.0f);
        settleChannels();
        m.internals.referencePowerMax = c.referencePowerMax;
        m.distributionStep();
        EXPECT_NEAR(m.outputs.acPowerDemand, c.expectedDemand, kPowerTolerance);
    }
}

// Just below the upper reference an active channel aims at the upper reference rather than at
// its margin above the reference.
TEST_F(DcLinkModelDistributionTest, ActiveChannelAimsNoHigherThanTheUpperReference) {
    ac(-50.0f);
    settleChannels();
    ASSERT_TRUE(m.states.channelActive[0]);
    m.internals.upperReferencePower = 100.0f; // less than the 250 W margin
    m.distributionStep();
    EXPECT_NEAR(m.outputs.acPowerDemand, -50.0f + 100.0f, kPowerTolerance);
}

TEST_F(DcLinkModelDistributionTest, ExportStopsAtTheLargestLinkPower) {
    solar(3000.0f);
    ac(-3000.0f);
    settleChannels();
    // Link far above its reference: the AC channel would export 50 kW more, but may take only
    // the link's 10 kW.
    m.internals.referencePowerMax = -50000.0f;
    m.internals.upperReferencePower = -40000.0f;
    m.distributionStep();
    // The solar string is cut to nothing meanwhile.
    EXPECT_EQ(m.outputs.pvPowerReference[0], 0.0f);
    // Each balance channel is bounded by the link's 7 kW headroom on its own: the AC channel
    // stops at the 10 kW limit, and the channel of the export beyond the target (idle so far)
    // adds the headroom once more in this step.
    EXPECT_NEAR(m.outputs.acPowerDemand, -10000.0f - 7000.0f, kPowerTolerance);
    // Once that export is measured the headroom is gone and the demand falls back to the limit.
    ac(-17000.0f);
    m.distributionStep();
    EXPECT_GE(m.outputs.acPowerDemand, -10000.0f - kPowerTolerance);
}

TEST_F(DcLinkModelDistributionTest, IntegratorWindsUpOnlyAboveTheReference) {
    // 1 kW over the reference: 0.02 * 1 kW = 20 W per millisecond down to the 750 W bound.
    m.internals.referencePowerMax = -1000.0f;
    for (int k = 1; k <= 45; ++k) {
        m.distributionStep();
        ASSERT_NEAR(m.states.integratorState, std::max(-750.0f, -20.0f * static_cast<float>(k)),
                    1e-3f)
            << "step " << k;
    }
    // Slightly below the reference it winds back at the same gain...
    m.internals.referencePowerMax = 10.0f;
    m.distributionStep();
    EXPECT_NEAR(m.states.integratorState, -749.8f, 1e-3f);
    // ...and is dropped at once when it would turn positive: it never pushes the link up.
    m.internals.referencePowerMax = 40000.0f;
    m.distributionStep();
    EXPECT_EQ(m.states.integratorState, 0.0f);
}

// A channel turns active when its filtered balance rises above -100 W and stays active down to
// -200 W; while active it holds the link its margin (250 W for the AC channel) above the
// reference, which shows as that much less export.
TEST_F(DcLinkModelDistributionTest, ChannelHysteresis) {
    struct Phase {
        float acPower;
        bool active;
    };
    const Phase phases[] = {{-1000.0f, false}, {-150.0f, false}, {-50.0f, true},
                            {-150.0f, true},   {-190.0f, true},  {-300.0f, false}};
    for (const Phase& p : phases) {
        ac(p.acPower);
        settleChannels();
        EXPECT_EQ(m.states.channelActive[0] != 0, p.active) << p.acPower << " W";
        const float held = p.active ? 250.0f : 0.0f;
        EXPECT_NEAR(m.outputs.acPowerDemand - p.acPower, held, kPowerTolerance)
            << p.acPower << " W";
    }
}

// The four solar strings enter the chain in an order given by their boost flags. With the link
// at its upper reference each string may take its own power plus the solar power ahead of it in
// the chain; distinct binary powers show the order, and the result must land in each string's
// own entry.
TEST_F(DcLinkModelDistributionTest, SolarChainOrderFollowsTheBoostFlags) {
    struct Row {
        std::uint8_t flags[4];
        int order[4]; // strings (1-based) in chain positions 4 to 7
    };
    const Row rows[] = {
        {{0, 0, 0, 0}, {1, 2, 3, 4}}, {{0, 0, 0, 1}, {4, 2, 3, 1}}, {{0, 0, 1, 0}, {3, 2, 1, 4}},
        {{0, 0, 1, 1}, {4, 3, 2, 1}}, {{0, 1, 0, 0}, {2, 1, 3, 4}}, {{0, 1, 0, 1}, {4, 2, 3, 1}},
        {{0, 1, 1, 0}, {3, 2, 1, 4}}, {{0, 1, 1, 1}, {4, 2, 3, 1}}, {{1, 0, 0, 0}, {1, 2, 3, 4}},
        {{1, 0, 0, 1}, {1, 4, 3, 2}}, {{1, 0, 1, 0}, {1, 3, 2, 4}}, {{1, 0, 1, 1}, {1, 4, 3, 2}},
        {{1, 1, 0, 0}, {1, 2, 3, 4}}, {{1, 1, 0, 1}, {1, 2, 4, 3}}, {{1, 1, 1, 0}, {1, 2, 3, 4}},
        {{1, 1, 1, 1}, {1, 2, 3, 4}},
    };
    const float power[4] = {100.0f, 200.0f, 400.0f, 800.0f};
    for (const Row& r : rows) {
        SetUp();
        m.internals.upperReferencePower = 0.0f;
        for (int i = 0; i < 4; ++i) {
            m.inputs.stringPower[i] = power[i];
            m.outputs.boosting[i] = r.flags[i];
        }
        m.distributionStep();
        float ahead = 0.0f;
        for (int position = 0; position < 4; ++position) {
            const int string = r.order[position] - 1;
            ahead += power[string];
            EXPECT_EQ(m.outputs.pvPowerReference[string], ahead)
                << "flags " << int(r.flags[0]) << int(r.flags[1]) << int(r.flags[2])
                << int(r.flags[3]) << ", string " << string + 1;
        }
    }
}

TEST_F(DcLinkModelDistributionTest, SolarReferenceLimits) {
    struct Case {
        const char* name;
        float upperPower; // [W] to the upper reference
        float pvOffPower; // [W] to the solar boost-off voltage
        float energyRate; // [W]
        float gain;
        float expected; // [W] reference of a string delivering 3 kW
    };
    const Case cases[] = {
        {"at the reference: room to track", 6000.0f, 1e6f, 0.0f, 1.0f, 9000.0f},
        {"at the upper reference: held", 0.0f, 1e6f, 0.0f, 1.0f, 3000.0f},
        {"above the upper reference: curtailed", -1000.0f, 1e6f, 0.0f, 1.0f, 2000.0f},
        {"far above: off, never negative", -5000.0f, 1e6f, 0.0f, 1.0f, 0.0f},
        {"energy rising at 1 kW", 6000.0f, 1e6f, 1000.0f, 1.0f, 8000.0f},
        {"double gain on the upper term", 1000.0f, 1e6f, 0.0f, 2.0f, 5000.0f},
        {"near the solar boost-off voltage", 6000.0f, 500.0f, 0.0f, 1.0f, 3500.0f},
        {"the boost-off term has no gain", 6000.0f, 500.0f, 0.0f, 2.0f, 3500.0f},
        {"beyond the solar boost-off voltage", 6000.0f, -4000.0f, 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        solar(3000.0f);
        ac(-3000.0f);
        m.parameters.energyGain = c.gain;
        m.internals.upperReferencePower = c.upperPower;
        m.internals.pvBoostOffPower = c.pvOffPower;
        m.internals.linkEnergyRate = c.energyRate;
        m.distributionStep();
        EXPECT_NEAR(m.outputs.pvPowerReference[0], c.expected, kPowerTolerance);
    }
}

// The first battery command bounds the battery's reference from above (and its charging from
// below), the second its discharging; without a command the battery stays idle.
TEST_F(DcLinkModelDistributionTest, BatteryShares) {
    struct Case {
        const char* name;
        float command1;
        float command2;
        float solarPower;
        float acPower;
        float batteryPower;
        float batteryOffPower;  // [W] to the battery boost-off voltage
        float batteryOffPower3; // [W] to 3 V above it
        float energyRate;
        float expected;
    };
    const Case cases[] = {
        {"no command: idle despite surplus", 0.0f, 0.0f, 3000.0f, -3000.0f, 0.0f, 1e6f, 1e6f, 0.0f,
         0.0f},
        {"charge 1 kW from the export", -1000.0f, -1000.0f, 3000.0f, -3000.0f, 0.0f, 1e6f, 1e6f,
         0.0f, -1000.0f},
        // A charge command draws what the AC side exports, up to the command.
        {"charge command above the export", -5000.0f, -5000.0f, 3000.0f, -3000.0f, 0.0f, 1e6f, 1e6f,
         0.0f, -3000.0f},
        {"discharge 1.5 kW", 1500.0f, 1500.0f, 500.0f, -2000.0f, 0.0f, 1e6f, 1e6f, 0.0f, 1500.0f},
        // The discharge stops at what would take the link to the battery's boost-off voltage:
        // that power, less the link's energy rate, plus what the battery gives already.
        {"discharge near the boost-off voltage", 1500.0f, 1500.0f, 500.0f, -2000.0f, 0.0f, 300.0f,
         1e6f, 0.0f, 300.0f},
        {"discharge near the boost-off voltage, moving", 1500.0f, 1500.0f, 500.0f, -2000.0f, 200.0f,
         300.0f, 1e6f, 100.0f, 400.0f},
        {"discharge past the boost-off voltage", 1500.0f, 1500.0f, 500.0f, -2000.0f, 0.0f, -300.0f,
         1e6f, 0.0f, 0.0f},
        // Different commands: the first caps the discharge, the second bounds the charge.
        {"discharge capped by the first command", 800.0f, 1500.0f, 500.0f, -2000.0f, 0.0f, 1e6f,
         1e6f, 0.0f, 800.0f},
        {"charge bounded by the second command", -1000.0f, -400.0f, 3000.0f, -3000.0f, 0.0f, 1e6f,
         1e6f, 0.0f, -400.0f},
        // Charging is bounded the same way by the power to 3 V above it.
        {"charge near the boost-off voltage", -1000.0f, -1000.0f, 3000.0f, -3000.0f, 0.0f, 1e6f,
         400.0f, 0.0f, -400.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        solar(c.solarPower);
        ac(c.acPower);
        m.inputs.stringPower[batteryString] = c.batteryPower;
        batteryCommand(c.command1, c.command2);
        m.internals.batteryBoostOffPower = c.batteryOffPower;
        m.internals.batteryBoostOffPower3 = c.batteryOffPower3;
        m.internals.linkEnergyRate = c.energyRate;
        m.distributionStep();
        EXPECT_NEAR(m.outputs.batteryPowerReference, c.expected, kPowerTolerance);
    }
}

// A link in balance: the AC demand is exactly what the strings and the battery bring, the
// battery keeps its discharge and no string is held below its power.
TEST_F(DcLinkModelDistributionTest, BalancedLinkKeepsEveryConverterWhereItIs) {
    for (int i = 0; i < 4; ++i) {
        m.inputs.stringPower[i] = 500.0f * static_cast<float>(i + 1); // 5 kW in all
    }
    m.inputs.stringPower[batteryString] = 1000.0f;
    batteryCommand(1000.0f, 1000.0f);
    ac(-6000.0f);
    settleChannels();
    EXPECT_NEAR(m.outputs.acPowerDemand, -6000.0f, kPowerTolerance);
    EXPECT_NEAR(m.outputs.batteryPowerReference, 1000.0f, kPowerTolerance);
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(m.outputs.pvPowerReference[i], m.inputs.stringPower[i]) << "string " << i + 1;
    }
}

} // namespace
