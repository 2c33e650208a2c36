/*
 * Checks which of several competing limits binds, at what value and with what reason, by stepping
 * the block through simulated milliseconds. The fixture clears the global registry and builds the
 * block on the fakes; assemble() then loads, applies and resets it before run() feeds measurements
 * in. Results are compared across the watts held by the flow fake, the watts and reason of the two
 * queries, and the percentages in limits(). Tests of one limit usually run the start-up ramp out
 * first, since it would otherwise be the lowest and hide the limit under test.
 */
#include "agf/AgfActivePower.h"
#include "agf/AgfActivePowerOwner.h"
#include "agf/AgfLinePowerActiveOverFrequency.h"
#include "agf/AgfLinePowerActiveOverVoltage.h"
#include "agf/AgfStandardAsNzs4777v2r2020.h"
#include "agf/AgfStandardDefault.h"
#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "config/ParameterCatalogue.h"
#include "framework/ObjectConfigurable.h"
#include "host/DeviceState.h"
#include "powerflow/PowerFlowManager.h"
#include "tests/agf/ActivePowerFakes.h"
#include "tests/agf/LineRig.h"
#include "tests/framework/EventRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

// The active power limitation as the grid-support block drives it: a 10 kW device, 1 ms steps
// with the irradiation ramp updated every 10 ms, and the limits read back both from the power
// flow manager and through the reason-code queries.
namespace {

using testing_support::EventCall;
using testing_support::RecordingEvents;

using namespace active_power_test;
// A limit in % of P_nom as the power flow manager receives it [W].
constexpr float watts(float percent) {
    // The conversion carries 1 % of headroom: 50 % becomes 5050 W and 100 % becomes 10100 W, not
    // 10000 W.
    return percent * 1.01f * kNominal / 100.0f;
}
// The limits in W carry a few float roundings of values up to ~10 kW: 1 mW is far above them
// and far below anything a fault would change.
constexpr float kWattTolerance = 1e-3f;

struct Inputs {
    float power = 8000.0f;     // [W]
    float frequency = 50.0f;   // [Hz]
    float voltage = 230.0f;    // [V]
    float legCurrent = 11.59f; // [A], 8 kW over three legs at 230 V
    bool blocked = false;
};

// `block` is declared after the objects it is built on, so it is destroyed before them.
// `deviceState` is a global shared with other tests, which is why it is saved and put back.
class ActivePowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ObjectConfigurable::clear();
        savedDeviceState_ = deviceState;
        // In state 30 the limits may open; the test that switches to 21 expects both to be zero.
        deviceState = 30;
        // Built after the registry is cleared, so that the sweeps reach it.
        block = std::make_unique<RecordingEvents<AgfActivePower>>(mode, nominal, flow, owner);
    }
    // Runs before the members are destroyed, so the registry lets go of its pointers while the
    // objects still exist.
    void TearDown() override {
        deviceState = savedDeviceState_;
        ObjectConfigurable::clear();
    }

    // Loads, applies and resets everything built so far, as the device's assembly does.
    void assemble(std::initializer_list<line_test::Setting> settings = {}) {
        // `nominal` is a fixture member, constructed before SetUp() clears the registry, so its
        // value is written directly instead of through the loaded settings. A test that wants
        // another nominal power has to set it after this call.
        nominal.item(ConfigNominalPower::activePowerNominal).value = kNominal;
        line_test::load(settings);
        ObjectConfigurable::applyAll();
        ObjectConfigurable::resetAll();
    }

    // One pass is one millisecond. `tickCount_` lives in the fixture, so ten calls of run(1)
    // update the irradiation ramp once, just as one run(10) does. The owner's measured power is
    // overwritten with `in.power` on each pass.
    void run(int ms, const Inputs& in) {
        for (int i = 0; i < ms; ++i) {
            owner.measuredPower = in.power;
            block->step(in.blocked, in.power, in.frequency, in.voltage);
            if (++tickCount_ % 10 == 0) {
                block->stepIrradiationRamp(in.legCurrent, in.voltage);
            }
            // Stores the reason in the owner fake, where the block can read it back on the next
            // step through upperLimitReason().
            block->upperLimit(owner.upperReason);
        }
    }

    // Runs the start-up ramp out at its default 10 %/s.
    void startAndSettle(const Inputs& in) {
        // 100 % at 10 %/s takes 10000 steps; the extra 100 ms absorb rounding in the accumulated
        // ramp. A configured rate below 10 %/s would not be finished by then.
        block->startStartupRamp();
        run(10100, in);
    }

    // The inverse of watts(): 5050 W reads as 50 %.
    float upperPercentHanded() const { return flow.upper * 100.0f / (1.01f * kNominal); }

    SwitchableOperatingMode mode;
    ConfigNominalPower nominal;
    RecordingPowerFlow flow;
    Owner owner;
    std::unique_ptr<RecordingEvents<AgfActivePower>> block;

