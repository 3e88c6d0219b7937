#include "qr/code_geometry.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace veldrin::qr {
namespace {

constexpr int kQuietModules = 4;
constexpr int kMinModules = 21;
constexpr int kMaxModules = 177;
// The reader's corners may be turned this much away from the axes (they are a pixel or two off).
constexpr double kMaxSeedTurnDegrees = 5.0;
// A transition further than this (in modules) from its grid line is not used in the fit.
constexpr double kOutlierModules = 0.3;
// Enough of the transitions must sit on the grid, close to it, for the fit to be believed; a
// turned code smears them across the grid lines.
constexpr double kMinInlierShare = 0.75;
constexpr double kMaxRmsModules = 0.12;
// The two axes' pitches must agree (square modules).
constexpr double kMaxPitchMismatch = 0.02;

// Grey levels of a region of the picture, partly transparent pixels laid onto white.
class GreyPatch {
 public:
  GreyPatch(const std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1)
      : x0_(std::clamp(x0, 0, width)), y0_(std::clamp(y0, 0, height)),
        x1_(std::clamp(x1, 0, width)), y1_(std::clamp(y1, 0, height)) {
    grey_.resize(static_cast<std::size_t>(x1_ - x0_) * static_cast<std::size_t>(y1_ - y0_));
    std::size_t i = 0;
    for (int y = y0_; y < y1_; ++y) {
      const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int x = x0_; x < x1_; ++x) grey_[i++] = Grey(row[x]);
    }
  }
  int x0() const { return x0_; }
  int y0() const { return y0_; }
  int x1() const { return x1_; }
  int y1() const { return y1_; }
  bool empty() const { return x1_ <= x0_ || y1_ <= y0_; }
  float at(int x, int y) const {
    return grey_[static_cast<std::size_t>(y - y0_) * static_cast<std::size_t>(x1_ - x0_) +
                 static_cast<std::size_t>(x - x0_)];
  }

 private:
  static float Grey(std::uint32_t argb) {
    const float a = static_cast<float>(argb >> 24) / 255.0f;
    const float r = static_cast<float>((argb >> 16) & 0xFF);
    const float g = static_cast<float>((argb >> 8) & 0xFF);
    const float b = static_cast<float>(argb & 0xFF);
    const float grey = 0.299f * r + 0.587f * g + 0.114f * b;
    return grey * a + 255.0f * (1.0f - a);
  }

  int x0_, y0_, x1_, y1_;
  std::vector<float> grey_;
};

struct Levels {
  double dark = 0, light = 0;
  double threshold() const { return (dark + light) / 2; }
  // Close enough to the code's light level to count as quiet zone.
  bool IsLight(double grey) const { return grey >= light - (light - dark) / 4; }
  // Within a module of the symbol a smoothly scaled picture blurs the symbol's edge into the
  // quiet zone; there it is enough to be on the light side of the threshold.
  bool IsNotDark(double grey) const { return grey >= threshold(); }
};

// Dark and light levels of the code: the medians of the two classes that Otsu's threshold makes
// of the pixels inside the symbol.
std::optional<Levels> MeasureLevels(const GreyPatch& patch, int x0, int y0, int x1, int y1) {
  std::array<long, 256> histogram{};
  long total = 0;
  for (int y = std::max(y0, patch.y0()); y < std::min(y1, patch.y1()); ++y) {
    for (int x = std::max(x0, patch.x0()); x < std::min(x1, patch.x1()); ++x) {
      ++histogram[static_cast<std::size_t>(std::clamp(std::lround(patch.at(x, y)), 0L, 255L))];
      ++total;
    }
  }
  if (total < 64) return std::nullopt;
  double sum_all = 0;
  for (int v = 0; v < 256; ++v) sum_all += static_cast<double>(v) * static_cast<double>(histogram[v]);
  long below = 0;
  double sum_below = 0, best_score = -1;
  int best = 0;
  for (int v = 0; v < 255; ++v) {
    below += histogram[v];
    sum_below += static_cast<double>(v) * static_cast<double>(histogram[v]);
    const long above = total - below;
    if (below == 0 || above == 0) continue;
    const double mean_below = sum_below / static_cast<double>(below);
    const double mean_above = (sum_all - sum_below) / static_cast<double>(above);
    const double score = static_cast<double>(below) * static_cast<double>(above) *
                         (mean_above - mean_below) * (mean_above - mean_below);
    if (score > best_score) {
      best_score = score;
      best = v;
    }
  }
  // Medians of [0, best] and [best + 1, 255].
  const auto median = [&](int from, int to) {
    long count = 0;
    for (int v = from; v <= to; ++v) count += histogram[v];
    long seen = 0;
    for (int v = from; v <= to; ++v) {
      seen += histogram[v];
      if (2 * seen >= count) return static_cast<double>(v);
    }
    return static_cast<double>(to);
  };
  Levels levels{median(0, best), median(best + 1, 255)};
  if (levels.light - levels.dark < 48) return std::nullopt;
  return levels;
}

