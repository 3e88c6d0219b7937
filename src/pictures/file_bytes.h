// Reading a whole picture file into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "pictures/pictures.h"

namespace veldrin::pictures {

// No picture within the limits needs a file this large (64 M pixels of 32-bit BMP are 256 MiB).
inline constexpr std::size_t kMaxFileBytes = 300u * 1024 * 1024;

// How many first bytes tell a file's kind (Sniff).
inline constexpr std::size_t kSniffBytes = 12;

// The most bytes a picture file starting with `head` (at least kSniffBytes) can use: 0 when the
// head shows no known kind, the size a WebP's RIFF header declares, else kMaxFileBytes.
std::size_t DeclaredFileBytes(std::span<const std::uint8_t> head);

// The whole file, or why it was not read: the name is empty, nothing is there, it is a folder,
// it is not a regular file (a FIFO, a device: refused without blocking and without reading), it
// cannot be opened or read, or it is larger than kMaxFileBytes. Never FileError::TooShort.
// Reading stops early where the rest cannot matter: once the first kSniffBytes show no known
// picture kind, only they are returned (the decoder then says the file is not recognised), and
// nothing past what the header declares is read. So a file that claims size 0 and never ends
// (/proc/self/pagemap) costs one read.
std::variant<std::vector<std::uint8_t>, FileError> ReadWholeFile(const std::string& path);

}  // namespace veldrin::pictures
