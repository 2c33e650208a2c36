// The 1 ms task of the DC-link measurement: slow trend, protection events and ripple retuning;
// and its parameters, apply and reset.

#include "tests/dcdc/DcLinkFixture.h"

#include "config/ParameterCatalogue.h"
#include "dcdc/DcLinkMeasurement.h"
#include "framework/SogiFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace {

using namespace dclink_test;
using testing_support::EventCall;
using testing_support::JournalEntry;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::uint32_t chid(const char* name) {
    return lookupParameterId(name);
}

// An operating mode that runs off-grid and answers the two off-grid values of the link
// measurement under their keys (instance 1 in the upper word, CHID in the lower); every other
// key has no value.
class OffGridMode : public ConfigOperatingMode {
public:
    OffGridMode(float timeMin, float voltageRelMin)
        : timeMin_(timeMin), voltageRelMin_(voltageRelMin) {}

    bool isOffGrid() const override { return true; }
    float parameter(std::uint64_t key) const override {
        if (key == keyOf("GRIDLIMITUAC_TIME_INNER_MIN_OFFGRIDMODE_F32")) {
            return timeMin_;
        }
        if (key == keyOf("GRIDLIMITUAC_VOLTAGEREL_INNER_MIN_OFFGRIDMODE_F32")) {
            return voltageRelMin_;
        }
        return nan;
    }

private:
    static std::uint64_t keyOf(const char* name) { return (std::uint64_t{1} << 32) | chid(name); }

    float timeMin_;       // [s]
    float voltageRelMin_; // factor on the required link voltage
};

// ---------------------------------------------------------------------------------------------
// Parameters

template <typename T>
void expectParameter(const DataTypeBase<T>& parameter, const char* name, T defaultValue,
                     std::int8_t exponent) {
    SCOPED_TRACE(name);
    ASSERT_NE(chid(name), chidNotFound);
    EXPECT_EQ(parameter.id, chid(name));
    EXPECT_EQ(parameter.defaultValue, defaultValue);
    EXPECT_EQ(parameter.value, defaultValue);
    EXPECT_EQ(parameter.accessClass, 0);
    EXPECT_EQ(parameter.decimalExponent, exponent);
}

using DcLinkParameterTest = DcLinkFixture;

TEST_F(DcLinkParameterTest, ObjectAndItsSevenParametersEnterTheRegistryInOrder) {
    ASSERT_EQ(ObjectConfigurable::count(), 8u);
    const ObjectConfigurable* const expected[] = {static_cast<ObjectConfigurable*>(link.get()),
                                                  &link->percentMin,
                                                  &link->measurementRange,
                                                  &link->singlePhase,
                                                  &link->underVoltageDelaySetting,
                                                  &link->pvVoltageHardwareMax,
                                                  &link->voltageDifferenceMax,
                                                  &link->imbalanceDelay};
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(ObjectConfigurable::entry(i), expected[i]) << "registry entry " << i;
    }

    expectParameter(link->percentMin, "DCLINK_PERCENT_MIN_F32", 0.7f, 0);
    expectParameter(link->measurementRange, "DCLINK_VOLTAGE_MEASRANGE_01_F32", 600.0f, 0);
    expectParameter(link->singlePhase, "DEVICE_MODE_ISSINGLEPHASE_U16", false, 0);
    expectParameter(link->underVoltageDelaySetting, "DCLINK_TIME_DIFF_MAX_F32", 0, -3);
    expectParameter(link->pvVoltageHardwareMax, "PV_VOLTAGE_HARDWARE_MAX_F32", 1000.0f, 0);
    expectParameter(link->voltageDifferenceMax, "DCLINK_VOLTAGE_DIFF_MAX_F32", 50.0f, 0);
    expectParameter(link->imbalanceDelay, "DCLINK_TIME_DIFF_MAX_F32", 50, -3);
}

