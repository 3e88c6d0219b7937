// Palette choice and colour mapping.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gif/encoder/histogram.h"

namespace veldrin::gif {

// Chooses at most `max_colours` palette colours for the weighted colours. When there are no
// more distinct colours than that, the palette is exactly those colours. Otherwise colours
// that cover a large share of the animation are kept exactly, and the rest of the palette
// comes from a weighted median cut refined by k-means, both in the perceptual distance.
std::vector<std::uint32_t> Quantise(std::span<const ColourCount> colours, int max_colours);

// Nearest palette entry by the perceptual distance. An exact match always wins.
class NearestColour {
 public:
  explicit NearestColour(std::span<const std::uint32_t> palette);
  int Find(std::uint32_t rgb) const;

 private:
  struct Entry {
    int g, r, b, index;
  };
  std::vector<Entry> by_green_;
  int green_start_[256];
};

// Colour to palette index with a cache in front of the nearest-colour search.
class Remapper {
 public:
  explicit Remapper(std::span<const std::uint32_t> palette);
  std::uint8_t Map(std::uint32_t rgb) {
    const std::uint32_t slot = (rgb * 0x9E3779B1u) >> (32 - kCacheBits);
    if (tags_[slot] != rgb) {
      tags_[slot] = rgb;
      values_[slot] = std::uint8_t(nearest_.Find(rgb));
    }
    return values_[slot];
  }
  void MapRow(const std::uint32_t* rgb, std::uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = Map(rgb[i]);
  }

 private:
  static constexpr int kCacheBits = 18;
  NearestColour nearest_;
  std::vector<std::uint32_t> tags_;
  std::vector<std::uint8_t> values_;
};

}  // namespace veldrin::gif
