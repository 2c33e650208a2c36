#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The entries of a built-in parameter set and of its chain of base sets as a lookup finds them:
// for each identifier the first entry, the set's own before any of its bases'. A start loads
// every registered parameter from three or four built-in sets; scanning the chain entry by entry
// for each of them cost more than the rest of the start. The sets are constant data, so each
// one's index is built at its first lookup and kept for the life of the process.
class ParameterSetIndex {
public:
    // The index of a built-in set, or null for any other buffer (and for a set whose chain a
    // lookup could not scan to its end without another result than found or not found).
    static const ParameterSetIndex* of(const std::uint8_t* image);

    // The stored value of `id`, or false if no set of the chain holds it.
    bool find(std::uint32_t id, float& value) const;

private:
    struct Entry {
        std::uint32_t id;
        float value;
    };

    // False if a set of the chain has no whole entry, or the chain does not end.
    bool build(const std::uint8_t* image);

    std::vector<Entry> entries_; // by identifier
};
