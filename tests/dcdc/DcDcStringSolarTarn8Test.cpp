#include "dcdc/DcDcStringSolarTarn8.h"

#include "config/ConfigOperatingMode.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "dcdc/DummyDcDcMeasurement.h"
#include "framework/ObjectConfigurable.h"
#include "tests/dcdc/DeviceStringRig.h"
#include "tests/dcdc/StringRig.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace {

using device_string_test::startString;
using string_test::OperatingPoint;
using string_test::PvString;
using string_test::Section;
using string_test::StringPlant;

// The simulated inverter is never off-grid; this one can be, and counts how often it is asked.
class SwitchableOperatingMode final : public ConfigOperatingMode {
public:
    bool isOffGrid() const override {
        ++queries;
        return offGrid;
    }
    bool offGrid = false;
    mutable int queries = 0;
};

// Access class as the registry sees it: settable ones report their id as settable, optional
// ones do not count as missing while unloaded.
int accessClassOf(const ObjectConfigurable& p) {
    const bool settable = p.settableParameterId() != 0;
    const bool missing = p.missingParameterId() != 0;
    return settable ? (missing ? 1 : 2) : 0;
}

class DcDcStringSolarTarn8Test : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override { ObjectConfigurable::clear(); }

    std::unique_ptr<DcDcStringSolarTarn8> makeString(int input, float sampleRate = 10000.0f) {
        return std::make_unique<DcDcStringSolarTarn8>(SolarParameterIds::forInput(input),
                                                      sampleRate, measurement, operatingMode);
    }

    DummyDcDcMeasurement measurement;
    SwitchableOperatingMode operatingMode;
};

TEST_F(DcDcStringSolarTarn8Test, RegistersItselfThenItsParametersWithTheInputsDescriptors) {
    struct Row {
        const char* name;
        int accessClass;
        float defaultValue;
    };
    const char* const number[] = {"01", "02", "03", "04"};
    for (int input = 1; input <= 4; ++input) {
        SCOPED_TRACE(input);
        ObjectConfigurable::clear();
        const std::string n = number[input - 1];
        const int inputAccess = input <= 2 ? 1 : 2;
        // Registration order: the nominal current comes before the dynamic-peak switch.
        const Row rows[] = {
            {"DCLINK_VOLTAGE_BOOSTTURNOFF_F32", 0, 500.0f},
            {"DCLINK_VOLTAGE_BOOSTTURNOFFOFFSET_F32", 0, 15.0f},
            {"PV_VOLTAGE_MPPMAX_01_F32", 0, 800.0f},
            {"PV_VOLTAGE_MPPMIN_01_F32", 0, 150.0f},
            {nullptr, inputAccess, 1.0f}, // tracking mode
            {nullptr, inputAccess, 0.0f}, // fixed voltage
            {nullptr, 0, 0.0f},           // nominal current
            {nullptr, inputAccess, 0.0f}, // dynamic peak
            {"IRRRAMP_MODE_UP_U16", 1, 0.0f},
            {"IRRRAMP_PERCENTperSecond_UP_F32", 1, 0.0f},
        };
        const std::string perInput[] = {"PV_MODE_MPP_" + n + "_U16", "PV_VOLTAGE_FIX_" + n + "_F32",
                                        "PV_CURRENT_NOMINAL_" + n + "_F32",
                                        "PV_MODE_DYNAMICPEAK_" + n + "_U16"};
        auto s = makeString(input);
        ASSERT_EQ(ObjectConfigurable::count(), 11u);
        EXPECT_EQ(ObjectConfigurable::entry(0), static_cast<ObjectConfigurable*>(s.get()));
        for (std::uint32_t k = 0; k < 10; ++k) {
            const Row& r = rows[k];
            const std::string name = r.name != nullptr ? r.name : perInput[k - 4];
            SCOPED_TRACE(name);
            const std::uint32_t chid = lookupParameterId(name);
            ASSERT_NE(chid, chidNotFound);
            const ObjectConfigurable* p = ObjectConfigurable::entry(k + 1);
            EXPECT_EQ(p->parameterId(), chid);
            EXPECT_EQ(accessClassOf(*p), r.accessClass);
            EXPECT_EQ(p->valueAsFloat(), r.defaultValue);
        }
        EXPECT_EQ(ObjectConfigurable::entry(5), &s->trackingMode);
        EXPECT_EQ(ObjectConfigurable::entry(8), &s->dynamicPeak);
    }
}

