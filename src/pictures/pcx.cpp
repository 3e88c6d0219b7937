// PCX files: 8-bit single-plane pictures with their 256-colour table, 24-bit pictures stored as
// three 8-bit planes (red, green, blue) in each row, and 1-bit single-plane pictures.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "pictures/decoders.h"

namespace veldrin::pictures {
namespace {

using detail::S16;
using detail::U16;

constexpr std::size_t kHeader = 128;
constexpr std::size_t kPaletteBytes = 768;

// Run-length decodes the rows that follow the header, bytes_per_line bytes each, handing every
// complete row to take_row(y, row). A run may carry on into the next row. Returns the position
// after the data, or nullopt when the file ends first.
template <typename TakeRow>
std::optional<std::size_t> Unpack(std::span<const std::uint8_t> file, std::size_t bytes_per_line, std::size_t height,
                                  TakeRow take_row) {
  std::vector<std::uint8_t> row(bytes_per_line);
  std::size_t pos = kHeader;
  std::size_t filled = 0;
  std::size_t pending = 0;
  std::uint8_t value = 0;
  for (std::size_t y = 0; y < height;) {
    if (pending == 0) {
      if (pos >= file.size()) return std::nullopt;
      value = file[pos++];
      pending = 1;
      if (value > 192) {
        pending = value - 192u;
        if (pos >= file.size()) return std::nullopt;
        value = file[pos++];
      }
    }
    const std::size_t n = std::min(pending, bytes_per_line - filled);
    std::memset(row.data() + filled, value, n);
    filled += n;
    pending -= n;
    if (filled == bytes_per_line) {
      take_row(y++, row.data());
      filled = 0;
    }
  }
  return pos;
}

// The 256-colour table after the data of an 8-bit picture, which begins at marker; without it
// the picture is shown in shades of grey.
std::array<Rgb, 256> Palette(std::span<const std::uint8_t> file, std::size_t marker) {
  std::array<Rgb, 256> palette{};
  if (marker < file.size() && file[marker] == 12 && file.size() - marker - 1 >= kPaletteBytes) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::size_t at = marker + 1 + i * 3;
      palette[i] = Rgb{file[at], file[at + 1], file[at + 2]};
    }
  } else {
    for (std::size_t i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      palette[i] = Rgb{v, v, v};
    }
  }
  return palette;
}

// The rows to a sink, one at a time. An 8-bit picture's colour table follows its data: the data
// is run through once to find it.
DecodeResult Stream(std::span<const std::uint8_t> file, Kind kind, bool rgb, std::size_t w, std::size_t h,
                    std::size_t bytes_per_line, PixelSink& sink) {
  Picture picture;
  picture.kind = rgb ? Kind::Pcx24 : kind;
  picture.width = static_cast<int>(w);
  picture.height = static_cast<int>(h);
  std::array<Rgb, 256> palette{};
  if (kind == Kind::Pcx8 && !rgb) {
    const auto end = Unpack(file, bytes_per_line, h, [](std::size_t, const std::uint8_t*) {});
    if (!end) return DecodeError::Truncated;
    palette = Palette(file, *end);
  }
  sink.Begin(picture.width, picture.height);
  std::vector<std::uint8_t> bgr(rgb ? w * 3 : 0);
  std::vector<std::uint32_t> line(w);
  const std::size_t line_bytes = rgb ? bytes_per_line * 3 : bytes_per_line;
  const auto end = Unpack(file, line_bytes, h, [&](std::size_t y, const std::uint8_t* row) {
    if (!sink.wants_row(static_cast<std::int64_t>(y))) return;
    if (rgb) {
      for (std::size_t x = 0; x < w; ++x) {
        bgr[x * 3] = row[2 * bytes_per_line + x];
        bgr[x * 3 + 1] = row[bytes_per_line + x];
        bgr[x * 3 + 2] = row[x];
      }
      detail::BgrRow(bgr.data(), w, line.data());
    } else if (kind == Kind::Pcx8) {
      detail::IndexRow(row, w, palette, line.data());
    } else {
      // Value 0 is black and value 1 white, whatever the target's colours are.
      for (std::size_t x = 0; x < w; ++x) line[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
    }
    sink.Put(static_cast<int>(y), 0, 1, static_cast<int>(w), line.data());
  });
  if (!end) return DecodeError::Truncated;
  return picture;
}

}  // namespace

DecodeResult DecodePcx(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink) {
  if (file.size() <= kHeader) return DecodeError::Truncated;
  const std::optional<Kind> kind = Sniff(file);
  if (kind != Kind::Pcx8 && kind != Kind::Pcx1) return DecodeError::Unrecognised;
  const std::int32_t x_min = S16(file, 4), y_min = S16(file, 6), x_max = S16(file, 8), y_max = S16(file, 10);
  if (x_min > x_max || y_min > y_max) return DecodeError::Corrupt;
  const std::int64_t width = std::int64_t{x_max} - x_min + 1;
  const std::int64_t height = std::int64_t{y_max} - y_min + 1;
  if (auto e = detail::CheckSize(width, height, limits)) return *e;
  const unsigned planes = file[65];
  const std::size_t bytes_per_line = U16(file, 66);
  // One 8-bit plane (a colour table) or three (red, green and blue); 1-bit pictures have one.
  const bool rgb = *kind == Kind::Pcx8 && planes == 3;
  if (planes != 1 && !rgb) return DecodeError::Unsupported;

  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  // Rows are bytes-per-line long per plane; they must at least hold the picture's width.
  const std::size_t needed = *kind == Kind::Pcx8 ? w : (w + 7) / 8;
  if (bytes_per_line < needed) return DecodeError::Corrupt;
  const std::size_t line = bytes_per_line * planes;
  const std::uint64_t total = std::uint64_t{line} * h;
  // A run of two bytes gives at most 63; data that cannot hold the picture is refused before
  // anything is allocated.
  if (total > (file.size() - kHeader) * 32) return DecodeError::Truncated;

  if (sink != nullptr) return Stream(file, *kind, rgb, w, h, bytes_per_line, *sink);

  if (rgb) {
    Picture picture;
    picture.kind = Kind::Pcx24;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.bgr.assign(w * h * 3, 0);
    std::uint8_t* out = picture.bgr.data();
    const auto end = Unpack(file, line, h, [&](std::size_t y, const std::uint8_t* row) {
      std::uint8_t* dst = out + y * w * 3;
      for (std::size_t x = 0; x < w; ++x) {
        dst[x * 3] = row[2 * bytes_per_line + x];
        dst[x * 3 + 1] = row[bytes_per_line + x];
        dst[x * 3 + 2] = row[x];
      }
    });
    if (!end) return DecodeError::Truncated;
    return picture;
  }

  Picture picture;
  picture.kind = *kind;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.indexes.assign(w * h, 0);
  std::uint8_t* out = picture.indexes.data();

  if (*kind == Kind::Pcx8) {
    const auto end = Unpack(file, bytes_per_line, h, [&](std::size_t y, const std::uint8_t* row) {
      std::memcpy(out + y * w, row, w);
    });
    if (!end) return DecodeError::Truncated;
    picture.palette = Palette(file, *end);
  } else {
    const auto end = Unpack(file, bytes_per_line, h, [&](std::size_t y, const std::uint8_t* row) {
      std::uint8_t* dst = out + y * w;
      for (std::size_t x = 0; x < w; ++x) dst[x] = (row[x / 8] >> (7 - x % 8)) & 1;
    });
    if (!end) return DecodeError::Truncated;
  }
  return picture;
}

}  // namespace veldrin::pictures
