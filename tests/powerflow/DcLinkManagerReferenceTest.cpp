#include "powerflow/DcLinkManagerModelClass.h"
#include "tests/powerflow/DcLinkModelRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

using dclink::batteryString;
using dclinktest::configureAsManager;

// Single-precision arithmetic on voltages of a few hundred volts: a few ulps.
constexpr float kVoltageTolerance = 1e-4f;

TEST(DcLinkModelParametersTest, DefaultBlockHoldsTheEntriesInOrder) {
    const float expected[37] = {30.0f,   20.0f,   1.1f,    1.1f,    1.1f,  1.1f,    1.1f,    0.12f,
                                0.12f,   0.12f,   0.12f,   0.12f,   0.04f, 0.002f,  100.0f,  200.0f,
                                300.0f,  1000.0f, 0.03f,   1.0f,    1.0f,  1000.0f, 1000.0f, 15.0f,
                                1000.0f, 1.0f,    -200.0f, -100.0f, 50.0f, 0.2f,    10.0f,   0.1f,
                                -50.0f,  0.1f,    0.0f,    0.0f,    0.0f};
    const DcLinkManagerModelClass m;
    float block[37];
    std::memcpy(block, &m.parameters, sizeof block);
    for (int i = 0; i < 37; ++i) {
        EXPECT_EQ(block[i], expected[i]) << "entry " << i;
    }
    // The inputs at the end of the block sit where the manager writes them.
    EXPECT_EQ(offsetof(DcLinkManagerParameters, gridPowerTarget), 34u * 4u);
    EXPECT_EQ(offsetof(DcLinkManagerParameters, batteryCommand2), 35u * 4u);
    EXPECT_EQ(offsetof(DcLinkManagerParameters, batteryCommand1), 36u * 4u);
}

TEST(DcLinkModelParametersTest, IndexedRatioAndDutyEntriesAreTheNamedOnes) {
    DcLinkManagerParameters p;
    for (int i = 0; i < dclink::stringCount; ++i) {
        p.linkRatio(i) = 2.0f + static_cast<float>(i);
        p.dutyLimit(i) = 0.5f + 0.1f * static_cast<float>(i);
    }
    EXPECT_EQ(p.linkRatio1, 2.0f);
    EXPECT_EQ(p.linkRatio4, 5.0f);
    EXPECT_EQ(p.linkRatio5, 6.0f);
    EXPECT_EQ(p.dutyLimit1, 0.5f);
    EXPECT_EQ(p.dutyLimit5, 0.5f + 0.4f);
}

TEST(DcLinkModelTest, ResetRestoresDefaultsAndClearsEverything) {
    DcLinkManagerModelClass m;
    configureAsManager(m);
    m.inputs.linkVoltage = 400.0f;
    m.outputs.boosting[2] = 1;
    m.states.holdCounter[1] = 7.0f;
    m.internals.saturatedMark[0] = 1.0f;
    m.reset();
    EXPECT_EQ(m.parameters.boostMargin, 20.0f);
    EXPECT_EQ(m.parameters.linkVoltageMax, 1000.0f);
    EXPECT_EQ(m.inputs.linkVoltage, 0.0f);
    EXPECT_EQ(m.inputs.stringPowerAvailable[0], 0.0f);
    EXPECT_EQ(m.outputs.boosting[2], 0);
    EXPECT_EQ(m.states.holdCounter[1], 0.0f);
    EXPECT_EQ(m.states.energyFactor, 0.0f);
    EXPECT_EQ(m.internals.saturatedMark[0], 0.0f);
}

TEST(DcLinkModelTest, ClearingKeepsTheParameterBlock) {
    DcLinkManagerModelClass m;
    configureAsManager(m);
    m.clearSignalsAndStates();
    EXPECT_EQ(m.parameters.boostMargin, 10.0f);
    EXPECT_EQ(m.parameters.linkCapacitance, 0.02f);
    EXPECT_EQ(m.states.channelFilter.b0, 0.0f);
}