TEST_F(DcLinkParameterTest, ConstructionLeavesSignalsAndDerivedValuesAtZero) {
    EXPECT_EQ(link->moduleState, Module::stateConstructed);
    EXPECT_EQ(link->owner, nullptr);
    EXPECT_EQ(link->hardwareContext, nullptr);
    EXPECT_EQ(&link->operatingMode, &gridMode);
    EXPECT_EQ(link->configState, 0u);
    EXPECT_EQ(link->adcScale, 0.0f);
    EXPECT_EQ(link->overVoltageLimit, 0.0f);
    EXPECT_EQ(link->underVoltageDelay, 0);
    EXPECT_EQ(link->gridFrequency, 0.0f);
    EXPECT_EQ(link->requiredLinkVoltage, 0.0f);
    EXPECT_EQ(link->linkVoltage(), 0.0f);
    EXPECT_EQ(link->linkVoltageInverse, 0.0f);
    EXPECT_EQ(link->halfDifferenceSum, 0.0f);
    // The module hooks do nothing.
    EXPECT_EQ(link->moduleHook1(1, 2, 3), 0);
    EXPECT_EQ(link->moduleHook2(1, 2, 3), 0);
    EXPECT_EQ(link->moduleHook3(), nullptr);
}

TEST_F(DcLinkParameterTest, LoadedSetDerivesLimitsAndOneTimeValueSetsBothDelays) {
    ParameterSetBuilder set;
    set.add(chid("DCLINK_TIME_DIFF_MAX_F32"), 0.05f)
        .add(chid("PV_VOLTAGE_HARDWARE_MAX_F32"), 850.0f)
        .add(chid("DCLINK_VOLTAGE_MEASRANGE_01_F32"), 1024.0f)
        .add(chid("DCLINK_VOLTAGE_DIFF_MAX_F32"), 30.0f)
        .add(chid("DCLINK_PERCENT_MIN_F32"), 0.8f)
        .add(chid("DEVICE_MODE_ISSINGLEPHASE_U16"), 1.0f);
    configure(set);

    EXPECT_EQ(link->underVoltageDelaySetting.value, 50);
    EXPECT_EQ(link->imbalanceDelay.value, 50);
    EXPECT_EQ(link->underVoltageDelay, 50);
    EXPECT_EQ(link->overVoltageLimit, 860.0f);
    EXPECT_EQ(link->adcScale, 0.25f); // 1024 V over 4096 counts
    EXPECT_EQ(link->voltageDifferenceMax.value, 30.0f);
    EXPECT_EQ(link->percentMin.value, 0.8f);
    EXPECT_TRUE(link->singlePhase.value);
}

TEST_F(DcLinkParameterTest, ApplyWithDefaults) {
    EXPECT_EQ(link->applyParameters(), 0);
    EXPECT_EQ(link->overVoltageLimit, 1010.0f);
    EXPECT_FLOAT_EQ(link->adcScale, 600.0f / 4096.0f);
    EXPECT_EQ(link->underVoltageDelay, 0);
    EXPECT_EQ(link->configState, 0u);
}

TEST_F(DcLinkParameterTest, ApplyTunesTheRippleFilterBackToOneHundredHertz) {
    SogiFilter hundredHertz(628.3185f, 0.7f, 1e-4f);
    link->rippleFilter.setBandFrequency(1000.0f);
    link->rippleFilter.setOffsetFrequency(1000.0f);
    link->applyParameters();
    EXPECT_EQ(link->rippleFilter.a1, hundredHertz.a1);
    EXPECT_EQ(link->rippleFilter.a2, hundredHertz.a2);
    EXPECT_EQ(link->rippleFilter.bInPhase, hundredHertz.bInPhase);
    EXPECT_EQ(link->rippleFilter.bQuadrature, hundredHertz.bQuadrature);
    EXPECT_EQ(link->rippleFilter.offsetA, hundredHertz.offsetA);
    EXPECT_EQ(link->rippleFilter.offsetB, hundredHertz.offsetB);
}

TEST_F(DcLinkParameterTest, SweepsLeaveTheConfigStateAsLoaded) {
    ParameterSetBuilder set;
    set.add(chid("DCLINK_VOLTAGE_DIFF_MAX_F32"), 30.0f);
    const std::vector<std::uint8_t> bytes = set.entries();
    FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    ObjectConfigurable::loadAll(file);
    EXPECT_EQ(link->configState, 1u);
    ObjectConfigurable::applyAll();
    EXPECT_EQ(link->configState, 1u);
    ObjectConfigurable::resetAll();
    EXPECT_EQ(link->configState, 1u);
}

