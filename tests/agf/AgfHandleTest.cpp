/*
 * Checks the handle from its grid measurements to the current and power set-points, with grid and
 * power flow replaced by plain values a test can write. A test changes those values, steps the
 * handle in ticks of 1 ms, then reads its measurements or what computeSetpoints and
 * applyDisturbanceHandling leave in their reference arguments. start() comes first, except where
 * the missing start-up ramp is the point, because it applies and resets the registered objects
 * before the device state allows measuring. The object registry and deviceState outlive a single
 * test, so the fixture clears the one and restores the other.
 */
#include "agf/AgfHandle.h"

#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "dcac/DcAcMeasurement.h"
#include "framework/ObjectConfigurable.h"
#include "host/DeviceState.h"
#include "powerflow/PowerFlowManager.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace {

constexpr float kUnom = 230.0f;             // [V RMS]
constexpr float kPeak = 325.26911f;         // [V] sqrt(2) * 230
constexpr float kNominal = 500.0f;          // [W], [VA] the nominal-power group's defaults
constexpr float kApparentMax = 505.0f;      // [VA] 1.01 * S_nom
constexpr float kRelativeTolerance = 1e-5f; // a few float roundings in a short chain

// The grid synchroniser's read-outs as fixed values: a balanced 230 V, 50 Hz grid unless a test
// changes them.
class FixedGrid final : public DcAcMeasurement {
public:
    explicit FixedGrid(const ConfigOperatingMode& mode)
        : DcAcMeasurement(nullptr, &mode, 10000.0f, 2) {}

    int stopSync(int, int, int) override { return 0; }
    int startSync(int) override { return 0; }
    void resetSync() override {}
    bool isSynchronised() const override { return true; }
    // With no negative sequence the sum and the difference of the two sequences are the same
    // number, the positive-sequence peak: 230 V * 1.4142135 = 325.27 V.
    float getVoltageSequenceSum() const override { return positiveRms * 1.4142135f; }
    float getVoltageSequenceDifference() const override { return positiveRms * 1.4142135f; }
    float getVoltageUnbalance() const override { return 0.0f; }
    float getOmega() const override { return 2.0f * 3.1415927f * frequency; }
    float getOmegaPll() const override { return getOmega(); }
    float getFrequency() const override { return frequency; }
    float getFrequencySlow() const override { return frequency; }
    // Active and apparent power read the same array because reactive power is fixed at zero, where
    // S equals P.
    void getActivePower(float& a, float& b, float& c) const override { get(power, a, b, c); }
    void getReactivePower(float& a, float& b, float& c) const override { a = b = c = 0.0f; }
    void getApparentPower(float& a, float& b, float& c) const override { get(power, a, b, c); }
    void getVoltageSamples(float& a, float& b, float& c) const override { a = b = c = 0.0f; }
    void getVoltageAmplitude(float& a, float& b, float& c) const override {
        get(amplitude, a, b, c);
    }
    void getVoltageRms(float& a, float& b, float& c) const override { get(rms, a, b, c); }
    void getVoltagePeak(float& a, float& b, float& c) const override { get(amplitude, a, b, c); }
    void getVoltageRmsLineToLine(float& ab, float& bc, float& ca) const override {
        get(lineToLine, ab, bc, ca);
    }
    void getCurrentRms(float& a, float& b, float& c) const override { a = b = c = 0.0f; }
    void getCurrentTrueRms(float& a, float& b, float& c) const override { a = b = c = 0.0f; }
    void getCurrentDcOffset(float& a, float& b, float& c) const override { a = b = c = 0.0f; }
    std::int32_t getPhaseSequence() const override { return 188; }
    void getVoltageRmsSequence(float& positive, float& negative) const override {
        positive = positiveRms;
        negative = 0.0f;
    }
    void getVoltagePositiveDq(float& d, float& q) const override {
        d = positiveRms * 1.4142135f;
        q = 0.0f;
    }
    void getVoltageNegativeDq(float& d, float& q) const override { d = q = 0.0f; }
    void getCurrentRmsSequence(float& positive, float& negative) const override {
        positive = negative = 0.0f;
    }
    void sample(float, float, float, float, float, float) override {}
    float getSogiTimeConstant() const override { return 0.0f; }
    float getOffsetFilterRiseTime() const override { return 0.0f; }
    int moduleHook1(int, int, int) override { return 0; }
    int moduleHook2(int, int, int) override { return 0; }
    void* moduleHook3() override { return nullptr; }
    void tick() override {}