// The module pitch from the finder patterns at the symbol's three finder corners: walking
// diagonally inward from a corner crosses dark, light, dark, light, dark runs of 1, 1, 3, 1, 1
// modules (the walk moves one pixel on each axis per step, so the runs are in axis pixels).
std::optional<double> PitchFromFinders(const GreyPatch& patch, const Levels& levels,
                                       const std::array<Point, 4>& seed, double reach) {
  const double cx = (seed[0].x + seed[1].x + seed[2].x + seed[3].x) / 4;
  const double cy = (seed[0].y + seed[1].y + seed[2].y + seed[3].y) / 4;
  constexpr std::array<double, 5> kRatio = {1, 1, 3, 1, 1};
  std::vector<double> found;
  for (int corner : {0, 1, 3}) {
    const Point p = seed[static_cast<std::size_t>(corner)];
    const int dx = cx > p.x ? 1 : -1;
    const int dy = cy > p.y ? 1 : -1;
    // The first pixel inside the corner, then a few pixels back out of it.
    int x = dx > 0 ? static_cast<int>(std::floor(p.x)) : static_cast<int>(std::ceil(p.x)) - 1;
    int y = dy > 0 ? static_cast<int>(std::floor(p.y)) : static_cast<int>(std::ceil(p.y)) - 1;
    x -= 3 * dx;
    y -= 3 * dy;
    std::vector<std::pair<bool, int>> runs;   // dark?, length
    for (int step = 0; step < reach; ++step, x += dx, y += dy) {
      if (x < patch.x0() || x >= patch.x1() || y < patch.y0() || y >= patch.y1()) break;
      const bool dark = patch.at(x, y) < levels.threshold();
      if (!runs.empty() && runs.back().first == dark) {
        ++runs.back().second;
      } else {
        runs.emplace_back(dark, 1);
      }
    }
    // The first dark run that starts a 1:1:3:1:1 sequence (the last run must have ended).
    for (std::size_t i = 0; i + 5 < runs.size(); ++i) {
      if (!runs[i].first) continue;
      double total = 0;
      for (std::size_t j = 0; j < 5; ++j) total += runs[i + j].second;
      const double unit = total / 7;
      bool fits = true;
      for (std::size_t j = 0; j < 5; ++j) {
        fits = fits && std::abs(runs[i + j].second - kRatio[j] * unit) <= 0.5 * kRatio[j] * unit + 1;
      }
      if (fits) {
        found.push_back(unit);
        break;
      }
    }
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found[found.size() / 2];
}

// A crossing of the threshold between two neighbouring pixels along a row (or column).
struct Transition {
  double pos = 0;         // along the line; pixel centres are at index + 0.5
  bool into_dark = false; // light before, dark after
  int k = 0;              // grid line index, set by the fit
  bool inlier = false;
};

// Transitions along lines [line0, line1) between positions [along0, along1), read by grey(line,
// along).
template <typename GreyAt>
std::vector<Transition> FindTransitions(int line0, int line1, int along0, int along1,
                                        double threshold, GreyAt grey) {
  std::vector<Transition> out;
  for (int line = line0; line < line1; ++line) {
    for (int a = along0; a + 1 < along1; ++a) {
      const double g0 = grey(line, a);
      const double g1 = grey(line, a + 1);
      const bool dark0 = g0 < threshold;
      const bool dark1 = g1 < threshold;
      if (dark0 == dark1) continue;
      Transition t;
      t.pos = a + 0.5 + (threshold - g0) / (g1 - g0);
      t.into_dark = dark1;
      out.push_back(t);
    }
  }
  return out;
}

struct Line {
  double start = 0, pitch = 0;   // grid line k is at start + k * pitch
};

// Least squares fit of pos = start + k * pitch over the inliers.
std::optional<Line> FitInliers(const std::vector<Transition>& ts) {
  double n = 0, sk = 0, sp = 0, skk = 0, skp = 0;
  for (const Transition& t : ts) {
    if (!t.inlier) continue;
    n += 1;
    sk += t.k;
    sp += t.pos;
    skk += static_cast<double>(t.k) * t.k;
    skp += t.k * t.pos;
  }
  const double det = n * skk - sk * sk;
  if (n < 8 || det <= 0) return std::nullopt;
  Line line;
  line.pitch = (n * skp - sk * sp) / det;
  line.start = (sp - line.pitch * sk) / n;
  if (!(line.pitch > 0)) return std::nullopt;
  return line;
}

// Gives the transitions within `window` of `centre` grid indices from `line`, fits, drops those
// far from their grid line and fits again. Transitions outside the window are left out.
std::optional<Line> FitWindow(std::vector<Transition>& ts, Line line, double centre, double window) {
  for (int pass = 0; pass < 2; ++pass) {
    for (Transition& t : ts) {
      const double index = (t.pos - line.start) / line.pitch;
      t.k = static_cast<int>(std::lround(index));
      t.inlier = std::abs(t.pos - centre) <= window &&
                 std::abs(index - t.k) <= kOutlierModules;
    }
    const std::optional<Line> fitted = FitInliers(ts);
    if (!fitted) return std::nullopt;
    line = *fitted;
  }
  return line;
}

// Where each grid line lies: the median of its transitions, for the lines with enough of them
// (a line that only a few rows cross is read from a biased few, e.g. where the scan window cut
// the others off); k counts from `first`.
std::vector<std::pair<int, double>> GridLines(const std::vector<Transition>& ts, int first, int last) {
  std::vector<std::vector<double>> at(static_cast<std::size_t>(last - first + 1));
  for (const Transition& t : ts) {
    if (t.inlier && t.k >= first && t.k <= last) at[static_cast<std::size_t>(t.k - first)].push_back(t.pos);
  }
  std::vector<std::size_t> counts;
  for (const std::vector<double>& v : at) counts.push_back(v.size());
  std::nth_element(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(counts.size() / 2), counts.end());
  const std::size_t enough = std::max<std::size_t>(3, counts[counts.size() / 2] / 4);
  std::vector<std::pair<int, double>> lines;
  for (std::size_t i = 0; i < at.size(); ++i) {
    std::vector<double>& v = at[i];
    if (v.size() < enough) continue;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    lines.emplace_back(static_cast<int>(i), v[v.size() / 2]);
  }
  return lines;
}

struct AxisFit {
  double start = 0;   // the symbol's first edge
  double pitch = 0;
  int modules = 0;
  std::vector<std::pair<int, double>> lines;   // grid line (0: the symbol's first edge), position
};

// The module grid along one axis. The pitch guess is refined first on the transitions near the
// centre (the strongest comb response among pitches near the guess), then the window is widened
// step by step, so an imprecise guess never gives far transitions the wrong index.
std::optional<AxisFit> FitAxis(std::vector<Transition>& ts, double centre, double pitch_guess,
                               double half_extent) {
  if (ts.size() < 32) return std::nullopt;
  double window = 5 * pitch_guess;
  double best_pitch = 0, best_strength = -1, best_phase = 0;
  for (double pitch = 0.75 * pitch_guess; pitch <= 1.33 * pitch_guess; pitch *= 1.005) {
    std::complex<double> sum;
    for (const Transition& t : ts) {
      if (std::abs(t.pos - centre) > window) continue;
      sum += std::polar(1.0, 2 * std::numbers::pi * (t.pos - centre) / pitch);
    }
    if (std::abs(sum) > best_strength) {
      best_strength = std::abs(sum);
      best_pitch = pitch;
      best_phase = std::arg(sum);
    }
  }
  Line line{centre + best_phase / (2 * std::numbers::pi) * best_pitch, best_pitch};
  for (;;) {
    const std::optional<Line> fitted = FitWindow(ts, line, centre, window);
    if (!fitted) return std::nullopt;
    line = *fitted;
    if (window > half_extent) break;
    window *= 2;
  }

  // The symbol's edges: the outermost grid lines where, going outward, dark turns light. The
  // finder patterns make these on many lines; a lone one (noise) does not count.
  const int min_support = std::max(2, static_cast<int>(line.pitch));
  std::vector<int> into_dark, into_light;
  for (const Transition& t : ts) {
    if (t.inlier) (t.into_dark ? into_dark : into_light).push_back(t.k);
  }
  const auto outermost = [&](std::vector<int>& ks, bool lowest) -> std::optional<int> {
    std::sort(ks.begin(), ks.end());
    if (!lowest) std::reverse(ks.begin(), ks.end());
    for (std::size_t i = 0; i < ks.size();) {
      std::size_t j = i;
      while (j < ks.size() && ks[j] == ks[i]) ++j;
      if (static_cast<int>(j - i) >= min_support) return ks[i];
      i = j;
    }
    return std::nullopt;
  };
  const std::optional<int> first = outermost(into_dark, true);
  const std::optional<int> last = outermost(into_light, false);
  if (!first || !last || *last <= *first) return std::nullopt;

  // Fit again on the symbol's own transitions only (a dark card close around the code makes
  // transitions outside it that need not sit on the grid), and judge the fit.
  int used = 0, inside = 0;
  for (Transition& t : ts) {
    const double index = (t.pos - line.start) / line.pitch;
    const bool in_symbol = index > *first - 0.5 && index < *last + 0.5;
    if (in_symbol) ++inside;
    t.inlier = t.inlier && in_symbol;
    if (t.inlier) ++used;
  }
  if (used < kMinInlierShare * inside) return std::nullopt;
  const std::optional<Line> fitted = FitInliers(ts);
  if (!fitted) return std::nullopt;
  double squares = 0;
  for (const Transition& t : ts) {
    if (!t.inlier) continue;
    const double r = t.pos - (fitted->start + t.k * fitted->pitch);
    squares += r * r;
  }
  if (std::sqrt(squares / used) > kMaxRmsModules * fitted->pitch) return std::nullopt;
  AxisFit fit{fitted->start + *first * fitted->pitch, fitted->pitch, *last - *first,
              GridLines(ts, *first, *last)};
  if (fit.lines.size() < 4) return std::nullopt;
  return fit;
}

// How far the grid lines are from those of a square `size` pixels wide (symbol and quiet zone)
// starting at the best whole pixel: the largest distance; sets *start.
double GridDistance(const std::vector<std::pair<int, double>>& lines, int modules, int size, int* start) {
  const double pitch = static_cast<double>(size) / (modules + 2 * kQuietModules);
  double lo = 1e300, hi = -1e300;
  for (const auto& [k, pos] : lines) {
    const double edge = pos - (k + kQuietModules) * pitch;
    lo = std::min(lo, edge);
    hi = std::max(hi, edge);
  }
  const int below = static_cast<int>(std::floor((lo + hi) / 2));
  double best = 1e300;
  for (int candidate : {below, below + 1}) {
    const double distance = std::max(hi - candidate, candidate - lo);
    if (distance < best) {
      best = distance;
      *start = candidate;
    }
  }
  return best;
}

// The square is a whole number of pixels at a whole pixel (a code image with its quiet zone,
// scaled onto the picture): of the sizes near the fitted one, the one whose grid lines come
// closest to the measured ones on both axes. The least squares pitch alone is not enough: a
// picture scaled by nearest neighbour has its grid lines on pixel edges, each up to half a pixel
// from the true one, and the fitted line can tilt by a few hundredths of a pixel per module with
// that, a pixel over the square; the true square keeps every line within half a pixel, the
// others do not.
void PlaceSquare(const AxisFit& fx, const AxisFit& fy, int modules, double pitch, CodeSquare* square) {
  const double fitted = (modules + 2 * kQuietModules) * pitch;
  const int nearest = static_cast<int>(std::floor(fitted + 0.5));
  double best = 1e300;
  for (int offset : {0, -1, 1, -2, 2}) {
    // Nearer sizes first, so that they win a tie.
    const int size = fitted >= nearest ? nearest - offset : nearest + offset;
    int left = 0, top = 0;
    const double distance = std::max(GridDistance(fx.lines, modules, size, &left),
                                     GridDistance(fy.lines, modules, size, &top));
    if (distance < best - 1e-9) {
      best = distance;
      square->size = size;
      square->left = left;
      square->top = top;
    }
  }
}

// The light band next to one side of the symbol: walks outward from `from` by `step` up to
// `limit` (exclusive), each line checked over [span0, span1) across, the first `blurred` lines
// only for not being dark; returns where the light stops (the first line that is not light, or
// `limit`).
template <typename GreyAt>
int LightBand(int from, int step, int limit, int span0, int span1, int blurred,
              const Levels& levels, GreyAt grey) {
  int line = from;
  for (int walked = 0; line != limit; line += step, ++walked) {
    for (int across = span0; across < span1; ++across) {
      const double g = grey(line, across);
      if (!(walked < blurred ? levels.IsNotDark(g) : levels.IsLight(g))) return line;
    }
  }
  return line;
}

}  // namespace

