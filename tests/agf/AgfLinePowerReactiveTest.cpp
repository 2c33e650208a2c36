#include "agf/AgfLineCosPhiOverP.h"
#include "agf/AgfLineQrelOverP.h"
#include "agf/AgfLineQrelOverU.h"
#include "agf/AgfLineTanPhiOverU.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "tests/dcac/RegistryExpectations.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace reactive_line_test {
namespace {

using registry_test::ExpectedParameter;
using registry_test::Kind;

// Curve values are a handful of single-precision operations on numbers of order 100: a few ulps
// of 100 (about 1e-5) each.
constexpr double curveTolerance = 1e-4;

using Entries = std::initializer_list<std::pair<const char*, float>>;

// Loads the named values into every registered object, then applies the registry.
void loadAndApply(Entries entries) {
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
}

class ReactiveLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ObjectConfigurable::clear();
        ObjectConfigurable::clearOverflow();
    }
    void TearDown() override { ObjectConfigurable::clear(); }
};

void expectRegistration(const ObjectConfigurable* line,
                        std::initializer_list<ExpectedParameter> expected) {
    ASSERT_EQ(ObjectConfigurable::count(), 1 + expected.size());
    EXPECT_EQ(ObjectConfigurable::entry(0), line);
    std::uint32_t index = 1;
    for (const ExpectedParameter& e : expected) {
        registry_test::expectParameter(ObjectConfigurable::entry(index++), e);
    }
}

// ---------------------------------------------------------------------------------------------
// Registration: the object first, then its parameters with identifiers as the catalogue lists
// them.

TEST_F(ReactiveLineTest, CosPhiOverPRegistersItsParametersInOrder) {
    AgfLineCosPhiOverP line;
    expectRegistration(&line, {
                                  {"X1", 0x400000C4, Kind::real, 5.0f, 1},
                                  {"Y1", 0x410000C4, Kind::real, 0.85f, 1},
                                  {"X2", 0x420000C4, Kind::real, 10.0f, 1},
                                  {"Y2", 0x430000C4, Kind::real, 1.0f, 1},
                                  {"X3", 0x440000C4, Kind::real, 10.0f, 1},
                                  {"Y3", 0x450000C4, Kind::real, -1.0f, 1},
                                  {"X4", 0x460000C4, Kind::real, 15.0f, 1},
                                  {"Y4", 0x470000C4, Kind::real, -0.85f, 1},
                                  {"offset", 0, Kind::real, 0.0f, 1},
                                  {"time constant", 0xD50000C4, Kind::real, 5.0f, 1},
                                  {"lock-in", 0x5E0000C4, Kind::real, 110.0f, 1},
                                  {"lock-out", 0x5F0000C4, Kind::real, 90.0f, 1},
                                  {"power lock-out", 0xD10000C4, Kind::real, 50.0f, 1},
                                  {"delay", 0, Kind::integer, 0.0f, 0, -3},
                                  {"inductive 1", 0x17000002, Kind::flag, 0.0f},
                                  {"inductive 2", 0x18000002, Kind::flag, 0.0f},
                                  {"inductive 3", 0x19000002, Kind::flag, 0.0f},
                                  {"inductive 4", 0x1A000002, Kind::flag, 0.0f},
                              });
}

TEST_F(ReactiveLineTest, QrelOverPRegistersItsParametersInOrder) {
    AgfLineQrelOverP line;
    expectRegistration(&line, {
                                  {"X1", 0x500000C4, Kind::real, 0.0f, 1},
                                  {"Y1", 0x510000C4, Kind::real, 0.0f, 1},
                                  {"X2", 0x520000C4, Kind::real, 0.0f, 1},
                                  {"Y2", 0x530000C4, Kind::real, 0.0f, 1},
                                  {"X3", 0x540000C4, Kind::real, 0.0f, 1},
                                  {"Y3", 0x550000C4, Kind::real, 0.0f, 1},
                                  {"X4", 0x560000C4, Kind::real, 0.0f, 1},
                                  {"Y4", 0x570000C4, Kind::real, 0.0f, 1},
                                  {"offset", 0, Kind::real, 0.0f, 1},
                                  {"time constant", 0xD60000C4, Kind::real, 5.0f, 1},
                                  {"lock-in", 0xCE0000C4, Kind::real, 100.0f, 1},
                                  {"lock-out", 0xCF0000C4, Kind::real, 5.0f, 1},
                                  {"power lock-out", 0xD00000C4, Kind::real, 50.0f, 1},
                                  {"delay", 0, Kind::integer, 0.0f, 0, -3},
                              });
}

