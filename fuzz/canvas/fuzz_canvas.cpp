// Any file drawn anywhere on a canvas, at any size and in any mode, then read back at any size.
// The last 16 bytes choose the canvas size, the rectangle, the mode and the read-back size; the
// whole input is the picture file, so that picture files serve as seeds as they are.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "canvas/canvas.h"
#include "pictures/pictures.h"

namespace {
int S16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  const std::uint8_t* c = data + size - 16;
  veldrin::Canvas canvas(c[0] % 64, c[1] % 64);
  const int left = S16(c + 2) % 200, top = S16(c + 4) % 200;
  std::optional<int> w, h, mode;
  if (c[14] & 1) w = S16(c + 6) % 1000;
  if (c[14] & 2) h = S16(c + 8) % 1000;
  if (c[14] & 4) mode = S16(c + 10);
  const std::int32_t picture = veldrin::pictures::LoadPicture(std::span<const std::uint8_t>(data, size));
  canvas.DrawPicture(picture, left, top, w, h, mode);
  veldrin::pictures::ReleasePicture(picture);
  std::optional<int> gw, gh;
  if (c[14] & 8) gw = static_cast<std::int8_t>(c[12]);
  if (c[14] & 16) gh = static_cast<std::int8_t>(c[13]);
  const auto bmp = canvas.GetPicture(gw, gh);
  if (!bmp.empty() && (bmp[0] != 'B' || bmp[1] != 'M')) __builtin_trap();
  return 0;
}