// Coefficients with the manager's settings at 1 kHz, as published for this law: half a unit in
// the last published digit plus the float rounding of the designed value.
TEST(DcLinkModelSetupTest, CoefficientsWithTheManagersSettings) {
    DcLinkManagerModelClass m;
    configureAsManager(m);
    const DcLinkManagerStates& s = m.states;
    EXPECT_NEAR(s.channelFilter.b0, 0.0031318f, 5e-8f);
    EXPECT_NEAR(s.channelFilter.a1, -0.9937365f, 1.2e-7f);
    EXPECT_NEAR(s.differentiator.b, 273.457f, 6e-4f);
    EXPECT_NEAR(s.differentiator.a, -0.7265425f, 1.2e-7f);
    EXPECT_NEAR(s.demandFilter.b0, 0.0049752f, 5e-8f);
    EXPECT_NEAR(s.demandFilter.a1, -0.9900497f, 1.2e-7f);
    EXPECT_FLOAT_EQ(s.integratorGain, 0.02f);
    EXPECT_FLOAT_EQ(s.energyFactor, 0.25f); // 0.5 * 20 mF / 40 ms
}

TEST(DcLinkModelSetupTest, DefaultBlockGains) {
    DcLinkManagerModelClass m;
    m.setup();
    EXPECT_FLOAT_EQ(m.states.integratorGain, 0.005f); // 1 / (0.2 s * 1000 Hz)
    EXPECT_FLOAT_EQ(m.states.energyFactor, 0.025f);   // 0.5 * 2 mF / 40 ms
}

// The low-pass sections have unity gain at DC, the differentiator answers the slope of a ramp.
TEST(DcLinkModelSetupTest, DesignedFiltersDoTheirJob) {
    DcLinkManagerModelClass m;
    configureAsManager(m);
    model::Lp1State channel;
    float y = 0.0f;
    for (int n = 0; n < 5000; ++n) {
        y = model::stepLp1(m.states.channelFilter, channel, -1000.0f);
    }
    EXPECT_NEAR(y, -1000.0f, 0.01f);

    // Link voltage rising so that the stored energy grows at 2 kW: after a few corner periods
    // the energy rate reads 2 kW. The capacitor energy reaches 2.5 kJ, whose float ulp (2.4e-4 J)
    // times the differentiator gain (273/s) bounds the rounding to about 0.07 W.
    const double c = 0.02;
    double energy = 1444.0;
    for (int n = 0; n < 100; ++n) {
        m.inputs.linkVoltage = static_cast<float>(std::sqrt(2.0 * energy / c));
        m.energyStep();
        energy += 2000.0 * 1e-3;
    }
    EXPECT_NEAR(m.internals.linkEnergyRate, 2000.0f, 0.5f);
}