private:
    std::int32_t savedDeviceState_ = 0;
    int tickCount_ = 0;
};

// Pins the registration order, which is the construction order of a fresh block. The registry is
// cleared first, so that index 0 belongs to `fresh` and not to the fixture's block.
TEST_F(ActivePowerTest, RegistersItselfThenItsEightParametersThenItsParts) {
    ObjectConfigurable::clear();
    RecordingPowerFlow otherFlow;
    AgfActivePower fresh(mode, nominal, otherFlow, owner);
    ASSERT_GT(ObjectConfigurable::count(), 10u);
    EXPECT_EQ(ObjectConfigurable::entry(0), &fresh);
    const char* names[] = {"DEVICE_VALUE_GRIDCODE_STANDARD_U16",
                           "STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32",
                           "WGRA_PERCENTperSecond_UP_F32",
                           "WGRA_PERCENTperSecond_DOWN_F32",
                           "WGRA_MODE_UP_U16",
                           "WGRA_MODE_DOWN_U16",
                           "STARTUPRAMP_MODE_U16",
                           "POWERREDUCTION_MODE_IGNORE_MANUAL_POWER_REDUCTION_IF_LINE_ACTIVE_U16"};
    // Entry 0 is the block itself, hence the offset of one: the names fill entries 1 to 8.
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(ObjectConfigurable::entry(i + 1)->parameterId(), lookupParameterId(names[i]))
            << names[i];
    }
    EXPECT_EQ(ObjectConfigurable::entry(9), &fresh.irradiationRamp);
    EXPECT_EQ(ObjectConfigurable::entry(15), &fresh.frequencyLine);
    // The configured rate defaults to 1 %/s, but with the mode off it is not used: the ramp then
    // runs at 10 %/s.
    EXPECT_EQ(fresh.startupRampRate.value, 1.0f);
    EXPECT_TRUE(fresh.ignoreReductionWhileRaising.value);
    EXPECT_FALSE(fresh.startupRampMode.value);
}

// The open upper limit is 101 %, which watts() turns into 10201 W, while the lower one is -100 %,
// or -10100 W. The reasons differ too: the upper side reports none, but the lower side still names
// the start-up ramp after it has run out.
TEST_F(ActivePowerTest, WithNothingLimitingTheLimitsAreOpen) {
    assemble();
    startAndSettle(Inputs{});
    EXPECT_NEAR(flow.upper, 1.0201f * kNominal, kWattTolerance);
    EXPECT_NEAR(flow.lower, -1.01f * kNominal, kWattTolerance);
    EXPECT_EQ(flow.extra, 101.0f);
    std::int32_t upperReason = 0;
    std::int32_t lowerReason = 0;
    EXPECT_NEAR(block->upperLimit(upperReason), 1.0201f * kNominal, kWattTolerance);
    EXPECT_NEAR(block->lowerLimit(lowerReason), -1.01f * kNominal, kWattTolerance);
    EXPECT_EQ(upperReason, AgfActivePower::reasonNone);
    EXPECT_EQ(lowerReason, AgfActivePower::reasonStartupRamp);
    EXPECT_TRUE(block->journal.entries.empty());
}

struct StartupCase {
    // When false, `rateParameter` has no effect: the first row sets 1 %/s and still expects 10
    // %/s.
    bool configuredRate;
    float rateParameter; // [%/s]
    float expectedRate;  // [%/s]
};

