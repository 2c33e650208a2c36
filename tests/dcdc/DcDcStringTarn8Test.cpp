#include "dcdc/DcDcStringTarn8.h"

#include "dcdc/DummyDcDcMeasurement.h"
#include "framework/ObjectConfigurable.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The smallest concrete string: the four start-up and rate operations do nothing, the four
// kind-specific slots answer fixed values.
class PlainString final : public DcDcStringTarn8 {
public:
    explicit PlainString(DcDcMeasurement& m) : DcDcStringTarn8(m) {}
    bool setVoltageLimit(float voltage) override {
        parameters.voltageMax = voltage;
        return true;
    }
    bool isEnabled() const override { return true; }
    float filteredVoltage() const override { return signals.voltageNotched; }
    float filteredCurrent() const override { return signals.currentNotched; }
    void configure() override {}
    void initialize() override { setup(); }
    void preStep() override { notchStep(); }
    int mode() const override { return 0; }
};

class DcDcStringTarn8Test : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override { ObjectConfigurable::clear(); }

    DummyDcDcMeasurement measurement;
};

TEST_F(DcDcStringTarn8Test, StartsWithTheModelDefaultsAndClearedFields) {
    PlainString s(measurement);
    EXPECT_EQ(s.parameters.voltageMax, 550.0f);
    EXPECT_EQ(s.parameters.sampleRate, 11719.5f);
    EXPECT_EQ(s.signals.currentReference, 0.0f);
    EXPECT_EQ(s.started, 0);
    EXPECT_EQ(s.startEnable, 0);
    EXPECT_EQ(s.currentMaxInverse, 0.0f);
    EXPECT_EQ(s.boostDutyLimit, 0.0f);
    EXPECT_EQ(&s.measurement, &measurement);
}

TEST_F(DcDcStringTarn8Test, InterfaceReadsTheModelAndTheMeasurement) {
    PlainString s(measurement);
    DcDcString& string = s;
    measurement.voltage = 612.5f;
    s.signals.powerReference = 3300.0f;
    s.signals.voltageNotched = 500.0f;
    s.setLimits({10.0f, 0.0f, 4000.0f, 0.0f}, {10.0f, 0.0f, 2500.0f, 0.0f});
    EXPECT_EQ(string.terminalVoltage(), 612.5f);
    EXPECT_EQ(string.powerReference(), 3300.0f);
    // While switching the first limit set tells what is available, otherwise the second.
    s.signals.switchingActive = 1;
    EXPECT_FLOAT_EQ(string.powerAvailable(), 4000.0f);
    s.signals.switchingActive = 0;
    EXPECT_FLOAT_EQ(string.powerAvailable(), 2500.0f);
    string.idle(); // does nothing
    EXPECT_EQ(string.powerReference(), 3300.0f);
}

TEST_F(DcDcStringTarn8Test, DeviceLimitsAreOneRecordWithItsInverses) {
    struct Case {
        const char* name;
        std::uint8_t bidirectional;
        float currentMax; // [A]
        float powerMax;   // [W]
        float currentUpper, currentLower, maxInverse, minInverse;
    };
    // At 500 V.
    const Case cases[] = {
        {"solar", 0, 12.0f, 4000.0f, 8.0f, 0.0f, 1.0f / 12.0f, 0.0f},
        {"battery", 1, 12.0f, 4000.0f, 8.0f, -8.0f, 1.0f / 12.0f, -1.0f / 12.0f},
        {"battery, current bound", 1, 5.0f, 4000.0f, 5.0f, -5.0f, 0.2f, -0.2f},
        {"solar switched off", 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {"battery switched off", 1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {"negative current limit", 0, -3.0f, 4000.0f, -3.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainString s(measurement);
        s.parameters.bidirectional = c.bidirectional;
        s.signals.voltageNotched = 500.0f;
        s.boostDutyLimit = 0.7f;
        s.applyDeviceLimits(c.currentMax, c.powerMax);
        EXPECT_FLOAT_EQ(s.signals.currentUpper, c.currentUpper);
        EXPECT_FLOAT_EQ(s.signals.currentLower, c.currentLower);
        EXPECT_FLOAT_EQ(s.signals.currentUpper2, c.currentUpper);
        EXPECT_FLOAT_EQ(s.signals.currentLower2, c.currentLower);
        EXPECT_FLOAT_EQ(s.currentMaxInverse, c.maxInverse);
        EXPECT_FLOAT_EQ(s.currentMinInverse, c.minInverse);
        EXPECT_EQ(s.boostDutyLimit, 0.0f);
    }
}

} // namespace
