#include "agf/ReactivePowerManager.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "tests/dcac/RegistryExpectations.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace reactive_manager_test {
namespace {

using registry_test::ExpectedParameter;
using registry_test::Kind;
using Setpoints = ReactivePowerManager::Setpoints;
using Entries = std::vector<std::pair<const char*, float>>;

constexpr double stepSeconds = 0.001; // the 1 ms task
constexpr float nominalVoltage = 230.0f;

// Steady-state tolerance, relative. A stable first-order filter in single precision settles
// within about eps / (1 - pole) = eps x tau / T of its exact fixed point: 3e-4 for the longest
// time constant used here (5 s). The demand itself carries a few ulps from sqrt and division.
constexpr double steadyRelative = 5e-4;

double steadyTolerance(double expected) {
    return steadyRelative * std::fabs(expected) + 1e-3;
}

struct Operating {
    float demand = 0.0f;            // [W]
    float voltage = nominalVoltage; // [V RMS]
    float currentLimit = 100.0f;    // [A], sum over legs
    float upperLimit = 1.0e6f;      // [W]
    float lowerLimit = -1.0e6f;     // [W]
    float percent() const { return 100.0f * voltage / nominalVoltage; }
};

// The manager with a parameter set loaded and applied, initialised with S_max.
class Rig {
public:
    explicit Rig(const Entries& entries = {}, float apparentPowerMax = 10000.0f) {
        ParameterSetBuilder set;
        for (const auto& [name, value] : entries) {
            const std::uint32_t chid = lookupParameterId(name);
            EXPECT_NE(chid, chidNotFound) << name;
            set.add(chid, value);
        }
        const std::vector<std::uint8_t> bytes = set.entries();
        FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
        ObjectConfigurable::loadAll(file);
        ObjectConfigurable::applyAll();
        manager.initialise(apparentPowerMax);
    }

    void selectMode(std::int32_t mode) {
        manager.mode = mode;
        manager.updatePriority();
    }

    // One millisecond as the grid-support task runs it: the delay tick, then the set-points.
    Setpoints step(const Operating& op, bool blocked = false) {
        manager.tickDelays(blocked);
        return manager.compute(op.upperLimit, op.lowerLimit, op.demand, op.voltage, op.percent(),
                               op.currentLimit, upperReason, lowerReason);
    }
    Setpoints run(const Operating& op, int milliseconds, bool blocked = false) {
        Setpoints s{};
        for (int i = 0; i < milliseconds; ++i) {
            s = step(op, blocked);
        }
        return s;
    }

    ReactivePowerManager manager;
    std::int32_t upperReason = 0;
    std::int32_t lowerReason = 0;
};

class ReactivePowerManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ObjectConfigurable::clear();
        ObjectConfigurable::clearOverflow();
    }
    void TearDown() override { ObjectConfigurable::clear(); }

    // A fresh rig for each case of a table.
    Rig& makeRig(const Entries& entries = {}, float apparentPowerMax = 10000.0f) {
        rig_.reset();
        ObjectConfigurable::clear();
        rig_.emplace(entries, apparentPowerMax);
        return *rig_;
    }

private:
    std::optional<Rig> rig_;
};

// tan(acos c) = Q / P of a displacement factor c.
double tanOfCos(double c) {
    return std::sqrt(1.0 / (c * c) - 1.0);
}

// ---------------------------------------------------------------------------------------------
// Construction and initialisation

TEST_F(ReactivePowerManagerTest, RegistersParametersThenCharacteristicsThenFixedSettings) {
    ReactivePowerManager manager;
    ASSERT_EQ(ObjectConfigurable::count(), 4u + 19u + 15u + 15u + 15u + 4u);
    const ExpectedParameter leading[] = {
        {"DEVICE_POWERACTIVE_SELF_CONSUMED_F32", 0x780000C4, Kind::real, 30.0f},
        {"REACTIVEPOWER_COSPHI_HARDWARE_MIN_F32", 0xC30000C4, Kind::real, 0.3f},
        {"REACTIVEPOWER_COSPHI_MIN_F32", 0xC40000C4, Kind::real, 0.3f},
        {"REACTIVEPOWER_MODE_POWERPRIORITY_U16", 0xE4000002, Kind::flag, 0.0f},
    };
    for (std::uint32_t i = 0; i < 4; ++i) {
        registry_test::expectParameter(ObjectConfigurable::entry(i), leading[i]);
    }
    EXPECT_EQ(ObjectConfigurable::entry(4), &manager.cosPhiOverP());
    EXPECT_EQ(ObjectConfigurable::entry(23), &manager.tanPhiOverU());
    EXPECT_EQ(ObjectConfigurable::entry(38), &manager.qrelOverU());
    EXPECT_EQ(ObjectConfigurable::entry(53), &manager.qrelOverP());
    const ExpectedParameter trailing[] = {
        {"GRID_VOLTAGE_NOMINAL_F32", 0x090000C4, Kind::real, 230.0f},
        {"fixed 1", 0, Kind::real, 5000.0f},
        {"fixed 2", 0, Kind::real, 1.0f},
        {"fixed 3", 0, Kind::flag, 0.0f},
    };
    for (std::uint32_t i = 0; i < 4; ++i) {
        registry_test::expectParameter(ObjectConfigurable::entry(68 + i), trailing[i]);
    }
}

