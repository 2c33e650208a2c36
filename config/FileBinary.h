#pragma once

#include "config/File.h"

// A byte source whose readable size is the length it was given.
class FileBinary : public File {
public:
    std::int32_t computeSize(const std::uint8_t* buffer) override;

protected:
    FileBinary(const std::uint8_t* buffer, std::int32_t length) : File(buffer, length) {}
};
