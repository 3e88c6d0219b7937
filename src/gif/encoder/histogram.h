// Colour statistics of an animation: every distinct colour with its weight, the number of
// pixels showing it times how long they stay on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace veldrin::gif
