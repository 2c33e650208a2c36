#include "host/UserSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

TEST(UserSettings, ElementsFollowTheBusOrderWithTheirTypes) {
    const std::string expected[userSettingsElementCount] = {"startCommand",
                                                            "activePowerLimit",
                                                            "startupRampRate",
                                                            "pvTrackingMode1",
                                                            "pvFixedVoltage1",
                                                            "pvTrackingMode2",
                                                            "pvFixedVoltage2",
                                                            "pvTrackingMode3",
                                                            "pvFixedVoltage3",
                                                            "pvTrackingMode4",
                                                            "pvFixedVoltage4",
                                                            "overFrequencyEnable",
                                                            "overFrequencyDisable",
                                                            "overFrequencyGradient",
                                                            "underFrequencyEnable",
                                                            "underFrequencyDisable",
                                                            "underFrequencyGradient",
                                                            "reactivePowerPriority",
                                                            "reactivePowerMode",
                                                            "reactivePowerTimeConstant",
                                                            "cosPhiSetpoint",
                                                            "reactivePowerRelSetpoint",
                                                            "reactivePowerAbsSetpoint",
                                                            "frtStaticLimit1",
                                                            "frtCurrentMode1",
                                                            "frtFactor1",
                                                            "frtStaticLimit2",
                                                            "frtCurrentMode2",
                                                            "frtFactor2",
                                                            "frtStaticLimit3",
                                                            "frtCurrentMode3",
                                                            "frtFactor3"};
    const std::size_t int32Elements[] = {3, 5, 7, 9, 17, 18, 24, 27, 30};
    std::size_t previousOffset = 0;
    for (std::size_t e = 0; e < userSettingsElementCount; ++e) {
        SCOPED_TRACE(expected[e]);
        EXPECT_EQ(userSettingsElements[e].name, expected[e]);
        bool isInt32 = false;
        for (std::size_t i : int32Elements) {
            isInt32 = isInt32 || i == e;
        }
        EXPECT_EQ(userSettingsElements[e].type,
                  isInt32 ? SettingType::int32 : SettingType::float64);
        if (e > 0) {
            EXPECT_GT(userSettingsElements[e].offset, previousOffset);
        }
        previousOffset = userSettingsElements[e].offset;
    }
}

TEST(UserSettings, NotGivenMeansNanAndMinusOne) {
    const UserSettings settings = UserSettings::notGiven();
    EXPECT_TRUE(std::isnan(settings.startCommand));
    EXPECT_TRUE(std::isnan(settings.frtFactor3));
    EXPECT_EQ(settings.pvTrackingMode1, -1);
    EXPECT_EQ(settings.frtCurrentMode3, -1);
    EXPECT_FALSE(isGiven(settings.cosPhiSetpoint));
    EXPECT_FALSE(isGiven(settings.reactivePowerMode));
    EXPECT_TRUE(isGiven(0.0));
    EXPECT_TRUE(isGiven(std::int32_t{0}));
    EXPECT_TRUE(isGiven(std::int32_t{-2}));
}

struct ConversionCase {
    double element;
    float asFloat;
    float asPercent; // of the element read as a share
};

TEST(UserSettings, DoublesSaturateInsteadOfTurningInfinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const float largest = std::numeric_limits<float>::max();
    const ConversionCase cases[] = {
        {0.25, 0.25f, 25.0f},          {-0.2, -0.2f, -20.0f},     {1e300, largest, 10000.0f},
        {-1e300, -largest, -10000.0f}, {inf, largest, 10000.0f},  {-inf, -largest, -10000.0f},
        {3.5e38, largest, 10000.0f}, // just beyond the float range
        {99.0, 99.0f, 9900.0f},        {100.5, 100.5f, 10000.0f},
    };
    for (const ConversionCase& c : cases) {
        EXPECT_EQ(settingAsFloat(c.element), c.asFloat) << c.element;
        EXPECT_EQ(settingAsPercent(c.element), c.asPercent) << c.element;
    }
    EXPECT_TRUE(std::isnan(settingAsFloat(std::nan(""))));
    EXPECT_TRUE(std::isnan(settingAsPercent(std::nan(""))));
}

TEST(UserSettings, AnInt32TravelsAsItsUnsignedValue) {
    EXPECT_EQ(settingAsUnsignedFloat(3), 3.0f);
    EXPECT_EQ(settingAsUnsignedFloat(-2), static_cast<float>(4294967294u));
    EXPECT_EQ(settingAsUnsignedFloat(-2), 4294967296.0f) << "the nearest float";
    EXPECT_EQ(settingAsUnsignedFloat(std::numeric_limits<std::int32_t>::min()), 2147483648.0f);
}

} // namespace