TEST_F(ReactivePowerManagerTest, InitialiseTakesApparentPowerAndReactiveLimit) {
    struct Case {
        float cosPhiMin;
        double reactiveShare; // Q_max / S_max
    };
    const Case cases[] = {{0.3f, std::sqrt(0.91)}, {0.8f, 0.6}, {1.0f, 0.0}, {1.2f, 0.0}};
    for (const Case& c : cases) {
        Rig& rig = makeRig({{"REACTIVEPOWER_COSPHI_MIN_F32", c.cosPhiMin}}, 1010.0f);
        EXPECT_EQ(rig.manager.apparentPowerMax(), 1010.0f);
        EXPECT_NEAR(rig.manager.reactivePowerMax(), 1010.0 * c.reactiveShare, 1e-3) << c.cosPhiMin;
    }
}

TEST_F(ReactivePowerManagerTest, PriorityFollowsModeAndPowerPriority) {
    struct Case {
        bool activeFirst;
        std::int32_t mode;
        std::int32_t priority;
    };
    const Case cases[] = {{false, 0, 1}, {false, 1, 2}, {false, 3, 1}, {false, 4, 1},
                          {false, 7, 1}, {true, 1, 0},  {true, 5, 0},  {true, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ReactivePowerManager::priorityForMode(c.mode, c.activeFirst), c.priority)
            << c.mode << " " << c.activeFirst;
        // initialise applies the same rule to the mode it finds.
        Rig& rig = makeRig({{"REACTIVEPOWER_MODE_POWERPRIORITY_U16", c.activeFirst ? 1.0f : 0.0f}});
        rig.manager.mode = c.mode;
        rig.manager.initialise(1000.0f);
        EXPECT_EQ(rig.manager.priority, c.priority) << c.mode << " " << c.activeFirst;
    }
}

// ---------------------------------------------------------------------------------------------
// Modes against their characteristics (S_max 10 kVA, ample current, steady state)

struct ModeCase {
    const char* label;
    std::int32_t mode;
    float constant; // cos phi (1), fraction of S_max (2) or var (3)
    bool inductive;
    Entries entries;
    float demand;         // [W]
    float voltagePercent; // [% of U_nom]
    double reactive;      // expected Q [var]
};

const Entries fastLines = {{"COSPHIOVERP_TIME_TIMECONSTANT_F32", 0.05f},
                           {"QOVERU_TIME_TIMECONSTANT_F32", 0.05f},
                           {"QOVERP_TIME_TIMECONSTANT_F32", 0.05f}};

