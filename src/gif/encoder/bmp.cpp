#include "gif/encoder/bmp.h"

#include <cstring>

#include "gif/encoder/types.h"

namespace veldrin::gif {
namespace {

std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// The index of the first byte where a and b differ, n when none does.
std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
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
  if (n < 14 + 40 || b[0] != 'B' || b[1] != 'M') return BmpStatus::NotBmp;
  const std::uint32_t data_offset = U32(b + 10);
  const std::uint32_t header_size = U32(b + 14);
  if (header_size < 40 || header_size > n - 14) return BmpStatus::NotBmp;
  const std::int32_t width = std::int32_t(U32(b + 18));
  const std::int32_t height = std::int32_t(U32(b + 22));
  const std::uint16_t planes = U16(b + 26);
  const std::uint16_t bpp = U16(b + 28);
  const std::uint32_t compression = U32(b + 30);
  if (planes != 1 || (bpp != 24 && bpp != 32) || compression != 0) return BmpStatus::Unsupported;
  if (width <= 0 || height == 0 || height == INT32_MIN) return BmpStatus::BadSize;
  const std::uint64_t rows = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
  const std::uint64_t stride = ((std::uint64_t(bpp) * std::uint64_t(width) + 31) / 32) * 4;
  if (data_offset < 14 + header_size || data_offset > n) return BmpStatus::BadSize;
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
  int x0 = w, x1 = -1, y0 = h, y1 = -1;
  const int bpp = bmp.bytes_per_pixel;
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
      from = int(a / std::size_t(bpp));
      to = int(LastDifference(s, t, row_bytes) / std::size_t(bpp)) + 1;
      s += std::size_t(from) * std::size_t(bpp);
    }
    int first = -1, last = -1;
    for (int x = from; x < to; ++x, s += bpp) {
      const std::uint32_t c = Rgb(s[2], s[1], s[0]);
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
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace veldrin::gif