// The same block serves all rows, so each row depends on assemble() to reset the ramp to its held
// state at 0 %. After three seconds the rows stand at 30 %, 3 % and 75 %, so none reaches the cap
// of 100 %.
TEST_F(ActivePowerTest, TheStartupRampRisesAtItsRate) {
    for (const StartupCase c : {StartupCase{false, 1.0f, 10.0f}, StartupCase{true, 1.0f, 1.0f},
                                StartupCase{true, 25.0f, 25.0f}}) {
        block->startupRampMode.value = c.configuredRate;
        block->startupRampRate.value = c.rateParameter;
        assemble();
        run(50, Inputs{});
        EXPECT_EQ(flow.upper, 0.0f) << "held at 0 % until the ramp is started";
        block->startStartupRamp();
        for (int second = 1; second <= 3; ++second) {
            run(1000, Inputs{});
            const float expected = std::fmin(c.expectedRate * static_cast<float>(second), 100.0f);
            // 1000 additions of rate x 1 ms accumulate at most ~1000 half-ulps of 100: < 5e-3 %.
            EXPECT_NEAR(upperPercentHanded(), expected, 5e-3f) << c.expectedRate << " " << second;
            // The lower limit opens as the mirror image of the upper one: at +20 % upwards it
            // stands at -20 %.
            EXPECT_NEAR(block->limits().startupLower, -expected, 5e-3f);
            std::int32_t reason = 0;
            block->upperLimit(reason);
            EXPECT_EQ(reason, AgfActivePower::reasonStartupRamp);
        }
    }
}

// The ramp is first brought to about 20 % and seen to be above zero, so that the zeros afterwards
// can come only from the change of state. The queries have to agree with the values handed to the
// power flow.
TEST_F(ActivePowerTest, BeforeTheDeviceStartsBothLimitsAreZero) {
    assemble();
    block->startStartupRamp();
    run(2000, Inputs{});
    ASSERT_GT(flow.upper, 0.0f);
    deviceState = 21;
    run(10, Inputs{});
    EXPECT_EQ(flow.upper, 0.0f);
    EXPECT_EQ(flow.lower, 0.0f);
    std::int32_t reason = 0;
    EXPECT_EQ(block->upperLimit(reason), 0.0f);
    EXPECT_EQ(block->lowerLimit(reason), 0.0f);
}

// The limit goes from 80 % to 70 % in the first second and to 60 % in the next. Had the repeated
// command restarted the ramp at the measured 80 %, the second check would read 70 % again.
TEST_F(ActivePowerTest, AManualReductionStartsFromTheMeasuredPowerAndRampsAtItsRate) {
    assemble();
    startAndSettle(Inputs{});
    owner.measuredPower = 8000.0f; // 80 %
    EXPECT_EQ(block->setManualReduction(50.0f, 10.0f), 1);
    Inputs in;
    run(1000, in);
    EXPECT_NEAR(upperPercentHanded(), 70.0f, 5e-3f);
    std::int32_t reason = 0;
    block->upperLimit(reason);
    EXPECT_EQ(reason, AgfActivePower::reasonManualReduction);

    // The same target again does not restart the ramp from the measured power.
    EXPECT_EQ(block->setManualReduction(50.0f, 10.0f), 1);
    run(1000, in);
    EXPECT_NEAR(upperPercentHanded(), 60.0f, 5e-3f);

    // A new target starts from the measured power, wherever the ramp stood.
    in.power = 3000.0f;
    // The start value is taken when setManualReduction() is called, before run() copies `in.power`
    // to the owner. Without this line the new ramp would start from the old 80 %.
    owner.measuredPower = in.power;
    block->setManualReduction(90.0f, 20.0f);
    // From 30 %, 0.5 s at 20 %/s gives 40 %.
    run(500, in);
    EXPECT_NEAR(upperPercentHanded(), 40.0f, 5e-3f);
    // The remaining 50 % take 2.5 s, so the rest of the 5 s shows that the ramp stops at its
    // target.
    run(5000, in);
    EXPECT_NEAR(upperPercentHanded(), 90.0f, 5e-3f);
}

struct RateCase {
    const char* label;
    bool wgraDown;
    float wgraRate; // [%/s]
    float rate;     // [%/s] asked for
    float expected; // [%] after 1 s from 80 % towards 20 %
};

