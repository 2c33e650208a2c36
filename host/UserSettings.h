#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// The host's settings record ("UserSettingsBus"), 32 elements in bus order. A double element is
// "given" when it is not NaN, an int32 element when it is not −1; an element that is not given
// leaves its target unchanged where the device says so.
struct UserSettings {
    double startCommand;     // start path on each rise of the integer part from 0
    double activePowerLimit; // [1] share of nominal power
    double startupRampRate;  // [1/s] share of nominal power per second
    std::int32_t pvTrackingMode1;
    double pvFixedVoltage1; // [V]
    std::int32_t pvTrackingMode2;
    double pvFixedVoltage2; // [V]
    std::int32_t pvTrackingMode3;
    double pvFixedVoltage3; // [V]
    std::int32_t pvTrackingMode4;
    double pvFixedVoltage4;        // [V]
    double overFrequencyEnable;    // [Hz]
    double overFrequencyDisable;   // [Hz]
    double overFrequencyGradient;  // [%/Hz]
    double underFrequencyEnable;   // [Hz]
    double underFrequencyDisable;  // [Hz]
    double underFrequencyGradient; // [%/Hz]
    std::int32_t reactivePowerPriority;
    std::int32_t reactivePowerMode;
    double reactivePowerTimeConstant; // [s]
    double cosPhiSetpoint;            // sign: negative = inductive
    double reactivePowerRelSetpoint;
    double reactivePowerAbsSetpoint; // [var]
    double frtStaticLimit1;
    std::int32_t frtCurrentMode1;
    double frtFactor1;
    double frtStaticLimit2;
    std::int32_t frtCurrentMode2;
    double frtFactor2;
    double frtStaticLimit3;
    std::int32_t frtCurrentMode3;
    double frtFactor3;

    // Every element "not given".
    static UserSettings notGiven();
};

enum class SettingType : std::uint8_t { float64, int32 };

struct SettingElement {
    const char* name;
    SettingType type;
    std::size_t offset; // in UserSettings
};

inline constexpr std::size_t userSettingsElementCount = 32;

// The elements in bus order, with their place in the record.
extern const std::array<SettingElement, userSettingsElementCount> userSettingsElements;

inline constexpr std::int32_t settingNotGivenInt32 = -1;

inline bool isGiven(double element) {
    return !std::isnan(element);
}
inline bool isGiven(std::int32_t element) {
    return element != settingNotGivenInt32;
}

// A double element in the firmware's single precision. Beyond the float range it saturates at
// the largest finite float instead of becoming infinite; NaN stays NaN (test isGiven first).
inline float settingAsFloat(double element) {
    constexpr double largest = static_cast<double>(std::numeric_limits<float>::max());
    return static_cast<float>(std::clamp(element, -largest, largest));
}

// The largest power share the device takes from the host as a percentage [%]. Beyond +-100 %
// a limit means nothing more; the bound only keeps every power derived from the percentage
// finite in single precision.
inline constexpr double settingPercentBound = 10000.0;

// A share of nominal power [1] as a percentage [%], saturated at +-settingPercentBound. NaN
// stays NaN.
inline float settingAsPercent(double share) {
    return static_cast<float>(std::clamp(100.0 * share, -settingPercentBound, settingPercentBound));
}

// An int32 element as the unsigned 32-bit number a 16-bit parameter item carries, in float:
// -2 becomes 4294967294 (4294967296 in single precision). The conversion is defined for every
// value (modulo 2^32).
inline float settingAsUnsignedFloat(std::int32_t element) {
    return static_cast<float>(static_cast<std::uint32_t>(element));
}