// ---------------------------------------------------------------------------------------------
// 1 ms task

class DcLinkTickTest : public DcLinkFixture {
protected:
    void SetUp() override {
        DcLinkFixture::SetUp();
        configure();
        deviceState = 30;
    }
};

void expectLinkEvent(const JournalEntry& entry, std::uint8_t severity) {
    SCOPED_TRACE(entry.record.eventId());
    EXPECT_EQ(entry.record.severity(), severity);
    EXPECT_EQ(entry.record.category(), 1);
    EXPECT_EQ(entry.record.latched(), 0);
    EXPECT_EQ(entry.record.argument(), 0);
}

TEST_F(DcLinkTickTest, GridConnectedEventsAreInfosWithoutArgument) {
    link->requiredLinkVoltage = 2000.0f;
    for (int i = 0; i < 51; ++i) {
        tickWith(1100.0f, 60.0f);
    }
    tickWith(785.0f, 0.0f);
    EXPECT_EQ(count(EventCall::raise, DcLinkMeasurement::eventOverVoltage), 51u);
    EXPECT_EQ(count(EventCall::clear, DcLinkMeasurement::eventOverVoltage), 1u);
    EXPECT_EQ(count(EventCall::raise, DcLinkMeasurement::eventImbalance), 1u);
    EXPECT_EQ(count(EventCall::clear, DcLinkMeasurement::eventImbalance), 1u);
    EXPECT_EQ(count(EventCall::registered, DcLinkMeasurement::eventUnderVoltage), 52u);
    EXPECT_EQ(count(EventCall::registered, DcLinkMeasurement::eventUnderVoltageOffGrid), 0u);
    EXPECT_EQ(link->journal.entries.size(), 51u + 1u + 1u + 1u + 52u);
    for (const JournalEntry& entry : link->journal.entries) {
        expectLinkEvent(entry, 1);
    }
}

struct OverVoltageStep {
    float linkVoltage; // [V]
    bool raised;       // raiseEvent in this millisecond
    bool cleared;      // clearEvent in this millisecond
};

TEST_F(DcLinkTickTest, OverVoltageIsRaisedEveryMillisecondAboveTheLimitAndClearedOnce) {
    // Default limit: 1000 V PV hardware maximum + 10 V.
    const OverVoltageStep steps[] = {
        {1000.0f, false, false},
        {1010.0f, false, false}, // at the limit is not above it
        {std::nextafter(1010.0f, 2000.0f), true, false},
        {1020.0f, true, false},
        {1200.0f, true, false},
        {1009.0f, false, true},
        {900.0f, false, false}, // nothing left to clear
        {1015.0f, true, false},
        {0.0f, false, true},
    };
    for (const OverVoltageStep& step : steps) {
        SCOPED_TRACE(step.linkVoltage);
        link->journal.clear();
        tickWith(step.linkVoltage, 0.0f);
        EXPECT_EQ(count(EventCall::raise, DcLinkMeasurement::eventOverVoltage),
                  step.raised ? 1u : 0u);
        EXPECT_EQ(count(EventCall::clear, DcLinkMeasurement::eventOverVoltage),
                  step.cleared ? 1u : 0u);
        EXPECT_EQ(DcLinkMeasurement::overVoltageActive, step.raised);
    }
}

TEST_F(DcLinkTickTest, OverVoltageLimitFollowsTheLoadedHardwareMaximum) {
    ParameterSetBuilder set;
    set.add(chid("PV_VOLTAGE_HARDWARE_MAX_F32"), 600.0f);
    configure(set);
    tickWith(609.0f, 0.0f);
    EXPECT_FALSE(DcLinkMeasurement::overVoltageActive);
    tickWith(611.0f, 0.0f);
    EXPECT_TRUE(DcLinkMeasurement::overVoltageActive);
    EXPECT_EQ(count(EventCall::raise, DcLinkMeasurement::eventOverVoltage), 1u);
}

// Milliseconds (1-based) in which the imbalance event is raised, over a run of ticks.
std::vector<int> imbalanceRaises(Measurement& link, int ticks, float difference) {
    std::vector<int> raised;
    for (int t = 1; t <= ticks; ++t) {
        link.journal.clear();
        link.differenceFilter.output = difference;
        link.linkVoltageFilter.output = 785.0f;
        link.tick();
        if (link.journal.count(EventCall::raise, DcLinkMeasurement::eventImbalance) != 0) {
            raised.push_back(t);
        }
    }
    return raised;
}

