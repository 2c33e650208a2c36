#include "sim/fmu/StoredZip.h"

#include <array>
#include <fstream>
#include <limits>

namespace {

constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t dosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01
constexpr std::uint16_t versionNeeded = 10;                // stored entries
constexpr std::uint16_t madeByUnix = (3 << 8) | 30;

void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

std::array<std::uint32_t, 256> crcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

} // namespace

std::uint32_t StoredZip::crc32(const std::string& bytes) {
    static const std::array<std::uint32_t, 256> table = crcTable();
    std::uint32_t c = 0xffffffffu;
    for (unsigned char byte : bytes) {
        c = table[(c ^ byte) & 0xff] ^ (c >> 8);
    }
    return c ^ 0xffffffffu;
}

void StoredZip::add(std::string name, std::string bytes, std::uint32_t mode) {
    entries_.push_back({std::move(name), std::move(bytes), mode});
}

std::optional<std::string> StoredZip::bytes() const {
    std::string out;
    std::string directory;
    for (const Entry& entry : entries_) {
        if (entry.bytes.size() >= limit || out.size() >= limit || entry.name.size() > 0xffff) {
            return std::nullopt;
        }
        const auto size = static_cast<std::uint32_t>(entry.bytes.size());
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32(entry.bytes);
        const auto nameLength = static_cast<std::uint32_t>(entry.name.size());
        // Local header: signature, version, flags (bit 11: UTF-8 names), method 0, time, date,
        // CRC, sizes, name length, extra length.
        put32(out, 0x04034b50);
        put16(out, versionNeeded);
        put16(out, 1 << 11);
        put16(out, 0);
        put16(out, 0);
        put16(out, dosDate);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, nameLength);
        put16(out, 0);
        out += entry.name;
        out += entry.bytes;
        // Central directory record: as the local header, plus comment length, disk, internal
        // and external attributes (the Unix mode in the high half) and the local header's offset.
        put32(directory, 0x02014b50);
        put16(directory, madeByUnix);
        put16(directory, versionNeeded);
        put16(directory, 1 << 11);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, dosDate);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, nameLength);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, (0100000u | entry.mode) << 16);
        put32(directory, offset);
        directory += entry.name;
    }
    if (out.size() + directory.size() >= limit || entries_.size() > 0xffff) {
        return std::nullopt;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    const auto directorySize = static_cast<std::uint32_t>(directory.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries_.size()));
    put16(out, static_cast<std::uint32_t>(entries_.size()));
    put32(out, directorySize);
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

std::optional<std::string> StoredZip::writeTo(const std::filesystem::path& file) const {
    const std::optional<std::string> archive = bytes();
    if (!archive) {
        return "the archive exceeds the zip format's 4 GiB limits";
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(archive->data(), static_cast<std::streamsize>(archive->size()));
    out.close();
    if (!out) {
        return "cannot write '" + file.string() + "'";
    }
    return std::nullopt;
}
