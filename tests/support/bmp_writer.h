// BMP files for tests, written field by field through the one BMP layout the program uses.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "formats/bmp_layout.h"
#include "formats/little_endian.h"

namespace bmp_test {

namespace layout = veldrin::bmp_layout;

// What a test BMP file says about its pixels: a 40-byte information header and a colour table.
struct BmpHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: top row first
  unsigned bits = 24;
  std::uint32_t compression = layout::kRgb;
  std::uint32_t colours_used = 0;
  std::vector<std::uint32_t> palette = {};  // 0x00RRGGBB, written as 4-byte entries
};

// The file: the headers, the colour table, then `data` (the pixel rows, or compressed data).
inline std::vector<std::uint8_t> BmpFile(const BmpHeader& h, std::span<const std::uint8_t> data) {
  const std::size_t table = h.palette.size() * 4;
  std::vector<std::uint8_t> b(layout::kHeadersSize + table + data.size(), 0);
  layout::StoreHeaders(b.data(), h.width, h.height, h.bits, static_cast<std::uint32_t>(data.size()),
                       static_cast<std::uint32_t>(table));
  std::uint8_t* info = b.data() + layout::kFileHeaderSize;
  veldrin::StoreLe32(info + layout::kInfoCompression, h.compression);
  veldrin::StoreLe32(info + layout::kInfoColoursUsed, h.colours_used);
  for (std::size_t i = 0; i < h.palette.size(); ++i)
    veldrin::StoreLe32(&b[layout::kHeadersSize + 4 * i], h.palette[i]);
  if (!data.empty()) std::memcpy(&b[layout::kHeadersSize + table], data.data(), data.size());
  return b;
}

// The pixel rows of a 24- or 32-bit bitmap, padded as a BMP stores them, bottom row first unless
// `top_down`. colour(x, y) gives 0x00RRGGBB with y counted from the top; `fourth` fills the
// fourth byte of 32-bit pixels.
inline std::vector<std::uint8_t> BmpRows(int w, int h, unsigned bits, bool top_down,
                                         const std::function<std::uint32_t(int, int)>& colour,
                                         std::uint8_t fourth = 0) {
  const std::size_t stride = layout::RowStride(static_cast<std::uint64_t>(w), bits);
  const std::size_t step = bits / 8;
  std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = &rows[stride * static_cast<std::size_t>(top_down ? y : h - 1 - y)];
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = row + step * static_cast<std::size_t>(x);
      const std::uint32_t c = colour(x, y);
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c >> 16);
      if (bits == 32) p[3] = fourth;
    }
  }
  return rows;
}

}  // namespace bmp_test