    // A symmetric voltage of `phaseRms` on all three phases.
    void setVoltage(float phaseRms) {
        // All voltage views change together, so the sequence, per-phase, peak and line-to-line
        // read-outs still describe one grid: 46 V gives 65.05 V peak and 79.67 V line to line.
        positiveRms = phaseRms;
        rms = {phaseRms, phaseRms, phaseRms};
        amplitude.fill(phaseRms * 1.4142135f);
        lineToLine.fill(phaseRms * 1.7320508f);
    }

    // Tests may also write these fields singly. Writing rms or lineToLine alone leaves positiveRms
    // at its old value, which shows which of the read-outs a function really follows.
    float frequency = 50.0f;
    float positiveRms = kUnom;
    std::array<float, 3> power{};
    std::array<float, 3> rms{kUnom, kUnom, kUnom};
    std::array<float, 3> amplitude{kPeak, kPeak, kPeak};
    std::array<float, 3> lineToLine{398.37169f, 398.37169f, 398.37169f};

private:
    static void get(const std::array<float, 3>& v, float& a, float& b, float& c) {
        a = v[0];
        b = v[1];
        c = v[2];
    }
};

// Source of the active power demand. Only activePowerDemand varies, through the public field; the
// other read-outs are constant and the setters keep nothing, so a set-point that changes between
// two calls cannot come from here unless demand was written.
class DemandingPowerFlow final : public PowerFlowManager {
public:
    int setScheduledPower(float) override { return 1; }
    int setActivePowerLimits(float, float, float) override { return 1; }
    int setMinLinkVoltage(float) override { return 0; }
    int setMaxLinkPower(float) override { return 0; }
    bool auxiliaryAboveBatteryMin() const override { return false; }
    float auxiliaryVoltage() const override { return 0.0f; }
    bool isInState2() const override { return false; }
    float holdLinkVoltage() const override { return 0.0f; }
    void setManagerState(std::int32_t) override {}
    bool anyStringScanning() const override { return false; }
    void setExternalBatteryCommand(std::uint8_t, float, float, std::int32_t) override {}
    float linkVoltageReference() const override { return 0.0f; }
    float activePowerDemand() const override { return demand; }
    float scheduledActivePower() const override { return 0.0f; }
    void setAuxiliaryFlags(std::uint8_t, std::uint8_t) override {}

    float demand = 0.0f; // [W]
};

struct Setpoints {
    // The start value -1 is one that no test expects, so an output that computeSetpoints leaves
    // unwritten fails the comparison instead of passing as zero.
    float activeCurrent = -1.0f;
    float reactiveCurrent = -1.0f;
    float activePower = -1.0f;
    float reactivePower = -1.0f;
};

class AgfHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration members are built before SetUp runs, so whatever they registered is
        // dropped here. applyAll and resetAll then reach only what registers from now on, which
        // includes the handle's parameters.
        ObjectConfigurable::clear();
        savedState_ = deviceState;
        grid.emplace(operatingMode);
        handle.emplace(nullptr, operatingMode, nominalPower, *grid, powerFlow);
    }

    void TearDown() override {
        // The handle reads the grid by reference, so it has to go before the grid does.
        handle.reset();
        grid.reset();
        deviceState = savedState_;
        ObjectConfigurable::clear();
    }

    // The device's start: sweeps, operating state 30 and a fast start-up ramp that has reached
    // 100 % after the given milliseconds.
    void start(int settleMs = 200) {
        // The ramp values are written before applyAll, so that anything derived from them uses the
        // new rate. At 1000 %/s the ramp gains 1 % per tick and needs 100 ms, which the default of
        // 200 ms covers twice. With settleMs = 0 no tick runs and the handle is seen exactly as
        // the reset left it.
        handle->activePower.startupRampMode.value = true;
        handle->activePower.startupRampRate.value = 1000.0f; // [%/s]
        ObjectConfigurable::applyAll();
        ObjectConfigurable::resetAll();
        deviceState = 30;
        handle->activePower.startStartupRamp();
        ticks(settleMs);
    }

    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            handle->tick();
        }
    }

    // Advances no time: filters, ramps and samplers move only with ticks(), so several calls in a
    // row see the same handle state apart from the demand and the limit passed in.
    Setpoints compute(float currentLimit) {
        Setpoints s;
        handle->computeSetpoints(currentLimit, s.activeCurrent, s.reactiveCurrent, s.activePower,
                                 s.reactivePower);
        return s;
    }

    // The handle and the grid are built on references to the members above them. Members are
    // destroyed in reverse order, so this order of declaration keeps the references valid to the
    // end.
    ConfigOperatingMode operatingMode;
    ConfigNominalPower nominalPower;
    DemandingPowerFlow powerFlow;
    std::optional<FixedGrid> grid;
    std::optional<AgfHandle> handle;

