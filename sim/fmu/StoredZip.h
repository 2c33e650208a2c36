#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A zip archive of stored (uncompressed) entries, as an FMU is: every reader of the format takes
// the stored method, and the entries are a handful of files. Entries keep their order; times are
// the format's earliest (1980-01-01), so that the same inputs make the same archive.
class StoredZip {
public:
    // `mode`: the Unix permission bits kept for the entry.
    void add(std::string name, std::string bytes, std::uint32_t mode = 0644);
    // The whole archive; nothing when an entry or the whole exceeds the format's 4 GiB limits.
    std::optional<std::string> bytes() const;
    // Writes it; the reason when it cannot.
    std::optional<std::string> writeTo(const std::filesystem::path& file) const;

    static std::uint32_t crc32(const std::string& bytes);

private:
    struct Entry {
        std::string name;
        std::string bytes;
        std::uint32_t mode;
    };
    std::vector<Entry> entries_;
};
