// Small shared types of the encoder stages.
#pragma once

#include <algorithm>
#include <cstdint>

#include "formats/button_face.h"

namespace veldrin::gif {

// Pixels are 0x00RRGGBB. Where no frame has drawn, the screen shows the program's canvas
// background.
using veldrin::kButtonFace;

// Largest side of an animation that Save accepts.
inline constexpr int kMaxSide = 16384;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline int Red(std::uint32_t c) { return int(c >> 16) & 0xFF; }
inline int Green(std::uint32_t c) { return int(c >> 8) & 0xFF; }
inline int Blue(std::uint32_t c) { return int(c) & 0xFF; }
inline std::uint32_t Rgb(int r, int g, int b) {
  return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

// Perceptual colour distance: squared differences weighted towards green, the channel the eye
// resolves best, then red.
inline constexpr int kWeightR = 3, kWeightG = 4, kWeightB = 2;
inline int ColourDistance(std::uint32_t a, std::uint32_t b) {
  int dr = Red(a) - Red(b), dg = Green(a) - Green(b), db = Blue(a) - Blue(b);
  return kWeightR * dr * dr + kWeightG * dg * dg + kWeightB * db * db;
}

}  // namespace veldrin::gif