TEST_F(DcLinkTickTest, ImbalanceIsRaisedOnTheFiftyFirstMillisecondAndTheCountRestarts) {
    ParameterSetBuilder set;
    set.add(chid("DCLINK_TIME_DIFF_MAX_F32"), 0.05f);
    configure(set);
    ASSERT_EQ(link->imbalanceDelay.value, 50);

    for (const float difference : {60.0f, -60.0f}) {
        SCOPED_TRACE(difference);
        link->resetState();
        const std::vector<int> raised = imbalanceRaises(*link, 160, difference);
        EXPECT_EQ(raised, (std::vector<int>{51, 102, 153}));
        EXPECT_TRUE(DcLinkMeasurement::imbalanceActive);
        EXPECT_EQ(link->imbalanceCounter, 160 - 153);
    }
}

TEST_F(DcLinkTickTest, ImbalanceLimitIsExclusiveAndAnInterruptionRestartsTheCount) {
    EXPECT_TRUE(imbalanceRaises(*link, 200, 50.0f).empty());
    EXPECT_EQ(link->imbalanceCounter, 0);

    imbalanceRaises(*link, 50, 50.5f);
    EXPECT_EQ(link->imbalanceCounter, 50);
    imbalanceRaises(*link, 1, 10.0f);
    EXPECT_EQ(link->imbalanceCounter, 0);
    EXPECT_EQ(imbalanceRaises(*link, 51, 50.5f), (std::vector<int>{51}));
}

TEST_F(DcLinkTickTest, ImbalanceIsClearedOnceWhenTheHalvesComeBack) {
    imbalanceRaises(*link, 51, 70.0f);
    ASSERT_TRUE(DcLinkMeasurement::imbalanceActive);
    imbalanceRaises(*link, 5, 70.0f); // still counting towards the next raise
    link->journal.clear();
    tickWith(785.0f, 20.0f);
    tickWith(785.0f, 20.0f);
    EXPECT_EQ(count(EventCall::clear, DcLinkMeasurement::eventImbalance), 1u);
    EXPECT_FALSE(DcLinkMeasurement::imbalanceActive);
    EXPECT_EQ(link->imbalanceCounter, 0);
}

TEST_F(DcLinkTickTest, ImbalanceLimitFollowsTheLoadedDifference) {
    ParameterSetBuilder set;
    set.add(chid("DCLINK_VOLTAGE_DIFF_MAX_F32"), 20.0f).add(chid("DCLINK_TIME_DIFF_MAX_F32"), 0.0f);
    configure(set);
    EXPECT_TRUE(imbalanceRaises(*link, 3, 19.0f).empty());
    EXPECT_EQ(imbalanceRaises(*link, 3, 21.0f), (std::vector<int>{1, 2, 3}));
}

// Milliseconds (1-based) in which the under-voltage event is registered.
std::vector<int> underVoltageReports(Measurement& link, int ticks, float linkVoltage) {
    std::vector<int> reported;
    for (int t = 1; t <= ticks; ++t) {
        link.journal.clear();
        link.linkVoltageFilter.output = linkVoltage;
        link.differenceFilter.output = 0.0f;
        link.tick();
        if (link.journal.count(EventCall::registered, DcLinkMeasurement::eventUnderVoltage) != 0) {
            reported.push_back(t);
        }
    }
    return reported;
}

