// Icon and cursor files: one image chosen from the directory, decoded to BGRA with transparency.
#include <algorithm>
#include <array>
#include <cstring>

#include "pictures/decoders.h"

namespace veldrin::pictures {
namespace {

using detail::S32;
using detail::U16;
using detail::U32;

constexpr std::size_t kDirectoryEntry = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

DecodeResult DecodeDib(std::span<const std::uint8_t> image, const Limits& limits) {
  if (image.size() < 40) return DecodeError::Truncated;
  const std::uint32_t header_size = U32(image, 0);
  switch (header_size) {
    case 40: case 52: case 56: case 108: case 124: break;
    default: return DecodeError::Unsupported;
  }
  if (image.size() < header_size) return DecodeError::Truncated;
  const std::int64_t width = S32(image, 4);
  const std::int64_t stored_height = S32(image, 8);  // colour rows and mask rows together
  const unsigned bits = U16(image, 14);
  const std::uint32_t compression = U32(image, 16);
  const std::uint32_t colours_used = U32(image, 32);
  if (compression != 0) return DecodeError::Unsupported;
  switch (bits) {
    case 1: case 4: case 8: case 24: case 32: break;
    default: return DecodeError::Unsupported;
  }
  if (stored_height < 0) return DecodeError::Corrupt;
  const std::int64_t height = stored_height / 2;
  if (auto e = detail::CheckSize(width, height, limits)) return *e;
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);

  std::uint64_t table_entries = 0;
  if (bits <= 8) table_entries = colours_used != 0 ? colours_used : (1u << bits);
  const std::uint64_t table_end = header_size + table_entries * 4;
  const std::uint64_t colour_stride = (w * bits + 31) / 32 * 4;
  const std::uint64_t mask_stride = (w + 31) / 32 * 4;
  const std::uint64_t colour_end = table_end + colour_stride * h;
  const std::uint64_t mask_end = colour_end + mask_stride * h;
  if (colour_end > image.size()) return DecodeError::Truncated;
  const bool has_mask = mask_end <= image.size();
  // Every kind of icon image but the 32-bit one needs its mask; a 32-bit one with alpha does not.
  if (!has_mask && bits != 32) return DecodeError::Truncated;

  std::array<Rgb, 256> table{};
  const std::size_t usable = static_cast<std::size_t>(std::min<std::uint64_t>(table_entries, 256));
  for (std::size_t i = 0; i < usable; ++i) {
    const std::size_t at = header_size + i * 4;
    table[i] = Rgb{image[at + 2], image[at + 1], image[at]};
  }

  Picture picture;
  picture.kind = Kind::Icon;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.bgra.assign(static_cast<std::size_t>(w * h * 4), 0);
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.data() + table_end + y * colour_stride;
    std::uint8_t* dst = picture.bgra.data() + (h - 1 - y) * w * 4;
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* p = dst + x * 4;
      if (bits == 32) {
        std::memcpy(p, src + x * 4, 4);
        any_alpha = any_alpha || p[3] != 0;
      } else if (bits == 24) {
        p[0] = src[x * 3];
        p[1] = src[x * 3 + 1];
        p[2] = src[x * 3 + 2];
        p[3] = 255;
      } else {
        const unsigned per_byte = 8 / bits;
        const unsigned shift = 8 - bits * static_cast<unsigned>(1 + x % per_byte);
        const unsigned index = (src[x / per_byte] >> shift) & ((1u << bits) - 1);
        const Rgb c = index < usable ? table[index] : Rgb{};
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        p[3] = 255;
      }
    }
  }

  if (bits == 32 && any_alpha) return picture;  // the alpha channel is the transparency
  if (!has_mask) {
    // A 32-bit image with neither alpha nor mask is opaque.
    for (std::size_t i = 3; i < picture.bgra.size(); i += 4) picture.bgra[i] = 255;
    return picture;
  }
  // The AND mask: a set bit makes the pixel transparent. Where the colour under a set bit is not
  // black, Windows would invert the screen there; such pixels are transparent here as well.
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.data() + colour_end + y * mask_stride;
    std::uint8_t* dst = picture.bgra.data() + (h - 1 - y) * w * 4;
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* p = dst + x * 4;
      if ((src[x / 8] >> (7 - x % 8)) & 1)
        std::memset(p, 0, 4);
      else
        p[3] = 255;
    }
  }
  return picture;
}

}  // namespace

DecodeResult DecodeIconImage(std::span<const std::uint8_t> image, const Limits& limits) {
  if (image.size() >= sizeof kPngSignature && std::memcmp(image.data(), kPngSignature, sizeof kPngSignature) == 0) {
    DecodeResult result = DecodePng(image, limits);
    if (auto* picture = std::get_if<Picture>(&result)) picture->kind = Kind::Icon;
    return result;
  }
  return DecodeDib(image, limits);
}

DecodeResult DecodeIco(std::span<const std::uint8_t> file, const Limits& limits, Kind kind) {
  if (file.size() < 6) return DecodeError::Truncated;
  const std::size_t count = U16(file, 4);
  if (count == 0) return DecodeError::Corrupt;
  if (file.size() < 6 + count * kDirectoryEntry) return DecodeError::Truncated;

  // The first image 32 pixels wide with 16 or more colours, else the last image.
  std::size_t chosen = count - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + i * kDirectoryEntry;
    if (file[entry] == 32 && file[entry + 2] >= 16) {
      chosen = i;
      break;
    }
  }
  const std::size_t entry = 6 + chosen * kDirectoryEntry;
  const std::uint64_t size = U32(file, entry + 8);
  const std::uint64_t offset = U32(file, entry + 12);
  if (offset >= file.size()) return DecodeError::Truncated;

  // A PNG image ends itself; writers are known to give it a size that is too small, so it gets
  // every byte from its offset to the end of the file. A BMP-style image gets exactly its size.
  std::span<const std::uint8_t> image = file.subspan(static_cast<std::size_t>(offset));
  const bool png = image.size() >= sizeof kPngSignature &&
                   std::memcmp(image.data(), kPngSignature, sizeof kPngSignature) == 0;
  if (!png) {
    if (size > image.size()) return DecodeError::Truncated;
    image = image.first(static_cast<std::size_t>(size));
  }
  DecodeResult result = DecodeIconImage(image, limits);
  if (auto* picture = std::get_if<Picture>(&result)) picture->kind = kind;
  return result;
}

}  // namespace veldrin::pictures
