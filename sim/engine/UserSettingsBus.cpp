#include "sim/engine/UserSettingsBus.h"

#include <limits>

std::optional<std::size_t> userSettingsIndex(std::string_view name) {
    for (std::size_t i = 0; i < userSettingsElements.size(); ++i) {
        if (userSettingsElements[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

double notGivenValue(SettingType type) {
    return type == SettingType::int32 ? static_cast<double>(settingNotGivenInt32)
                                      : std::numeric_limits<double>::quiet_NaN();
}
