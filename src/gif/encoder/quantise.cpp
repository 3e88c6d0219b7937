#include "gif/encoder/quantise.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "gif/encoder/types.h"

namespace veldrin::gif {
namespace {

constexpr double kW[3] = {kWeightR, kWeightG, kWeightB};

// A weighted point: a colour or a cell of nearby colours, kept as weighted sums.
struct Point {
  double w;
  double s[3];  // weighted channel sums
  double q;     // weighted sum of perceptually weighted squared channels
  double mean(int ch) const { return s[ch] / w; }
  std::uint32_t colour() const {
    auto ch = [&](int c) { return std::clamp(int(std::lround(mean(c))), 0, 255); };
    return Rgb(ch(0), ch(1), ch(2));
  }
};

struct Sums {
  double w = 0, s[3] = {0, 0, 0}, q = 0;
  void Add(const Point& p) {
    w += p.w;
    for (int c = 0; c < 3; ++c) s[c] += p.s[c];
    q += p.q;
  }
  void Sub(const Sums& o) {
    w -= o.w;
    for (int c = 0; c < 3; ++c) s[c] -= o.s[c];
    q -= o.q;
  }
  double sse() const {
    if (w <= 0) return 0;
    double m = 0;
    for (int c = 0; c < 3; ++c) m += kW[c] * s[c] * s[c];
    return std::max(0.0, q - m / w);
  }
};

Point MakePoint(std::uint32_t rgb, double w) {
  const double c[3] = {double(Red(rgb)), double(Green(rgb)), double(Blue(rgb))};
  Point p{w, {w * c[0], w * c[1], w * c[2]}, 0};
  for (int i = 0; i < 3; ++i) p.q += w * kW[i] * c[i] * c[i];
  return p;
}

struct Box {
  std::size_t begin, end;
  Sums sums;
  double sse;
};

// Weighted median cut: repeatedly split the box with the largest error along its widest
// (perceptually weighted) axis at the point that minimises the two halves' error.
std::vector<std::uint32_t> MedianCut(std::vector<Point>& pts, int k) {
  std::vector<Box> boxes;
  Sums all;
  for (const Point& p : pts) all.Add(p);
  boxes.push_back({0, pts.size(), all, all.sse()});
  while (int(boxes.size()) < k) {
    std::size_t best = boxes.size();
    for (std::size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i].end - boxes[i].begin > 1 && boxes[i].sse > 0 &&
          (best == boxes.size() || boxes[i].sse > boxes[best].sse))
        best = i;
    if (best == boxes.size()) break;
    Box box = boxes[best];
    // Axis of largest weighted variance.
    int axis = 0;
    double var_best = -1;
    for (int c = 0; c < 3; ++c) {
      double lo = 1e9, hi = -1e9;
      for (std::size_t i = box.begin; i < box.end; ++i) {
        lo = std::min(lo, pts[i].mean(c));
        hi = std::max(hi, pts[i].mean(c));
      }
      const double v = kW[c] * (hi - lo) * (hi - lo);
      if (v > var_best) var_best = v, axis = c;
    }
    // Along the axis, and points equal there by the other channels and then by weight: an
    // order in which no two different points are equal, so that the cut does not depend on
    // where the sort leaves equal keys (standard libraries differ there).
    const int second = (axis + 1) % 3, third = (axis + 2) % 3;
    std::sort(pts.begin() + std::ptrdiff_t(box.begin), pts.begin() + std::ptrdiff_t(box.end),
              [axis, second, third](const Point& a, const Point& b) {
                for (int c : {axis, second, third})
                  if (a.mean(c) != b.mean(c)) return a.mean(c) < b.mean(c);
                if (a.w != b.w) return a.w < b.w;
                for (int c = 0; c < 3; ++c)
                  if (a.s[c] != b.s[c]) return a.s[c] < b.s[c];
                return a.q < b.q;
              });
    Sums left;
    double best_err = std::numeric_limits<double>::infinity();
    std::size_t cut = box.begin + 1;
    Sums best_left;
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
      left.Add(pts[i]);
      Sums right = box.sums;
      right.Sub(left);
      const double err = left.sse() + right.sse();
      if (err < best_err) best_err = err, cut = i + 1, best_left = left;
    }
    Sums right = box.sums;
    right.Sub(best_left);
    boxes[best] = {box.begin, cut, best_left, best_left.sse()};
    boxes.push_back({cut, box.end, right, right.sse()});
  }
  std::vector<std::uint32_t> out;
  for (const Box& b : boxes) {
    Point m{b.sums.w, {b.sums.s[0], b.sums.s[1], b.sums.s[2]}, 0};
    out.push_back(m.colour());
  }
  return out;
}

}  // namespace

NearestColour::NearestColour(std::span<const std::uint32_t> palette) {
  for (std::size_t i = 0; i < palette.size(); ++i)
    by_green_.push_back({Green(palette[i]), Red(palette[i]), Blue(palette[i]), int(i)});
  std::stable_sort(by_green_.begin(), by_green_.end(),
                   [](const Entry& a, const Entry& b) { return a.g < b.g; });
  std::size_t j = 0;
  for (int g = 0; g < 256; ++g) {
    while (j < by_green_.size() && by_green_[j].g < g) ++j;
    green_start_[g] = int(j);
  }
}