// The slower of the two rates wins: 10 %/s against 2 %/s gives 80 - 2 = 78 %, and against 40 %/s
// gives 70 %. A rate of 0 means no ramp for either parameter, so a command without a rate reaches
// 20 % well within the second, while a gradient limit of 0 leaves the 10 %/s alone.
TEST_F(ActivePowerTest, TheReductionRateIsBoundedAndTheGradientLimitCapsIt) {
    for (const RateCase c : {RateCase{"plain", false, 0.0f, 10.0f, 70.0f},
                             RateCase{"gradient limit slower", true, 2.0f, 10.0f, 78.0f},
                             RateCase{"gradient limit faster", true, 40.0f, 10.0f, 70.0f},
                             RateCase{"no rate", false, 0.0f, 0.0f, 20.0f},
                             RateCase{"gradient limit of 0 is none", true, 0.0f, 10.0f, 70.0f},
                             RateCase{"rate beyond range", false, 0.0f, 3e5f, 20.0f}}) {
        block->wgraModeDown.value = c.wgraDown;
        block->wgraRateDown.value = c.wgraRate;
        // Resets the reduction left by the previous row, which would otherwise still bind while
        // the start-up ramp settles.
        assemble();
        startAndSettle(Inputs{});
        owner.measuredPower = 8000.0f;
        block->setManualReduction(20.0f, c.rate);
        run(1000, Inputs{});
        EXPECT_NEAR(upperPercentHanded(), c.expected, 5e-3f) << c.label;
    }
}

// Counted from 0 %, one second at 10 %/s gives 10 %; counted from -40 %, the limit would still be
// negative. The return value tells acceptance, 1, from refusal, 0.
TEST_F(ActivePowerTest, ANegativeMeasuredPowerCountsAsNoneAndOffGridReductionIsRefused) {
    assemble();
    startAndSettle(Inputs{});
    owner.measuredPower = -4000.0f;
    block->setManualReduction(50.0f, 10.0f);
    // These inputs put 8 kW back into the owner, so the result also shows that the ramp keeps the
    // start value taken at the call.
    run(1000, Inputs{});
    EXPECT_NEAR(upperPercentHanded(), 10.0f, 5e-3f) << "rising from 0 %, not from -40 %";

    mode.offGrid = true;
    EXPECT_EQ(block->setManualReduction(5.0f, 0.0f), 0);
}

TEST_F(ActivePowerTest, WithoutANominalPowerAReductionStaysFinite) {
    assemble();
    // Has to follow assemble(), which writes 10 kW. Turning the measured watts into a percentage
    // divides by this value, so a plain division would give infinity or NaN. The limit in watts is
    // then 0 at any finite percentage.
    nominal.item(ConfigNominalPower::activePowerNominal).value = 0.0f;
    startAndSettle(Inputs{});
    block->setManualReduction(50.0f, 10.0f);
    run(10, Inputs{});
    EXPECT_TRUE(std::isfinite(block->limits().reduction));
    EXPECT_EQ(flow.upper, 0.0f);
}

// Over-frequency reduction from 50.2 Hz at 40 %/Hz on the default logic.
const std::initializer_list<line_test::Setting> kFrequencyResponse = {
    {"POVERFREDUCTION_MODE_U16", 1.0f}};
// Volt-watt above 250 V.
const std::initializer_list<line_test::Setting> kVoltageResponse = {
    {"POVERUREDUCTION_MODE_U16", 1.0f}};

// 51.0 Hz lies 0.8 Hz above the threshold, a reduction of 32 % at 40 %/Hz. The expected watts are
// built from the block's own percentage, so the test pins conversion, reason and event, not the
// shape of the curve.
TEST_F(ActivePowerTest, AnOverFrequencyResponseBindsWithReasonThreeAndRaisesItsEvent) {
    assemble(kFrequencyResponse);
    startAndSettle(Inputs{});
    Inputs in;
    in.frequency = 51.0f;
    run(3000, in);
    ASSERT_TRUE(block->frequencyActive());
    const float pf = block->limits().frequencyUpper;
    // Makes sure that the response lies below the open limit; otherwise the comparisons that
    // follow would not show that it binds.
    ASSERT_LT(pf, 99.0f);
    EXPECT_NEAR(flow.upper, watts(pf), kWattTolerance);
    std::int32_t reason = 0;
    EXPECT_NEAR(block->upperLimit(reason), watts(pf), kWattTolerance);
    EXPECT_EQ(reason, AgfActivePower::reasonFrequency);
    EXPECT_EQ(block->journal.count(EventCall::raise, 1034), 1u) << "raised once, not every step";
    const EventRecord& event = block->journal.entries.front().record;
    EXPECT_EQ(event.category(), 1);
    EXPECT_EQ(event.severity(), 2);
    EXPECT_EQ(event.latched(), 0);
}