TEST_F(DcLinkTickTest, UnderVoltageWithoutDelayIsReportedEveryMillisecond) {
    link->requiredLinkVoltage = 1000.0f; // threshold 0.7 x 1000 V = 700 V
    EXPECT_EQ(underVoltageReports(*link, 3, 699.0f), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(underVoltageReports(*link, 3, 700.0f).empty());
    EXPECT_TRUE(underVoltageReports(*link, 3, 785.0f).empty());
    EXPECT_EQ(link->underVoltageCounter, 0);
    // Nothing is raised or cleared for it, and on the grid there is no off-grid report.
    link->journal.clear();
    underVoltageReports(*link, 1, 500.0f);
    EXPECT_EQ(link->journal.entries.size(), 1u);
}

TEST_F(DcLinkTickTest, UnderVoltageDelayCountsWholeMillisecondsBelowTheThreshold) {
    ParameterSetBuilder set;
    set.add(chid("DCLINK_TIME_DIFF_MAX_F32"), 0.006f).add(chid("DCLINK_PERCENT_MIN_F32"), 0.9f);
    configure(set);
    ASSERT_EQ(link->underVoltageDelay, 6);
    link->requiredLinkVoltage = 800.0f; // threshold 720 V

    EXPECT_EQ(underVoltageReports(*link, 15, 719.0f), (std::vector<int>{7, 14}));
    EXPECT_EQ(link->underVoltageCounter, 1);
    underVoltageReports(*link, 1, 721.0f);
    EXPECT_EQ(link->underVoltageCounter, 0);
    EXPECT_EQ(underVoltageReports(*link, 7, 100.0f), (std::vector<int>{7}));
}

TEST_F(DcLinkTickTest, NoUnderVoltageBeforeTheAcBridgeStatesItsNeed) {
    EXPECT_TRUE(underVoltageReports(*link, 5, 0.0f).empty()); // required voltage still 0
}

struct StateCase {
    std::int32_t state;
    bool protection; // over-voltage and imbalance watched, ripple retuned
    bool underVoltage;
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << "deviceState " << c.state;
}

class DcLinkStateTest : public DcLinkTickTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(DcLinkStateTest, ProtectionAndTrackingWaitForTheDeviceState) {
    const StateCase c = GetParam();
    ParameterSetBuilder set;
    set.add(chid("DCLINK_TIME_DIFF_MAX_F32"), 0.0f); // report at the first millisecond
    configure(set);
    deviceState = c.state;
    link->requiredLinkVoltage = 2000.0f;
    link->gridFrequency = 60.0f;
    const float a1Before = link->rippleFilter.a1;

    tickWith(1100.0f, 60.0f); // above every limit

    EXPECT_EQ(count(EventCall::raise, DcLinkMeasurement::eventOverVoltage), c.protection ? 1u : 0u);
    EXPECT_EQ(count(EventCall::raise, DcLinkMeasurement::eventImbalance), c.protection ? 1u : 0u);
    EXPECT_EQ(DcLinkMeasurement::overVoltageActive, c.protection);
    EXPECT_EQ(DcLinkMeasurement::imbalanceActive, c.protection);
    EXPECT_EQ(count(EventCall::registered, DcLinkMeasurement::eventUnderVoltage),
              c.underVoltage ? 1u : 0u);
    EXPECT_EQ(link->rippleFilter.a1 != a1Before, c.protection);
    // The slow trend runs in every state.
    EXPECT_GT(link->slowFilter.output, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(States, DcLinkStateTest,
                         ::testing::Values(StateCase{0, false, false}, StateCase{19, false, false},
                                           StateCase{20, true, false}, StateCase{21, true, true},
                                           StateCase{30, true, true}));

TEST_F(DcLinkTickTest, FlagsAreSharedByEveryLinkMeasurement) {
    Measurement other(nullptr, nullptr, sampleRate, gridMode);
    other.applyParameters();

    tickWith(1100.0f, 0.0f);
    ASSERT_TRUE(DcLinkMeasurement::overVoltageActive);
    // The other instance sees the flag and clears the event on its own module.
    other.linkVoltageFilter.output = 785.0f;
    other.tick();
    EXPECT_FALSE(DcLinkMeasurement::overVoltageActive);
    EXPECT_EQ(other.journal.count(EventCall::clear, DcLinkMeasurement::eventOverVoltage), 1u);
    EXPECT_EQ(count(EventCall::clear, DcLinkMeasurement::eventOverVoltage), 0u);
}

TEST_F(DcLinkTickTest, ResetZeroesTheDelayCountersAndKeepsTheFilters) {
    for (int ms = 0; ms < 200; ++ms) {
        runMillisecond(392.5f, 392.5f);
    }
    // 660 V split 300 / 360: below 0.7 x 1000 V and 60 V apart, shorter than either delay.
    link->requiredLinkVoltage = 1000.0f;
    link->underVoltageDelay = 100;
    for (int ms = 0; ms < 30; ++ms) {
        runMillisecond(300.0f, 360.0f);
    }
    ASSERT_TRUE(link->journal.entries.empty());
    ASSERT_GT(link->imbalanceCounter, 0);
    ASSERT_GT(link->underVoltageCounter, 0);
    const float linkVoltage = link->linkVoltage();
    const float difference = link->differenceFilter.output;
    const float slow = link->slowFilter.output;
    const float inPhase = link->rippleFilter.inPhase;
    const std::int32_t samples = link->sampleCount;

    link->resetState();
    EXPECT_EQ(link->imbalanceCounter, 0);
    EXPECT_EQ(link->underVoltageCounter, 0);
    EXPECT_EQ(link->linkVoltage(), linkVoltage);
    EXPECT_EQ(link->differenceFilter.output, difference);
    EXPECT_EQ(link->slowFilter.output, slow);
    EXPECT_EQ(link->rippleFilter.inPhase, inPhase);
    EXPECT_EQ(link->sampleCount, samples);
    EXPECT_EQ(link->configState, 0u);
    // A full delay is needed again.
    EXPECT_EQ(imbalanceRaises(*link, 51, 60.0f), (std::vector<int>{51}));
}

struct FrequencyCase {
    float gridFrequency; // [Hz]
    float angular;       // rippleAngularFrequency() [rad/s]
    float tracked;       // the ripple filter's tuning after a tick [rad/s]
};

void PrintTo(const FrequencyCase& c, std::ostream* os) {
    *os << c.gridFrequency << " Hz";
}

class RippleFrequencyTest : public DcLinkTickTest,
                            public ::testing::WithParamInterface<FrequencyCase> {};

TEST_P(RippleFrequencyTest, TwiceTheGridFrequencyClampedForTracking) {
    const FrequencyCase c = GetParam();
    link->gridFrequency = c.gridFrequency;
    if (std::isnan(c.angular)) {
        EXPECT_TRUE(std::isnan(link->rippleAngularFrequency()));
    } else {
        EXPECT_FLOAT_EQ(link->rippleAngularFrequency(), c.angular);
    }

    tickWith(785.0f, 0.0f);
    SogiFilter reference(c.tracked, 0.7f, 1e-4f);
    const SogiFilter& ripple = link->rippleFilter;
    // The tuning is compared through the coefficients, which follow omega closely.
    EXPECT_FLOAT_EQ(ripple.a1, reference.a1);
    EXPECT_FLOAT_EQ(ripple.a2, reference.a2);
    EXPECT_FLOAT_EQ(ripple.bInPhase, reference.bInPhase);
    EXPECT_FLOAT_EQ(ripple.bQuadrature, reference.bQuadrature);
    EXPECT_FLOAT_EQ(ripple.offsetA, reference.offsetA);
    EXPECT_FLOAT_EQ(ripple.offsetB, reference.offsetB);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, RippleFrequencyTest,
                         ::testing::Values(FrequencyCase{50.0f, 628.3185f, 628.3185f},
                                           FrequencyCase{60.0f, 753.98224f, 753.98224f},
                                           FrequencyCase{0.0f, 0.0f,
                                                         314.15927f}, // not yet measured
                                           FrequencyCase{10.0f, 125.66371f, 314.15927f},
                                           FrequencyCase{500.0f, 6283.1855f, 6283.1855f},
                                           FrequencyCase{800.0f, 10053.096f, 6283.1855f},
                                           FrequencyCase{-50.0f, -628.3185f, 314.15927f},
                                           FrequencyCase{nan, nan, 314.15927f}));

// The 1 ms trend path on its own: slow = 0.5 Hz cascaded low-pass of (linkVoltage - band-pass
// at 2.618 rad/s).
struct TrendCase {
    double frequency; // [Hz], whole periods in 60 s
    double amplitude; // [V]
};

void PrintTo(const TrendCase& c, std::ostream* os) {
    *os << c.frequency << " Hz";
}

class SlowTrendTest : public DcLinkTickTest, public ::testing::WithParamInterface<TrendCase> {};

// At 1 kHz the trend band-pass sits at omega T = 0.0026 rad per sample, where a rounding of its
// single-precision a1 and a2 by one ulp moves the centre by about 2 % (eps / (omega T)^2). The
// response is therefore modelled with the discrete filters as configured: the band-pass with
// the coefficients its own tuning gives (checked against a filter tuned the same way), the
// 0.5 Hz sections with their stored constants.
TEST_P(SlowTrendTest, MatchesTheCascadedLowPassBehindTheTrendBandStop) {
    const TrendCase c = GetParam();
    const SogiFilter tuned(2.6179938f, 1.0f, 0.001f);
    const SogiFilter& trend = link->trendFilter;
    ASSERT_EQ(trend.a1, tuned.a1);
    ASSERT_EQ(trend.a2, tuned.a2);
    ASSERT_EQ(trend.bInPhase, tuned.bInPhase);
    ASSERT_EQ(link->slowFilter.b0, 0.0015683327f);
    ASSERT_EQ(link->slowFilter.a1, 0.9968633f);

    const double level = 700.0; // [V]
    const double omegaT = 2.0 * pi * c.frequency * 1e-3;
    const int settle = 20000;       // 20 s: slowest decay 1.3 1/s
    const int recordLength = 60000; // 60 s
    std::vector<double> input, output;
    for (long n = 0; n < settle + recordLength; ++n) {
        const float voltage =
            static_cast<float>(level + c.amplitude * std::sin(omegaT * static_cast<double>(n)));
        tickWith(voltage, 0.0f);
        if (n >= settle) {
            input.push_back(double(voltage) - level);
            output.push_back(double(link->slowFilter.output) - level);
        }
    }
    const Complex zInv = std::polar(1.0, -omegaT);
    const Complex bandPass = double(trend.bInPhase) * (1.0 - zInv * zInv) /
                             (1.0 - double(trend.a1) * zInv - double(trend.a2) * zInv * zInv);
    const Complex section = 0.0015683327 * (1.0 + zInv) / (1.0 - 0.9968633 * zInv);
    const Complex expected = (1.0 - bandPass) * section * section;
    const Complex measured = phasor(output, omegaT, settle) / phasor(input, omegaT, settle);
    // Run in double precision, the same recursions meet this model to 1e-11. In single
    // precision the band-pass's direct form amplifies the rounding at its recursion node by up
    // to 1 / (1 - a1 - a2) = 1.5e5 near DC, and each 0.5 Hz section by 1 / (1 - a1) = 320; the
    // result departs from the model by up to 5e-4 of the amplitude, which 1e-3 bounds.
    EXPECT_NEAR(std::abs(measured - expected), 0.0, 1e-3)
        << "measured |H| " << std::abs(measured) << ", expected " << std::abs(expected);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, SlowTrendTest,
                         ::testing::Values(TrendCase{0.1, 10.0}, TrendCase{25.0 / 60.0, 10.0},
                                           TrendCase{1.0, 10.0}, TrendCase{3.0, 10.0}));

TEST_F(DcLinkTickTest, SlowTrendSettlesOnASteadyLinkVoltage) {
    for (int i = 0; i < 10000; ++i) { // 10 s: about 30 time constants of the 0.5 Hz sections
        tickWith(785.0f, 0.0f);
    }
    EXPECT_NEAR(link->slowFilter.output, 785.0f, 1e-2f);
    EXPECT_NEAR(link->trendFilter.inPhase, 0.0f, 1e-2f);
}

// ---------------------------------------------------------------------------------------------
// Off-grid

class DcLinkOffGridTest : public DcLinkTickTest {
protected:
    std::unique_ptr<Measurement> makeOffGrid(const OffGridMode& mode) {
        ObjectConfigurable::clear();
        auto measurement = std::make_unique<Measurement>(nullptr, nullptr, sampleRate, mode);
        measurement->applyParameters();
        return measurement;
    }
};

TEST_F(DcLinkOffGridTest, OffGridValuesReplaceDelayAndFactorAndAddTheOffGridReport) {
    const OffGridMode mode(0.003f, 0.9f);
    auto offGrid = makeOffGrid(mode);
    EXPECT_EQ(offGrid->underVoltageDelay, 3);
    offGrid->requiredLinkVoltage = 1000.0f; // off-grid threshold 900 V, on the grid 700 V

    // 800 V is under-voltage off-grid only.
    EXPECT_EQ(underVoltageReports(*offGrid, 8, 800.0f), (std::vector<int>{4, 8}));
    ASSERT_EQ(offGrid->journal.entries.size(), 2u); // the last report: 1139 then 1175
    EXPECT_EQ(offGrid->journal.entries[0].record.eventId(), DcLinkMeasurement::eventUnderVoltage);
    EXPECT_EQ(offGrid->journal.entries[1].record.eventId(),
              DcLinkMeasurement::eventUnderVoltageOffGrid);
    EXPECT_EQ(offGrid->journal.entries[1].call, EventCall::registered);
    expectLinkEvent(offGrid->journal.entries[0], 1);
    expectLinkEvent(offGrid->journal.entries[1], 2);
    EXPECT_TRUE(underVoltageReports(*offGrid, 8, 901.0f).empty());
}

TEST_F(DcLinkOffGridTest, OffGridIgnoresTheLoadedGridDelay) {
    const OffGridMode mode(0.007f, 0.9f);
    auto offGrid = makeOffGrid(mode);
    ParameterSetBuilder set;
    set.add(chid("DCLINK_TIME_DIFF_MAX_F32"), 0.05f);
    configure(set);
    EXPECT_EQ(offGrid->underVoltageDelaySetting.value, 50);
    EXPECT_EQ(offGrid->underVoltageDelay, 7);
}

TEST_F(DcLinkOffGridTest, MissingOffGridValuesGiveNoDelayAndNoUnderVoltage) {
    const OffGridMode mode(nan, nan);
    auto offGrid = makeOffGrid(mode);
    // A missing delay converts to 0 ms rather than an undefined integer.
    EXPECT_EQ(offGrid->underVoltageDelay, 0);
    offGrid->requiredLinkVoltage = 1000.0f;
    // A missing factor makes no threshold to fall below.
    EXPECT_TRUE(underVoltageReports(*offGrid, 3, 0.0f).empty());
}

TEST_F(DcLinkOffGridTest, OutOfRangeOffGridDelaySaturates) {
    const OffGridMode longDelay(1e9f, 0.9f);
    EXPECT_EQ(makeOffGrid(longDelay)->underVoltageDelay, std::numeric_limits<std::int32_t>::max());
    const OffGridMode negativeDelay(-1e9f, 0.9f);
    EXPECT_EQ(makeOffGrid(negativeDelay)->underVoltageDelay,
              std::numeric_limits<std::int32_t>::min());
}

// ---------------------------------------------------------------------------------------------
// Through the sample path, as the device runs it

TEST_F(DcLinkTickTest, MeasuredOverVoltageAndImbalanceAreReportedAndCleared) {
    // Balanced 1020 V: over the 1010 V limit once the link-voltage filter has settled (the start
    // from 0 V may cross the limit more than once).
    for (int ms = 0; ms < 300; ++ms) {
        runMillisecond(510.0f, 510.0f);
    }
    EXPECT_TRUE(DcLinkMeasurement::overVoltageActive);
    EXPECT_FALSE(DcLinkMeasurement::imbalanceActive);
    link->journal.clear();

    // 785 V split 360 / 425: 65 V apart, above the 50 V limit for longer than 50 ms.
    for (int ms = 0; ms < 300; ++ms) {
        runMillisecond(360.0f, 425.0f);
    }
    EXPECT_FALSE(DcLinkMeasurement::overVoltageActive);
    EXPECT_TRUE(DcLinkMeasurement::imbalanceActive);
    EXPECT_EQ(count(EventCall::clear, DcLinkMeasurement::eventOverVoltage), 1u);
    // The 1 kHz difference filter is above the limit within the first millisecond, so the
    // event comes every 51 ms: at 51, 102, 153, 204 and 255 ms.
    EXPECT_EQ(count(EventCall::raise, DcLinkMeasurement::eventImbalance), 5u);
    link->journal.clear();

    for (int ms = 0; ms < 100; ++ms) {
        runMillisecond(392.5f, 392.5f);
    }
    EXPECT_FALSE(DcLinkMeasurement::imbalanceActive);
    EXPECT_EQ(count(EventCall::clear, DcLinkMeasurement::eventImbalance), 1u);
    EXPECT_EQ(link->journal.entries.size(), 1u);
}

} // namespace
