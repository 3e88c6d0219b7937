// Measuring a code's square over arbitrary pixels and corners: nothing may crash or read outside
// the picture, and a square that is given lies where it says (its light bounds inside it and the
// picture).
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qr/code_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Head: width, height (1..256), modules, and four corners as signed 16-bit values / 4.
  constexpr std::size_t kHead = 3 + 16;
  if (size < kHead) return 0;
  const int width = 1 + data[0], height = 1 + data[1];
  const int modules = data[2] % 4 == 0 ? 0 : 17 + 4 * (1 + data[2] % 40);
  std::array<veldrin::qr::Point, 4> seed;
  for (int i = 0; i < 4; ++i) {
    std::int16_t x, y;
    std::memcpy(&x, data + 3 + 4 * i, 2);
    std::memcpy(&y, data + 5 + 4 * i, 2);
    seed[i] = {x / 4.0, y / 4.0};
  }
  // The rest, one bit a pixel (dark or light), repeated to fill the picture.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xFFFFFFFFu);
  const std::size_t bits = (size - kHead) * 8;
  if (bits > 0) {
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const std::size_t b = i % bits;
      if (data[kHead + b / 8] >> (b % 8) & 1) pixels[i] = 0xFF000000u;
    }
  }
  const auto square = veldrin::qr::MeasureCodeSquare(pixels.data(), width, height, seed, modules);
  if (square) {
    const bool sound = square->size > 0 && square->light_left <= square->light_right &&
                       square->light_top <= square->light_bottom && square->light_left >= 0 &&
                       square->light_top >= 0 && square->light_right <= width &&
                       square->light_bottom <= height && square->light_left >= square->left &&
                       square->light_right <= square->left + square->size;
    if (!sound) std::abort();
  }
  return 0;
}
