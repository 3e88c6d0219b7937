// PCX files: 8-bit single-plane pictures with their 256-colour table, and 1-bit pictures.
#include "composer/pictures/decoders.h"

namespace veldrin::pictures {
namespace {

using detail::S16;
using detail::U16;

constexpr std::size_t kHeader = 128;
constexpr std::size_t kPaletteBytes = 768;

// Run-length decodes row_bytes * height bytes from the data after the header, calling put(offset,
// value) for each. Returns the position after the data, or nullopt when the file ends first.
template <typename Put>
std::optional<std::size_t> Unpack(std::span<const std::uint8_t> file, std::uint64_t total, Put put) {
  std::size_t pos = kHeader;
  std::uint64_t out = 0;
  while (out < total) {
    if (pos >= file.size()) return std::nullopt;
    std::uint8_t byte = file[pos++];
    std::uint64_t count = 1;
    if (byte > 192) {
      count = byte - 192u;
      if (pos >= file.size()) return std::nullopt;
      byte = file[pos++];
    }
    for (; count > 0 && out < total; --count) put(out++, byte);
  }
  return pos;
}

}  // namespace

DecodeResult DecodePcx(std::span<const std::uint8_t> file, const Limits& limits) {
  if (file.size() <= kHeader) return DecodeError::Truncated;
  const std::optional<Kind> kind = Sniff(file);
  if (kind != Kind::Pcx8 && kind != Kind::Pcx1) return DecodeError::Unrecognised;
  const std::int32_t x_min = S16(file, 4), y_min = S16(file, 6), x_max = S16(file, 8), y_max = S16(file, 10);
  if (x_min > x_max || y_min > y_max) return DecodeError::Corrupt;
  const std::int64_t width = std::int64_t{x_max} - x_min + 1;
  const std::int64_t height = std::int64_t{y_max} - y_min + 1;
  if (auto e = detail::CheckSize(width, height, limits)) return *e;
  const unsigned planes = file[65];
  const std::uint64_t bytes_per_line = U16(file, 66);
  if (planes != 1) return DecodeError::Unsupported;

  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  // Rows are bytes-per-line long; they must at least hold the picture's width.
  const std::uint64_t needed = *kind == Kind::Pcx8 ? w : (w + 7) / 8;
  if (bytes_per_line < needed) return DecodeError::Corrupt;
  const std::uint64_t total = bytes_per_line * h;
  // A run of two bytes gives at most 63; data that cannot hold the picture is refused before
  // anything is allocated.
  if (total > (file.size() - kHeader) * 32) return DecodeError::Truncated;

  Picture picture;
  picture.kind = *kind;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.indexes.assign(static_cast<std::size_t>(w * h), 0);
  std::uint8_t* out = picture.indexes.data();

  if (*kind == Kind::Pcx8) {
    const auto end = Unpack(file, total, [&](std::uint64_t at, std::uint8_t value) {
      const std::uint64_t x = at % bytes_per_line;
      if (x < w) out[(at / bytes_per_line) * w + x] = value;
    });
    if (!end) return DecodeError::Truncated;
    const std::size_t marker = *end;
    if (marker < file.size() && file[marker] == 12 && file.size() - marker - 1 >= kPaletteBytes) {
      for (std::size_t i = 0; i < 256; ++i) {
        const std::size_t at = marker + 1 + i * 3;
        picture.palette[i] = Rgb{file[at], file[at + 1], file[at + 2]};
      }
    } else {
      // Without its colour table the picture is shown in shades of grey.
      for (std::size_t i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        picture.palette[i] = Rgb{v, v, v};
      }
    }
  } else {
    const auto end = Unpack(file, total, [&](std::uint64_t at, std::uint8_t value) {
      const std::uint64_t byte_x = at % bytes_per_line;
      if (byte_x >= needed) return;
      std::uint8_t* row = out + (at / bytes_per_line) * w;
      for (unsigned bit = 0; bit < 8; ++bit) {
        const std::uint64_t x = byte_x * 8 + bit;
        if (x < w) row[x] = (value >> (7 - bit)) & 1;
      }
    });
    if (!end) return DecodeError::Truncated;
  }
  return picture;
}

}  // namespace veldrin::pictures
