#include "sim/UserSettingsBus.h"

#include <limits>

namespace {
constexpr SettingType dbl = SettingType::Double;
constexpr SettingType i32 = SettingType::Int32;
} // namespace

const std::array<UserSettingsElement, userSettingsCount> userSettingsElements{{
    {"startCommand", dbl},
    {"activePowerLimit", dbl},
    {"startupRampRate", dbl},
    {"pvTrackingMode1", i32},
    {"pvFixedVoltage1", dbl},
    {"pvTrackingMode2", i32},
    {"pvFixedVoltage2", dbl},
    {"pvTrackingMode3", i32},
    {"pvFixedVoltage3", dbl},
    {"pvTrackingMode4", i32},
    {"pvFixedVoltage4", dbl},
    {"overFrequencyEnable", dbl},
    {"overFrequencyDisable", dbl},
    {"overFrequencyGradient", dbl},
    {"underFrequencyEnable", dbl},
    {"underFrequencyDisable", dbl},
    {"underFrequencyGradient", dbl},
    {"reactivePowerPriority", i32},
    {"reactivePowerMode", i32},
    {"reactivePowerTimeConstant", dbl},
    {"cosPhiSetpoint", dbl},
    {"reactivePowerRelSetpoint", dbl},
    {"reactivePowerAbsSetpoint", dbl},
    {"frtStaticLimit1", dbl},
    {"frtCurrentMode1", i32},
    {"frtFactor1", dbl},
    {"frtStaticLimit2", dbl},
    {"frtCurrentMode2", i32},
    {"frtFactor2", dbl},
    {"frtStaticLimit3", dbl},
    {"frtCurrentMode3", i32},
    {"frtFactor3", dbl},
}};

std::optional<std::size_t> userSettingsIndex(std::string_view name) {
    for (std::size_t i = 0; i < userSettingsElements.size(); ++i) {
        if (userSettingsElements[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

double notGivenValue(SettingType type) {
    return type == SettingType::Int32 ? -1.0 : std::numeric_limits<double>::quiet_NaN();
}
