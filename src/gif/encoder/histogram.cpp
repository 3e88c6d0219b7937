#include "gif/encoder/histogram.h"

namespace veldrin::gif {
namespace {

inline std::size_t Hash(std::uint32_t key) { return std::size_t((key * 0x9E3779B1u) >> 8); }

}  // namespace

ColourHistogram::ColourHistogram() { Clear(); }

void ColourHistogram::Clear() {
  keys_.assign(1024, kEmpty);
  weights_.assign(1024, 0);
  used_ = 0;
  mask_ = 0xFFFFFF;
}

void ColourHistogram::Insert(std::uint32_t key, std::uint64_t weight) {
  const std::size_t m = keys_.size() - 1;
  std::size_t i = Hash(key) & m;
  while (true) {
    if (keys_[i] == key) {
      weights_[i] += weight;
      return;
    }
    if (keys_[i] == kEmpty) break;
    i = (i + 1) & m;
  }
  keys_[i] = key;
  weights_[i] = weight;
  ++used_;
  if (used_ * 2 > keys_.size()) Grow();
  if (used_ > kMaxDistinct) Coarsen();
}

void ColourHistogram::Grow() {
  std::vector<std::uint32_t> old_keys(keys_.size() * 2, kEmpty);
  std::vector<std::uint64_t> old_weights(keys_.size() * 2, 0);
  old_keys.swap(keys_);
  old_weights.swap(weights_);
  const std::size_t m = keys_.size() - 1;
  for (std::size_t j = 0; j < old_keys.size(); ++j) {
    if (old_keys[j] == kEmpty) continue;
    std::size_t i = Hash(old_keys[j]) & m;
    while (keys_[i] != kEmpty) i = (i + 1) & m;
    keys_[i] = old_keys[j];
    weights_[i] = old_weights[j];
  }
}

void ColourHistogram::Coarsen() {
  // Drop one more low bit of each channel; the kept colour is the middle of the merged cell.
  const std::uint32_t step = (~mask_ & 0xFF) + 1;  // 1, 2, 4, ...
  mask_ = mask_ & ~(step * 0x010101u);
  const std::uint32_t low = (((~mask_ & 0xFF) + 1) / 2) * 0x010101u;
  std::vector<std::uint32_t> old_keys(keys_.size(), kEmpty);
  std::vector<std::uint64_t> old_weights(keys_.size(), 0);
  old_keys.swap(keys_);
  old_weights.swap(weights_);
  used_ = 0;
  for (std::size_t j = 0; j < old_keys.size(); ++j) {
    if (old_keys[j] == kEmpty) continue;
    const std::uint32_t key = (old_keys[j] & mask_) | low;
    const std::size_t m = keys_.size() - 1;
    std::size_t i = Hash(key) & m;
    while (keys_[i] != kEmpty && keys_[i] != key) i = (i + 1) & m;
    if (keys_[i] == kEmpty) {
      keys_[i] = key;
      ++used_;
    }
    weights_[i] += old_weights[j];
  }
}

void ColourHistogram::AddColour(std::uint32_t rgb, std::uint64_t weight) {
  if (weight == 0) return;
  const std::uint32_t low = exact() ? 0 : (((~mask_ & 0xFF) + 1) / 2) * 0x010101u;
  Insert(((rgb & 0xFFFFFF) & mask_) | low, weight);
}

void ColourHistogram::Add(const std::uint32_t* pixels, std::size_t n, std::uint64_t weight) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint32_t c = pixels[i];
    std::size_t j = i + 1;
    while (j < n && pixels[j] == c) ++j;
    AddColour(c, weight * (j - i));
    i = j;
  }
}

std::vector<ColourCount> ColourHistogram::Colours() const {
  std::vector<ColourCount> out;
  out.reserve(used_);
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] != kEmpty) out.push_back({keys_[i], weights_[i]});
  return out;
}

}  // namespace veldrin::gif
