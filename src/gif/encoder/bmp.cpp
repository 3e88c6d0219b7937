/*
 * Reads a 24- or 32-bit uncompressed BMP's headers into a view of its pixel rows after checking
 * that every declared row lies inside the byte span, then copies the view's top-left part onto a
 * 32-bit screen and returns the rectangle of pixels it changed. When the picture blitted before
 * has the identical layout, each row's bytes are compared with it first, and only the span between
 * the first and last differing byte is unpacked. The two difference helpers compare eight bytes at
 * a time.
 */
#include "gif/encoder/bmp.h"

#include <cstring>

#include "formats/bmp_layout.h"
#include "gif/encoder/types.h"

namespace veldrin::gif {
namespace {

namespace layout = veldrin::bmp_layout;

// The index of the first byte where a and b differ, n when none does.
std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  // memcpy loads each word without needing alignment; at the first differing word the byte loop
  // finds the exact byte. With n = 13 and a difference only at byte 10: the first word matches, i
  // = 8 ends the word loop, and the byte loop stops at 10.
  for (std::uint64_t u, v; i + 8 <= n; i += 8) {
    std::memcpy(&u, a + i, 8);
    std::memcpy(&v, b + i, 8);
    if (u != v) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The index of the last byte where a and b differ; there must be one.
std::size_t LastDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = n;
  // `i` is one past the end of the next word compared, scanning backward.
  for (std::uint64_t u, v; i >= 8; i -= 8) {
    std::memcpy(&u, a + i - 8, 8);
    std::memcpy(&v, b + i - 8, 8);
    if (u != v) break;
  }
  while (a[i - 1] == b[i - 1]) --i;
  return i - 1;
}

}  // namespace

BmpStatus ParseBmp(std::span<const std::uint8_t> bytes, BmpView* out) {
  const std::size_t n = bytes.size();
  const std::uint8_t* b = bytes.data();
  if (n < layout::kHeadersSize || b[layout::kFileType] != layout::kMagic0 ||
      b[layout::kFileType + 1] != layout::kMagic1)
    return BmpStatus::NotBmp;
  const std::uint32_t data_offset = LoadLe32(b + layout::kFilePixelOffset);
  const std::uint8_t* info = b + layout::kFileHeaderSize;
  const std::uint32_t header_size = LoadLe32(info + layout::kHeaderSizeField);
  // Bounding `header_size` keeps n minus the header sizes from wrapping.
  if (header_size < layout::kInfoHeaderSize || header_size > n - layout::kFileHeaderSize)
    return BmpStatus::NotBmp;
  const std::int32_t width = std::int32_t(LoadLe32(info + layout::kInfoWidth));
  const std::int32_t height = std::int32_t(LoadLe32(info + layout::kInfoHeight));
  const std::uint16_t planes = LoadLe16(info + layout::kInfoPlanes);
  const std::uint16_t bpp = LoadLe16(info + layout::kInfoBitCount);
  const std::uint32_t compression = LoadLe32(info + layout::kInfoCompression);
  if (planes != 1 || (bpp != 24 && bpp != 32) || compression != layout::kRgb) return BmpStatus::Unsupported;
  // A negative height means rows stored top-down; INT32_MIN is refused because its magnitude does
  // not fit the int `out->height`.
  if (width <= 0 || height == 0 || height == INT32_MIN) return BmpStatus::BadSize;
  const std::uint64_t rows = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
  const std::uint64_t stride = layout::RowStride(std::uint64_t(width), bpp);
  // The pixels must start after both headers and inside the span, so `n - data_offset` below
  // cannot wrap.
  if (data_offset < layout::kFileHeaderSize + header_size || data_offset > n) return BmpStatus::BadSize;
  // Both factors are below 2^35, so the product cannot overflow.
  if (stride * rows > n - data_offset) return BmpStatus::Truncated;
  out->width = width;
  out->height = int(rows);
  out->bottom_up = height > 0;
  out->bytes_per_pixel = bpp / 8;
  out->stride = std::size_t(stride);
  out->pixels = b + data_offset;
  return BmpStatus::Ok;
}

Rect BlitBmp(const BmpView& bmp, std::uint32_t* dst, int dst_w, int dst_h, const BmpView* shown) {
  const int w = std::min(dst_w, bmp.width);
  const int h = std::min(dst_h, bmp.height);
  // Inverted bounds stay inverted when no pixel changes.
  int x0 = w, x1 = -1, y0 = h, y1 = -1;
  const int bpp = bmp.bytes_per_pixel;
  // Comparing raw bytes only matches pixels when both pictures place them identically.
  const bool same_layout = shown != nullptr && shown->width == bmp.width && shown->height == bmp.height &&
                           shown->bytes_per_pixel == bpp && shown->stride == bmp.stride &&
                           shown->bottom_up == bmp.bottom_up;
  const std::size_t row_bytes = std::size_t(std::max(w, 0)) * std::size_t(bpp);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = bmp.row(y);
    std::uint32_t* d = dst + std::size_t(y) * std::size_t(dst_w);
    // Where the bytes agree with the picture last shown, `dst` already holds these pixels.
    int from = 0, to = w;
    if (same_layout) {
      const std::uint8_t* t = shown->row(y);
      const std::size_t a = FirstDifference(s, t, row_bytes);
      if (a == row_bytes) continue;
      // Byte positions become pixel positions: with 3 bytes a pixel, a first difference at byte 7
      // is pixel 2, and a last difference at byte 11 gives `to` = 4.
      from = int(a / std::size_t(bpp));
      to = int(LastDifference(s, t, row_bytes) / std::size_t(bpp)) + 1;
      s += std::size_t(from) * std::size_t(bpp);
    }
    int first = -1, last = -1;
    for (int x = from; x < to; ++x, s += bpp) {
      // BMP pixels are stored blue, green, red.
      const std::uint32_t c = Rgb(s[2], s[1], s[0]);
      // Only pixels whose colour differs from the screen widen the rectangle.
      if (c != d[x]) {
        if (first < 0) first = x;
        last = x;
        d[x] = c;
      }
    }
    if (first >= 0) {
      x0 = std::min(x0, first);
      x1 = std::max(x1, last);
      if (y0 > y) y0 = y;
      y1 = y;
    }
  }
  if (x1 < 0) return Rect{};
  // Changes at x 2 to 5 on rows 1 to 3 give {2, 1, 4, 3}.
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace veldrin::gif
