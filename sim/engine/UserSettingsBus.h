#pragma once

#include "host/UserSettings.h"

#include <cstddef>
#include <optional>
#include <string_view>

// The runner's view of the settings bus: the block's own element table, by position.
inline constexpr std::size_t userSettingsCount = userSettingsElementCount;

// Position of the element named `name`, if there is one.
std::optional<std::size_t> userSettingsIndex(std::string_view name);

// The value that says "not given" for an element of this type: NaN or -1.
double notGivenValue(SettingType type);