Entries with(Entries extra) {
    Entries all = fastLines;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

TEST_F(ReactivePowerManagerTest, EachModeReachesItsCharacteristic) {
    const Entries qOverU = with({{"QOVERU_POWERREL_ACTIVE_LOCKIN_F32", 10.0f}});
    // Q(P): 0 up to 50 %, falling to -40 % at 100 %.
    const Entries qOverP = with({{"QOVERP_POWERREL_ACTIVE_X_02_F32", 20.0f},
                                 {"QOVERP_POWERREL_ACTIVE_X_03_F32", 50.0f},
                                 {"QOVERP_POWERREL_ACTIVE_X_04_F32", 100.0f},
                                 {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_04_F32", -40.0f}});
    // cos phi(P) flat at 0.95 inductive by flag, always locked in.
    const Entries cosPhi95 = with({{"COSPHIOVERP_COSPHI_Y_01_F32", 0.95f},
                                   {"COSPHIOVERP_COSPHI_Y_02_F32", 0.95f},
                                   {"COSPHIOVERP_COSPHI_Y_03_F32", 0.95f},
                                   {"COSPHIOVERP_COSPHI_Y_04_F32", 0.95f},
                                   {"COSPHIOVERP_MODE_INDUCTIVE_Y_01_U16", 1.0f},
                                   {"COSPHIOVERP_MODE_INDUCTIVE_Y_02_U16", 1.0f},
                                   {"COSPHIOVERP_MODE_INDUCTIVE_Y_03_U16", 1.0f},
                                   {"COSPHIOVERP_MODE_INDUCTIVE_Y_04_U16", 1.0f},
                                   {"COSPHIOVERP_VOLTAGEREL_LOCKIN_F32", 0.0f},
                                   {"COSPHIOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32", 0.0f}});
    const ModeCase cases[] = {
        {"off", 0, 0.0f, false, fastLines, 5000.0f, 100.0f, 0.0},
        {"cos phi 0.9 capacitive", 1, 0.9f, false, fastLines, 1000.0f, 100.0f,
         1000.0 * tanOfCos(0.9)},
        {"cos phi 0.9 inductive", 1, 0.9f, true, fastLines, 1000.0f, 100.0f,
         -1000.0 * tanOfCos(0.9)},
        {"relative 20 %", 2, 0.2f, false, fastLines, 4000.0f, 100.0f, 2000.0},
        {"absolute -1500 var", 3, -1500.0f, false, fastLines, 4000.0f, 100.0f, -1500.0},
        // Default Q(U): +25 % at 105 %, -25 % at 97.5 %.
        {"Q(U) high voltage", 5, 0.0f, false, qOverU, 5000.0f, 105.0f, 2500.0},
        {"Q(U) low voltage", 5, 0.0f, false, qOverU, 5000.0f, 97.5f, -2500.0},
        // Default cos phi(P), locked in at 110 %: 0.85 inductive above 15 %.
        {"cos phi(P) default", 4, 0.0f, false, fastLines, 6000.0f, 110.0f,
         -6000.0 * tanOfCos(0.85)},
        {"cos phi(P) inductive flags", 4, 0.0f, false, cosPhi95, 5000.0f, 100.0f,
         -5000.0 * tanOfCos(0.95)},
        {"Q(P) at 75 %", 6, 0.0f, false, qOverP, 7500.0f, 100.0f, -2000.0},
        // Fixed tan phi(U): -0.2 x (100 - 10) / 95 at 100 %, times P.
        {"tan phi(U)", 7, 0.0f, false, fastLines, 5000.0f, 100.0f, -5000.0 * 0.2 * 90.0 / 95.0},
        {"mode above 7", 9, 0.0f, false, fastLines, 5000.0f, 100.0f, -5000.0 * 0.2 * 90.0 / 95.0},
        {"negative mode", -1, 1000.0f, false, fastLines, 5000.0f, 100.0f, 0.0},
    };
    for (const ModeCase& c : cases) {
        Rig& rig = makeRig(c.entries);
        rig.selectMode(c.mode);
        ReactivePowerManager& m = rig.manager;
        m.cosPhiConstant = c.constant;
        m.cosPhiConstantInductive = c.inductive ? 1 : 0;
        m.reactiveRelativeConstant = c.constant;
        m.reactiveAbsoluteConstant = c.constant;
        m.cosPhiConstantTimeConstant = 0.05f;
        m.reactiveRelativeConstantTimeConstant = 0.05f;
        m.reactiveAbsoluteConstantTimeConstant = 0.05f;
        Operating op;
        op.demand = c.demand;
        op.voltage = nominalVoltage * c.voltagePercent / 100.0f;
        // 30 time constants of the slowest line (the fixed tan phi(U) one: 5 s).
        const int milliseconds = c.mode >= 7 ? 150000 : 1500;
        const Setpoints s = rig.run(op, milliseconds);
        EXPECT_NEAR(s.reactivePower, c.reactive, steadyTolerance(c.reactive)) << c.label;
        EXPECT_NEAR(s.activePower, c.demand, 1e-2) << c.label;
        EXPECT_NEAR(s.reactiveCurrent, s.reactivePower / op.voltage, 1e-4) << c.label;
        EXPECT_NEAR(s.activeCurrent, s.activePower / op.voltage, 1e-4) << c.label;
    }
}

// ---------------------------------------------------------------------------------------------
// The reactive power filter

// The discrete filter is the bilinear image of 1 / (1 + s tau): its step response matches the
// continuous one sampled half a step late, 1 - exp(-(n - 1/2) T / tau), up to terms of order
// (T / tau)^2 (1e-4 at 0.1 s). Rounding adds at most eps x tau / T of the step (0.3 var at 5 s).
TEST_F(ReactivePowerManagerTest, ReactivePowerSettlesWithTheConfiguredTimeConstant) {
    const float timeConstants[] = {0.1f, 1.0f, 5.0f};
    const double checkpoints[] = {0.5, 1.0, 2.0, 3.0}; // in time constants
    for (float tau : timeConstants) {
        Rig& rig = makeRig();
        rig.selectMode(ReactivePowerManager::modeReactiveAbsolute);
        rig.manager.reactiveAbsoluteConstant = 1000.0f;
        rig.manager.reactiveAbsoluteConstantTimeConstant = tau;
        Operating op;
        op.demand = 5000.0f;
        int n = 0;
        for (double k : checkpoints) {
            const int until = static_cast<int>(std::lround(k * double(tau) / stepSeconds));
            Setpoints s{};
            while (n < until) {
                s = rig.step(op);
                ++n;
            }
            const double expected =
                1000.0 * (1.0 - std::exp(-(n - 0.5) * stepSeconds / double(tau)));
            EXPECT_NEAR(s.reactivePower, expected, 1.0) << "tau " << tau << " at " << k;
        }
    }
}

// Time constants below 20 ms, 0 included, act as 20 ms.
TEST_F(ReactivePowerManagerTest, ShortTimeConstantsUseTheMinimum) {
    const float timeConstants[] = {0.0f, 0.001f, 0.02f};
    for (float tau : timeConstants) {
        Rig& rig = makeRig();
        rig.selectMode(ReactivePowerManager::modeReactiveAbsolute);
        rig.manager.reactiveAbsoluteConstant = 1000.0f;
        rig.manager.reactiveAbsoluteConstantTimeConstant = tau;
        Operating op;
        op.demand = 5000.0f;
        const Setpoints s = rig.run(op, 20);
        EXPECT_NEAR(s.reactivePower, 1000.0 * (1.0 - std::exp(-19.5 / 20.0)), 1.0) << tau;
    }
}

// A change of time constant or mode re-designs the filter from its present output. The bilinear
// filter then treats the demand as a step at the change and averages it over the sample, so the
// first sample moves by T / (2 tau) of the remaining distance (to within T / (2 tau) of itself:
// under 3 % for tau >= 20 ms), not by a jump.
TEST_F(ReactivePowerManagerTest, ModeAndTimeConstantChangesContinueWithoutAStep) {
    struct Case {
        std::int32_t mode;
        float timeConstant; // [s]
        double demand;      // [var]
    };
    const Case changes[] = {{3, 0.1f, 1000.0}, {2, 0.2f, 500.0}, {0, 0.0f, 0.0}};
    for (const Case& c : changes) {
        Rig& rig = makeRig();
        rig.selectMode(ReactivePowerManager::modeReactiveAbsolute);
        ReactivePowerManager& m = rig.manager;
        m.reactiveAbsoluteConstant = 1000.0f;
        m.reactiveAbsoluteConstantTimeConstant = 1.0f;
        m.reactiveRelativeConstant = 0.05f; // 500 var
        Operating op;
        op.demand = 5000.0f;
        const float before = rig.run(op, 500).reactivePower;
        ASSERT_NEAR(before, 1000.0 * (1.0 - std::exp(-0.4995)), 1.0);
        rig.selectMode(c.mode);
        m.reactiveAbsoluteConstantTimeConstant = c.timeConstant;
        m.reactiveRelativeConstantTimeConstant = c.timeConstant;
        const float after = rig.step(op).reactivePower;
        const double tau = std::max(0.02, static_cast<double>(c.timeConstant));
        const double expectedMove = (c.demand - double(before)) * stepSeconds / (2.0 * tau);
        EXPECT_NEAR(after - before, expectedMove, 0.03 * std::fabs(expectedMove)) << c.mode;
        // And it settles on the new demand.
        EXPECT_NEAR(rig.run(op, static_cast<int>(30.0 * tau / stepSeconds)).reactivePower, c.demand,
                    0.1)
            << c.mode;
    }
}

TEST_F(ReactivePowerManagerTest, AnyLongTimeConstantHoldsTheReactivePowerWithoutAStep) {
    // Beyond about 8000 s the pole rounds to 1 in single precision; the filter then holds.
    for (float timeConstant : {1.0e4f, 1.0e9f, std::numeric_limits<float>::max()}) {
        Rig& rig = makeRig();
        rig.selectMode(ReactivePowerManager::modeReactiveAbsolute);
        ReactivePowerManager& m = rig.manager;
        m.reactiveAbsoluteConstant = 1000.0f;
        m.reactiveAbsoluteConstantTimeConstant = 0.1f;
        Operating op;
        op.demand = 5000.0f;
        const float before = rig.run(op, 2000).reactivePower;
        ASSERT_NEAR(before, 1000.0, 1.0);
        m.reactiveAbsoluteConstant = -1000.0f;
        m.reactiveAbsoluteConstantTimeConstant = timeConstant;
        const float after = rig.run(op, 100).reactivePower;
        EXPECT_TRUE(std::isfinite(after)) << timeConstant;
        EXPECT_NEAR(after, before, 1.0) << timeConstant;
        m.requestRestart(300.0f);
        EXPECT_NEAR(rig.step(op).reactivePower, 300.0f, 1.0f) << timeConstant;
    }
}

TEST_F(ReactivePowerManagerTest, RestartKeepsTheFilterOutput) {
    Rig& rig = makeRig();
    rig.selectMode(ReactivePowerManager::modeReactiveAbsolute);
    rig.manager.reactiveAbsoluteConstant = 1000.0f;
    rig.manager.reactiveAbsoluteConstantTimeConstant = 1.0f;
    Operating op;
    op.demand = 5000.0f;
    const float before = rig.run(op, 1000).reactivePower;
    rig.manager.restart();
    EXPECT_EQ(rig.manager.activeSetpoint(), 0.0f);
    EXPECT_EQ(rig.manager.filterOutput(), before);
    // Re-designed from the kept output: the first sample moves by T / (2 tau) of the distance.
    const float after = rig.step(op).reactivePower;
    EXPECT_NEAR(after - before, (1000.0 - double(before)) * stepSeconds / 2.0, 0.01);
}

// A zero time constant after a restart still gives the 20 ms filter, not a frozen Q = 0.
TEST_F(ReactivePowerManagerTest, ZeroTimeConstantAfterRestartStillFollowsTheDemand) {
    Rig& rig = makeRig();
    rig.selectMode(ReactivePowerManager::modeCosPhiConstant);
    rig.manager.cosPhiConstant = 0.9f;
    rig.manager.cosPhiConstantTimeConstant = 0.0f;
    Operating op;
    op.demand = 1000.0f;
    rig.manager.restart();
    EXPECT_NEAR(rig.run(op, 400).reactivePower, 1000.0 * tanOfCos(0.9), 0.05);
}

// Mode 0 straight after a restart has no filter: Q drops to 0 at once.
TEST_F(ReactivePowerManagerTest, ModeOffAfterRestartGivesNoReactivePower) {
    Rig& rig = makeRig();
    rig.selectMode(ReactivePowerManager::modeReactiveAbsolute);
    rig.manager.reactiveAbsoluteConstant = 1000.0f;
    rig.manager.reactiveAbsoluteConstantTimeConstant = 0.05f;
    Operating op;
    op.demand = 5000.0f;
    ASSERT_NEAR(rig.run(op, 1000).reactivePower, 1000.0, 0.1);
    rig.selectMode(ReactivePowerManager::modeOff);
    rig.manager.restart();
    EXPECT_EQ(rig.step(op).reactivePower, 0.0f);
    EXPECT_EQ(rig.run(op, 100).reactivePower, 0.0f);
}

TEST_F(ReactivePowerManagerTest, RequestRestartStartsTheFilterOnceFromTheGivenValue) {
    Rig& rig = makeRig();
    rig.selectMode(ReactivePowerManager::modeReactiveAbsolute);
    rig.manager.reactiveAbsoluteConstant = 1000.0f;
    rig.manager.reactiveAbsoluteConstantTimeConstant = 1.0f;
    Operating op;
    op.demand = 5000.0f;
    rig.run(op, 10);
    rig.manager.requestRestart(700.0f);
    // From 700 var towards 1000 var with tau = 1 s: the first sample moves by T / (2 tau) of the
    // distance, the following ones by T / tau as a running filter does.
    const float first = rig.step(op).reactivePower;
    EXPECT_NEAR(first, 700.0 + 300.0 * stepSeconds / 2.0, 0.01);
    const float second = rig.step(op).reactivePower;
    EXPECT_NEAR(second - first, (1000.0 - double(first)) * stepSeconds, 0.01);
    // Restarted at the demand itself: no movement beyond rounding. The continuation factor
    // 2 b0 / (1 + a1) - b0 divides by 1 + a1, about T / tau, which leaves it about eps x tau / T
    // off (1e-4 relative at 1 s).
    rig.manager.requestRestart(1000.0f);
    EXPECT_NEAR(rig.step(op).reactivePower, 1000.0, 0.2);
}

// ---------------------------------------------------------------------------------------------
// Apparent power, current and Q_max limits with the three priorities (S_max 1 kVA, 230 V)

struct PriorityCase {
    const char* label;
    bool activeFirst;
    std::int32_t mode;  // 1 constant cos phi, 3 absolute Q
    float constant;     // cos phi or var
    float cosPhiMin;    // sets Q_max
    float demand;       // [W]
    float currentLimit; // [A]
    double active;      // expected P [W]
    double reactive;    // expected Q [var]
};

TEST_F(ReactivePowerManagerTest, PrioritiesShareTheApparentPower) {
    const double qMax09 = 1000.0 * std::sqrt(1.0 - 0.81);
    const double k = qMax09 / 600.0;
    const PriorityCase cases[] = {
        {"active first", true, 3, 600.0f, 0.3f, 900.0f, 100.0f, 900.0, std::sqrt(1.0e6 - 810000.0)},
        {"reactive first", false, 3, 600.0f, 0.3f, 900.0f, 100.0f, 800.0, 600.0},
        {"proportional", false, 1, 0.8f, 0.3f, 900.0f, 100.0f, 800.0, 600.0},
        // 4 A x 230 V = 920 VA below S_max.
        {"active first, current", true, 3, 600.0f, 0.3f, 900.0f, 4.0f, 900.0,
         std::sqrt(920.0 * 920.0 - 900.0 * 900.0)},
        {"reactive first, current", false, 3, 600.0f, 0.3f, 900.0f, 4.0f,
         std::sqrt(920.0 * 920.0 - 600.0 * 600.0), 600.0},
        {"proportional, current", false, 1, 0.8f, 0.3f, 900.0f, 4.0f, 736.0, 552.0},
        // cos phi min 0.8: Q_max = 600 var.
        {"reactive first, Q_max", false, 3, 900.0f, 0.8f, 900.0f, 100.0f, 800.0, 600.0},
        {"active first, Q_max", true, 3, 900.0f, 0.8f, 500.0f, 100.0f, 500.0, 600.0},
        // cos phi min 0.9: both scaled down to Q_max, cos phi 0.8 kept.
        {"proportional, Q_max", false, 1, 0.8f, 0.9f, 800.0f, 100.0f, 800.0 * k, qMax09},
        {"proportional, within", false, 1, 0.8f, 0.9f, 400.0f, 100.0f, 400.0, 300.0},
    };
    for (const PriorityCase& c : cases) {
        Rig& rig = makeRig({{"REACTIVEPOWER_MODE_POWERPRIORITY_U16", c.activeFirst ? 1.0f : 0.0f},
                            {"REACTIVEPOWER_COSPHI_MIN_F32", c.cosPhiMin}},
                           1000.0f);
        rig.selectMode(c.mode);
        ReactivePowerManager& m = rig.manager;
        m.cosPhiConstant = c.constant;
        m.reactiveAbsoluteConstant = c.constant;
        m.cosPhiConstantTimeConstant = 0.05f;
        m.reactiveAbsoluteConstantTimeConstant = 0.05f;
        Operating op;
        op.demand = c.demand;
        op.currentLimit = c.currentLimit;
        const Setpoints s = rig.run(op, 1500);
        EXPECT_NEAR(s.activePower, c.active, steadyTolerance(c.active)) << c.label;
        EXPECT_NEAR(s.reactivePower, c.reactive, steadyTolerance(c.reactive)) << c.label;
        const double limit = std::min(1000.0, 230.0 * double(c.currentLimit));
        EXPECT_LE(std::hypot(s.activePower, s.reactivePower), limit * (1.0 + 1e-5)) << c.label;
    }
}

// ---------------------------------------------------------------------------------------------
// The converter's cos phi limit: |Q| <= tan(acos f) x |P|

TEST_F(ReactivePowerManagerTest, HardwareCosPhiBoundsTheReactivePower) {
    struct Case {
        float hardwareMin;
        float demand;   // [W]
        float reactive; // asked [var]
        double expected;
    };
    const Case cases[] = {
        {0.3f, 100.0f, 5000.0f, 100.0 * tanOfCos(0.3)},
        {0.3f, -100.0f, 5000.0f, 100.0 * tanOfCos(0.3)},
        {0.3f, 100.0f, -5000.0f, -100.0 * tanOfCos(0.3)},
        {0.8f, 1000.0f, 5000.0f, 750.0},
        {0.3f, 0.0f, 5000.0f, 0.0},
        {0.0f, 100.0f, 5000.0f, 5000.0},
        {1.2f, 1000.0f, 5000.0f, 0.0},
    };
    for (const Case& c : cases) {
        Rig& rig = makeRig({{"REACTIVEPOWER_COSPHI_HARDWARE_MIN_F32", c.hardwareMin}});
        rig.selectMode(ReactivePowerManager::modeReactiveAbsolute);
        rig.manager.reactiveAbsoluteConstant = c.reactive;
        rig.manager.reactiveAbsoluteConstantTimeConstant = 0.05f;
        Operating op;
        op.demand = c.demand;
        const Setpoints s = rig.run(op, 1500);
        EXPECT_NEAR(s.reactivePower, c.expected, steadyTolerance(c.expected))
            << c.hardwareMin << " " << c.demand;
        EXPECT_NEAR(s.activePower, c.demand, 1e-3);
    }
}

// ---------------------------------------------------------------------------------------------
// Self-consumption and the sign of P

TEST_F(ReactivePowerManagerTest, SelfConsumptionRule) {
    struct Case {
        const char* label;
        float selfConsumption; // [W]
        bool activeFirst;
        float reactive;      // absolute Q asked [var]
        float demand;        // [W]
        float apparentLimit; // [VA], through the current limit at 230 V
        double active;
        double reactiveOut;
    };
    const Case cases[] = {
        {"small consumption stays", 30.0f, true, 0.0f, -10.0f, 10000.0f, -10.0, 0.0},
        {"large consumption stays", 30.0f, true, 0.0f, -50.0f, 10000.0f, -50.0, 0.0},
        // The apparent limit cuts -50 W to -20 W; the self-consumption is drawn anyway.
        {"cut consumption", 30.0f, true, 0.0f, -50.0f, 20.0f, -30.0, 0.0},
        {"cut consumption, own figure", 40.0f, true, 0.0f, -50.0f, 20.0f, -40.0, 0.0},
        // No current allowed: feed-in is 0, never negative; a small consumption stays.
        {"no current, feed-in", 30.0f, true, 0.0f, 10.0f, 0.0f, 0.0, 0.0},
        {"no current, consumption", 30.0f, true, 0.0f, -10.0f, 0.0f, -10.0, 0.0},
        // Reactive first gives Q = 35 var and P = -19.4 W in 40 VA; P then becomes -30 W and Q
        // shrinks to the room left: sqrt(40^2 - 30^2).
        {"Q makes room", 30.0f, false, 35.0f, -50.0f, 40.0f, -30.0, std::sqrt(700.0)},
    };
    for (const Case& c : cases) {
        Rig& rig = makeRig({{"DEVICE_POWERACTIVE_SELF_CONSUMED_F32", c.selfConsumption},
                            {"REACTIVEPOWER_MODE_POWERPRIORITY_U16", c.activeFirst ? 1.0f : 0.0f}});
        rig.selectMode(ReactivePowerManager::modeReactiveAbsolute);
        rig.manager.reactiveAbsoluteConstant = c.reactive;
        rig.manager.reactiveAbsoluteConstantTimeConstant = 0.05f;
        Operating op;
        op.demand = c.demand;
        op.currentLimit = c.apparentLimit / nominalVoltage;
        const Setpoints s = rig.run(op, 1500);
        EXPECT_NEAR(s.activePower, c.active, 1e-3) << c.label;
        EXPECT_NEAR(s.reactivePower, c.reactiveOut, steadyTolerance(c.reactiveOut)) << c.label;
        EXPECT_NEAR(s.activeCurrent, c.active / double(nominalVoltage), 1e-5) << c.label;
    }
}

// ---------------------------------------------------------------------------------------------
// Reason codes of the active power limits

TEST_F(ReactivePowerManagerTest, ReasonCodesFollowTheBindingLimit) {
    struct Case {
        const char* label;
        float upperLimit;
        float lowerLimit;
        float demand;
        float apparentLimit; // [VA]
        double active;
        std::int32_t upperReason;
        std::int32_t lowerReason;
    };
    // Codes handed in: 3 for the upper, 4 for the lower limit.
    const Case cases[] = {
        {"upper binds", 500.0f, -500.0f, 800.0f, 10000.0f, 500.0, 3, 0},
        {"lower binds", 500.0f, -500.0f, -800.0f, 10000.0f, -500.0, 0, 4},
        {"none binds", 500.0f, -500.0f, 300.0f, 10000.0f, 300.0, 0, 0},
        {"apparent power binds", 2000.0f, -2000.0f, 900.0f, 500.0f, 500.0, 9, 0},
        {"upper and apparent power", 1500.0f, -2000.0f, 2000.0f, 1000.0f, 1000.0, 3, 0},
        // The upper limit never goes below 0 W, the lower never above -30 W.
        {"upper below floor", -200.0f, -500.0f, 100.0f, 10000.0f, 0.0, 3, 0},
        {"lower above ceiling", 500.0f, 100.0f, -50.0f, 10000.0f, -30.0, 0, 4},
    };
    for (const Case& c : cases) {
        Rig& rig = makeRig({{"REACTIVEPOWER_MODE_POWERPRIORITY_U16", 1.0f}});
        Operating op;
        op.upperLimit = c.upperLimit;
        op.lowerLimit = c.lowerLimit;
        op.demand = c.demand;
        op.currentLimit = c.apparentLimit / nominalVoltage;
        rig.upperReason = 3;
        rig.lowerReason = 4;
        const Setpoints s = rig.step(op);
        EXPECT_NEAR(s.activePower, c.active, 1e-3) << c.label;
        EXPECT_EQ(rig.upperReason, c.upperReason) << c.label;
        EXPECT_EQ(rig.lowerReason, c.lowerReason) << c.label;
    }
}

// ---------------------------------------------------------------------------------------------
// Reactive first along a P-dependent characteristic: P gives way so that the characteristic's
// reactive power fits (S_max 1 kVA, 500 VA available at 253 V)

TEST_F(ReactivePowerManagerTest, PDependentModesKeepTheirCharacteristicAtTheApparentLimit) {
    struct Case {
        const char* label;
        std::int32_t mode;
        Entries entries;
        float demand;
        double active;
        double reactive;
    };
    // Default cos phi(P) curve (0.85 inductive above 15 %), always locked in.
    const Entries cosPhi = with({{"COSPHIOVERP_VOLTAGEREL_LOCKIN_F32", 0.0f},
                                 {"COSPHIOVERP_VOLTAGEREL_LOCKOUT_F32", 0.0f},
                                 {"COSPHIOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32", 0.0f}});
    Entries cosPhiQmax = cosPhi;
    cosPhiQmax.push_back({"REACTIVEPOWER_COSPHI_MIN_F32", 0.99f});
    const Entries cosPhiLocked = with({{"COSPHIOVERP_VOLTAGEREL_LOCKIN_F32", 200.0f},
                                       {"COSPHIOVERP_VOLTAGEREL_LOCKOUT_F32", 150.0f},
                                       {"COSPHIOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32", 0.0f}});
    // Q(P) flat at 40 %, always locked in.
    const Entries flatQ = with({{"QOVERP_POWERREACTIVEREL_REACTIVE_Y_01_F32", 40.0f},
                                {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_02_F32", 40.0f},
                                {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_03_F32", 40.0f},
                                {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_04_F32", 40.0f},
                                {"QOVERP_VOLTAGEREL_LOCKIN_01_F32", 0.0f},
                                {"QOVERP_VOLTAGEREL_LOCKOUT_01_F32", 0.0f},
                                {"QOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32", 0.0f}});
    Entries flatQActiveFirst = flatQ;
    flatQActiveFirst.push_back({"REACTIVEPOWER_MODE_POWERPRIORITY_U16", 1.0f});
    const double tan85 = tanOfCos(0.85);
    // Q_max at cos phi min 0.99, and the active power that leaves beside it in 500 VA.
    const double qMax = 1000.0 * std::sqrt(1.0 - 0.99 * 0.99);
    const double pAtQmax = std::sqrt(500.0 * 500.0 - qMax * qMax);
    const Case cases[] = {
        // |P| / 0.85 = 50 % at P = 42.5 %.
        {"cos phi(P)", 4, cosPhi, 800.0f, 425.0, -425.0 * tan85},
        // Q_max leaves more active power than the characteristic: P stops there instead.
        {"cos phi(P), Q_max", 4, cosPhiQmax, 800.0f, pAtQmax, -qMax},
        // Not locked in: cos phi 1 and no correction.
        {"cos phi(P) locked out", 4, cosPhiLocked, 800.0f, 500.0, 0.0},
        // sqrt(P^2 + 40^2) = 50 % at P = 30 %.
        {"Q(P)", 6, flatQ, 800.0f, 300.0, 400.0},
        {"Q(P) consumption", 6, flatQ, -800.0f, -300.0, 400.0},
        // Active power first: no correction, Q gets what P leaves.
        {"Q(P), active first", 6, flatQActiveFirst, 800.0f, 500.0, 0.0},
    };
    for (const Case& c : cases) {
        Rig& rig = makeRig(c.entries, 1000.0f);
        rig.selectMode(c.mode);
        Operating op;
        op.demand = c.demand;
        op.voltage = 253.0f;
        op.currentLimit = 500.0f / 253.0f;
        const Setpoints s = rig.run(op, 1500);
        // The search interpolates between whole percents: exact here up to rounding, since the
        // apparent power (or its square) is linear or quadratic in P around each crossing.
        EXPECT_NEAR(s.activePower, c.active, 0.02) << c.label;
        EXPECT_NEAR(s.reactivePower, c.reactive, 0.05) << c.label;
    }
}

// ---------------------------------------------------------------------------------------------
// Lock-in and lock-out through the manager

struct LockPhase {
    float voltagePercent;
    float demand;
    double reactive;
};

void runPhases(Rig& rig, std::initializer_list<LockPhase> phases) {
    int n = 0;
    for (const LockPhase& p : phases) {
        Operating op;
        op.demand = p.demand;
        op.voltage = nominalVoltage * p.voltagePercent / 100.0f;
        const Setpoints s = rig.run(op, 1000);
        EXPECT_NEAR(s.reactivePower, p.reactive, steadyTolerance(p.reactive)) << "phase " << n;
        ++n;
    }
}

TEST_F(ReactivePowerManagerTest, CosPhiOverPLocksInAndOutOnVoltage) {
    Rig& rig = makeRig(fastLines);
    rig.selectMode(ReactivePowerManager::modeCosPhiOverP);
    const double q = -6000.0 * tanOfCos(0.85);
    // Lock-in 110 %, lock-out 90 %; P = 60 % clears the power lock-out at 50 %.
    runPhases(rig, {{100.0f, 6000.0f, 0.0},
                    {110.0f, 6000.0f, q},
                    {95.0f, 6000.0f, q},
                    {90.0f, 6000.0f, 0.0},
                    {100.0f, 6000.0f, 0.0},
                    {112.0f, 4000.0f, 0.0}, // power lock-out below 50 %
                    {112.0f, 6000.0f, q}});
}

TEST_F(ReactivePowerManagerTest, QrelOverULocksInAndOutOnActivePower) {
    Rig& rig = makeRig(with({{"QOVERU_POWERREL_ACTIVE_LOCKIN_F32", 20.0f}}));
    rig.selectMode(ReactivePowerManager::modeReactiveOverU);
    // 105 % gives +25 % of 10 kVA when locked in; the dead-band value 0 otherwise.
    runPhases(rig, {{105.0f, 1000.0f, 0.0},
                    {105.0f, 3000.0f, 2500.0},
                    {105.0f, 1000.0f, 2500.0},
                    {105.0f, 400.0f, 0.0}});
}

// The hold delay of Q(U) counts only while reactive power is not blocked.
TEST_F(ReactivePowerManagerTest, BlockedReactivePowerFreezesTheHoldDelay) {
    Rig& rig = makeRig({{"QOVERU_VOLTAGEREL_X_02_F32", 98.0f},
                        {"QOVERU_VOLTAGEREL_X_03_F32", 102.0f},
                        {"QOVERU_POWERREL_ACTIVE_LOCKIN_F32", 10.0f},
                        {"QOVERU_TIME_TIMECONSTANT_F32", 0.0f},
                        {"QOVERU_TIME_ACTIVATIONDEALY_F32", 0.5f}});
    rig.selectMode(ReactivePowerManager::modeReactiveOverU);
    Operating op;
    op.demand = 5000.0f;
    EXPECT_NEAR(rig.run(op, 200).reactivePower, 0.0f, 1e-3);
    // 106 %: +25 % on the curve; Q stays at the dead-band value while blocked.
    op.voltage = nominalVoltage * 1.06f;
    EXPECT_NEAR(rig.run(op, 1000, true).reactivePower, 0.0f, 1e-3);
    // Unblocked, the 500 ms delay runs, then Q follows the curve with the 20 ms filter.
    EXPECT_NEAR(rig.run(op, 450).reactivePower, 0.0f, 1e-3);
    EXPECT_NEAR(rig.run(op, 250).reactivePower, 2500.0f, 1.0);
}

} // namespace
} // namespace reactive_manager_test