std::optional<CodeSquare> MeasureCodeSquare(const std::uint32_t* pixels, int width, int height,
                                            const std::array<Point, 4>& seed, int modules) {
  if (pixels == nullptr || width <= 0 || height <= 0) return std::nullopt;
  if (modules != 0 && (modules < kMinModules || modules > kMaxModules || (modules - 17) % 4 != 0)) {
    return std::nullopt;
  }

  // The seed must lie near the picture (anything else is no reading of it)...
  const double reach = 2.0 * (static_cast<double>(width) + height);
  for (const Point& p : seed) {
    if (!(std::abs(p.x) <= reach && std::abs(p.y) <= reach)) return std::nullopt;
  }
  // ... and its sides must run along the axes and be about equally long.
  double shortest = 1e300, longest = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const double dx = seed[(i + 1) % 4].x - seed[i].x;
    const double dy = seed[(i + 1) % 4].y - seed[i].y;
    const double along = std::max(std::abs(dx), std::abs(dy));
    const double across = std::min(std::abs(dx), std::abs(dy));
    if (std::atan2(across, along) > kMaxSeedTurnDegrees * std::numbers::pi / 180) return std::nullopt;
    shortest = std::min(shortest, std::hypot(dx, dy));
    longest = std::max(longest, std::hypot(dx, dy));
  }
  if (!(shortest >= kMinModules) || longest > 1.2 * shortest) return std::nullopt;

  double bx0 = seed[0].x, bx1 = seed[0].x, by0 = seed[0].y, by1 = seed[0].y;
  for (const Point& p : seed) {
    bx0 = std::min(bx0, p.x);
    bx1 = std::max(bx1, p.x);
    by0 = std::min(by0, p.y);
    by1 = std::max(by1, p.y);
  }
  const double extent = (bx1 - bx0 + by1 - by0) / 2;
  // Read the symbol and enough around it for the quiet zone at the largest possible pitch.
  const double margin = (kQuietModules + 2) * extent / kMinModules + 4;
  const GreyPatch patch(pixels, width, height, static_cast<int>(std::floor(bx0 - margin)),
                        static_cast<int>(std::floor(by0 - margin)),
                        static_cast<int>(std::ceil(bx1 + margin)),
                        static_cast<int>(std::ceil(by1 + margin)));
  if (patch.empty()) return std::nullopt;
  const std::optional<Levels> levels =
      MeasureLevels(patch, static_cast<int>(std::ceil(bx0)), static_cast<int>(std::ceil(by0)),
                    static_cast<int>(std::floor(bx1)), static_cast<int>(std::floor(by1)));
  if (!levels) return std::nullopt;

  double pitch_guess = 0;
  if (modules > 0) {
    pitch_guess = extent / modules;
  } else {
    const std::optional<double> pitch = PitchFromFinders(patch, *levels, seed, extent / 2);
    if (!pitch) return std::nullopt;
    pitch_guess = *pitch;
  }
  if (pitch_guess < 1) return std::nullopt;

  // Transitions along rows (x) and along columns (y), over the symbol and a module past it, so
  // that the symbol's edges are read whole even when the seed is half a module and more off.
  const double pad = pitch_guess + 2;
  const int row0 = std::max(static_cast<int>(std::floor(by0)), patch.y0());
  const int row1 = std::min(static_cast<int>(std::ceil(by1)), patch.y1());
  const int col0 = std::max(static_cast<int>(std::floor(bx0)), patch.x0());
  const int col1 = std::min(static_cast<int>(std::ceil(bx1)), patch.x1());
  std::vector<Transition> along_x = FindTransitions(
      row0, row1, std::max(static_cast<int>(std::floor(bx0 - pad)), patch.x0()),
      std::min(static_cast<int>(std::ceil(bx1 + pad)), patch.x1()), levels->threshold(),
      [&](int y, int x) { return patch.at(x, y); });
  std::vector<Transition> along_y = FindTransitions(
      col0, col1, std::max(static_cast<int>(std::floor(by0 - pad)), patch.y0()),
      std::min(static_cast<int>(std::ceil(by1 + pad)), patch.y1()), levels->threshold(),
      [&](int x, int y) { return patch.at(x, y); });
  const std::optional<AxisFit> fx =
      FitAxis(along_x, (bx0 + bx1) / 2, pitch_guess, (bx1 - bx0) / 2 + pad);
  const std::optional<AxisFit> fy =
      FitAxis(along_y, (by0 + by1) / 2, pitch_guess, (by1 - by0) / 2 + pad);
  if (!fx || !fy) return std::nullopt;

  // Both axes must agree on a QR size, and on the pitch; the symbol must be where the seed said.
  // (An inverted code, light modules on a dark quiet zone, ends here: its outermost grid lines
  // where dark turns light going outward are the finders' inner ones, two modules fewer than a
  // QR size.)
  const int n = fx->modules;
  if (fy->modules != n || n < kMinModules || n > kMaxModules || (n - 17) % 4 != 0) return std::nullopt;
  if (modules != 0 && n != modules) return std::nullopt;
  const double pitch = (fx->pitch + fy->pitch) / 2;
  if (std::abs(fx->pitch - fy->pitch) > kMaxPitchMismatch * pitch) return std::nullopt;
  const double slack = pitch + 3;
  if (std::abs(fx->start - bx0) > slack || std::abs(fy->start - by0) > slack ||
      std::abs(fx->start + n * fx->pitch - bx1) > slack ||
      std::abs(fy->start + n * fy->pitch - by1) > slack) {
    return std::nullopt;
  }

  // One size for both axes, whole pixels, fitted to the grid lines of both.
  CodeSquare square;
  square.modules = n;
  PlaceSquare(*fx, *fy, n, pitch, &square);
  square.module_px = static_cast<double>(square.size) / (n + 2 * kQuietModules);

  // The light quiet zone the picture has: bands of light columns and rows outward from the
  // symbol, within the square and the picture. First each band across the symbol's span, then
  // the side bands again across the light rows found (and the top and bottom bands across the
  // light columns found), so that the whole rectangle is light.
  const int sym_left = static_cast<int>(std::floor(fx->start));
  const int sym_right = static_cast<int>(std::ceil(fx->start + n * fx->pitch));
  const int sym_top = static_cast<int>(std::floor(fy->start));
  const int sym_bottom = static_cast<int>(std::ceil(fy->start + n * fy->pitch));
  const int min_x = std::max({square.left, 0, patch.x0()});
  const int max_x = std::min({square.left + square.size, width, patch.x1()});
  const int min_y = std::max({square.top, 0, patch.y0()});
  const int max_y = std::min({square.top + square.size, height, patch.y1()});
  const auto column_grey = [&](int x, int y) { return patch.at(x, y); };
  const auto row_grey = [&](int y, int x) { return patch.at(x, y); };
  const int walk_x0 = std::clamp(sym_left, min_x, max_x), walk_x1 = std::clamp(sym_right, min_x, max_x);
  const int walk_y0 = std::clamp(sym_top, min_y, max_y), walk_y1 = std::clamp(sym_bottom, min_y, max_y);
  const int blurred = static_cast<int>(std::ceil(square.module_px));
  int light_left = walk_x0, light_right = walk_x1, light_top = walk_y0, light_bottom = walk_y1;
  for (int round = 0; round < 2; ++round) {
    const int across_x0 = light_left, across_x1 = light_right;
    const int across_y0 = light_top, across_y1 = light_bottom;
    light_left = LightBand(walk_x0 - 1, -1, min_x - 1, across_y0, across_y1, blurred, *levels, column_grey) + 1;
    light_right = LightBand(walk_x1, 1, max_x, across_y0, across_y1, blurred, *levels, column_grey);
    light_top = LightBand(walk_y0 - 1, -1, min_y - 1, across_x0, across_x1, blurred, *levels, row_grey) + 1;
    light_bottom = LightBand(walk_y1, 1, max_y, across_x0, across_x1, blurred, *levels, row_grey);
  }
  square.light_left = light_left;
  square.light_right = light_right;
  square.light_top = light_top;
  square.light_bottom = light_bottom;
  return square;
}

}  // namespace veldrin::qr
