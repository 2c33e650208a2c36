#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A fixed-capacity list of string references, filled once at assembly. A string beyond the
// capacity is not taken: append() answers false and the overflow flag stays set.
template <typename String, std::size_t Capacity> class StringList {
public:
    static constexpr std::size_t capacity = Capacity;

    bool append(String& string) {
        if (count_ >= Capacity) {
            overflow_ = 1;
            return false;
        }
        entries_[count_++] = &string;
        return true;
    }

    std::size_t count() const { return count_; }
    bool overflowed() const { return overflow_ != 0; }
    String& operator[](std::size_t index) const { return *entries_[index]; }

private:
    std::array<String*, Capacity> entries_{};
    std::size_t count_ = 0;
    std::uint8_t overflow_ = 0;
};
