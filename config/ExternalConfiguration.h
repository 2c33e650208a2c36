#pragma once

#include "config/FileBinaryParameter.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// One parameter override from the external configuration text. The layout is that of an entry of
// a parameter set (CHID, then the value as a 32-bit float, little-endian), so a vector of them is
// a set without header as it stands.
struct ExternalConfigurationEntry {
    std::uint32_t chid;
    float value;
};

static_assert(std::is_trivially_copyable_v<ExternalConfigurationEntry>);
static_assert(std::is_standard_layout_v<ExternalConfigurationEntry>);
static_assert(sizeof(ExternalConfigurationEntry) == setEntrySize);
static_assert(offsetof(ExternalConfigurationEntry, chid) == 0);
static_assert(offsetof(ExternalConfigurationEntry, value) == 4);
static_assert(std::endian::native == std::endian::little,
              "the entries are handed to the set reader in place");

// The set reader addresses its bytes with a signed 32-bit length.
inline constexpr std::size_t maxExternalConfigurationEntries =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / setEntrySize;

// Parses the external configuration text, "NAME,value;NAME,value;...", into (CHID, value) entries
// in the order of the text. Blanks, line feeds and carriage returns are removed everywhere first;
// entries that are empty after that (";;", a leading ";") are skipped but keep their number.
// Returns the number of entries delivered, or -1 with `message` set to "Entry k: ..." for the first
// malformed entry; `entries` is then empty. `text` may hold any bytes, NUL included.
std::int32_t parseExternalConfiguration(std::string_view text,
                                        std::vector<ExternalConfigurationEntry>& entries,
                                        std::string& message) noexcept;

// The parsed entries as the bytes of a set without header, for
// FileBinaryParameter(externalConfigurationData(e), externalConfigurationLength(e), false).
inline const std::uint8_t*
externalConfigurationData(const std::vector<ExternalConfigurationEntry>& entries) {
    return reinterpret_cast<const std::uint8_t*>(entries.data());
}
inline std::int32_t
externalConfigurationLength(const std::vector<ExternalConfigurationEntry>& entries) {
    return static_cast<std::int32_t>(entries.size() * sizeof(ExternalConfigurationEntry));
}