// Left to itself, the ramp would stand at about 25 % after these 2.5 s. Exactly 100 % therefore
// means that the response ended it instead of letting it run on.
TEST_F(ActivePowerTest, AResponseEndsARunningStartupRamp) {
    assemble(kFrequencyResponse);
    block->startStartupRamp();
    run(2000, Inputs{});
    ASSERT_NEAR(block->limits().startupUpper, 20.0f, 5e-3f);
    Inputs in;
    in.frequency = 51.0f;
    run(500, in);
    ASSERT_TRUE(block->frequencyActive());
    EXPECT_EQ(block->limits().startupUpper, 100.0f);
}

TEST_F(ActivePowerTest, TheEventStaysRaisedForItsHoldTimeAfterTheResponseEnds) {
    assemble(kFrequencyResponse);
    startAndSettle(Inputs{});
    Inputs in;
    in.frequency = 51.0f;
    run(2000, in);
    ASSERT_TRUE(block->frequencyActive());
    in.frequency = 50.0f;
    int inactiveSteps = 0;
    // The cap of 600000 steps, ten simulated minutes, turns a response that does not end into a
    // failed assertion instead of an endless loop.
    while (block->frequencyActive() && inactiveSteps < 600000) {
        run(1, in);
        ++inactiveSteps;
    }
    ASSERT_FALSE(block->frequencyActive()) << "the response must end at nominal frequency";
    // The first inactive step counted the hold down once already.
    run(1499, in);
    EXPECT_EQ(block->journal.count(EventCall::clear, 1034), 0u);
    // The loop's last step plus the 1499 above make 1500 inactive steps with the event still
    // raised; it clears on the next one. The 3 s that follow show that the clear is not repeated.
    run(1, in);
    EXPECT_EQ(block->journal.count(EventCall::clear, 1034), 1u);
    run(3000, in);
    EXPECT_EQ(block->journal.count(EventCall::clear, 1034), 1u);
}

// 258 V is 8 V above the start of the response. The frequency stays at 50 Hz, so the last check
// proves that the two responses raise separate events.
TEST_F(ActivePowerTest, AnOverVoltageResponseBindsWithReasonFour) {
    assemble(kVoltageResponse);
    startAndSettle(Inputs{});
    Inputs in;
    in.voltage = 258.0f;
    run(3000, in);
    ASSERT_TRUE(block->voltageActive());
    const float pu = block->limits().voltageUpper;
    ASSERT_LT(pu, 99.0f);
    std::int32_t reason = 0;
    EXPECT_NEAR(block->upperLimit(reason), watts(pu), kWattTolerance);
    EXPECT_NEAR(flow.upper, watts(pu), kWattTolerance);
    EXPECT_EQ(reason, AgfActivePower::reasonVoltage);
    EXPECT_EQ(block->journal.count(EventCall::raise, 1112), 1u);
    EXPECT_EQ(block->journal.count(EventCall::raise, 1034), 0u);
}

// 3 kW over three legs is 4.35 A, about 30 % of the nominal leg current, and 9 kW is about 13 A,
// or 90 %. Ten steps of 1 % in the second after the jump allow about 40 %, so the bound of 60 %
// separates a working ramp from a limit that simply follows the source.
TEST_F(ActivePowerTest, AnIrradiationRampBindsWithReasonSix) {
    assemble({{"IRRRAMP_MODE_UP_U16", 1.0f},
              {"IRRRAMP_PERCENTperSecond_UP_F32", 10.0f},
              {"ACBRIDGE_CURRENT_MEASRANGE_01_F32", 200.0f}});
    Inputs in;
    in.power = 3000.0f;
    in.legCurrent = 4.35f;
    startAndSettle(in);
    // Irradiance jumps: the ramp lets the current rise 1 % of the nominal leg current per 100 ms.
    in.power = 9000.0f;
    in.legCurrent = 13.0f;
    run(1000, in);
    ASSERT_TRUE(block->irradiationActive());
    const float irr = block->limits().irradiationUpper;
    ASSERT_LT(irr, 60.0f);
    std::int32_t reason = 0;
    EXPECT_NEAR(block->upperLimit(reason), watts(irr), kWattTolerance);
    EXPECT_NEAR(flow.upper, watts(irr), kWattTolerance);
    EXPECT_EQ(reason, AgfActivePower::reasonIrradiationRamp);
}

