#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The whole content of a file, byte for byte; nothing when it cannot be read.
std::optional<std::string> fileBytes(const std::filesystem::path& file);