private:
    std::int32_t savedState_ = 0;
};

// The figures follow from the nominal 500 W and three legs: 505 VA / 3 = 168.33 W per leg at most,
// and 500 W / 3 / 230 V = 0.7246 A nominal current per leg.
TEST_F(AgfHandleTest, AppliedDefaultsGiveLegFiguresAndApparentPowerMax) {
    start(0);
    EXPECT_NEAR(handle->legPowerMax, 168.33333f, 168.33333f * kRelativeTolerance);
    EXPECT_NEAR(handle->legCurrentNominal, 0.72463768f, 0.72463768f * kRelativeTolerance);
    EXPECT_FLOAT_EQ(handle->reactiveManager.apparentPowerMax(), kApparentMax);
    EXPECT_FLOAT_EQ(handle->acLegCount(), 3.0f);
}

// No tick has run after the reset, so these are start values and not samples of the grid. Voltage
// and frequency start at nominal rather than at zero, while power starts at zero.
TEST_F(AgfHandleTest, ResetStartsMeasurementsAtNominal) {
    start(0);
    EXPECT_FLOAT_EQ(handle->measuredFrequency, 50.0f);
    EXPECT_FLOAT_EQ(handle->filteredVoltage(), kUnom);
    EXPECT_FLOAT_EQ(handle->measuredPower, 0.0f);
    EXPECT_FLOAT_EQ(handle->measuredActivePower(), 0.0f);
}

// Mode off: no reactive power; the demand is cut by the current limit (S = I_lim * U) and the
// current is the power over the positive-sequence voltage.
TEST_F(AgfHandleTest, DemandBecomesCurrentWithinTheCurrentLimit) {
    struct Case {
        float demand;       // [W]
        float currentLimit; // [A RMS], sum over legs
        float power;        // expected [W]
        int reason;         // expected upper reason; -1: the limitation's own code
    };
    const Case cases[] = {
        {300.0f, 10.0f, 300.0f, 0},                                        // within every limit
        {400.0f, 1.0f, 230.0f, ReactivePowerManager::reasonApparentLimit}, // 1 A * 230 V
        {600.0f, 10.0f, kApparentMax, -1}, // the upper limit, 1.01 P_nom, equals S_max
        {0.0f, 10.0f, 0.0f, 0},
    };
    // One start serves all cases, since the finished ramp leaves the upper limit at its full value
    // and no tick runs between the cases.
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.demand);
        powerFlow.demand = c.demand;
        const Setpoints s = compute(c.currentLimit);
        // The absolute part of the tolerance is for the case of zero demand, where the relative
        // part vanishes. Worked through for the second case: 1 A * 230 V = 230 VA, so 400 W is cut
        // to 230 W and the current is exactly the 1 A allowed.
        EXPECT_NEAR(s.activePower, c.power, c.power * kRelativeTolerance + 1e-4f);
        EXPECT_NEAR(s.activeCurrent, c.power / kUnom, c.power / kUnom * kRelativeTolerance + 1e-6f);
        // The limit applies to the geometric sum of both currents, not to the active current
        // alone.
        EXPECT_LE(std::hypot(s.activeCurrent, s.reactiveCurrent),
                  c.currentLimit * (1.0f + kRelativeTolerance));
        EXPECT_FLOAT_EQ(s.reactivePower, 0.0f);
        EXPECT_FLOAT_EQ(handle->activeCurrentSetpoint, s.activeCurrent);
        if (c.reason >= 0) {
            EXPECT_EQ(handle->upperReason, c.reason);
        } else {
            // Here 10 A would allow 2300 VA, so the current limit cannot be the cause. The 600 W
            // meet the upper power limit of 505 W, and that limit's code has to survive although
            // S_max has the same value.
            EXPECT_NE(handle->upperReason, 0);
            EXPECT_NE(handle->upperReason, ReactivePowerManager::reasonApparentLimit);
        }
    }
}

