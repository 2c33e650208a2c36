#include "config/FileBinaryParameter.h"

#include "framework/TruncateToInt32.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "parameter sets are stored little-endian and read in place");
// baseOfCurrentSet copies the pointer's bytes straight out of the header, so its size is part of
// the set's layout.
static_assert(sizeof(const std::uint8_t*) == 8, "the base-set reference is an 8-byte pointer");

FileBinaryParameter::FileBinaryParameter(const std::uint8_t* buffer, std::int32_t length,
                                         bool hasHeader)
    : FileBinary(buffer, length), home_(buffer) {
    if (buffer != nullptr && hasHeader) {
        headerSize_ = setHeaderSize;
        header_ = buffer;
        if (length < 0) {
            index_ = ParameterSetIndex::of(buffer);
        }
    }
    open(buffer);
}

std::int32_t FileBinaryParameter::computeSize(const std::uint8_t* buffer) {
    if (headerSize_ == 0) {
        return FileBinary::computeSize(buffer);
    }
    header_ = buffer;
    std::uint32_t payloadLength = 0;
    std::memcpy(&payloadLength, buffer + setHeaderPayloadLengthOffset, sizeof payloadLength);
    // The payload length excludes the header: with a 44-byte header and ten 8-byte entries, the
    // size is 44 + 80 = 124.
    return setHeaderSize + static_cast<std::int32_t>(payloadLength);
}

int FileBinaryParameter::attach(const std::uint8_t* buffer, std::int32_t length) {
    // Needed by lookup's return to the home set: reattaching a set without header with length -1
    // would lose its given length and leave it with a readable size of 0.
    if (buffer == data_) {
        return fileOk;
    }
    length_ = length;
    data_ = buffer;
    position_ = 0;
    end_ = 0;
    return open(buffer);
}

const std::uint8_t* FileBinaryParameter::baseOfCurrentSet() const {
    if (header_ == nullptr) {
        return nullptr;
    }
    const std::uint8_t* base = nullptr;
    std::memcpy(&base, header_ + setHeaderBaseOffset, sizeof base);
    return base;
}

// The first match wins, so an entry in a set hides one with the same id in its base. The source
// stays attached to the set where the search ended; lookup undoes that.
int FileBinaryParameter::scanChain(std::uint32_t id, bool permitted, float& value,
                                   BaseAttach baseAttach) {
    seek(headerSize_);
    for (;;) {
        std::uint8_t entry[setEntrySize];
        // A remainder shorter than one entry counts as the end of the data: 20 bytes of payload
        // give two entries, and the last 4 bytes are ignored.
        const int result = read(entry, setEntrySize);
        if (result == fileOk) {
            std::uint32_t chid = 0;
            std::memcpy(&chid, entry, sizeof chid);
            if (chid != id) {
                continue;
            }
            if (!permitted) {
                // A refused match ends the search; the base sets are not tried.
                return fileRefused;
            }
            std::memcpy(&value, entry + sizeof chid, sizeof value);
            return fileOk;
        }
        if (result != fileEndOfData) {
            return result;
        }
        const std::uint8_t* base = baseOfCurrentSet();
        if (base == nullptr) {
            return fileIdNotFound;
        }
        // Length -1 makes open take the size from the base's own header.
        const int attached = attach(base, -1);
        if (baseAttach == BaseAttach::checked && attached != fileOk) {
            return attached;
        }
        const int sought = seek(headerSize_);
        if (sought != fileOk) {
            return sought;
        }
    }
}

int FileBinaryParameter::lookup(std::uint32_t id, bool permitted, float& value,
                                BaseAttach baseAttach) {
    if (!isOpen()) {
        return fileNotOpen;
    }
    if (index_ != nullptr && data_ == home_) {
        float stored = 0.0f;
        if (!index_->find(id, stored)) {
            return fileIdNotFound;
        }
        if (!permitted) {
            return fileRefused;
        }
        value = stored;
        return fileOk;
    }
    const int result = scanChain(id, permitted, value, baseAttach);
    return result | attach(home_, -1);
}

