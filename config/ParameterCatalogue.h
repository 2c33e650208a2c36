#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A catalogue entry names one firmware parameter and gives its CHID.
struct CatalogueEntry {
    const char* name;
    std::uint32_t chid;
};

inline constexpr std::size_t parameterCatalogueSize = 770;
inline constexpr std::uint32_t chidNotFound = 0xFFFFFFFFu;

// Type codes of the CHID's low half: storage size in bytes, +0x80 signed, +0x40 floating point.
inline constexpr std::uint16_t typeCodeU16 = 0x0002;
inline constexpr std::uint16_t typeCodeU32 = 0x0004;
inline constexpr std::uint16_t typeCodeU64 = 0x0008;
inline constexpr std::uint16_t typeCodeI32 = 0x0084;
inline constexpr std::uint16_t typeCodeF32 = 0x00C4;
inline constexpr std::uint16_t typeCodeF64 = 0x00C8;

// The entries in ascending index order, followed by the terminating entry "end" / 0xFFFFFFFF.
extern const CatalogueEntry parameterCatalogue[parameterCatalogueSize + 1];

// The catalogue index sits byte-swapped in the CHID's upper half: low byte first.
constexpr std::uint32_t makeChid(std::uint32_t index, std::uint16_t typeCode) {
    return ((index & 0xFFu) << 24) | ((index >> 8) << 16) | typeCode;
}
constexpr std::uint32_t chidIndex(std::uint32_t chid) {
    return (chid >> 24) | (((chid >> 16) & 0xFFu) << 8);
}
constexpr std::uint16_t chidTypeCode(std::uint32_t chid) {
    return static_cast<std::uint16_t>(chid & 0xFFFFu);
}

// The CHID of the entry whose name equals `name` exactly, or 0xFFFFFFFF. The terminating entry
// takes part in the scan, so "end" also yields 0xFFFFFFFF.
std::uint32_t lookupParameterId(std::string_view name);

// The catalogue name of a CHID, or "" for an identifier outside the catalogue.
const char* catalogueName(std::uint32_t chid);
