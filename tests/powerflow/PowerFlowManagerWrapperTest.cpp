#include "config/ParameterCatalogue.h"
#include "tests/powerflow/PowerFlowManagerRig.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using pfm_test::ManagerRig;
using testing_support::EventCall;

// Settled values. The link energy reaches the law through the float link measurement (ulp 3e-5 V
// at 380 V) and a differentiator with a gain of a few 100/s; that jitter is a few 0.1 W and
// 1e-4 V. The measurement's 200 Hz low-pass adds a lag, not an offset. The tolerances sit an
// order of magnitude above the jitter.
constexpr double kSettledVoltage = 0.05; // [V]
constexpr double kSettledPower = 2.0;    // [W]

struct LoopCase {
    const char* name;
    float pvAvailable[4];   // [W]
    float exportCapacity;   // [W]
    bool batteryCommand;    // the host's command through setExternalBatteryCommand
    float command1;         // [W]
    float command2;         // [W]
    double expectedVoltage; // [V]
    double expectedSolar;   // [W]
    double expectedExport;  // positive: into the grid [W]
    double expectedBattery; // positive: discharge [W]
};

// The AC side asks for 380 V; the strings at 300 V boost to it. The export target is P_nom.
const LoopCase loopCases[] = {
    {"sun into the grid", {3000, 0, 0, 0}, 1e9f, false, 0, 0, 380.0, 3000.0, 3000.0, 0.0},
    {"four strings", {1000, 1500, 2000, 2500}, 1e9f, false, 0, 0, 380.0, 7000.0, 7000.0, 0.0},
    {"grid side takes 2 kW", {3000, 0, 0, 0}, 2000.0f, false, 0, 0, 410.0, 2000.0, 2000.0, 0.0},
    {"largest link power", {6000, 6000, 0, 0}, 1e9f, false, 0, 0, 410.0, 10000.0, 10000.0, 0.0},
    {"battery charges 1 kW",
     {3000, 0, 0, 0},
     1e9f,
     true,
     -1000,
     -1000,
     380.0,
     3000.0,
     2000.0,
     -1000.0},
    {"battery discharges 1.5 kW",
     {500, 0, 0, 0},
     1e9f,
     true,
     1500,
     1500,
     380.0,
     500.0,
     2000.0,
     1500.0},
    {"night", {0, 0, 0, 0}, 1e9f, false, 0, 0, 380.0, 0.0, 0.0, 0.0},
};

class ManagerLoopTest : public ManagerRig, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(ManagerLoopTest, LinkSettlesAtItsReferenceInBalance) {
    const LoopCase& c = GetParam();
    build();
    for (int i = 0; i < 4; ++i) {
        pvAvailable[i] = c.pvAvailable[i];
    }
    exportCapacity = c.exportCapacity;
    manager->setScheduledPower(pfm_test::nominalPower);
    if (c.batteryCommand) {
        manager->setExternalBatteryCommand(1, c.command1, c.command2, 1);
    }
    precharge(200);
    double lowest = 1e9, highest = 0.0;
    for (int n = 0; n < 4000; ++n) {
        step();
        lowest = std::min(lowest, capacitor.voltage());
        highest = std::max(highest, capacitor.voltage());
    }
    double voltage = 0.0, solar = 0.0, demand = 0.0, exported = 0.0, batteryPower = 0.0, net = 0.0;
    constexpr int window = 100;
    for (int n = 0; n < window; ++n) {
        step();
        voltage += capacitor.voltage() / window;
        for (int i = 0; i < 4; ++i) {
            solar += static_cast<double>(this->solar(i).signals.powerNotched) / window;
        }
        demand += static_cast<double>(manager->activePowerDemand()) / window;
        exported -= static_cast<double>(acPower) / window;
        batteryPower += static_cast<double>(battery().signals.powerNotched) / window;
        net += lastNet / window;
    }
    EXPECT_NEAR(voltage, c.expectedVoltage, kSettledVoltage);
    EXPECT_NEAR(solar, c.expectedSolar, kSettledPower);
    EXPECT_NEAR(exported, c.expectedExport, kSettledPower);
    // Where the grid side takes all it is offered, the demand is what is exported.
    if (c.exportCapacity >= 1e9f) {
        EXPECT_NEAR(demand, c.expectedExport, kSettledPower);
    }
    EXPECT_NEAR(batteryPower, c.expectedBattery, kSettledPower);
    EXPECT_NEAR(net, 0.0, 0.1 * kSettledPower);
    EXPECT_GT(lowest, 370.0);
    EXPECT_LT(highest, 411.0);
    EXPECT_EQ(manager->linkVoltageReference(), pfm_test::acSideVoltage);
    // The boosting strings are enabled and track their own references.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(this->solar(i).started, 1);
        if (manager->outputs.boosting[i] != 0) {
            EXPECT_EQ(this->solar(i).signals.enable, 1);
            EXPECT_EQ(this->solar(i).signals.groupVoltageReference, pfm_test::solarVoltage);
        }
    }
    EXPECT_EQ(battery().signals.enable, manager->outputs.boosting[dclink::batteryString]);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ManagerLoopTest, ::testing::ValuesIn(loopCases),
                         [](const ::testing::TestParamInfo<LoopCase>& caseInfo) {
                             std::string name = caseInfo.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
