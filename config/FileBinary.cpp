/*
 * Takes the given length as the readable size, negatives counting as zero.
 */
#include "config/FileBinary.h"

std::int32_t FileBinary::computeSize(const std::uint8_t* /*buffer*/) {
    return length_ > 0 ? length_ : 0;
}
