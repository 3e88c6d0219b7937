// Reading a whole picture file into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veldrin::pictures {

// No picture within the limits needs a file this large (64 M pixels of 32-bit BMP are 256 MiB).
inline constexpr std::size_t kMaxFileBytes = 300u * 1024 * 1024;

// The whole file, or nullopt when the name is empty, it cannot be opened or read, it is not a
// regular file (a FIFO, a device, a directory: refused without blocking and without reading),
// or it is larger than kMaxFileBytes.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path);

}  // namespace veldrin::pictures
