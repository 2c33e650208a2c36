/*
 * Reads bytes in sequence from a memory buffer, from position_ up to end_. open works out end_ and
 * has to succeed before read delivers anything.
 */
#include "config/File.h"

std::uint8_t File::byteAt(std::int32_t pos) const {
    if (data_ == nullptr) {
        return 0;
    }
    // A position out of range yields the first byte, not an error.
    return (pos >= 0 && pos < length()) ? data_[pos] : data_[0];
}

int File::read(std::uint8_t* dst, std::int32_t n) {
    if (isOpen_ != 1) {
        return fileNotOpen;
    }
    for (std::int32_t copied = 0; copied < n; ++copied) {
        if (position_ >= end_) {
            return fileEndOfData;
        }
        // Bytes copied before the data runs out stay in dst, and position_ stays advanced.
        dst[copied] = data_[position_++];
    }
    return fileOk;
}

int File::seek(std::int32_t pos) {
    // A negative position would make the next read touch memory before the buffer.
    if (pos >= length_ || pos < 0) {
        return fileSeekBeyondLength;
    }
    position_ = pos;
    return fileOk;
}

int File::open(const std::uint8_t* buffer) {
    if (buffer == nullptr) {
        isOpen_ = 0;
        return fileNoData;
    }
    // The buffer serves only to find the size here; data_ and position_ are left as they are.
    end_ = computeSize(buffer);
    if (length_ < 0) {
        length_ = end_;
    }
    isOpen_ = 1;
    return fileOk;
}