TEST(DcLinkModelSetupTest, DegenerateSettingsGiveFiniteCoefficients) {
    struct Case {
        const char* name;
        float sampleRate;
        float derivativeFrequency;
        float energyTimeConstant;
        float integratorTime;
        float demandTimeConstant;
    };
    const Case cases[] = {
        {"no sample rate", 0.0f, 50.0f, 0.04f, 0.05f, 0.1f},
        {"corner above Nyquist", 1000.0f, 5000.0f, 0.04f, 0.05f, 0.1f},
        {"zero time constants", 1000.0f, 50.0f, 0.0f, 0.0f, 0.0f},
        {"negative time constants", 1000.0f, 50.0f, -0.04f, -0.05f, -0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcLinkManagerModelClass m;
        configureAsManager(m);
        m.parameters.sampleRate = c.sampleRate;
        m.parameters.derivativeFrequency = c.derivativeFrequency;
        m.parameters.energyTimeConstant = c.energyTimeConstant;
        m.parameters.integratorTime = c.integratorTime;
        m.parameters.demandTimeConstant = c.demandTimeConstant;
        m.setup();
        const DcLinkManagerStates& s = m.states;
        for (float v :
             {s.channelFilter.b0, s.channelFilter.a1, s.demandFilter.b0, s.demandFilter.a1,
              s.differentiator.b, s.differentiator.a, s.integratorGain, s.energyFactor}) {
            EXPECT_TRUE(std::isfinite(v));
        }
        // Poles stay inside or on the unit circle.
        EXPECT_LE(std::fabs(s.differentiator.a), 1.0f);
        EXPECT_LE(std::fabs(s.demandFilter.a1), 1.0f);
        m.inputs.linkVoltage = 400.0f;
        m.inputs.linkVoltageFloor = 380.0f;
        for (int n = 0; n < 10; ++n) {
            dclinktest::runMillisecond(m);
        }
        EXPECT_TRUE(std::isfinite(m.outputs.acPowerDemand));
        EXPECT_TRUE(std::isfinite(m.outputs.batteryPowerReference));
        EXPECT_TRUE(std::isfinite(m.outputs.linkVoltageReference));
    }
}

// ---------------------------------------------------------------------------------------------
// Link voltage reference and boost decisions, one step from a cleared model (no string boosting
// before, no hold, no saturated string).

struct ReferenceCase {
    const char* name;
    float linkVoltage;
    float floor;
    float solarVoltage[4]; // measured voltage = tracking reference [V]
    float batteryVoltage;  // [V]
    float linkRatio1;      // solar string 1; the others keep 1.15
    float linkRatio5;
    float dutyLimit5;
    float ripple;
    float expectedReference;
    std::uint8_t expectedBoosting[5];
};

// Hand-derived with ratios 1.15 (solar) and 1.05 (battery), 10 V boost margin, 30 V offset,
// 500 V hardware maximum (so the reference is capped at 470 V) and 500 V boost-off voltages.
const ReferenceCase referenceCases[] = {
    // All strings too low for the AC side: the floor is the reference and every string boosts
    // towards floor + margin (390 V); the battery's 210 V does not matter.
    {"strings below the floor",
     380.0f,
     380.0f,
     {300, 310, 320, 330},
     200.0f,
     1.15f,
     1.05f,
     0.12f,
     0.0f,
     380.0f,
     {1, 1, 1, 1, 1}},
    // A 420 V string is high enough: it sets the link and passes through; the others boost
    // towards 420/1.15 = 365.2 V, the battery towards 420/1.05 = 400 V.
    {"one string passes through",
     420.0f,
     380.0f,
     {420, 300, 300, 300},
     200.0f,
     1.15f,
     1.05f,
     0.12f,
     0.0f,
     420.0f,
     {0, 1, 1, 1, 1}},
    // A 490 V string would lift the link beyond 500 - 30 V: capped at 470 V.
    {"capped below the hardware maximum",
     470.0f,
     380.0f,
     {490, 300, 300, 300},
     200.0f,
     1.15f,
     1.05f,
     0.12f,
     0.0f,
     470.0f,
     {0, 1, 1, 1, 1}},
    // A 400 V battery needs 1.05 * 400 + 1 = 421 V on the link.
    {"battery sets the floor",
     421.0f,
     300.0f,
     {250, 250, 250, 250},
     400.0f,
     1.15f,
     1.05f,
     0.12f,
     0.0f,
     421.0f,
     {1, 1, 1, 1, 1}},
    // A string whose boosted voltage (300 * 1.8 = 540 V) would reach the boost-off voltage does
    // not start; the reference stays at the floor.
    {"boost beyond the boost-off voltage",
     380.0f,
     380.0f,
     {300, 300, 300, 300},
     200.0f,
     1.8f,
     1.05f,
     0.12f,
     0.0f,
     380.0f,
     {0, 1, 1, 1, 1}},
    // At the boost-off voltage (inside the hysteresis band) no string starts.
    {"link at the boost-off voltage",
     500.0f,
     380.0f,
     {300, 300, 300, 300},
     200.0f,
     1.15f,
     1.05f,
     0.12f,
     0.0f,
     380.0f,
     {0, 0, 0, 0, 0}},
    // Nothing connected and no AC need: the battery term alone, 1.05 * 0 + 1 = 1 V.
    {"nothing connected",
     0.0f,
     0.0f,
     {0, 0, 0, 0},
     0.0f,
     1.15f,
     1.05f,
     0.12f,
     0.0f,
     1.0f,
     {1, 1, 1, 1, 1}},
    // Battery ratio from its duty limit: 1/(1 - 0.2) + 20 V / 50 V = 1.65; 1.65 * 50 + 1.
    {"duty-limit ratio",
     0.0f,
     0.0f,
     {0, 0, 0, 0},
     50.0f,
     1.15f,
     0.0f,
     0.2f,
     20.0f,
     83.5f,
     {1, 1, 1, 1, 1}},
    // Below 10 V the ripple term uses 10 V: 1.25 + 20/10 = 3.25; 3.25 * 5 + 1.
    {"duty-limit ratio at a low voltage",
     0.0f,
     0.0f,
     {0, 0, 0, 0},
     5.0f,
     1.15f,
     0.0f,
     0.2f,
     20.0f,
     17.25f,
     {1, 1, 1, 1, 1}},
    // A duty limit of 1 would make the ratio infinite: it is taken as huge instead, so the
    // reference is capped rather than lost, and the battery cannot start boosting.
    {"duty limit of one",
     380.0f,
     380.0f,
     {300, 300, 300, 300},
     100.0f,
     1.15f,
     0.0f,
     1.0f,
     0.0f,
     470.0f,
     {1, 1, 1, 1, 0}},
};

class DcLinkModelReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(DcLinkModelReferenceTest, ReferenceAndBoostDecisions) {
    const ReferenceCase& c = GetParam();
    DcLinkManagerModelClass m;
    configureAsManager(m);
    m.parameters.linkRatio1 = c.linkRatio1;
    m.parameters.linkRatio5 = c.linkRatio5;
    m.parameters.dutyLimit5 = c.dutyLimit5;
    DcLinkManagerInputs& in = m.inputs;
    in.linkVoltage = c.linkVoltage;
    in.linkVoltageFloor = c.floor;
    in.rippleAmplitude = c.ripple;
    for (int i = 0; i < 4; ++i) {
        in.stringVoltage[i] = c.solarVoltage[i];
        in.stringReference[i] = c.solarVoltage[i];
    }
    in.stringVoltage[batteryString] = c.batteryVoltage;
    in.stringReference[batteryString] = c.batteryVoltage;

    m.referenceStep();

    EXPECT_TRUE(std::isfinite(m.outputs.linkVoltageReference));
    EXPECT_NEAR(m.outputs.linkVoltageReference, c.expectedReference, kVoltageTolerance);
    EXPECT_FLOAT_EQ(m.internals.linkVoltageUpper, m.outputs.linkVoltageReference + 30.0f);
    for (int i = 0; i < dclink::stringCount; ++i) {
        EXPECT_EQ(m.outputs.boosting[i], c.expectedBoosting[i]) << "string " << i + 1;
        // A changed decision starts its hold time of 100 ms.
        EXPECT_EQ(m.states.holdCounter[i], c.expectedBoosting[i] ? 100.0f : 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DcLinkModelReferenceTest, ::testing::ValuesIn(referenceCases),
                         [](const ::testing::TestParamInfo<ReferenceCase>& caseInfo) {
                             std::string name = caseInfo.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// ---------------------------------------------------------------------------------------------
// Decisions over time.

class DcLinkModelBoostTest : public ::testing::Test {
protected:
    void SetUp() override {
        configureAsManager(m);
        DcLinkManagerInputs& in = m.inputs;
        in.linkVoltage = 380.0f;
        in.linkVoltageFloor = 380.0f;
        // String 1 at 300 V and the battery at 200 V boost; strings 2 to 4 stand at 470 V and
        // pass through, so the link reference is 470 V and string 1 aims at 470/1.15 = 408.7 V.
        for (int i = 0; i < 4; ++i) {
            in.stringVoltage[i] = i == 0 ? 300.0f : 470.0f;
            in.stringReference[i] = in.stringVoltage[i];
        }
        in.stringVoltage[batteryString] = 200.0f;
        in.stringReference[batteryString] = 200.0f;
    }

    // Reference steps only: the energy terms stay at zero, so they neither block nor allow.
    void steps(int count) {
        for (int n = 0; n < count; ++n) {
            m.referenceStep();
        }
    }

    bool solar1() const { return m.outputs.boosting[0] != 0; }
    bool battery() const { return m.outputs.boosting[batteryString] != 0; }

    DcLinkManagerModelClass m;
};

TEST_F(DcLinkModelBoostTest, ClearedDecisionHoldsOffForTheHoldTime) {
    steps(1);
    ASSERT_TRUE(solar1());
    // Inside the hold time a set flag still drops as soon as the string reaches its target.
    m.inputs.stringReference[0] = 410.0f;
    steps(1);
    EXPECT_FALSE(solar1());
    // Back below the target: the cleared flag stays clear for the 100 ms hold...
    m.inputs.stringReference[0] = 300.0f;
    int cleared = 0;
    while (!solar1() && cleared < 500) {
        steps(1);
        ++cleared;
    }
    // ...and comes back on the 101st millisecond after it was cleared.
    EXPECT_EQ(cleared, 101);
}

TEST_F(DcLinkModelBoostTest, SolarBoostOffHysteresis) {
    struct Phase {
        float linkVoltage;
        bool expected;
        const char* why;
    };
    // Boost-off at 500 V with 15 V hysteresis. Each phase lasts beyond the hold time.
    const Phase phases[] = {
        {380.0f, true, "below the boost-off voltage a low string boosts"},
        {505.0f, true, "inside the hysteresis band a boosting string keeps boosting"},
        {515.0f, false, "at boost-off plus hysteresis it stops"},
        {505.0f, false, "inside the band a stopped string does not start again"},
        {499.0f, true, "below the boost-off voltage it starts again"},
    };
    for (const Phase& p : phases) {
        m.inputs.linkVoltage = p.linkVoltage;
        steps(150);
        EXPECT_EQ(solar1(), p.expected) << p.why;
    }
}

TEST_F(DcLinkModelBoostTest, BatteryBoostOffHysteresis) {
    struct Phase {
        float linkVoltage;
        bool expected;
        const char* why;
    };
    const Phase phases[] = {
        {380.0f, true, "a low battery boosts"},
        {505.0f, true, "inside the hysteresis band it keeps boosting"},
        {515.0f, false, "at boost-off plus hysteresis it stops"},
        {505.0f, false, "inside the band it does not start again"},
        {499.0f, true, "below the boost-off voltage it starts again"},
    };
    for (const Phase& p : phases) {
        m.inputs.linkVoltage = p.linkVoltage;
        steps(150);
        EXPECT_EQ(battery(), p.expected) << p.why;
    }
}

TEST_F(DcLinkModelBoostTest, BatteryStartsOnlyWellBelowItsTarget) {
    // The battery target is 470/1.05 = 447.6 V; it starts only more than the 10 V margin below
    // it, and once boosting it keeps on inside the margin.
    struct Phase {
        float batteryVoltage;
        bool expected;
    };
    const Phase phases[] = {{440.0f, false}, {437.0f, true}, {445.0f, true}};
    for (const Phase& p : phases) {
        m.inputs.stringVoltage[batteryString] = p.batteryVoltage;
        m.inputs.stringReference[batteryString] = p.batteryVoltage;
        steps(150);
        EXPECT_EQ(battery(), p.expected) << p.batteryVoltage << " V";
    }
}

TEST_F(DcLinkModelBoostTest, EnergyShortageBlocksAStart) {
    struct Case {
        float mark;              // string 1 saturated in the previous millisecond
        float referencePower;    // [W]
        float referencePowerMax; // [W]
        bool starts;
    };
    // The energy margin is the reference power for a saturated string, otherwise the larger of
    // it and the saturation excess; at or below -50 W no string starts.
    const Case cases[] = {
        {0.0f, 0.0f, -50.0f, false},
        {0.0f, -500.0f, -49.0f, true},
        {1.0f, -500.0f, 0.0f, false},
        {1.0f, -49.0f, -500.0f, true},
    };
    for (const Case& c : cases) {
        SetUp();
        m.internals.saturatedMark[0] = c.mark;
        m.internals.referencePower = c.referencePower;
        m.internals.referencePowerMax = c.referencePowerMax;
        steps(1);
        EXPECT_EQ(solar1(), c.starts) << "mark " << c.mark << ", reference power "
                                      << c.referencePower << ", max " << c.referencePowerMax;
    }
}

TEST_F(DcLinkModelBoostTest, RequestBeyondTheBoostOffVoltageDropsTheBoost) {
    steps(1);
    ASSERT_TRUE(solar1());
    // 450 V * 1.15 = 517.5 V is more than the link may take: the string loses its target and
    // stops at once, hold time or not.
    m.inputs.stringVoltageRequest[0] = 450.0f;
    steps(1);
    EXPECT_FALSE(solar1());
}

// A hardware set without boosting has a boost-off voltage of 0 V.
TEST_F(DcLinkModelBoostTest, BoostOffVoltageOfZeroSwitchesBoostingOff) {
    steps(1);
    ASSERT_TRUE(solar1());
    m.parameters.pvBoostOffVoltage = 0.0f;
    m.inputs.linkVoltage = 14.0f;
    steps(1);
    EXPECT_TRUE(solar1()) << "below the 15 V hysteresis, without a request, it keeps boosting";
    m.inputs.stringVoltageRequest[0] = 1.0f;
    steps(1);
    EXPECT_FALSE(solar1()) << "any positive request invalidates the target";
    m.inputs.stringVoltageRequest[0] = 0.0f;
    for (float link : {14.0f, 15.0f, 380.0f}) {
        m.inputs.linkVoltage = link;
        steps(150);
        EXPECT_FALSE(solar1()) << "no new start at " << link << " V";
    }
}

// The boosting strings' voltage requests lift the link reference: a rising request at once, a
// falling one through the 0.1 s demand filter.
TEST_F(DcLinkModelBoostTest, BoostDemandRisesAtOnceAndDecaysSlowly) {
    m.inputs.stringVoltage[1] = m.inputs.stringReference[1] = 300.0f;
    m.inputs.stringVoltage[2] = m.inputs.stringReference[2] = 300.0f;
    m.inputs.stringVoltage[3] = m.inputs.stringReference[3] = 300.0f;
    steps(1);
    ASSERT_TRUE(solar1());
    m.inputs.stringVoltageRequest[0] = 400.0f;
    steps(1);
    EXPECT_NEAR(m.outputs.linkVoltageReference, 460.0f, kVoltageTolerance); // 400 V * 1.15
    EXPECT_NEAR(m.states.filteredDemand, 460.0f, kVoltageTolerance);

    // The filter starts settled at 460 V; the response of a bilinear low-pass to a step down to
    // zero is (1 - b) p^n times the start value, p = (2 - K)/(2 + K), K = 2 tan(10 / 2000).
    m.inputs.stringVoltageRequest[0] = 0.0f;
    const double k = 2.0 * std::tan(10.0 / 2000.0);
    const double b = k / (k + 2.0);
    const double p = (2.0 - k) / (2.0 + k);
    for (int n = 0; n < 100; ++n) {
        steps(1);
        const double expected = 460.0 * (1.0 - b) * std::pow(p, n);
        ASSERT_NEAR(m.states.filteredDemand, expected, 2e-5 * 460.0) << "step " << n;
        const double reference = std::max(expected, 380.0);
        ASSERT_NEAR(m.outputs.linkVoltageReference, reference, 2e-5 * 460.0) << "step " << n;
    }
    // After the 0.1 s time constant about 1/e of the step is left.
    EXPECT_NEAR(m.states.filteredDemand / 460.0f, std::exp(-1.0f), 0.01f);
}

TEST_F(DcLinkModelBoostTest, AllStringsBoostingAimAtTheFloor) {
    // With every string boosting before, the targets are floor + margin even if a string
    // reference stands above the floor.
    for (int i = 0; i < 4; ++i) {
        m.inputs.stringVoltage[i] = m.inputs.stringReference[i] = 300.0f;
    }
    steps(1);
    for (int i = 0; i < dclink::stringCount; ++i) {
        ASSERT_TRUE(m.outputs.boosting[i]) << "string " << i + 1;
    }
    // String 2 rises to 385 V: with a common target of 390 V it keeps boosting; were the
    // targets taken from the highest reference it would aim at 385/1.15 = 334.8 V and stop.
    m.inputs.stringVoltage[1] = m.inputs.stringReference[1] = 385.0f;
    steps(1);
    EXPECT_TRUE(m.outputs.boosting[1]);
    EXPECT_NEAR(m.outputs.linkVoltageReference, 385.0f * 1.15f, kVoltageTolerance);
}

// ---------------------------------------------------------------------------------------------
// Saturation mark: a string at the link voltage that delivers all it can.

TEST(DcLinkModelSaturationTest, ChoosesTheCandidateClosestToItsAvailablePower) {
    struct Case {
        const char* name;
        float linkVoltage;
        float voltage[5];
        float power[5];
        float available[5];
        std::uint8_t boosting[5];
        int expectedMarked; // -1: none
        float expectedExcess;
    };
    const Case cases[] = {
        {"no string at the link voltage",
         400.0f,
         {300, 300, 300, 300, 200},
         {1000, 1000, 1000, 1000, 0},
         {1000, 1000, 1000, 1000, 5000},
         {0, 0, 0, 0, 0},
         -1,
         -1e6f},
        // Within half the 10 V margin of the link voltage, and not boosting.
        {"string 2 at the link",
         400.0f,
         {300, 396, 300, 300, 200},
         {1000, 990, 1000, 1000, 0},
         {1000, 1000, 1000, 1000, 5000},
         {0, 0, 0, 0, 0},
         1,
         -10.0f},
        {"a boosting string is no candidate",
         400.0f,
         {300, 396, 300, 300, 200},
         {1000, 990, 1000, 1000, 0},
         {1000, 1000, 1000, 1000, 5000},
         {0, 1, 0, 0, 0},
         -1,
         -1e6f},
        {"5 V below the link is too far",
         400.0f,
         {300, 395, 300, 300, 200},
         {1000, 1000, 1000, 1000, 0},
         {1000, 1000, 1000, 1000, 5000},
         {0, 0, 0, 0, 0},
         -1,
         -1e6f},
        {"the closest of two",
         400.0f,
         {398, 396, 300, 300, 200},
         {900, 990, 1000, 1000, 0},
         {1000, 1000, 1000, 1000, 5000},
         {0, 0, 0, 0, 0},
         1,
         -10.0f},
        {"a tie keeps the first",
         400.0f,
         {398, 396, 300, 300, 200},
         {990, 990, 1000, 1000, 0},
         {1000, 1000, 1000, 1000, 5000},
         {0, 0, 0, 0, 0},
         0,
         -10.0f},
        // Candidate but 30 % short of its power: chosen, not marked.
        {"short of its power",
         400.0f,
         {398, 300, 300, 300, 200},
         {700, 1000, 1000, 1000, 0},
         {1000, 1000, 1000, 1000, 5000},
         {0, 0, 0, 0, 0},
         -1,
         -300.0f},
        {"the battery at the link",
         210.0f,
         {0, 0, 0, 0, 208},
         {0, 0, 0, 0, 1990},
         {0, 0, 0, 0, 2000},
         {0, 0, 0, 0, 0},
         4,
         -10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcLinkManagerModelClass m;
        configureAsManager(m);
        m.inputs.linkVoltage = c.linkVoltage;
        for (int i = 0; i < 5; ++i) {
            m.inputs.stringVoltage[i] = c.voltage[i];
            m.inputs.stringPower[i] = c.power[i];
            m.inputs.stringPowerAvailable[i] = c.available[i];
            m.outputs.boosting[i] = c.boosting[i];
        }
        m.saturationStep();
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(m.internals.saturatedMark[i], i == c.expectedMarked ? 1.0f : 0.0f)
                << "string " << i + 1;
        }
        EXPECT_EQ(m.internals.saturationExcess, c.expectedExcess);
        EXPECT_EQ(m.states.saturationLatch, c.expectedMarked >= 0 ? 1 : 0);
    }
}

TEST(DcLinkModelSaturationTest, MarkLatchesWithinFivePercentAndReleasesBeyondTen) {
    DcLinkManagerModelClass m;
    configureAsManager(m);
    m.inputs.linkVoltage = 400.0f;
    m.inputs.stringVoltage[0] = 400.0f;
    m.inputs.stringPowerAvailable[0] = 1000.0f;
    struct Phase {
        float power;
        bool marked;
    };
    const Phase phases[] = {{940.0f, false}, {960.0f, true},  {920.0f, true},
                            {890.0f, false}, {920.0f, false}, {951.0f, true}};
    for (const Phase& p : phases) {
        m.inputs.stringPower[0] = p.power;
        m.saturationStep();
        EXPECT_EQ(m.internals.saturatedMark[0] > 0.0f, p.marked) << p.power << " W of 1000 W";
    }
}

TEST(DcLinkModelSaturationTest, SaturatedStringRaisesTheFloorInTheNextMillisecond) {
    DcLinkManagerModelClass m;
    configureAsManager(m);
    DcLinkManagerInputs& in = m.inputs;
    // String 1 at 440 V cannot boost (440 V * 1.15 is beyond the 500 V boost-off voltage).
    in.linkVoltage = 440.0f;
    in.linkVoltageFloor = 300.0f;
    in.stringVoltage[0] = in.stringReference[0] = 440.0f;
    in.stringPower[0] = 1000.0f;
    in.stringPowerAvailable[0] = 1000.0f;

    m.referenceStep(); // string 1 passes through; the reference is its 440 V
    EXPECT_NEAR(m.outputs.linkVoltageReference, 440.0f, kVoltageTolerance);
    m.saturationStep();
    ASSERT_EQ(m.internals.saturatedMark[0], 1.0f);
    // Its tracking reference moves down, but the saturated string keeps the link at its voltage
    // less half the offset: 440 - 15 V.
    in.stringReference[0] = 380.0f;
    m.referenceStep();
    EXPECT_NEAR(m.outputs.linkVoltageReference, 425.0f, kVoltageTolerance);
    EXPECT_FALSE(m.outputs.boosting[0]);
}

} // namespace
