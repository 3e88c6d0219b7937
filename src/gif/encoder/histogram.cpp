/*
 * Counts colour weights in an open-addressed hash table keyed by 24-bit colour, which doubles when
 * half full and drops one low bit per channel when it holds too many distinct colours. Add and
 * ScreenCounter::Count both feed runs of equal pixels to AddColour, so a run costs one insert.
 * ScreenCounter keeps each tile's runs between calls: a known tile outside the changed rectangle
 * is replayed from its stored runs, merged once into per-colour totals, instead of being read. For
 * that to hold, each Count must be given every change since the previous Count.
 */
#include "gif/encoder/histogram.h"

#include <algorithm>

namespace veldrin::gif {
namespace {

// Callers mask the result with the table size minus one, so table sizes must stay powers of two
// (1024, then doubled).
inline std::size_t Hash(std::uint32_t key) { return std::size_t((key * 0x9E3779B1u) >> 8); }

}  // namespace

ColourHistogram::ColourHistogram() { Clear(); }

void ColourHistogram::Clear() {
  // Keys never exceed 0xFFFFFF, so kEmpty cannot collide with a real colour.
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
  // Keeping the load at most half guarantees every probe loop meets an empty slot; the 513th
  // distinct key in 1024 slots doubles the table to 2048.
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

// The table keeps its size: merging colours never adds entries, so the load stays at most half.
void ColourHistogram::Coarsen() {
  // Drop one more low bit of each channel; the kept colour is the middle of the merged cell.
  const std::uint32_t step = (~mask_ & 0xFF) + 1;  // 1, 2, 4, ...
  mask_ = mask_ & ~(step * 0x010101u);
  // Trace: from full precision, step 1 gives mask 0xFEFEFE and low 0x010101; next time, step 2
  // gives mask 0xFCFCFC and low 0x020202.
  const std::uint32_t low = (((~mask_ & 0xFF) + 1) / 2) * 0x010101u;
  std::vector<std::uint32_t> old_keys(keys_.size(), kEmpty);
  std::vector<std::uint64_t> old_weights(keys_.size(), 0);
  old_keys.swap(keys_);
  old_weights.swap(weights_);
  used_ = 0;
  for (std::size_t j = 0; j < old_keys.size(); ++j) {
    if (old_keys[j] == kEmpty) continue;
    // Masking also clears the centre bits added by an earlier coarsening, so keys from both rounds
    // meet in the same cell.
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
  // New colours get the same cell centre as coarsened keys, so they merge with them.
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

void ScreenCounter::Reset() {
  w_ = h_ = columns_ = 0;
  tiles_.clear();
}

void ScreenCounter::Count(const std::uint32_t* screen, int w, int h, const Rect& changed,
                          std::uint64_t weight, ColourHistogram& into) {
  if (w <= 0 || h <= 0) return;
  if (w != w_ || h != h_) {
    w_ = w;
    h_ = h;
    columns_ = (w + kTileW - 1) / kTileW;
    // A new size discards every tile (known false), so the whole screen is read.
    tiles_.assign(std::size_t(columns_) * std::size_t((h + kTileH - 1) / kTileH), Tile());
  }
  reading_.assign(tiles_.size(), 0);
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    const int x = int(t % std::size_t(columns_)) * kTileW, y = int(t / std::size_t(columns_)) * kTileH;
    // An empty rectangle touches no tile.
    const bool touched = !changed.empty() && changed.x < x + kTileW && x < changed.x + changed.w &&
                         changed.y < y + kTileH && y < changed.y + changed.h;
    reading_[t] = !tiles_[t].known || touched;
  }
  // The tiles to read, row by row across the screen: a run is cut where a tile ends, which
  // changes no weight.
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* row = screen + std::size_t(y) * std::size_t(w);
    Tile* band = tiles_.data() + std::size_t(y / kTileH) * std::size_t(columns_);
    const std::uint8_t* read = reading_.data() + std::size_t(y / kTileH) * std::size_t(columns_);
    for (int column = 0; column < columns_; ++column) {
      if (!read[column]) continue;
      Tile& tile = band[column];
      // The first row of a tile band starts that tile's runs afresh.
      if (y % kTileH == 0) {
        tile.runs.clear();
        tile.totals = false;
      }
      // Runs stop at the tile's right edge, so each tile's stored runs cover only its own pixels.
      const int end = std::min(w, (column + 1) * kTileW);
      for (int x = column * kTileW; x < end;) {
        const std::uint32_t c = row[x];
        int j = x + 1;
        while (j < end && row[j] == c) ++j;
        into.AddColour(c, weight * std::uint64_t(j - x));
        tile.runs.emplace_back(c, std::uint32_t(j - x));
        x = j;
      }
    }
  }
  // The tiles left as they were: every colour in them is in the histogram already.
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    Tile& tile = tiles_[t];
    // Tiles read this time keep their raw runs; they are merged into totals only the first time a
    // later count skips them.
    if (reading_[t]) {
      tile.known = true;
      continue;
    }
    if (!tile.totals) {
      std::sort(tile.runs.begin(), tile.runs.end());
      std::size_t out = 0;
      for (std::size_t i = 0; i < tile.runs.size(); ++i) {
        if (out > 0 && tile.runs[out - 1].first == tile.runs[i].first) tile.runs[out - 1].second += tile.runs[i].second;
        else tile.runs[out++] = tile.runs[i];
      }
      tile.runs.resize(out);
      tile.totals = true;
    }
    for (const auto& [colour, pixels] : tile.runs) into.AddColour(colour, weight * pixels);
  }
}

}  // namespace veldrin::gif
