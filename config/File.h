#pragma once

#include "config/IFile.h"

// A byte source over a buffer in memory. The buffer is not owned.
class File : public IFile {
public:
    std::int32_t length() const override { return length_; }
    std::uint8_t byteAt(std::int32_t pos) const override;
    const std::uint8_t* rawData() const override { return data_; }
    int read(std::uint8_t* dst, std::int32_t n) override;
    int seek(std::int32_t pos) override;
    int open(const std::uint8_t* buffer) override;

    bool isOpen() const { return isOpen_ == 1; }
    std::int32_t position() const { return position_; }

protected:
    File(const std::uint8_t* buffer, std::int32_t length) : data_(buffer), length_(length) {}

    const std::uint8_t* data_;
    std::int32_t position_ = 0;
    std::int32_t end_ = 0;     // readable size of the buffer [bytes]
    std::int32_t length_;      // [bytes]; −1 = to be determined from the data at open
    std::int32_t isOpen_ = 0;
};