TEST_F(ReactiveLineTest, QrelOverURegistersItsParametersInOrder) {
    AgfLineQrelOverU line;
    expectRegistration(&line, {
                                  {"X1", 0x480000C4, Kind::real, 95.0f, 1},
                                  {"Y1", 0x490000C4, Kind::real, -50.0f, 1},
                                  {"X2", 0x4A0000C4, Kind::real, 100.0f, 1},
                                  {"Y2", 0x4B0000C4, Kind::real, 0.0f, 1},
                                  {"X3", 0x4C0000C4, Kind::real, 100.0f, 1},
                                  {"Y3", 0x4D0000C4, Kind::real, 0.0f, 1},
                                  {"X4", 0x4E0000C4, Kind::real, 110.0f, 1},
                                  {"Y4", 0x4F0000C4, Kind::real, 50.0f, 1},
                                  {"offset", 0xB30100C4, Kind::real, 0.0f, 1},
                                  {"time constant", 0xD40000C4, Kind::real, 5.0f, 1},
                                  {"lock-in", 0x600000C4, Kind::real, 100.0f, 1},
                                  {"lock-out", 0x610000C4, Kind::real, 5.0f, 1},
                                  {"power lock-out", 0, Kind::real, 0.0f, 1},
                                  {"delay", 0xD70000C4, Kind::integer, 0.0f, 0, -3},
                              });
}

TEST_F(ReactiveLineTest, TanPhiOverURegistersFixedParameters) {
    AgfLineTanPhiOverU line;
    expectRegistration(&line, {
                                  {"X1", 0, Kind::real, 95.0f, 1},
                                  {"Y1", 0, Kind::real, 0.4f, 1},
                                  {"X2", 0, Kind::real, 10.0f, 1},
                                  {"Y2", 0, Kind::real, 0.0f, 1},
                                  {"X3", 0, Kind::real, 10.0f, 1},
                                  {"Y3", 0, Kind::real, 0.0f, 1},
                                  {"X4", 0, Kind::real, 105.0f, 1},
                                  {"Y4", 0, Kind::real, -0.2f, 1},
                                  {"offset", 0, Kind::real, 0.0f, 1},
                                  {"time constant", 0, Kind::real, 5.0f, 1},
                                  {"lock-in", 0, Kind::real, 110.0f, 1},
                                  {"lock-out", 0, Kind::real, 90.0f, 1},
                                  {"power lock-out", 0, Kind::real, 0.0f, 1},
                                  {"delay", 0, Kind::integer, 0.0f, 0, -3},
                              });
}

// ---------------------------------------------------------------------------------------------
// The curve

struct CurvePoint {
    float x;
    float expected;
};

TEST_F(ReactiveLineTest, QrelOverUDefaultCurve) {
    AgfLineQrelOverU line;
    loadAndApply({});
    const CurvePoint points[] = {{80.0f, -50.0f}, {95.0f, -50.0f}, {97.5f, -25.0f},
                                 {99.0f, -10.0f}, {100.0f, 0.0f},  {102.0f, 10.0f},
                                 {105.0f, 25.0f}, {110.0f, 50.0f}, {130.0f, 50.0f}};
    for (const CurvePoint& p : points) {
        EXPECT_NEAR(line.valueAt(p.x), p.expected, curveTolerance) << p.x;
        // Locked in by an active power at the lock-in threshold.
        EXPECT_NEAR(line.evaluate(p.x, 100.0f, 100.0f), p.expected, curveTolerance) << p.x;
    }
}

