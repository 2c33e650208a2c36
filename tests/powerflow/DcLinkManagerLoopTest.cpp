#include "powerflow/DcLinkManagerModelClass.h"
#include "tests/powerflow/DcLinkModelRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using dclinktest::LinkLoop;

// Settled values: the link energy is measured through a float voltage (ulp 3e-5 V at 380 V) and
// differentiated with a gain of 273/s, which leaves a jitter of a few 0.1 W on the converter
// powers and a few 1e-4 V on the link. The tolerances sit an order of magnitude above that.
constexpr double kSettledVoltage = 0.02; // [V]
constexpr double kSettledPower = 2.0;    // [W]

struct LoopCase {
    const char* name;
    float pvAvailable[4]; // [W]
    float exportCapacity; // what the grid side lets the bridge export [W]
    float command1;       // battery commands [W]
    float command2;
    double expectedVoltage; // [V]
    double expectedSolar;   // sum of the strings [W]
    double expectedAc;      // [W], negative: export
    double expectedBattery; // [W], positive: discharge
};

// The AC side needs 380 V; the strings at 300 V boost, so 380 V is the reference and 410 V the
// upper reference. Export target and largest link power 10 kW.
const LoopCase loopCases[] = {
    {"sun into the grid", {3000, 0, 0, 0}, 1e9f, 0, 0, 380.0, 3000.0, -3000.0, 0.0},
    {"four strings", {1000, 1500, 2000, 2500}, 1e9f, 0, 0, 380.0, 7000.0, -7000.0, 0.0},
    // The bridge exports what the grid side allows; the strings are held back at the upper
    // reference.
    {"grid side takes 2 kW", {3000, 0, 0, 0}, 2000.0f, 0, 0, 410.0, 2000.0, -2000.0, 0.0},
    {"largest link power", {12000, 0, 0, 0}, 1e9f, 0, 0, 410.0, 10000.0, -10000.0, 0.0},
    {"battery charges 1 kW", {3000, 0, 0, 0}, 1e9f, -1000, -1000, 380.0, 3000.0, -2000.0, -1000.0},
    {"charge command takes all the sun",
     {3000, 0, 0, 0},
     1e9f,
     -3000,
     -3000,
     380.0,
     3000.0,
     0.0,
     -3000.0},
    {"charge command beyond the sun",
     {500, 0, 0, 0},
     1e9f,
     -1000,
     -1000,
     380.0,
     500.0,
     500.0,
     -1000.0},
    {"battery discharges 1.5 kW", {500, 0, 0, 0}, 1e9f, 1500, 1500, 380.0, 500.0, -2000.0, 1500.0},
    {"no command: battery idle", {3000, 0, 0, 0}, 1e9f, 0, 0, 380.0, 3000.0, -3000.0, 0.0},
    {"night", {0, 0, 0, 0}, 1e9f, 0, 0, 380.0, 0.0, 0.0, 0.0},
};

class DcLinkModelLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DcLinkModelLoopTest, SettlesInBalance) {
    const LoopCase& c = GetParam();
    LinkLoop loop(380.0);
    for (int i = 0; i < 4; ++i) {
        loop.pvAvailable[i] = c.pvAvailable[i];
    }
    loop.acExportCapacity = c.exportCapacity;
    loop.model.parameters.batteryCommand1 = c.command1;
    loop.model.parameters.batteryCommand2 = c.command2;
    loop.precharge(200);