// The reductions are placed relative to the P(f) limit read from the block, 10 % below and then 5
// % above it, so the order is tested whatever percentage the curve gives. The reason has to change
// together with the binding limit.
TEST_F(ActivePowerTest, TheLowestUpperLimitWinsInTheOrderOfPrecedence) {
    assemble(kFrequencyResponse);
    startAndSettle(Inputs{});
    Inputs in;
    in.frequency = 51.0f;
    run(3000, in);
    const float pf = block->limits().frequencyUpper;
    ASSERT_LT(pf, 99.0f);
    std::int32_t reason = 0;

    // A manual reduction below the P(f) limit takes over. Without a rate the ramp still moves at
    // its largest rate, ~16.8 % per millisecond: 10 ms cover any step.
    owner.measuredPower = 8000.0f;
    block->setManualReduction(pf - 10.0f, 0.0f);
    run(10, in);
    EXPECT_NEAR(block->upperLimit(reason), watts(pf - 10.0f), kWattTolerance);
    EXPECT_EQ(reason, AgfActivePower::reasonManualReduction);

    // A reduction above it leaves P(f) binding.
    block->setManualReduction(pf + 5.0f, 0.0f);
    run(10, in);
    block->upperLimit(reason);
    EXPECT_EQ(reason, AgfActivePower::reasonFrequency);
}

TEST_F(ActivePowerTest, UnderFrequencyRaisesTheLowerLimitAndMayOverrideTheReduction) {
    for (const bool ignore : {true, false}) {
        // Drops the fixture's block and the previous round's `local`, so that assemble()
        // configures only the block built next.
        ObjectConfigurable::clear();
        RecordingPowerFlow localFlow;
        AgfActivePower local(mode, nominal, localFlow, owner);
        // Set before assemble(), so that the apply and reset sweeps already see the chosen mode.
        local.ignoreReductionWhileRaising.value = ignore;
        assemble({{"POVERFREDUCTION_MODE_U16", 1.0f},
                  {"POVERFINCREASING_FREQUENCY_ENABLE_F32", 49.8f},
                  {"POVERFINCREASING_FREQUENCY_DISABLEMIN_F32", 49.95f}});
        local.frequencyLine.setStorageAvailable(true);
        local.startStartupRamp();
        Inputs in;
        in.power = 2000.0f;
        // Steps `local` the way run() steps the fixture's block, but leaves the owner alone. The
        // count restarts with each call, so durations should be multiples of 10 to keep the 10 ms
        // rhythm.
        auto runLocal = [&](int ms) {
            for (int i = 1; i <= ms; ++i) {
                local.step(false, in.power, in.frequency, in.voltage);
                if (i % 10 == 0) {
                    local.stepIrradiationRamp(in.legCurrent, in.voltage);
                }
            }
        };
        runLocal(10100);
        // runLocal() does not update the owner, so the start value of the reduction, 20 %, is set
        // by hand.
        owner.measuredPower = in.power;
        // Below the power the under-frequency response will pin: the two limits conflict.
        local.setManualReduction(10.0f, 0.0f);
        in.frequency = 49.3f;
        runLocal(3000);
        ASSERT_TRUE(local.frequencyLine.isUnderActive()) << ignore;
        std::int32_t upperReason = 0;
        std::int32_t lowerReason = 0;
        const float lower = local.lowerLimit(lowerReason);
        // A lower limit above -100 % has left its open position: the response is asking for power
        // to be held up.
        EXPECT_GT(local.limits().frequencyLower, -100.0f) << ignore;
        EXPECT_NEAR(lower, watts(local.limits().frequencyLower), kWattTolerance) << ignore;
        EXPECT_EQ(lowerReason, AgfActivePower::reasonFrequency) << ignore;
        const float upper = local.upperLimit(upperReason);
        // Keeps the P(f) limit clear of the 10 % reduction, so that the two outcomes below cannot
        // be confused. With the reduction ignored the upper limit follows P(f); otherwise it stays
        // at 10 %, which is 1010 W.
        ASSERT_GT(local.limits().frequencyUpper, 15.0f);
        if (ignore) {
            EXPECT_NEAR(upper, watts(local.limits().frequencyUpper), kWattTolerance)
                << "the reduction is set aside";
            EXPECT_EQ(upperReason, AgfActivePower::reasonFrequency);
        } else {
            EXPECT_NEAR(upper, watts(10.0f), kWattTolerance);
            EXPECT_EQ(upperReason, AgfActivePower::reasonManualReduction);
        }
        EXPECT_NEAR(localFlow.upper, upper, kWattTolerance) << ignore;
    }
}

