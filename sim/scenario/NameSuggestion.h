#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The known name a mistyped one most likely meant: the closest by edit distance (insertions,
// deletions, substitutions, swaps of neighbours), if it is close enough to be a typo.
std::optional<std::string> closestName(std::string_view typed,
                                       std::span<const std::string_view> known);
