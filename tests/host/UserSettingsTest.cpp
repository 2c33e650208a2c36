#include "host/UserSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

} // namespace