TEST_F(ReactiveLineTest, QrelOverUGivesItsDeadBandValueUntilItLocksIn) {
    AgfLineQrelOverU line;
    loadAndApply({{"QOVERU_VOLTAGEREL_X_02_F32", 98.0f},
                  {"QOVERU_VOLTAGEREL_X_03_F32", 102.0f},
                  {"QOVERU_POWERREACTIVEREL_REACTIVE_Y_02_F32", -2.0f},
                  {"QOVERU_POWERREACTIVEREL_REACTIVE_Y_03_F32", 4.0f}});
    // The middle of the dead band, 100 %, lies at (-2 + 4) / 2.
    EXPECT_NEAR(line.inactiveValue(), 1.0f, curveTolerance);
    EXPECT_FALSE(line.isActive());
    EXPECT_NEAR(line.evaluate(108.0f, 50.0f, 50.0f), 1.0f, curveTolerance);
    // Locked in at P = 100 %: on the upper slope from (102, 4) to (110, 50).
    EXPECT_NEAR(line.evaluate(108.0f, 100.0f, 100.0f), 38.5f, curveTolerance);
}

TEST_F(ReactiveLineTest, TanPhiOverUWithEqualNeighboursBelowTheFirstPoint) {
    AgfLineTanPhiOverU line;
    loadAndApply({});
    // Below X1 = 95 the lower flat part; above it the upper slope from (10, 0) to (105, -0.2).
    const CurvePoint points[] = {{0.0f, 0.4f},
                                 {50.0f, 0.4f},
                                 {95.0f, 0.4f},
                                 {96.0f, -0.2f * 86.0f / 95.0f},
                                 {100.0f, -0.2f * 90.0f / 95.0f},
                                 {105.0f, -0.2f},
                                 {120.0f, -0.2f}};
    for (const CurvePoint& p : points) {
        // No lock: active whatever the lock quantity.
        EXPECT_NEAR(line.evaluate(p.x, 0.0f, 0.0f), p.expected, 1e-6) << p.x;
    }
    EXPECT_TRUE(line.isActive());
}

struct ShiftCase {
    float factor;
    float x[4];
    float y[4];
};

// Curve X = 94, 98, 102, 106 and Y = -40, 0, 0, 30: the shift g is 40 x factor.
TEST_F(ReactiveLineTest, OffsetFactorShiftsTheWorkingPoints) {
    const ShiftCase cases[] = {
        {0.0f, {94.0f, 98.0f, 102.0f, 106.0f}, {-40.0f, 0.0f, 0.0f, 30.0f}},
        {0.5f, {96.0f, 98.0f, 102.0f, 106.0f}, {-40.0f, 20.0f, 20.0f, 50.0f}},
        {1.0f, {98.0f, 98.0f, 102.0f, 106.0f}, {-40.0f, 40.0f, 40.0f, 70.0f}},
        {-0.25f, {94.0f, 98.0f, 102.0f, 105.0f}, {-50.0f, -10.0f, -10.0f, 30.0f}},
    };
    for (const ShiftCase& c : cases) {
        ObjectConfigurable::clear();
        AgfLineQrelOverU line;
        loadAndApply({{"QOVERU_VOLTAGEREL_X_01_F32", 94.0f},
                      {"QOVERU_VOLTAGEREL_X_02_F32", 98.0f},
                      {"QOVERU_VOLTAGEREL_X_03_F32", 102.0f},
                      {"QOVERU_VOLTAGEREL_X_04_F32", 106.0f},
                      {"QOVERU_POWERREACTIVEREL_REACTIVE_Y_01_F32", -40.0f},
                      {"QOVERU_POWERREACTIVEREL_REACTIVE_Y_04_F32", 30.0f},
                      {"QOVERU_FACTOR_REACTIVE_OFFSET_F32", c.factor}});
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(line.workingX(i), c.x[i], curveTolerance) << c.factor << " x" << i;
            EXPECT_NEAR(line.workingY(i), c.y[i], curveTolerance) << c.factor << " y" << i;
        }
        // The dead-band value moves with the curve.
        EXPECT_NEAR(line.inactiveValue(), c.y[1], curveTolerance) << c.factor;
    }
}

struct EncodingCase {
    float y;
    bool inductive;
    float encoded;
};

TEST_F(ReactiveLineTest, CosPhiEncodingPassesThroughOne) {
    const EncodingCase cases[] = {
        {0.9f, false, 0.9f},  {0.9f, true, 1.1f}, {-0.9f, false, 1.1f}, {-0.9f, true, 0.9f},
        {1.0f, false, 1.0f},  {1.0f, true, 1.0f}, {-1.0f, false, 1.0f}, {1.2f, false, 1.0f},
        {-1.2f, false, 1.0f}, {1.2f, true, 1.0f}, {0.0f, false, 0.0f},  {0.3f, true, 1.7f},
    };
    for (const EncodingCase& c : cases) {
        EXPECT_NEAR(AgfLineCosPhiOverP::encode(c.y, c.inductive), c.encoded, 1e-6)
            << c.y << " " << c.inductive;
    }
    EXPECT_NEAR(AgfLineCosPhiOverP::decode(1.05f), -0.95f, 1e-6);
    EXPECT_NEAR(AgfLineCosPhiOverP::decode(0.95f), 0.95f, 1e-6);
}

