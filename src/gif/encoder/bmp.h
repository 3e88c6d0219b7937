// Reading a frame picture: a complete BMP file, as the canvas exports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gif/encoder/types.h"

namespace veldrin::gif {

enum class BmpStatus {
  Ok,
  NotBmp,       // no "BM" signature or too short for the headers
  Unsupported,  // not an uncompressed 24- or 32-bit picture
  BadSize,      // width or height 0, negative width, or headers that contradict each other
  Truncated,    // the pixel rows run past the end of the byte set
};

// A validated view into the byte set; nothing is copied.
struct BmpView {
  int width = 0;
  int height = 0;               // always positive
  bool bottom_up = true;        // rows stored bottom row first
  int bytes_per_pixel = 3;      // 3 or 4 (the fourth byte is ignored)
  std::size_t stride = 0;
  const std::uint8_t* pixels = nullptr;

  // Row y counted from the top.
  const std::uint8_t* row(int y) const {
    std::size_t r = bottom_up ? std::size_t(height - 1 - y) : std::size_t(y);
    return pixels + r * stride;
  }
};

// Accepts uncompressed 24-bit BMPs (the canvas's own format) and uncompressed 32-bit ones;
// rows may be stored bottom-up or top-down. Every pixel row must lie inside `bytes`.
BmpStatus ParseBmp(std::span<const std::uint8_t> bytes, BmpView* out);

// Copies the top-left min(dst_w, bmp.width) x min(dst_h, bmp.height) pixels of the picture into
// `dst` (dst_w x dst_h, 0x00RRGGBB, top row first), leaving every other pixel of `dst` as it
// was. Returns the bounding box of the pixels that changed value (empty when none did).
// `shown`, when given, is the picture blitted last into the same `dst`, nothing having changed
// `dst` since: where it has the same layout as `bmp`, the rows and the ends of rows in which the
// two files hold the same bytes are passed over without being unpacked. The result is the same.
Rect BlitBmp(const BmpView& bmp, std::uint32_t* dst, int dst_w, int dst_h, const BmpView* shown = nullptr);

}  // namespace veldrin::gif
