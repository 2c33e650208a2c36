#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A process-wide registry of up to N objects of type T, in registration order. Fixed capacity: a
// registration that finds it full sets the overflow flag and leaves the object out.
template <typename T, std::size_t N>
class Object {
public:
    static constexpr std::size_t capacity = N;

    static std::uint32_t count() { return count_; }
    static bool overflow() { return overflow_ != 0; }
    static T* entry(std::uint32_t index) { return index < count_ ? entries_[index] : nullptr; }

    // Empties the registry; the entries themselves are not touched.
    static void clear() { count_ = 0; }

protected:
    Object() = default;
    ~Object() = default;

    static void enter(T* object) {
        if (count_ < N) {
            entries_[count_++] = object;
        } else {
            overflow_ = 1;
        }
    }

    // Takes a destroyed object out so that no later sweep reaches it; keeps the order of the rest.
    static void leave(const T* object) {
        for (std::uint32_t i = 0; i < count_; ++i) {
            if (entries_[i] == object) {
                for (std::uint32_t j = i + 1; j < count_; ++j) {
                    entries_[j - 1] = entries_[j];
                }
                --count_;
                return;
            }
        }
    }

    static void resetOverflow() { overflow_ = 0; }

private:
    static inline std::array<T*, N> entries_{};
    static inline std::uint32_t count_ = 0;
    static inline std::uint8_t overflow_ = 0;
};