int NearestColour::Find(std::uint32_t rgb) const {
  const int r = Red(rgb), g = Green(rgb), b = Blue(rgb);
  const int n = int(by_green_.size());
  if (n == 0) return 0;
  int best = std::numeric_limits<int>::max(), best_index = by_green_[0].index;
  auto test = [&](const Entry& e) {
    const int dr = e.r - r, dg = e.g - g, db = e.b - b;
    const int d = kWeightR * dr * dr + kWeightG * dg * dg + kWeightB * db * db;
    if (d < best || (d == best && e.index < best_index)) best = d, best_index = e.index;
  };
  // Search outwards from the entries of equal green; stop on a side once green alone is
  // farther than the best match.
  int up = green_start_[g], down = up - 1;
  while (up < n || down >= 0) {
    if (up < n) {
      const int dg = by_green_[up].g - g;
      if (kWeightG * dg * dg > best) up = n;
      else test(by_green_[up++]);
    }
    if (down >= 0) {
      const int dg = by_green_[down].g - g;
      if (kWeightG * dg * dg > best) down = -1;
      else test(by_green_[down--]);
    }
  }
  return best_index;
}

Remapper::Remapper(std::span<const std::uint32_t> palette)
    : nearest_(palette), tags_(std::size_t(1) << kCacheBits, 0xFFFFFFFF),
      values_(std::size_t(1) << kCacheBits, 0) {}

std::vector<std::uint32_t> Quantise(std::span<const ColourCount> colours, int max_colours) {
  std::vector<std::uint32_t> palette;
  if (colours.size() <= std::size_t(max_colours)) {
    std::vector<ColourCount> sorted(colours.begin(), colours.end());
    std::sort(sorted.begin(), sorted.end(), [](const ColourCount& a, const ColourCount& b) {
      return a.weight != b.weight ? a.weight > b.weight : a.rgb < b.rgb;
    });
    for (const ColourCount& c : sorted) palette.push_back(c.rgb);
    return palette;
  }
  double total = 0;
  for (const ColourCount& c : colours) total += double(c.weight);

  // Colours that alone cover a large share of the picture are kept exactly (the QR code's
  // black and white, flat backgrounds): the heaviest of those at or above 1/256 of the total.
  std::vector<ColourCount> sorted;
  std::vector<ColourCount> rest_colours;
  rest_colours.reserve(colours.size());
  for (const ColourCount& c : colours)
    (double(c.weight) * 256.0 >= total ? sorted : rest_colours).push_back(c);
  std::sort(sorted.begin(), sorted.end(), [](const ColourCount& a, const ColourCount& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.rgb < b.rgb;
  });
  std::size_t pins = std::min<std::size_t>(sorted.size(), std::size_t(max_colours / 4));
  for (std::size_t i = 0; i < pins; ++i) palette.push_back(sorted[i].rgb);
  for (std::size_t i = pins; i < sorted.size(); ++i) rest_colours.push_back(sorted[i]);
  const int free = max_colours - int(pins);

  // The remaining colours, merged into cells of 8 x 8 x 8 values when there are very many.
  std::vector<Point> pts;
  if (rest_colours.size() > 32768) {
    std::vector<Point> cells(32768, Point{0, {0, 0, 0}, 0});
    for (const ColourCount& cc : rest_colours) {
      const std::uint32_t c = cc.rgb;
      const std::size_t cell = std::size_t((Red(c) >> 3) << 10 | (Green(c) >> 3) << 5 | (Blue(c) >> 3));
      const Point p = MakePoint(c, double(cc.weight));
      Point& q = cells[cell];
      q.w += p.w;
      for (int ch = 0; ch < 3; ++ch) q.s[ch] += p.s[ch];
      q.q += p.q;
    }
    for (const Point& p : cells)
      if (p.w > 0) pts.push_back(p);
  } else {
    for (const ColourCount& cc : rest_colours) pts.push_back(MakePoint(cc.rgb, double(cc.weight)));
  }

  std::vector<std::uint32_t> centres = MedianCut(pts, free);
  palette.insert(palette.end(), centres.begin(), centres.end());

  // k-means refinement; pinned entries stay where they are but keep their colours.
  for (int iteration = 0; iteration < 6; ++iteration) {
    NearestColour nearest(palette);
    std::vector<Sums> acc(palette.size());
    for (const Point& p : pts) acc[std::size_t(nearest.Find(p.colour()))].Add(p);
    bool moved = false;
    for (std::size_t i = pins; i < palette.size(); ++i) {
      if (acc[i].w <= 0) continue;
      Point m{acc[i].w, {acc[i].s[0], acc[i].s[1], acc[i].s[2]}, 0};
      const std::uint32_t c = m.colour();
      if (c != palette[i]) palette[i] = c, moved = true;
    }
    if (!moved) break;
  }
  // Duplicates waste entries and would make the exact-match rule ambiguous.
  std::vector<std::uint32_t> unique;
  for (std::uint32_t c : palette)
    if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);
  return unique;
}

}  // namespace veldrin::gif