    double lowest = 1e9, highest = 0.0;
    for (int n = 0; n < 4000; ++n) {
        loop.step();
        lowest = std::min(lowest, loop.link.voltage());
        highest = std::max(highest, loop.link.voltage());
    }
    // Average over the last 100 ms.
    double voltage = 0.0, solar = 0.0, ac = 0.0, battery = 0.0, net = 0.0;
    constexpr int window = 100;
    for (int n = 0; n < window; ++n) {
        loop.step();
        voltage += loop.link.voltage() / window;
        for (float p : loop.pvPower) {
            solar += static_cast<double>(p) / window;
        }
        ac += static_cast<double>(loop.acPower) / window;
        battery += static_cast<double>(loop.batteryPower) / window;
        net += loop.netPower() / window;
    }
    EXPECT_NEAR(voltage, c.expectedVoltage, kSettledVoltage);
    EXPECT_NEAR(solar, c.expectedSolar, kSettledPower);
    EXPECT_NEAR(ac, c.expectedAc, kSettledPower);
    EXPECT_NEAR(battery, c.expectedBattery, kSettledPower);
    // Power into the link equals power out.
    EXPECT_NEAR(net, 0.0, 0.1 * kSettledPower);
    // On the way there the link stays between a little below the reference and the upper
    // reference, well clear of the 500 V boost-off voltage.
    EXPECT_GT(lowest, 370.0);
    EXPECT_LT(highest, 411.0);
    EXPECT_EQ(loop.model.outputs.linkVoltageReference, 380.0f);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DcLinkModelLoopTest, ::testing::ValuesIn(loopCases),
                         [](const ::testing::TestParamInfo<LoopCase>& caseInfo) {
                             std::string name = caseInfo.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// A cloud takes 2 kW off the strings. The AC demand follows at once by the measured energy rate,
// and the remaining energy error decays with the energy time constant. The fitted time constant
// may exceed it a little: the bridge acts one millisecond late and the differentiator rolls off
// at 50 Hz (3 ms), both lag the ideal first-order decay.
TEST(DcLinkModelLoopResponseTest, EnergyErrorDecaysWithTheEnergyTimeConstant) {
    for (float timeConstant : {0.04f, 0.08f}) {
        SCOPED_TRACE(timeConstant);
        const double tau = static_cast<double>(timeConstant);
        LinkLoop loop(380.0);
        loop.model.parameters.energyTimeConstant = timeConstant;
        loop.model.setup();
        loop.pvAvailable[0] = 3000.0f;
        loop.precharge(200);
        for (int n = 0; n < 3000; ++n) {
            loop.step();
        }
        ASSERT_NEAR(loop.link.voltage(), 380.0, kSettledVoltage);

        loop.pvAvailable[0] = 1000.0f;
        const double target = loop.link.energyAt(380.0);
        const int early = static_cast<int>(std::lround(0.5 * tau * 1000.0));
        const int late = static_cast<int>(std::lround(3.0 * tau * 1000.0));
        double errorEarly = 0.0, errorLate = 0.0, lowest = 1e9;
        for (int n = 1; n <= 2000; ++n) {
            loop.step();
            lowest = std::min(lowest, loop.link.voltage());
            if (n == early) {
                errorEarly = target - loop.link.energy();
            }
            if (n == late) {
                errorLate = target - loop.link.energy();
            }
        }
        ASSERT_GT(errorLate, 0.0);
        const double fitted = (late - early) * 1e-3 / std::log(errorEarly / errorLate);
        EXPECT_GE(fitted, tau);
        EXPECT_LE(fitted, 1.5 * tau);
        // The dip is at most the 2 kW missing over the bridge's millisecond of delay and the
        // differentiator's 3.2 ms lag: 8.4 J, 1.1 V on 20 mF at 380 V.
        EXPECT_GT(lowest, 380.0 - 1.1);
        EXPECT_NEAR(loop.link.voltage(), 380.0, kSettledVoltage);
        EXPECT_NEAR(loop.acPower, -1000.0f, kSettledPower);
    }
}

// The AC side asks for 420 V: the link is lifted by holding back export and settles there.
TEST(DcLinkModelLoopResponseTest, LinkFollowsTheAcSidesNeed) {
    LinkLoop loop(380.0);
    loop.pvAvailable[0] = 3000.0f;
    loop.precharge(200);
    for (int n = 0; n < 2000; ++n) {
        loop.step();
    }
    struct Level {
        float floor;
        double reached; // [s] by which the link is within 1 V
    };
    for (const Level& level : {Level{420.0f, 0.3}, Level{390.0f, 0.3}}) {
        SCOPED_TRACE(level.floor);
        loop.acSideFloor = level.floor;
        int within = -1;
        double highest = 0.0;
        for (int n = 1; n <= 1500; ++n) {
            loop.step();
            highest = std::max(highest, loop.link.voltage());
            if (within < 0 &&
                std::fabs(loop.link.voltage() - static_cast<double>(level.floor)) < 1.0) {
                within = n;
            }
        }
        EXPECT_EQ(loop.model.outputs.linkVoltageReference, level.floor);
        EXPECT_NEAR(loop.link.voltage(), static_cast<double>(level.floor), kSettledVoltage);
        EXPECT_NEAR(loop.acPower, -3000.0f, kSettledPower);
        ASSERT_GT(within, 0);
        EXPECT_LE(within * 1e-3, level.reached);
        EXPECT_LT(highest, std::max(420.0, static_cast<double>(level.floor)) + 1.0);
    }
}

} // namespace