// The demand is non-zero so that the limit really binds and sets the reason. The exact comparisons
// also fail on NaN, so a limit of zero has to give clean zeros in all four outputs.
TEST_F(AgfHandleTest, ZeroCurrentLimitGivesZeroSetpoints) {
    start();
    powerFlow.demand = 300.0f;
    const Setpoints s = compute(0.0f);
    EXPECT_EQ(s.activeCurrent, 0.0f);
    EXPECT_EQ(s.reactiveCurrent, 0.0f);
    EXPECT_EQ(s.activePower, 0.0f);
    EXPECT_EQ(s.reactivePower, 0.0f);
    EXPECT_EQ(handle->upperReason, ReactivePowerManager::reasonApparentLimit);
}

// Repeats the steps of start() without startStartupRamp, since calling start() would release the
// power this test expects to be held back.
TEST_F(AgfHandleTest, UpperLimitHoldsBackDemandBeforeTheStartupRamp) {
    ObjectConfigurable::applyAll();
    ObjectConfigurable::resetAll();
    deviceState = 30;
    ticks(1); // no start-up ramp started: the upper limit stays at 0 %
    powerFlow.demand = 300.0f;
    const Setpoints s = compute(10.0f);
    EXPECT_NEAR(s.activePower, 0.0f, 1e-3f);
    EXPECT_NE(handle->upperReason, 0);
}

TEST_F(AgfHandleTest, DisturbancePassThroughKeepsSetpointsOnHealthyGrid) {
    start();
    for (int ms = 0; ms < 500; ++ms) {
        handle->tick();
        float active = 2.0f;
        float reactive = -0.5f;
        float negativeD = 0.0f;
        float negativeQ = 0.0f;
        handle->applyDisturbanceHandling(active, reactive, negativeD, negativeQ);
        // Compared without tolerance: on an undisturbed grid the values must come back untouched,
        // not recomputed. The step-by-step check also catches a change that lasts a single
        // millisecond.
        ASSERT_EQ(active, 2.0f) << ms;
        ASSERT_EQ(reactive, -0.5f) << ms;
        ASSERT_EQ(negativeD, 0.0f) << ms;
        ASSERT_EQ(negativeQ, 0.0f) << ms;
    }
    EXPECT_FALSE(handle->disturbanceHandling.isDisturbanceDetected());
    EXPECT_EQ(handle->blockActive, 0);
    EXPECT_EQ(handle->blockReactive, 0);
}

// A dip to 20 % lies below the built-in 40 % level, which cuts the current to its minimum and
// blocks active and reactive power functions.
TEST_F(AgfHandleTest, VoltageDipRewritesSetpointsAndBlocksThePowerFunctions) {
    start();
    grid->setVoltage(0.2f * kUnom);
    float active = 2.0f;
    float reactive = 0.0f;
    float negativeD = 0.0f;
    float negativeQ = 0.0f;
    for (int ms = 0; ms < 50; ++ms) {
        // The arguments are both input and output, so the demand is written anew in each step.
        // Otherwise the handler would be fed its own reduced current from the step before.
        active = 2.0f;
        reactive = 0.0f;
        handle->applyDisturbanceHandling(active, reactive, negativeD, negativeQ);
    }
    EXPECT_TRUE(handle->disturbanceHandling.isDisturbanceDetected());
    // Only the built-in minimum active current, 0.5 % of the current base, is left.
    EXPECT_LT(std::fabs(active), 0.01f);
    EXPECT_EQ(reactive, 0.0f);
    EXPECT_EQ(negativeD, 0.0f);
    EXPECT_EQ(negativeQ, 0.0f);
    // The block flags are refreshed in tick(), not in applyDisturbanceHandling, so one tick has to
    // pass before they can agree with the disturbance handling.
    handle->tick();
    EXPECT_EQ(handle->blockActive, handle->disturbanceHandling.isActivePowerBlocked() ? 1 : 0);
    EXPECT_EQ(handle->blockReactive, handle->disturbanceHandling.isReactivePowerBlocked() ? 1 : 0);
    EXPECT_TRUE(handle->blockActive != 0 || handle->blockReactive != 0);
}

