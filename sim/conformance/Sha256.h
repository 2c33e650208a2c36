#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// SHA-256 of a byte string, for the report's fingerprints of the procedure files and of the
// effective parameter set: a certifier compares them with the files they hold.
class Sha256 {
public:
    Sha256();
    void add(std::string_view bytes);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string hex();

    static std::string of(std::string_view bytes) {
        Sha256 hash;
        hash.add(bytes);
        return hash.hex();
    }

private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0; // [bytes]
};
