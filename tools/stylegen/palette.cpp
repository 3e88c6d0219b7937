/*
 * Builds one colour table shared by all frames and returns each frame as an Indexed8 image using
 * it. Every pixel is counted into a histogram with alpha forced opaque. If there are at most 256
 * distinct colours they form the table as they are. Otherwise the `exact` colours are kept, then
 * frequent colours while fewer than 48 entries exist, and median cut fills the remaining slots.
 * Each pixel then maps to its nearest table entry, with the answer cached per colour.
 */
#include "palette.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace stylegen {
namespace {

// One distinct colour and how many pixels across all frames have it.
struct Entry {
  QRgb colour;
  std::uint64_t count;
};

int channel(QRgb c, int axis) { return axis == 0 ? qRed(c) : axis == 1 ? qGreen(c) : qBlue(c); }

// Median cut over a weighted colour list; each box becomes its weighted mean.
std::vector<QRgb> median_cut(std::vector<Entry> entries, int wanted) {
  // Half-open range [begin, end) into `entries`; the boxes always partition the whole list.
  struct Box {
    std::size_t begin, end;
  };
  std::vector<Box> boxes{{0, entries.size()}};
  auto range = [&](const Box& b, int axis) {
    int lo = 255, hi = 0;
    for (std::size_t i = b.begin; i < b.end; ++i) {
      lo = std::min(lo, channel(entries[i].colour, axis));
      hi = std::max(hi, channel(entries[i].colour, axis));
    }
    return hi - lo;
  };
  while (static_cast<int>(boxes.size()) < wanted) {
    // Split the box with the widest channel range, weighted by how many pixels it holds.
    std::size_t pick = boxes.size();
    double best = 0.0;
    int best_axis = 0;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      // A box holding a single colour cannot be split further.
      if (boxes[b].end - boxes[b].begin < 2) continue;
      std::uint64_t pixels = 0;
      for (std::size_t i = boxes[b].begin; i < boxes[b].end; ++i) pixels += entries[i].count;
      for (int axis = 0; axis < 3; ++axis) {
        // Example: a channel range of 100 over 400 pixels scores 100 * sqrt(400) = 2000.
        const double score = range(boxes[b], axis) * std::sqrt(static_cast<double>(pixels));
        if (score > best) {
          best = score;
          pick = b;
          best_axis = axis;
        }
      }
    }
    // Stops early when every box holds one colour, so fewer than `wanted` colours can come back.
    if (pick == boxes.size()) break;
    Box box = boxes[pick];
    std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(box.begin), entries.begin() + static_cast<std::ptrdiff_t>(box.end),
                     [&](const Entry& a, const Entry& b) {
                       const int ca = channel(a.colour, best_axis), cb = channel(b.colour, best_axis);
                       // Ties on the axis fall back to the colour value, which keeps the order
                       // deterministic.
                       return ca != cb ? ca < cb : a.colour < b.colour;
                     });
    std::uint64_t total = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) total += entries[i].count;
    std::uint64_t half = 0;
    // The cut falls after the first prefix reaching half the weight, and both halves keep at least
    // one entry. Example: counts 1, 1, 6 give cut = begin + 2, so the boxes hold {1, 1} and {6}.
    std::size_t cut = box.begin + 1;
    for (std::size_t i = box.begin; i < box.end - 1; ++i) {
      half += entries[i].count;
      cut = i + 1;
      if (2 * half >= total) break;
    }
    boxes[pick] = {box.begin, cut};
    boxes.push_back({cut, box.end});
  }
  std::vector<QRgb> out;
  for (const Box& b : boxes) {
    double sum[3] = {0, 0, 0};
    double n = 0;
    for (std::size_t i = b.begin; i < b.end; ++i) {
      for (int axis = 0; axis < 3; ++axis) sum[axis] += static_cast<double>(channel(entries[i].colour, axis)) * entries[i].count;
      n += static_cast<double>(entries[i].count);
    }
    // Each colour is the count-weighted mean of its box, rounded to the nearest integer.
    out.push_back(qRgb(static_cast<int>(sum[0] / n + 0.5), static_cast<int>(sum[1] / n + 0.5), static_cast<int>(sum[2] / n + 0.5)));
  }
  return out;
}

}  // namespace

std::vector<QImage> to_shared_palette(const std::vector<QImage>& frames, const std::vector<QRgb>& exact) {
  std::map<QRgb, std::uint64_t> histogram;
  for (const QImage& frame : frames)
    for (int y = 0; y < frame.height(); ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
      // Alpha is forced opaque, so colours differing only in alpha share one bin.
      for (int x = 0; x < frame.width(); ++x) ++histogram[row[x] | 0xFF000000u];
    }

  std::vector<QRgb> table;
  // The map is ordered, so the exact table comes out in ascending colour order.
  if (histogram.size() <= 256) {
    for (const auto& [colour, count] : histogram) table.push_back(colour);
  } else {
    // Keep the forced colours and the most frequent ones (flat areas, text colour) exact.
    std::vector<Entry> entries;
    for (const auto& [colour, count] : histogram) entries.push_back({colour, count});
    // Most frequent first; equal counts keep the ascending colour order of the map.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.count > b.count; });
    std::uint64_t pixels = 0;
    for (const Entry& e : entries) pixels += e.count;
    for (QRgb c : exact) table.push_back(c | 0xFF000000u);
    std::vector<Entry> rest;
    for (const Entry& e : entries) {
      const bool forced = std::find(table.begin(), table.end(), e.colour) != table.end();
      if (forced) continue;
      // A colour is kept exactly if it covers at least 1/400 of all pixels. Example: 250 of 100000
      // pixels qualifies.
      if (table.size() < 48 && e.count * 400 >= pixels)
        table.push_back(e.colour);
      else
        rest.push_back(e);
    }
    std::stable_sort(rest.begin(), rest.end(), [](const Entry& a, const Entry& b) { return a.colour < b.colour; });
    // Median cut only gets the slots the kept colours left free.
    for (QRgb c : median_cut(rest, 256 - static_cast<int>(table.size()))) table.push_back(c);
    std::sort(table.begin(), table.end());
    // Sorting and removing duplicates drops box means that landed on a colour already in the
    // table.
    table.erase(std::unique(table.begin(), table.end()), table.end());
  }

  std::unordered_map<QRgb, int> nearest;
  auto index_of = [&](QRgb c) {
    auto it = nearest.find(c);
    if (it != nearest.end()) return it->second;
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
      const long dr = qRed(c) - qRed(table[i]), dg = qGreen(c) - qGreen(table[i]), db = qBlue(c) - qBlue(table[i]);
      // Squared distance weighted 3:4:2 for red, green and blue. On equal distance the lower index
      // wins because the comparison is strict.
      const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (best_d < 0 || d < best_d) {
        best_d = d;
        best = i;
      }
    }
    nearest.emplace(c, best);
    return best;
  };

  QList<QRgb> colour_table(table.begin(), table.end());
  std::vector<QImage> out;
  for (const QImage& frame : frames) {
    QImage indexed(frame.size(), QImage::Format_Indexed8);
    indexed.setColorTable(colour_table);
    for (int y = 0; y < frame.height(); ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
      uchar* dst = indexed.scanLine(y);
      // Each source pixel is read as a 32-bit QRgb and looked up opaque, matching the histogram
      // keys.
      for (int x = 0; x < frame.width(); ++x) dst[x] = static_cast<uchar>(index_of(row[x] | 0xFF000000u));
    }
    out.push_back(std::move(indexed));
  }
  return out;
}

}  // namespace stylegen
