#pragma once

#include <cstdint>

// Result codes of the byte source and of the parameter-set reader.
enum FileResult : int {
    fileOk = 0,
    fileNotOpen = 1,
    fileNoData = 3,
    fileSeekBeyondLength = 5,
    fileEndOfData = 6,
    fileIdNotFound = 8,
    fileRefused = 10,
};

// Abstract byte source.
class IFile {
public:
    virtual ~IFile() = default;

    virtual std::int32_t length() const = 0;
    virtual std::uint8_t byteAt(std::int32_t pos) const = 0;
    virtual const std::uint8_t* rawData() const = 0;
    virtual int read(std::uint8_t* dst, std::int32_t n) = 0;
    virtual int seek(std::int32_t pos) = 0;
    virtual int open(const std::uint8_t* buffer) = 0;
    virtual std::int32_t computeSize(const std::uint8_t* buffer) = 0;
};
