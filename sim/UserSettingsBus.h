#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// The elements of the block's settings record UserSettingsBus, in bus order.
enum class SettingType { Double, Int32 };

struct UserSettingsElement {
    std::string_view name;
    SettingType type;
};

inline constexpr std::size_t userSettingsCount = 32;

extern const std::array<UserSettingsElement, userSettingsCount> userSettingsElements;

// Position of the element named `name`, if there is one.
std::optional<std::size_t> userSettingsIndex(std::string_view name);

// The value that says "not given" for an element of this type: NaN or -1.
double notGivenValue(SettingType type);
