#pragma once

#include "config/FileBinaryParameter.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// Builds parameter sets in the stored byte format for tests: (CHID, f32) entries, optionally
// behind a 44-byte header that names a base set.
class ParameterSetBuilder {
public:
    ParameterSetBuilder& add(std::uint32_t chid, float value) {
        entries_.emplace_back(chid, value);
        return *this;
    }

    std::vector<std::uint8_t> entries() const {
        std::vector<std::uint8_t> bytes;
        for (const auto& [chid, value] : entries_) {
            append(bytes, chid);
            append(bytes, value);
        }
        return bytes;
    }

    // A header plus the entries; `base` is the header of the base set or null.
    std::vector<std::uint8_t> withHeader(const std::uint8_t* base = nullptr,
                                         std::uint32_t identifier = 0) const {
        std::vector<std::uint8_t> bytes;
        append(bytes, base);
        for (std::uint16_t word : {1, 1, 1, 170}) {
            append(bytes, word);
        }
        const std::vector<std::uint8_t> payload = entries();
        append(bytes, static_cast<std::uint32_t>(payload.size()));
        append(bytes, identifier);
        for (int i = 0; i < 4; ++i) {
            append(bytes, std::uint32_t{0}); // revision and reserved
        }
        append(bytes, std::uint32_t{170});
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

private:
    template <typename T>
    static void append(std::vector<std::uint8_t>& bytes, T value) {
        const std::size_t at = bytes.size();
        bytes.resize(at + sizeof(T));
        std::memcpy(bytes.data() + at, &value, sizeof(T));
    }

    std::vector<std::pair<std::uint32_t, float>> entries_;
};
