#pragma once

#include "config/FileBinary.h"
#include "config/ParameterSetIndex.h"

#include <cstddef>

// Layout of a parameter set: an optional 44-byte header, then 8-byte entries of
// (CHID u32, value f32), all little-endian.
inline constexpr std::int32_t setHeaderSize = 44;
inline constexpr std::size_t setHeaderBaseOffset = 0;
inline constexpr std::size_t setHeaderPayloadLengthOffset = 16;
inline constexpr std::int32_t setEntrySize = 8;

// Read access to one parameter set and, through the header's base reference, its chain of base
// sets. Every lookup scans linearly and returns to the home set afterwards; a reader of a
// built-in set, constructed as the device constructs it (length −1, with header), finds the same
// entries through the set's index instead while it is attached to that set. `out` is written only
// when the result is 0.
class FileBinaryParameter : public FileBinary {
public:
    FileBinaryParameter(const std::uint8_t* buffer, std::int32_t length, bool hasHeader);

    std::int32_t computeSize(const std::uint8_t* buffer) override;

    virtual int readUInt16(std::uint32_t id, std::int8_t decimalExponent, std::uint16_t& out,
                           bool permitted);
    virtual int readInt16(std::uint32_t id, std::int8_t decimalExponent, std::int16_t& out,
                          bool permitted);
    virtual int readInt32(std::uint32_t id, std::int8_t decimalExponent, std::int32_t& out,
                          bool permitted);
    virtual int readUInt32(std::uint32_t id, std::int8_t decimalExponent, std::uint32_t& out,
                           bool permitted);
    virtual int readUInt8(std::uint32_t id, std::int8_t decimalExponent, std::uint8_t& out,
                          bool permitted);
    virtual int readInt8(std::uint32_t id, std::int8_t decimalExponent, std::int8_t& out,
                         bool permitted);
    virtual int readUInt64(std::uint32_t id, std::int8_t decimalExponent, std::uint64_t& out,
                           bool permitted);
    virtual int readBool(std::uint32_t id, std::int8_t decimalExponent, bool& out, bool permitted);
    virtual int readFloat(std::uint32_t id, float& out, bool permitted);

    // Switches to another buffer; attaching the current buffer again does nothing.
    int attach(const std::uint8_t* buffer, std::int32_t length);

    bool protectedMode() const { return protectedMode_ != 0; }
    void setProtectedMode(bool on) { protectedMode_ = on ? 1 : 0; }

    // trunc(x × 10^(−e)) with the scaling done step by step in single precision.
    static std::int32_t decimalToInt32(float x, std::int8_t decimalExponent);

private:
    enum class BaseAttach { checked, unchecked };

    int lookup(std::uint32_t id, bool permitted, float& value, BaseAttach baseAttach);
    int scanChain(std::uint32_t id, bool permitted, float& value, BaseAttach baseAttach);
    template <typename T>
    int readAs(std::uint32_t id, std::int8_t decimalExponent, T& out, bool permitted);
    int readConverted(std::uint32_t id, std::int8_t decimalExponent, std::int32_t& out,
                      bool permitted);
    const std::uint8_t* baseOfCurrentSet() const;

    const std::uint8_t* home_;
    const ParameterSetIndex* index_ = nullptr; // of the home set
    const std::uint8_t* header_ = nullptr;
    std::int32_t headerSize_ = 0;
    std::uint8_t protectedMode_ = 0;
};
