// Reading a whole picture file into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pictures/pictures.h"

namespace veldrin::pictures {

// No picture within the limits needs a file this large (64 M pixels of 32-bit BMP are 256 MiB).
inline constexpr std::size_t kMaxFileBytes = 300u * 1024 * 1024;

// The whole file, or why it was not read: the name is empty, nothing is there, it is a folder,
// it is not a regular file (a FIFO, a device: refused without blocking and without reading), it
// cannot be opened or read, or it is larger than kMaxFileBytes. Never FileError::TooShort.
std::variant<std::vector<std::uint8_t>, FileError> ReadWholeFile(const std::string& path);

}  // namespace veldrin::pictures