// The 2 s at 5 kW fill the ring completely before the power changes. The fraction in 9000.4 W is
// there to show the rounding to whole watts, which also makes the exact comparisons possible.
TEST_F(ActivePowerTest, TheReferencePowerIsTheMeasurementOfAboutOneSecondAgo) {
    assemble();
    Inputs in;
    in.power = 5000.0f;
    run(2000, in);
    EXPECT_EQ(block->referencePower(), 5000.0f);
    in.power = 9000.4f;
    int changedAfter = 0;
    // Stops at the first change. If none comes within 1200 ms, `changedAfter` stays 0 and fails
    // the lower bound.
    for (int ms = 1; ms <= 1200 && changedAfter == 0; ++ms) {
        run(1, in);
        // Both lines have to hold the block's reference after every step, not just once it has
        // changed.
        EXPECT_EQ(block->frequencyLine.referencePower(), block->referencePower());
        EXPECT_EQ(block->voltageLine.referencePower(), block->referencePower());
        if (block->referencePower() != 5000.0f) {
            changedAfter = ms;
        }
    }
    // Samples every 100 ms in a ring of ten: the new power shows 900 to 1000 ms later, as a
    // whole number of watts.
    EXPECT_GE(changedAfter, 900);
    EXPECT_LE(changedAfter, 1000);
    EXPECT_EQ(block->referencePower(), 9000.0f);
}

// Runs a frequency profile through the block and, beside it, through stand-alone lines with
// their own standards, switching the selection at `switchAt`.
TEST_F(ActivePowerTest, TheSelectedStandardRunsAndASwitchMidRunTakesEffectAtOnce) {
    line_test::Rig<AgfLinePowerActiveOverFrequency, AgfStandardDefault> defaultRig;
    line_test::Rig<AgfLinePowerActiveOverFrequency, AgfStandardAsNzs4777v2r2020> asNzsRig;
    assemble(kFrequencyResponse);
    // The stand-alone lines are not reached by the block's own nominal power, so they are given
    // the same 10 kW.
    defaultRig.line.setNominalPower(kNominal);
    asNzsRig.line.setNominalPower(kNominal);
    startAndSettle(Inputs{});

    const float profile[] = {50.0f, 50.6f, 51.0f, 51.4f, 50.8f, 50.3f, 50.0f};
    int step = 0;
    bool differed = false;
    for (const float frequency : profile) {
        for (int i = 0; i < 1000; ++i, ++step) {
            // Step 2500 falls in the middle of the 51.0 Hz section, so the standard changes while
            // the response is active. Selection 1 runs AS/NZS 4777.2 and 7 runs the default.
            const bool asNzs = step >= 2500;
            block->gridCodeStandard.value = asNzs ? 1 : 7;
            Inputs in;
            in.frequency = frequency;
            run(1, in);
            auto& reference = asNzs ? asNzsRig.line : defaultRig.line;
            // The block has already stepped, so its current reference is copied before the
            // stand-alone line runs; a stale value could break the exact match. Only the selected
            // line is stepped, so the AS/NZS one begins from its initial state at the switch, and
            // the match shows no trace of the default run in the block's limits.
            reference.setReferencePower(block->referencePower());
            if (asNzs) {
                asNzsRig.run(frequency, in.power * 100.0f / kNominal);
            } else {
                defaultRig.run(frequency, in.power * 100.0f / kNominal);
            }
            float upper = 0.0f;
            float lower = 0.0f;
            reference.getLimits(upper, lower);
            ASSERT_EQ(block->limits().frequencyUpper, upper) << step;
            ASSERT_EQ(block->limits().frequencyLower, lower) << step;
            float otherUpper = 0.0f;
            float otherLower = 0.0f;
            (asNzs ? defaultRig.line : asNzsRig.line).getLimits(otherUpper, otherLower);
            differed = differed || otherUpper != upper;
        }
    }
    EXPECT_TRUE(differed) << "the profile must tell the standards apart";
}