TEST_F(DcDcStringSolarTarn8Test, AnInputOutsideTheDeviceGetsNoIdentifiers) {
    for (int input : {0, 5, -1}) {
        const SolarParameterIds ids = SolarParameterIds::forInput(input);
        EXPECT_EQ(ids.trackingMode.id, 0u);
        EXPECT_EQ(ids.fixedVoltage.id, 0u);
        EXPECT_EQ(ids.dynamicPeak.id, 0u);
        EXPECT_EQ(ids.nominalCurrent.id, 0u);
    }
}

TEST_F(DcDcStringSolarTarn8Test, AParameterSetReachesEachInputByItsOwnIdentifiers) {
    auto first = makeString(1);
    auto third = makeString(3);
    const std::vector<std::uint8_t> set =
        ParameterSetBuilder()
            .add(lookupParameterId("PV_MODE_MPP_03_U16"), 2.0f)
            .add(lookupParameterId("PV_VOLTAGE_FIX_03_F32"), 450.0f)
            .add(lookupParameterId("PV_MODE_DYNAMICPEAK_03_U16"), 1.0f)
            .add(lookupParameterId("PV_VOLTAGE_MPPMAX_01_F32"), 700.0f)
            .entries();
    FileBinaryParameter file(set.data(), static_cast<std::int32_t>(set.size()), false);
    EXPECT_EQ(ObjectConfigurable::loadAll(file), ObjectConfigurable::loadTaken);
    EXPECT_EQ(third->trackingMode.value, 2);
    EXPECT_EQ(third->fixedVoltageSetting.value, 450.0f);
    EXPECT_TRUE(third->dynamicPeak.value);
    EXPECT_EQ(first->trackingMode.value, 1);
    EXPECT_EQ(first->fixedVoltageSetting.value, 0.0f);
    EXPECT_FALSE(first->dynamicPeak.value);
    // The voltage window is shared by all inputs.
    EXPECT_EQ(first->mppVoltageMax.value, 700.0f);
    EXPECT_EQ(third->mppVoltageMax.value, 700.0f);
}

TEST_F(DcDcStringSolarTarn8Test, ConstructionSetsTheModelUpForAUnidirectionalTrackingInput) {
    for (float rate : {10000.0f, 12000.0f}) {
        ObjectConfigurable::clear();
        auto s = makeString(2, rate);
        const StringCtrlModelParameters& p = s->parameters;
        EXPECT_EQ(p.sampleRate, rate);
        EXPECT_EQ(p.droopResistance, 10.0f);
        EXPECT_EQ(p.notchGain, 5.0f);
        EXPECT_EQ(p.inputFilterCorner, 100.0f);
        EXPECT_EQ(p.trackingRate, 200.0f);
        EXPECT_EQ(p.stepRate, 1000.0f);
        EXPECT_EQ(p.scanFrequency, 0.0015151515f);
        EXPECT_EQ(p.alternateResistanceSelect, 1);
        EXPECT_EQ(p.bidirectional, 0);
        // The rest keeps the model's defaults until configure().
        EXPECT_EQ(p.voltageMax, 550.0f);
        EXPECT_EQ(p.initialVoltageReference, 300.0f);
        EXPECT_EQ(s->started, 0);
        EXPECT_EQ(s->startEnable, 1);
        EXPECT_EQ(s->initialReferenceFactor, 0.8f);
        EXPECT_EQ(s->mode(), 0);
        EXPECT_EQ(&s->operatingMode, &operatingMode);
    }
}