TEST_F(ReactiveLineTest, CosPhiOverPEncodesItsPointsOnApply) {
    AgfLineCosPhiOverP line;
    loadAndApply(
        {{"COSPHIOVERP_COSPHI_Y_03_F32", 0.9f}, {"COSPHIOVERP_MODE_INDUCTIVE_Y_03_U16", 1.0f}});
    // Defaults 0.85 and 1 capacitive; Y3 = 0.9 inductive; Y4 = -0.85 inductive by its sign.
    const float expected[] = {0.85f, 1.0f, 1.1f, 1.15f};
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(line.workingY(i), expected[i], 1e-6) << i;
    }
    // Locked in (U = 110 %, P = 60 %): on the flat part above X4 = 15 %.
    EXPECT_NEAR(line.evaluate(60.0f, 110.0f, 60.0f), 1.15f, 1e-6);
}

// ---------------------------------------------------------------------------------------------
// Lock-in and lock-out

struct LockStep {
    float lockQuantity;
    float powerPercent;
    bool active;
};

void runLockSequence(AgfLinePowerReactive& line, std::initializer_list<LockStep> steps, float x,
                     float curveValue) {
    int n = 0;
    for (const LockStep& s : steps) {
        const float out = line.evaluate(x, s.lockQuantity, s.powerPercent);
        EXPECT_EQ(line.isActive(), s.active) << "step " << n;
        EXPECT_NEAR(out, s.active ? curveValue : line.inactiveValue(), curveTolerance)
            << "step " << n;
        ++n;
    }
}

TEST_F(ReactiveLineTest, CosPhiOverPLocksOnVoltageWithHysteresisAndPowerLockOut) {
    AgfLineCosPhiOverP line;
    loadAndApply({});
    // Lock-in 110 %, lock-out 90 % of U_nom; locked out below P = 50 %.
    runLockSequence(line,
                    {
                        {100.0f, 60.0f, false}, // starts locked out
                        {109.9f, 60.0f, false},
                        {110.0f, 60.0f, true},
                        {100.0f, 60.0f, true}, // inside the hysteresis: kept
                        {90.1f, 60.0f, true},
                        {90.0f, 60.0f, false},
                        {100.0f, 60.0f, false},
                        {115.0f, 49.9f, false}, // power lock-out wins over lock-in
                        {115.0f, 50.0f, true},
                        {100.0f, 40.0f, false}, // power lock-out inside the hysteresis
                        {100.0f, 60.0f, false},
                    },
                    60.0f, 1.15f);
    EXPECT_EQ(line.inactiveValue(), 1.0f);
}

TEST_F(ReactiveLineTest, QrelOverULocksOnActivePowerWithoutPowerLockOut) {
    AgfLineQrelOverU line;
    loadAndApply({});
    // Lock-in at P >= 100 %, lock-out at P <= 5 %; the power argument plays no part.
    runLockSequence(line,
                    {
                        {50.0f, 0.0f, false},
                        {100.0f, 0.0f, true},
                        {50.0f, 0.0f, true},
                        {5.1f, 0.0f, true},
                        {5.0f, 0.0f, false},
                        {99.0f, 0.0f, false},
                    },
                    105.0f, 25.0f);
}