// After 10 ms at 10 %/s the start-up ramp would allow only 0.1 %, about 10 W. The fully open upper
// limit shows that the ramp does not hold back an off-grid device, while the lower limit of zero
// forbids drawing power.
TEST_F(ActivePowerTest, OffGridNoPowerIsDrawnThroughTheLimits) {
    mode.offGrid = true;
    assemble();
    block->startStartupRamp();
    run(10, Inputs{});
    EXPECT_NEAR(flow.upper, 1.0201f * kNominal, kWattTolerance);
    EXPECT_GE(flow.lower, 0.0f);
    EXPECT_EQ(flow.lower, 0.0f);
}

TEST_F(ActivePowerTest, OffGridApplyDropsTheGradientAndStartupModes) {
    block->wgraModeUp.value = true;
    block->wgraModeDown.value = true;
    block->startupRampMode.value = true;
    mode.offGrid = true;
    assemble();
    EXPECT_FALSE(block->wgraModeUp.value);
    EXPECT_FALSE(block->wgraModeDown.value);
    EXPECT_FALSE(block->startupRampMode.value);
    // The rate that stands for no gradient limit: 200000 %/s is 200 % per 1 ms step, enough to
    // cross from -100 % to 100 % at once.
    EXPECT_EQ(block->effectiveWgraUp(), 200000.0f);
}

} // namespace

namespace {

// 205 V is 11 V below the enabling voltage, which at 2 % per volt comes to 22 %. The response acts
// on the floor here, so the lower query and the flow's lower limit are the ones to agree.
TEST_F(ActivePowerTest, AnUnderVoltageResponseRaisesTheLowerLimitWithReasonFour) {
    assemble({{"POVERUREDUCTION_MODE_U16", 1.0f},
              {"POVERUINCREASING_VOLTAGE_ENABLE_F32", 216.0f},
              {"POVERUINCREASING_PERCENTperVOLTAGE_GRADIENT_F32", 2.0f}});
    Inputs in;
    in.power = 2000.0f;
    startAndSettle(in);
    in.voltage = 205.0f;
    run(3000, in);
    ASSERT_TRUE(block->voltageActive());
    const float pu = block->limits().voltageLower;
    ASSERT_GT(pu, -99.0f);
    std::int32_t reason = 0;
    EXPECT_NEAR(block->lowerLimit(reason), watts(pu), kWattTolerance);
    EXPECT_NEAR(flow.lower, watts(pu), kWattTolerance);
    EXPECT_EQ(reason, AgfActivePower::reasonVoltage);
}

TEST_F(ActivePowerTest, AFallingSourceHoldsTheLowerLimitWithReasonSix) {
    assemble({{"IRRRAMP_MODE_DOWN_U16", 1.0f},
              {"IRRRAMP_PERCENTperSecond_DOWN_F32", 10.0f},
              {"ACBRIDGE_CURRENT_MEASRANGE_01_F32", 200.0f}});
    Inputs in;
    // The fake does not derive the scheduled power from anything, so the test keeps it equal to
    // the source's power, here and after each drop.
    flow.scheduled = in.power;
    startAndSettle(in);
    // The source collapses, 2 A per leg every 100 ms: the floor sinks only one step (1 % of the
    // nominal leg current) per 100 ms instead of following.
    for (int interval = 0; interval < 5; ++interval) {
        in.legCurrent -= 2.0f;
        // Keeps power and current consistent: the first drop gives 9.59 A x 230 V x 3, about 6617
        // W.
        in.power = in.legCurrent * kNominalVoltage * kLegs;
        flow.scheduled = in.power;
        run(100, in);
    }
    ASSERT_TRUE(block->irradiationActive());
    const float irr = block->limits().irradiationLower;
    // The source ends near 1.59 A, about 11 % of nominal. A floor that starts near 80 % and sinks
    // by 1 % per interval is still around 75 %, so 50 % tells holding from following.
    ASSERT_GT(irr, 50.0f);
    std::int32_t reason = 0;
    EXPECT_NEAR(block->lowerLimit(reason), watts(irr), kWattTolerance);
    EXPECT_NEAR(flow.lower, watts(irr), kWattTolerance);
    EXPECT_EQ(reason, AgfActivePower::reasonIrradiationRamp);
}

} // namespace