TEST_F(DcDcStringSolarTarn8Test, ConfigureFollowsTrackingModeRampAndOperatingMode) {
    struct Case {
        const char* name;
        int trackingMode;
        bool rampOn;
        float rampRate; // [% per s]
        bool dynamicPeak;
        bool offGrid;
        float factor;
        std::uint8_t dynamicPeakEnabled;
        float initialReference; // [V]
        float fixedVoltage;     // [V]
        bool limitsOpen;
    };
    // Measured 785 V; the reference left from before is 300 V.
    const Case cases[] = {
        {"tracking", 1, false, 0.0f, false, false, 0.8f, 0, 628.0f, 0.0f, true},
        {"tracking, dynamic peak", 1, false, 0.0f, true, false, 0.8f, 1, 628.0f, 0.0f, true},
        {"any other mode tracks", 255, false, 0.0f, true, false, 0.8f, 1, 628.0f, 0.0f, true},
        {"off-grid: no scan", 7, false, 0.0f, true, true, 0.8f, 0, 628.0f, 0.0f, true},
        {"slow ramp: near open circuit, no scan", 1, true, 0.5f, true, false, 0.95f, 0, 745.75f,
         0.0f, true},
        {"ramp at the threshold is not slow", 1, true, 0.95f, true, false, 0.8f, 1, 628.0f, 0.0f,
         true},
        {"slow rate without the ramp", 1, false, 0.5f, true, false, 0.8f, 1, 628.0f, 0.0f, true},
        {"fixed voltage", 2, false, 0.0f, false, false, 0.8f, 0, 300.0f, 450.0f, true},
        {"off", 0, false, 0.0f, true, false, 0.8f, 1, 300.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectConfigurable::clear();
        auto s = makeString(1);
        StringCtrlModelParameters& p = s->parameters;
        s->trackingMode.value = c.trackingMode;
        s->fixedVoltageSetting.value = 450.0f;
        s->dynamicPeak.value = c.dynamicPeak;
        s->irradiationRampUp.value = c.rampOn;
        s->irradiationRampRateUp.value = c.rampRate;
        s->boostTurnOffVoltage.value = 600.0f;
        s->boostTurnOffOffset.value = 20.0f;
        s->mppVoltageMax.value = 780.0f;
        s->mppVoltageMin.value = 160.0f;
        p.fixedVoltage = 123.0f;
        p.primaryResistanceSelect = 1;
        operatingMode.offGrid = c.offGrid;
        operatingMode.queries = 0;
        measurement.voltage = 785.0f;

        s->configure();
        EXPECT_EQ(s->initialReferenceFactor, c.factor);
        EXPECT_EQ(p.dynamicPeakEnabled, c.dynamicPeakEnabled);
        EXPECT_FLOAT_EQ(p.initialVoltageReference, c.initialReference);
        EXPECT_EQ(p.fixedVoltage, c.fixedVoltage);
        EXPECT_EQ(operatingMode.queries, 1);
        EXPECT_EQ(p.switchOffLinkVoltage, 620.0f);
        EXPECT_EQ(p.voltageMax, 780.0f);
        EXPECT_EQ(p.voltageMin, 160.0f);
        EXPECT_EQ(p.primaryResistanceSelect, 0);
        const float open = c.limitsOpen ? 1e6f : 0.0f;
        EXPECT_EQ(p.currentMaxLimit, open);
        EXPECT_EQ(p.currentMinLimit, -open);
        EXPECT_EQ(p.powerMaxLimit, open);
        EXPECT_EQ(p.powerMinLimit, -open);
        EXPECT_EQ(s->isEnabled(), c.trackingMode != 0);
    }
}

TEST_F(DcDcStringSolarTarn8Test, AReconfigurationReopensTheLimitsOfAnInputThatWasOff) {
    auto s = makeString(1);
    s->trackingMode.value = 0;
    s->configure();
    ASSERT_EQ(s->parameters.currentMaxLimit, 0.0f);
    s->trackingMode.value = 1; // the start path writes the host's mode
    s->configure();
    EXPECT_EQ(s->parameters.currentMaxLimit, 1e6f);
    EXPECT_EQ(s->parameters.powerMinLimit, -1e6f);
}

TEST_F(DcDcStringSolarTarn8Test, InitializeStartsTheModelFromItsPresentValues) {
    auto s = makeString(1);
    measurement.voltage = 785.0f;
    s->configure();
    // Some history: the filters carry 600 V and 4 A, commands and tracking are under way.
    s->parameters.initialVoltage = 600.0f;
    s->parameters.initialCurrent = 4.0f;
    s->setup();
    for (int k = 0; k < 20; ++k) {
        device_string_test::runMillisecond(
            *s, measurement,
            [](int) {
                return std::pair{600.0f, 4.0f};
            },
            15.0f, 10000.0f);
        s->signals.enable = 1;
        s->signals.powerReference = 2000.0f;
        s->signals.groupVoltageReference = 600.0f;
    }
    const float u = s->signals.voltageNotched;
    const float i = s->signals.currentNotched;
    // To within the DC gain of the float-rounded input low-pass: its denominator 1 + a1 + a2 is
    // about 4e-3, so one rounding of a1 or a2 moves the gain by about 3e-5.
    ASSERT_NEAR(u, 600.0f, 600.0f * 1e-4f);
    ASSERT_NEAR(i, 4.0f, 1e-4f);

    measurement.voltage = 700.0f; // initialize() takes the start reference again
    s->initialize();
    const StringCtrlModelClass& m = *s;
    EXPECT_EQ(m.parameters.initialVoltage, u);
    EXPECT_EQ(m.parameters.initialCurrent, i);
    EXPECT_FLOAT_EQ(m.parameters.initialVoltageReference, 560.0f);
    EXPECT_FLOAT_EQ(m.tracker.voltageReference, 560.0f);
    EXPECT_EQ(m.tracker.trackerState, MppTracker::stateAfterSetup);
    EXPECT_EQ(m.signals.powerReference, 0.0f);
    EXPECT_EQ(m.signals.enable, 0);
    EXPECT_EQ(m.signals.groupVoltageReference, 0.0f);
    EXPECT_EQ(m.signals.currentReference, 0.0f);
    EXPECT_EQ(m.signals.currentUpper, 0.0f);
    EXPECT_EQ(m.signals.voltageNotched, 0.0f);
    EXPECT_EQ(m.states.limitedCurrentLatched, 0.0f);
    // setup() has run: switching waits for the first useful command, the filters start settled
    // (to the DC gain of the float-rounded low-pass, as above).
    EXPECT_EQ(m.states.starvationCounter, m.coefficients.starvationLimit);
    EXPECT_GT(m.coefficients.starvationLimit, 0.0f);
    s->step100us(u, device_string_test::linkVoltage, i);
    EXPECT_NEAR(s->signals.voltageFiltered, u, 600.0f * 1e-4f);
    EXPECT_NEAR(s->signals.currentFiltered, i, 1e-4f);
}

TEST_F(DcDcStringSolarTarn8Test, TheStartReferenceIsClampedByTheFirstTrackingStep) {
    auto s = makeString(1);
    startString(*s, measurement, 1100.0f); // 880 V asked, above the 800 V window
    ASSERT_FLOAT_EQ(s->tracker.voltageReference, 880.0f);
    for (int k = 0; k < 500 && s->tracker.stepDone == 0; ++k) {
        device_string_test::runMillisecond(
            *s, measurement,
            [](int) {
                return std::pair{1100.0f, 0.0f};
            },
            15.0f, 10000.0f);
    }
    ASSERT_EQ(s->tracker.stepDone, 1);
    EXPECT_EQ(s->tracker.voltageReference, 800.0f);
}

TEST_F(DcDcStringSolarTarn8Test, AnyUpperVoltageLimitIsTaken) {
    auto s = makeString(1);
    s->configure();
    for (float limit : {700.0f, 100.0f, 0.0f}) {
        EXPECT_TRUE(s->setVoltageLimit(limit));
        EXPECT_EQ(s->parameters.voltageMax, limit);
    }
    EXPECT_EQ(s->parameters.voltageMin, 150.0f); // below it, untouched
}

// The trend is a 0.5 Hz smoothing that also leaves out the tracking's swing at the rhythm of the
// present enable: a 1.67 Hz swing is removed while enabled, only smoothed otherwise.
TEST_F(DcDcStringSolarTarn8Test, TrendsLeaveOutTheTrackingSwingOfThePresentRhythm) {
    constexpr float swingOmega = 10.4719753f; // [rad/s]
    struct Result {
        float voltageSwing;
        float currentSwing;
        float voltageMean;
        float currentMean;
    };
    const auto run = [&](std::uint8_t enable) {
        ObjectConfigurable::clear();
        auto s = makeString(1);
        startString(*s, measurement, 500.0f);
        float vMin = 1e9f, vMax = -1e9f, iMin = 1e9f, iMax = -1e9f;
        double vSum = 0.0, iSum = 0.0;
        int count = 0;
        long sampleIndex = 0;
        for (int ms = 0; ms < 40000; ++ms) {
            device_string_test::runMillisecond(
                *s, measurement,
                [&](int) {
                    const float t = static_cast<float>(sampleIndex++) * 1e-4f;
                    const float w = std::sin(swingOmega * t);
                    return std::pair{500.0f + 10.0f * w, 6.0f + 0.5f * w};
                },
                15.0f, 10000.0f);
            s->signals.enable = enable;
            if (ms >= 30000) { // ten seconds after 30 s of settling
                vMin = std::min(vMin, s->filteredVoltage());
                vMax = std::max(vMax, s->filteredVoltage());
                iMin = std::min(iMin, s->filteredCurrent());
                iMax = std::max(iMax, s->filteredCurrent());
                vSum += static_cast<double>(s->filteredVoltage());
                iSum += static_cast<double>(s->filteredCurrent());
                ++count;
            }
        }
        return Result{vMax - vMin, iMax - iMin, static_cast<float>(vSum / count),
                      static_cast<float>(iSum / count)};
    };
    const Result enabled = run(1);
    const Result disabled = run(0);
    // Smoothing alone leaves about 1/(1 + (1.67/0.5)^2) = 8 % of the 20 V and 1 A swings; the
    // matching band-pass removes the swing, up to the residue of its own ten-second transient.
    EXPECT_LT(enabled.voltageSwing, 0.05f);
    EXPECT_LT(enabled.currentSwing, 0.0025f);
    EXPECT_GT(disabled.voltageSwing, 1.0f);
    EXPECT_GT(disabled.currentSwing, 0.05f);
    for (const Result& r : {enabled, disabled}) {
        EXPECT_NEAR(r.voltageMean, 500.0f, 0.1f);
        EXPECT_NEAR(r.currentMean, 6.0f, 0.005f);
    }
}

// ---- The input in closed loop with a PV string behind its input capacitor -----------------

constexpr double capacitance = 200e-6; // [F]

// A string of 14 modules in full sun: 532 V open circuit, 10 A short circuit.
PvString fullSunString() {
    return PvString{{{10.0, 532.0, 28.0}}};
}

// The device's steps for one solar input on a plant; in the power-flow manager's place, every
// millisecond enables the string with a power command above what it can give and its own
// tracking reference as the group reference.
class SolarInputLoop {
public:
    SolarInputLoop(DcDcStringSolarTarn8& s, DummyDcDcMeasurement& m, PvString pv)
        : string(s), measurement(m), plant(std::move(pv), capacitance) {
        // Switching stops at 900 V of link voltage, well above the link of the rig.
        string.boostTurnOffVoltage.value = 885.0f;
    }

    void start() { startString(string, measurement, static_cast<float>(plant.voltage())); }

    void millisecond() {
        device_string_test::runMillisecond(
            string, measurement,
            [&](int) {
                return std::pair{static_cast<float>(plant.voltage()),
                                 static_cast<float>(plant.current())};
            },
            [&] {
                // The converter draws what the controller commands while it may switch.
                converterCurrent =
                    string.signals.switchingActive != 0 ? string.signals.currentReference : 0.0f;
                plant.step(converterCurrent, string_test::samplePeriod);
            },
            15.0f, 10000.0f);
        string.signals.powerReference = 1e6f;
        string.signals.enable = 1;
        string.signals.groupVoltageReference = string.signals.voltageReferenceOut;
        ++elapsedMs;
    }

    // Mean power drawn over the next `ms` milliseconds [W].
    double meanPower(long ms) {
        double energy = 0.0;
        for (long k = 0; k < ms; ++k) {
            millisecond();
            energy += plant.voltage() * static_cast<double>(converterCurrent);
        }
        return energy / static_cast<double>(ms);
    }

    DcDcStringSolarTarn8& string;
    DummyDcDcMeasurement& measurement;
    StringPlant plant;
    float converterCurrent = 0.0f; // [A]
    long elapsedMs = 0;
};

TEST_F(DcDcStringSolarTarn8Test, TrackingModeDrawsTheMaximumPower) {
    auto s = makeString(1);
    const PvString pv = fullSunString();
    const OperatingPoint mpp = pv.maximumPowerPoint();
    SolarInputLoop loop(*s, measurement, pv);
    loop.start(); // from 0.8 x 532 V
    EXPECT_FLOAT_EQ(s->tracker.voltageReference, 0.8f * static_cast<float>(pv.voltage(0.0)));
    for (int k = 0; k < 10000; ++k) {
        loop.millisecond();
    }
    // Perturb and observe keeps its base within one step (1 % of the voltage, at least 5 V) of
    // the maximum and perturbs one more step beyond; the reference and the string voltage stay
    // inside that band, where the curve gives at least the power at its edges.
    const double band = 2.0 * std::max(5.0, 0.01 * mpp.voltage) + 1.0;
    const double mean = loop.meanPower(5000);
    EXPECT_GE(mean, std::min(pv.power(mpp.voltage - band), pv.power(mpp.voltage + band)));
    EXPECT_LE(mean, mpp.power * (1.0 + 1e-4));
    EXPECT_NEAR(s->tracker.voltageReference, mpp.voltage, band);
    EXPECT_EQ(s->tracker.trackerState, MppTracker::statePerturbAndObserve);
    EXPECT_EQ(s->tracker.scanActive, 0);
}

TEST_F(DcDcStringSolarTarn8Test, FixedVoltageModeHoldsTheStringAtItsSetting) {
    auto s = makeString(1);
    s->trackingMode.value = DcDcStringSolarTarn8::trackingFixedVoltage;
    s->fixedVoltageSetting.value = 450.0f;
    SolarInputLoop loop(*s, measurement, fullSunString());
    loop.start();
    float previous = 0.0f;
    for (int k = 0; k < 6000; ++k) {
        loop.millisecond();
        if (s->tracker.stepDone != 0) {
            // The reference rises with the filtered string voltage (from 0 after the start), at
            // most 2 x 9.9 V above it, and never beyond the setting.
            EXPECT_EQ(s->tracker.trackerState, MppTracker::stateFixedVoltage);
            EXPECT_GE(s->tracker.voltageReference, previous);
            EXPECT_LE(s->tracker.voltageReference, 450.0f);
            EXPECT_LE(s->tracker.voltageReference, s->states.voltageLatched + 19.8f + 1e-3f);
            previous = s->tracker.voltageReference;
        }
    }
    EXPECT_EQ(s->tracker.voltageReference, 450.0f);
    // The voltage controller settles the string on the reference; the feed-forward of the
    // string's own current leaves no steady error beyond the filters' float rounding.
    EXPECT_NEAR(loop.plant.voltage(), 450.0, 0.05);
    EXPECT_NEAR(s->filteredVoltage(), 450.0f, 0.5f);
    EXPECT_NEAR(s->filteredCurrent(), loop.plant.current(), 0.05);
}

TEST_F(DcDcStringSolarTarn8Test, AnInputThatIsOffDrawsNothing) {
    auto s = makeString(1);
    s->trackingMode.value = DcDcStringSolarTarn8::trackingOff;
    SolarInputLoop loop(*s, measurement, fullSunString());
    loop.start();
    EXPECT_FALSE(s->isEnabled());
    for (int k = 0; k < 2000; ++k) {
        loop.millisecond();
        ASSERT_EQ(s->signals.currentReference, 0.0f) << k;
    }
    EXPECT_EQ(s->signals.currentUpper, 0.0f);
    EXPECT_EQ(s->signals.currentLower, 0.0f);
    EXPECT_NEAR(loop.plant.voltage(), 532.0, 1e-6);
}

// Two sections in full sun and one shaded to 3 A: a local peak near 491 V, the global one near
// 305 V with more than half as much power again.
PvString shadedString() {
    return PvString{{{10.0, 180.0, 9.5}, {10.0, 180.0, 9.5}, {3.0, 175.0, 9.5}}};
}

TEST_F(DcDcStringSolarTarn8Test, DynamicPeakFindsTheGlobalMaximumOnlyWhenOn) {
    const PvString pv = shadedString();
    const OperatingPoint global = pv.maximumPowerPoint();
    const OperatingPoint local = pv.maximumPowerPoint(400.0, 600.0);
    ASSERT_GT(global.power, 1.5 * local.power);
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "dynamic peak on" : "dynamic peak off");
        ObjectConfigurable::clear();
        auto s = makeString(1);
        s->dynamicPeak.value = on;
        SolarInputLoop loop(*s, measurement, pv);
        loop.start();
        ASSERT_EQ(s->parameters.dynamicPeakEnabled, on ? 1 : 0);
        // A scan every 60 tracking steps instead of every 6600, to keep the test short.
        s->parameters.scanFrequency = 1.0f / 6.0f;
        s->tracker.scanInterval = s->parameters.trackingRate / s->parameters.scanFrequency;
        bool scanned = false;
        for (int k = 0; k < 14000; ++k) {
            loop.millisecond();
            scanned = scanned || s->tracker.scanActive != 0;
        }
        const double mean = loop.meanPower(2000);
        EXPECT_EQ(scanned, on);
        // Perturb and observe alone stays within its band of the nearest peak (see the tracking
        // test); the scan moves it to the global one. Later scans pass over the whole curve, so
        // with the scan on the mean is only bounded well above the local peak's power.
        const OperatingPoint& peak = on ? global : local;
        const double band = 2.0 * std::max(5.0, 0.01 * peak.voltage) + 1.0;
        EXPECT_NEAR(s->tracker.voltageReference, peak.voltage, band);
        if (on) {
            EXPECT_GT(mean, 1.3 * local.power);
        } else {
            EXPECT_GE(mean, std::min(pv.power(peak.voltage - band), pv.power(peak.voltage + band)));
        }
    }
}

} // namespace
