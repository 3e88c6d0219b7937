// Colour statistics of an animation: every distinct colour with its weight, the number of
// pixels showing it times how long they stay on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "gif/encoder/types.h"

namespace veldrin::gif {

struct ColourCount {
  std::uint32_t rgb;
  std::uint64_t weight;
};

class ColourHistogram {
 public:
  // Above this many distinct colours the colours are counted at reduced precision (one low
  // bit per channel dropped at a time), which keeps the table bounded for any input.
  static constexpr std::size_t kMaxDistinct = std::size_t(1) << 19;

  ColourHistogram();
  void Clear();
  void Add(const std::uint32_t* pixels, std::size_t n, std::uint64_t weight);
  void AddColour(std::uint32_t rgb, std::uint64_t weight);

  std::size_t distinct() const { return used_; }
  // True while every colour is counted at full precision.
  bool exact() const { return mask_ == 0xFFFFFF; }
  std::vector<ColourCount> Colours() const;

 private:
  void Insert(std::uint32_t key, std::uint64_t weight);
  void Grow();
  void Coarsen();

  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  std::vector<std::uint32_t> keys_;
  std::vector<std::uint64_t> weights_;
  std::size_t used_ = 0;
  std::uint32_t mask_ = 0xFFFFFF;
};

// Counts a screen into a histogram frame after frame, as ColourHistogram::Add over the whole
// screen would, for less where only part of the screen changes. The screen is cut into tiles;
// a tile the frame left as it was adds each of its colours once, with the pixel count worked out
// when it was last read, instead of being read again. The histogram ends up the same, down to
// the order of its colours: a colour new to it can only be in a tile that changed, and those
// are read row by row across the screen, in the order Add reads them.
class ScreenCounter {
 public:
  // Forgets every tile: the next count reads the whole screen. For a new animation.
  void Reset();
  // Adds the `w` x `h` screen at `weight`. `changed` holds every pixel that differs from the
  // screen of the last count; the whole screen is read after Reset or when its size changed.
  void Count(const std::uint32_t* screen, int w, int h, const Rect& changed, std::uint64_t weight,
             ColourHistogram& into);

 private:
  static constexpr int kTileW = 64, kTileH = 16;
  struct Tile {
    bool known = false;   // read before, and left as it was since
    bool totals = false;  // runs holds each colour once, with its pixel count
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // (colour, pixels)
  };
  int w_ = 0, h_ = 0, columns_ = 0;
  std::vector<Tile> tiles_;
  std::vector<std::uint8_t> reading_;  // per tile: read in this count
};

}  // namespace veldrin::gif
