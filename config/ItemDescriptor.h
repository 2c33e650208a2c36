#pragma once

#include <cstdint>

// Static description of one configuration item: which parameter it takes.
struct ItemDescriptor {
    std::uint32_t id;         // CHID
    std::uint8_t accessClass; // see AccessClass
};