// Converts to units of 10^decimalExponent, dropping the fraction: 2.5 with exponent -2 gives 250,
// and 257 with exponent 1 gives 25.7 and so 25.
std::int32_t FileBinaryParameter::decimalToInt32(float x, std::int8_t decimalExponent) {
    for (int i = decimalExponent; i < 0; ++i) {
        x = x * 10.0f;
    }
    for (int i = decimalExponent; i > 0; --i) {
        x = x / 10.0f;
    }
    // No embedded set holds a value outside the 32-bit range; such values saturate.
    return truncateToInt32(x);
}

int FileBinaryParameter::readConverted(std::uint32_t id, std::int8_t decimalExponent,
                                       std::int32_t& out, bool permitted) {
    float stored = 0.0f;
    const int result = lookup(id, permitted, stored, BaseAttach::unchecked);
    // On failure out keeps what the caller had in it.
    if (result == fileOk) {
        out = decimalToInt32(stored, decimalExponent);
    }
    return result;
}

// The 32-bit conversion narrowed to the reader's type: low bits for the narrow integers, the
// bit pattern for u32, sign extension for u64, non-zero for bool.
template <typename T>
int FileBinaryParameter::readAs(std::uint32_t id, std::int8_t decimalExponent, T& out,
                                bool permitted) {
    std::int32_t converted = 0;
    const int result = readConverted(id, decimalExponent, converted, permitted);
    if (result == fileOk) {
        if constexpr (std::is_same_v<T, bool>) {
            // Tested after truncation, so a stored 0.5 with exponent 0 reads as false.
            out = converted != 0;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            // A stored -1 becomes a number with all 64 bits set.
            out = static_cast<std::uint64_t>(static_cast<std::int64_t>(converted));
        } else {
            // Wraps instead of saturating: 70000 read as a 16-bit unsigned number gives 70000 -
            // 65536 = 4464.
            out = static_cast<T>(converted);
        }
    }
    return result;
}

int FileBinaryParameter::readUInt16(std::uint32_t id, std::int8_t decimalExponent,
                                    std::uint16_t& out, bool permitted) {
    return readAs(id, decimalExponent, out, permitted);
}

int FileBinaryParameter::readInt16(std::uint32_t id, std::int8_t decimalExponent, std::int16_t& out,
                                   bool permitted) {
    return readAs(id, decimalExponent, out, permitted);
}

int FileBinaryParameter::readInt32(std::uint32_t id, std::int8_t decimalExponent, std::int32_t& out,
                                   bool permitted) {
    return readConverted(id, decimalExponent, out, permitted);
}

// The value passes through the signed conversion first, so a stored 3000000000 with exponent 0
// saturates at 2147483647.
int FileBinaryParameter::readUInt32(std::uint32_t id, std::int8_t decimalExponent,
                                    std::uint32_t& out, bool permitted) {
    return readAs(id, decimalExponent, out, permitted);
}

int FileBinaryParameter::readUInt8(std::uint32_t id, std::int8_t decimalExponent, std::uint8_t& out,
                                   bool permitted) {
    return readAs(id, decimalExponent, out, permitted);
}

int FileBinaryParameter::readInt8(std::uint32_t id, std::int8_t decimalExponent, std::int8_t& out,
                                  bool permitted) {
    return readAs(id, decimalExponent, out, permitted);
}

int FileBinaryParameter::readUInt64(std::uint32_t id, std::int8_t decimalExponent,
                                    std::uint64_t& out, bool permitted) {
    return readAs(id, decimalExponent, out, permitted);
}

int FileBinaryParameter::readBool(std::uint32_t id, std::int8_t decimalExponent, bool& out,
                                  bool permitted) {
    return readAs(id, decimalExponent, out, permitted);
}

// Takes no exponent and skips the integer conversion, so fractions and numbers beyond the 32-bit
// range are kept.
int FileBinaryParameter::readFloat(std::uint32_t id, float& out, bool permitted) {
    float stored = 0.0f;
    const int result = lookup(id, permitted, stored, BaseAttach::checked);
    if (result == fileOk) {
        out = stored;
    }
    return result;
}