TEST_F(AgfHandleTest, FrequencyAndPowerAreSampledEvery10ms) {
    // The reset also restarts the 10 ms interval, so nine ticks bring no sample and the tenth
    // brings the first. Without it the counts below would not line up.
    start(0);
    grid->frequency = 50.2f;
    grid->power = {100.0f, 100.0f, 100.0f};
    ticks(9);
    EXPECT_FLOAT_EQ(handle->measuredFrequency, 50.0f);
    EXPECT_FLOAT_EQ(handle->measuredPower, 0.0f);
    ticks(1);
    EXPECT_FLOAT_EQ(handle->measuredFrequency, 50.2f);
    EXPECT_FLOAT_EQ(handle->measuredPower, 30.0f); // one of ten samples of 300 W
    ticks(90);
    // Ten samples now fill the ring, so the mean has climbed from 30 W to the full 300 W, the sum
    // of three phases at 100 W.
    EXPECT_NEAR(handle->measuredPower, 300.0f, 300.0f * kRelativeTolerance);
    EXPECT_FLOAT_EQ(handle->measuredPowerCopy(), handle->measuredPower);

    // The ring forgets: after another 100 ms at 0 W nothing of the 300 W is left.
    grid->power = {0.0f, 0.0f, 0.0f};
    ticks(100);
    EXPECT_NEAR(handle->measuredPower, 0.0f, 300.0f * kRelativeTolerance);
}

TEST_F(AgfHandleTest, BeforeMeasuringStateNothingIsMeasured) {
    start(0);
    grid->power = {100.0f, 100.0f, 100.0f};
    ticks(100);
    const float power = handle->measuredPower;
    // In this state the measurements are held, not cleared: the 300 W gathered before stay,
    // although power, frequency and voltage of the grid have all changed.
    deviceState = 21;
    grid->power = {0.0f, 0.0f, 0.0f};
    grid->frequency = 49.0f;
    grid->setVoltage(200.0f);
    ticks(100);
    EXPECT_EQ(handle->measuredPower, power);
    EXPECT_FLOAT_EQ(handle->measuredFrequency, 50.0f);
    EXPECT_FLOAT_EQ(handle->filteredVoltage(), kUnom);
}

// State 22 sets both blocks without any grid disturbance, and the first tick in state 30 releases
// them again.
TEST_F(AgfHandleTest, StartingStateBlocksBothPowerFunctions) {
    start(0);
    deviceState = 22;
    ticks(1);
    EXPECT_EQ(handle->blockActive, 1);
    EXPECT_EQ(handle->blockReactive, 1);
    deviceState = 30;
    ticks(1);
    EXPECT_EQ(handle->blockActive, 0);
    EXPECT_EQ(handle->blockReactive, 0);
}

// The voltage filter follows the highest phase voltage: phase to neutral in modes 0 and 1 and in
// unknown modes, line to line in modes 2 and 3. 2 s are about 38 time constants of 3 Hz.
TEST_F(AgfHandleTest, VoltageFilterFollowsTheMonitoredVoltage) {
    struct Case {
        int mode;
        float expected; // [V]
    };
    // The highest value sits in a different phase of each set, the second for phase to neutral and
    // the third for line to line, so a filter tied to one phase fails in one of them. Mode 7
    // stands for the unknown modes.
    const Case cases[] = {{0, 240.0f}, {1, 240.0f}, {2, 420.0f}, {3, 420.0f}, {7, 240.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        handle->voltageMonitoringMode.value = c.mode;
        // The mode is written before this call so that applyAll and resetAll see it, and each case
        // begins from a reset handle.
        start(0);
        grid->rms = {230.0f, 240.0f, 235.0f};
        grid->lineToLine = {400.0f, 410.0f, 420.0f};
        ticks(2000);
        EXPECT_NEAR(handle->filteredVoltage(), c.expected, c.expected * 1e-4f);
    }
}

// The active current's slow trend reaches the irradiation ramp per leg: a steady set-point
// passes the band-stop and both low-pass stages with unity gain.
TEST_F(AgfHandleTest, SteadyActiveCurrentReachesTheSlowTrendPerLeg) {
    start();
    powerFlow.demand = 300.0f;
    for (int ms = 0; ms < 30000; ++ms) {
        handle->tick();
        // The set-point is renewed after each tick, so the filters see a constant input for the
        // whole 30 s. The expected value is 300 W / 230 V / 3 legs = 0.435 A.
        compute(10.0f);
    }
    EXPECT_NEAR(handle->filteredLegCurrent(), 300.0f / kUnom / 3.0f, 1e-3f);
}

} // namespace
