/*
 * Describes the settings record as a table of name, type and offset per element, which notGiven()
 * walks to fill a record with "not given" markers, so the fill needs no code per field.
 */
#include "host/UserSettings.h"

#include <cstring>

// The name and offset follow the struct member, but the type is stated by hand and must match the
// member's declaration, since it decides how many bytes notGiven() writes.
#define SETTING(field, type)                                                                       \
    SettingElement {                                                                               \
#field, SettingType::type, offsetof(UserSettings, field)                                   \
    }

// Rows stay in bus order, because a row's index is the element's position on the bus. A surplus
// row fails to compile, while a missing one leaves a zeroed entry at the end.
const std::array<SettingElement, userSettingsElementCount> userSettingsElements = {
    SETTING(startCommand, float64),
    SETTING(activePowerLimit, float64),
    SETTING(startupRampRate, float64),
    SETTING(pvTrackingMode1, int32),
    SETTING(pvFixedVoltage1, float64),
    SETTING(pvTrackingMode2, int32),
    SETTING(pvFixedVoltage2, float64),
    SETTING(pvTrackingMode3, int32),
    SETTING(pvFixedVoltage3, float64),
    SETTING(pvTrackingMode4, int32),
    SETTING(pvFixedVoltage4, float64),
    SETTING(overFrequencyEnable, float64),
    SETTING(overFrequencyDisable, float64),
    SETTING(overFrequencyGradient, float64),
    SETTING(underFrequencyEnable, float64),
    SETTING(underFrequencyDisable, float64),
    SETTING(underFrequencyGradient, float64),
    SETTING(reactivePowerPriority, int32),
    SETTING(reactivePowerMode, int32),
    SETTING(reactivePowerTimeConstant, float64),
    SETTING(cosPhiSetpoint, float64),
    SETTING(reactivePowerRelSetpoint, float64),
    SETTING(reactivePowerAbsSetpoint, float64),
    SETTING(frtStaticLimit1, float64),
    SETTING(frtCurrentMode1, int32),
    SETTING(frtFactor1, float64),
    SETTING(frtStaticLimit2, float64),
    SETTING(frtCurrentMode2, int32),
    SETTING(frtFactor2, float64),
    SETTING(frtStaticLimit3, float64),
    SETTING(frtCurrentMode3, int32),
    SETTING(frtFactor3, float64),
};

#undef SETTING

UserSettings UserSettings::notGiven() {
    UserSettings settings{};
    for (const SettingElement& element : userSettingsElements) {
        auto* target = reinterpret_cast<unsigned char*>(&settings) + element.offset;
        if (element.type == SettingType::float64) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            // The target is a bare byte address, so the value is copied bytewise rather than
            // assigned through a cast pointer.
            std::memcpy(target, &nan, sizeof nan);
        } else {
            // Exactly four bytes: reactivePowerMode directly follows reactivePowerPriority, so an
            // eight-byte write to the first would spill into the second.
            std::memcpy(target, &settingNotGivenInt32, sizeof settingNotGivenInt32);
        }
    }
    return settings;
}