TEST_F(ReactiveLineTest, LockInAtOrBelowLockOutHasNoHysteresis) {
    AgfLineQrelOverP line;
    loadAndApply({{"QOVERP_VOLTAGEREL_LOCKIN_01_F32", 95.0f},
                  {"QOVERP_VOLTAGEREL_LOCKOUT_01_F32", 100.0f},
                  {"QOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32", 0.0f},
                  {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_01_F32", 20.0f},
                  {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_02_F32", 20.0f},
                  {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_03_F32", 20.0f},
                  {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_04_F32", 20.0f}});
    runLockSequence(line,
                    {
                        {96.0f, 60.0f, true},
                        {94.9f, 60.0f, false},
                        {95.0f, 60.0f, true},
                        {97.0f, 60.0f, true},
                        {94.0f, 60.0f, false},
                    },
                    60.0f, 20.0f);
}

// ---------------------------------------------------------------------------------------------
// Hold delay

class DelayedQrelOverU : public ReactiveLineTest {
protected:
    // A dead band from 98 % to 102 % at Q = 0 with slopes to -50 % at 95 % and +50 % at 110 %;
    // locked in at P >= 10 %.
    void build(float delaySeconds) {
        line.emplace();
        loadAndApply({{"QOVERU_VOLTAGEREL_X_02_F32", 98.0f},
                      {"QOVERU_VOLTAGEREL_X_03_F32", 102.0f},
                      {"QOVERU_POWERREL_ACTIVE_LOCKIN_F32", 10.0f},
                      {"QOVERU_TIME_ACTIVATIONDEALY_F32", delaySeconds}});
    }
    // One millisecond: the delay tick, then the evaluation, as the 1 ms task orders them.
    float step(float voltagePercent) {
        line->tickDelay();
        return line->evaluate(voltagePercent, 50.0f, 50.0f);
    }
    std::optional<AgfLineQrelOverU> line;
};

TEST_F(DelayedQrelOverU, HoldsTheDeadBandValueForTheDelayThenFollowsTheCurve) {
    build(0.5f); // 500 ms
    for (int ms = 0; ms < 100; ++ms) {
        ASSERT_NEAR(step(100.0f), 0.0f, curveTolerance);
    }
    // Up the slope to 106 % (Q = 25 %): held at 0 for 500 ms.
    for (int ms = 1; ms <= 500; ++ms) {
        ASSERT_NEAR(step(106.0f), 0.0f, curveTolerance) << ms;
    }
    EXPECT_NEAR(step(106.0f), 25.0f, curveTolerance);
    // After the delay the output follows the curve at once, for as long as it stays outside.
    for (int ms = 0; ms < 1500; ++ms) {
        const float u = 106.0f + 4.0f * static_cast<float>(ms % 200) / 200.0f;
        ASSERT_NEAR(step(u), (u - 102.0f) * 50.0f / 8.0f, curveTolerance) << ms;
    }
    // Back through the dead band and out below it: a fresh delay with the dead-band value.
    EXPECT_NEAR(step(100.0f), 0.0f, curveTolerance);
    for (int ms = 1; ms <= 500; ++ms) {
        ASSERT_NEAR(step(96.5f), 0.0f, curveTolerance) << ms;
    }
    EXPECT_NEAR(step(96.5f), -25.0f, curveTolerance);
}

TEST_F(DelayedQrelOverU, ZeroDelayFollowsTheCurveAtOnce) {
    build(0.0f);
    EXPECT_NEAR(step(100.0f), 0.0f, curveTolerance);
    EXPECT_NEAR(step(106.0f), 25.0f, curveTolerance);
}

TEST_F(DelayedQrelOverU, UnorderedInputKeepsTheHeldValueOnlyWhileTheDelayRuns) {
    build(0.5f);
    const float nan = std::nanf("");
    step(100.0f);
    // From the middle segment: 0.
    EXPECT_EQ(step(nan), 0.0f);
    // A sloped middle segment, rising from 0 at 98 % to 8 % at 102 %, so that the held value is
    // not 0.
    ObjectConfigurable::clear();
    line.emplace();
    loadAndApply({{"QOVERU_VOLTAGEREL_X_02_F32", 98.0f},
                  {"QOVERU_VOLTAGEREL_X_03_F32", 102.0f},
                  {"QOVERU_POWERREACTIVEREL_REACTIVE_Y_03_F32", 8.0f},
                  {"QOVERU_POWERREL_ACTIVE_LOCKIN_F32", 10.0f},
                  {"QOVERU_TIME_ACTIVATIONDEALY_F32", 0.5f}});
    EXPECT_NEAR(step(101.0f), 6.0f, curveTolerance); // (101 - 98) / 4 x 8
    EXPECT_NEAR(step(106.0f), 6.0f, curveTolerance); // held
    EXPECT_NEAR(step(nan), 6.0f, curveTolerance);    // still held while the delay runs
    for (int ms = 0; ms < 500; ++ms) {
        step(106.0f);
    }
    EXPECT_NEAR(step(106.0f), 8.0f + 4.0f * 42.0f / 8.0f, curveTolerance);
    // Delay expired: an unordered input gives 0.
    EXPECT_EQ(step(nan), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Apparent power limits

struct SearchCase {
    float available; // [% of S_max]
    float positive;  // [% of S_max]
    float negative;  // [% of S_max]
};

// Default cos phi(P): |P| / 0.85 above 15 % and below 5 %; 1 at 10 %. Each target lies where the
// apparent power is linear in P, so interpolation between whole percents is exact up to
// rounding.
TEST_F(ReactiveLineTest, CosPhiOverPFindsWhereTheApparentPowerReachesTheTarget) {
    AgfLineCosPhiOverP line;
    loadAndApply({});
    EXPECT_NEAR(line.positiveLimit(), 85.0f, curveTolerance);
    EXPECT_NEAR(line.negativeLimit(), -85.0f, curveTolerance);
    // In sequence: the search walks on from each previous result, inward and outward.
    const SearchCase cases[] = {{50.0f, 42.5f, -42.5f},  {80.0f, 68.0f, -68.0f},
                                {10.0f, 10.0f, -8.5f},   {4.0f, 3.4f, -3.4f},
                                {100.0f, 85.0f, -85.0f}, {100.0f, 85.0f, -85.0f}};
    for (const SearchCase& c : cases) {
        line.searchApparentLimit(c.available);
        EXPECT_NEAR(line.positiveLimit(), c.positive, curveTolerance) << c.available;
        EXPECT_NEAR(line.negativeLimit(), c.negative, curveTolerance) << c.available;
    }
}

// Q = 40 % everywhere: S = sqrt(P^2 + 40^2). The search interpolates squares between whole
// percents; for S^2 = P^2 + c that misses the root by at most 1 / (8 P), 0.0014 % at 90 %.
TEST_F(ReactiveLineTest, QrelOverPFindsTheLimitsOfAConstantReactivePower) {
    AgfLineQrelOverP line;
    loadAndApply({{"QOVERP_POWERREACTIVEREL_REACTIVE_Y_01_F32", 40.0f},
                  {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_02_F32", 40.0f},
                  {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_03_F32", 40.0f},
                  {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_04_F32", 40.0f}});
    const double root = std::sqrt(100.0 * 100.0 - 40.0 * 40.0);
    EXPECT_NEAR(line.positiveLimit(), root, 0.002);
    EXPECT_NEAR(line.negativeLimit(), -root, 0.002);
    line.searchApparentLimit(50.0f);
    EXPECT_NEAR(line.positiveLimit(), 30.0f, curveTolerance);
    EXPECT_NEAR(line.negativeLimit(), -30.0f, curveTolerance);
    // Below the reactive power alone no active power reaches the target: the limits stay.
    line.searchApparentLimit(30.0f);
    EXPECT_NEAR(line.positiveLimit(), 30.0f, curveTolerance);
    EXPECT_NEAR(line.negativeLimit(), -30.0f, curveTolerance);
}

// Q = 1 % at P = 0 falling to 0 at P = 1 %: S = 1 % at both positions. Starting on a position
// whose apparent power equals the target, the search steps inward to an equal one and takes the
// smaller magnitude.
TEST_F(ReactiveLineTest, EqualApparentPowerTakesTheSmallerMagnitude) {
    AgfLineQrelOverP line;
    loadAndApply({{"QOVERP_POWERREL_ACTIVE_X_02_F32", 1.0f},
                  {"QOVERP_POWERREL_ACTIVE_X_03_F32", 1.0f},
                  {"QOVERP_POWERREL_ACTIVE_X_04_F32", 100.0f},
                  {"QOVERP_POWERREACTIVEREL_REACTIVE_Y_01_F32", 1.0f}});
    EXPECT_NEAR(line.positiveLimit(), 100.0f, curveTolerance);
    line.searchApparentLimit(1.0f);
    EXPECT_NEAR(line.positiveLimit(), 1.0f, curveTolerance);
    line.searchApparentLimit(1.0f);
    EXPECT_EQ(line.positiveLimit(), 0.0f);
}

} // namespace
} // namespace reactive_line_test
