// Icon and cursor files: the directory and the choice of one image, which the PNG decoder or, for
// BMP-style images, the BMP decoder's DIB reader decodes to BGRA with transparency.
#include <cstring>

#include "pictures/decoders.h"

namespace veldrin::pictures {
namespace {

using detail::U16;
using detail::U32;

constexpr std::size_t kIconHeader = 6;
constexpr std::size_t kDirectoryEntry = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The image used is the first whose entry gives this width and at least this many colours (the
// colour count byte is 0 for 256 colours or more), else the last.
constexpr std::uint8_t kPreferredWidth = 32;
constexpr std::uint8_t kPreferredMinColours = 16;

std::size_t ChooseEntry(std::span<const std::uint8_t> file, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kIconHeader + i * kDirectoryEntry;
    if (file[entry] == kPreferredWidth && file[entry + 2] >= kPreferredMinColours) return i;
  }
  return count - 1;
}

bool IsPng(std::span<const std::uint8_t> image) {
  return image.size() >= sizeof kPngSignature && std::memcmp(image.data(), kPngSignature, sizeof kPngSignature) == 0;
}

}  // namespace

DecodeResult DecodeIco(std::span<const std::uint8_t> file, const Limits& limits, Kind kind) {
  if (file.size() < kIconHeader) return DecodeError::Truncated;
  const std::size_t count = U16(file, 4);
  if (count == 0) return DecodeError::Corrupt;
  if (file.size() < kIconHeader + count * kDirectoryEntry) return DecodeError::Truncated;

  const std::size_t entry = kIconHeader + ChooseEntry(file, count) * kDirectoryEntry;
  const std::uint64_t size = U32(file, entry + 8);
  const std::uint64_t offset = U32(file, entry + 12);
  if (offset >= file.size()) return DecodeError::Truncated;

  // A PNG image ends itself; writers are known to give it a size that is too small, so it gets
  // every byte from its offset to the end of the file. A BMP-style image gets exactly its size.
  std::span<const std::uint8_t> image = file.subspan(static_cast<std::size_t>(offset));
  DecodeResult result;
  if (IsPng(image)) {
    result = DecodePng(image, limits);
  } else {
    if (size > image.size()) return DecodeError::Truncated;
    result = DecodeDib(image.first(static_cast<std::size_t>(size)), limits, {.in_icon = true});
  }
  if (auto* picture = std::get_if<Picture>(&result)) picture->kind = kind;
  return result;
}

}  // namespace veldrin::pictures
