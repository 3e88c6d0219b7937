// Measuring a code's square on the picture's pixels: cards drawn here with a known symbol at a
// known place, scaled the ways pictures get scaled, and the square read back to the pixel.
#include "qr/code_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace qr = veldrin::qr;

constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kDarkCard = 0xFF203040;
constexpr std::uint32_t kLightCard = 0xFFF4F1EA;
constexpr int kQuiet = 4;

// A QR symbol's modules (true = dark): finder patterns with their separators, timing patterns,
// alignment patterns and the dark module where a real symbol has them; the rest is fixed
// pseudo-random data.
class Symbol {
 public:
  explicit Symbol(int version) : n_(17 + 4 * version), dark_(n_ * n_, false), fixed_(n_ * n_, false) {
    for (int cx : {3, n_ - 4}) {
      for (int cy : {3, n_ - 4}) {
        if (cx == n_ - 4 && cy == n_ - 4) continue;
        // 7 x 7 finder and its light separator.
        for (int y = cy - 4; y <= cy + 4; ++y) {
          for (int x = cx - 4; x <= cx + 4; ++x) {
            const int ring = std::max(std::abs(x - cx), std::abs(y - cy));
            Set(x, y, ring <= 1 || ring == 3);
          }
        }
      }
    }
    for (int i = 8; i < n_ - 8; ++i) {
      Set(i, 6, i % 2 == 0);
      Set(6, i, i % 2 == 0);
    }
    const std::vector<int> centres = version == 2 ? std::vector<int>{6, 18}
                                     : version == 7 ? std::vector<int>{6, 22, 38}
                                                    : std::vector<int>{};
    for (int cx : centres) {
      for (int cy : centres) {
        if ((cx == 6 && cy == 6) || (cx == 6 && cy == n_ - 7) || (cx == n_ - 7 && cy == 6)) continue;
        for (int y = cy - 2; y <= cy + 2; ++y) {
          for (int x = cx - 2; x <= cx + 2; ++x) {
            Set(x, y, std::max(std::abs(x - cx), std::abs(y - cy)) != 1);
          }
        }
      }
    }
    Set(8, n_ - 8, true);
    std::uint32_t state = 0x2545F491u + static_cast<std::uint32_t>(version);
    for (int i = 0; i < n_ * n_; ++i) {
      state = state * 1664525u + 1013904223u;
      if (!fixed_[i]) dark_[i] = (state >> 24) & 1;
    }
  }
  int modules() const { return n_; }
  // Modules outside the symbol (its quiet zone) are light.
  bool dark(int x, int y) const {
    if (x < 0 || y < 0 || x >= n_ || y >= n_) return false;
    return dark_[y * n_ + x];
  }

 private:
  void Set(int x, int y, bool dark) {
    if (x < 0 || y < 0 || x >= n_ || y >= n_) return;
    dark_[y * n_ + x] = dark;
    fixed_[y * n_ + x] = true;
  }

  int n_;
  std::vector<bool> dark_, fixed_;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t& at(int x, int y) { return pixels[y * width + x]; }
};

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

enum class Scaling { kNearest, kArea, kBilinear };

// How much of the quiet zone, in pixels from each side of the square, the card leaves off its
// white area (0: the white area is the whole square).
struct Shortfall {
  int left = 0, top = 0, right = 0, bottom = 0;
};

std::uint32_t GreyPixel(double grey) {
  const auto v = static_cast<std::uint32_t>(std::clamp(std::lround(grey), 0L, 255L));
  return 0xFF000000u | v << 16 | v << 8 | v;
}

// A card with the square (symbol + 4-module quiet zone, `size` pixels) at left, top. Nearest
// scaling takes each pixel's module at the pixel's centre; area scaling averages the modules
// under the pixel; bilinear scaling blends the four modules around the pixel's centre, blurring
// every edge over a module.
Picture DrawCard(int width, int height, std::uint32_t card, const Symbol& symbol, int left,
                 int top, int size, Scaling scaling, Shortfall shortfall = {}, int size_y = 0) {
  if (size_y == 0) size_y = size;
  Picture p{width, height, std::vector<std::uint32_t>(width * height, card)};
  const int total = symbol.modules() + 2 * kQuiet;
  for (int y = std::max(0, top + shortfall.top); y < std::min(height, top + size_y - shortfall.bottom); ++y) {
    for (int x = std::max(0, left + shortfall.left); x < std::min(width, left + size - shortfall.right); ++x) {
      p.at(x, y) = kWhite;
    }
  }
  const double module = static_cast<double>(size) / total;
  const double module_y = static_cast<double>(size_y) / total;
  // Share of module u (of the whole square) that pixel i covers along one axis.
  const auto overlap = [](int i, int u, double m) {
    return std::max(0.0, std::min(i + 1.0, (u + 1) * m) - std::max(static_cast<double>(i), u * m));
  };
  // Bilinear scaling reaches half a module into the quiet zone.
  const double reach = scaling == Scaling::kBilinear ? 0.5 : 0;
  for (int j = static_cast<int>((kQuiet - reach) * module_y); j < std::ceil((total - kQuiet + reach) * module_y); ++j) {
    for (int i = static_cast<int>((kQuiet - reach) * module); i < std::ceil((total - kQuiet + reach) * module); ++i) {
      const int x = left + i, y = top + j;
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      if (scaling == Scaling::kNearest) {
        const int u = static_cast<int>(std::floor((i + 0.5) / module));
        const int v = static_cast<int>(std::floor((j + 0.5) / module_y));
        if (u >= kQuiet && v >= kQuiet && u < total - kQuiet && v < total - kQuiet) {
          p.at(x, y) = symbol.dark(u - kQuiet, v - kQuiet) ? kBlack : kWhite;
        }
      } else if (scaling == Scaling::kBilinear) {
        const double u = (i + 0.5) / module - 0.5, v = (j + 0.5) / module_y - 0.5;
        const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
        const double fu = u - u0, fv = v - v0;
        double dark = 0;
        for (int dv = 0; dv < 2; ++dv) {
          for (int du = 0; du < 2; ++du) {
            if (symbol.dark(u0 + du - kQuiet, v0 + dv - kQuiet)) dark += (du ? fu : 1 - fu) * (dv ? fv : 1 - fv);
          }
        }
        p.at(x, y) = GreyPixel(255.0 * (1.0 - dark));
      } else {
        double dark = 0;
        for (int v = static_cast<int>(j / module_y); v <= static_cast<int>((j + 1) / module_y) && v < total; ++v) {
          for (int u = static_cast<int>(i / module); u <= static_cast<int>((i + 1) / module) && u < total; ++u) {
            if (symbol.dark(u - kQuiet, v - kQuiet)) dark += overlap(i, u, module) * overlap(j, v, module_y);
          }
        }
        p.at(x, y) = GreyPixel(255.0 * (1.0 - dark));
      }
    }
  }
  return p;
}

// The same card turned `degrees` clockwise about the square's centre (nearest sampling).
Picture DrawTurnedCard(int width, int height, const Symbol& symbol, int left, int top, int size,
                       double degrees) {
  Picture p{width, height, std::vector<std::uint32_t>(width * height, kDarkCard)};
  const int total = symbol.modules() + 2 * kQuiet;
  const double module = static_cast<double>(size) / total;
  const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
  const double cx = left + size / 2.0, cy = top + size / 2.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double u = (c * dx + s * dy + size / 2.0) / module;
      const double v = (-s * dx + c * dy + size / 2.0) / module;
      if (u < 0 || v < 0 || u >= total || v >= total) continue;
      const bool dark = symbol.dark(static_cast<int>(u) - kQuiet, static_cast<int>(v) - kQuiet);
      p.at(x, y) = dark ? kBlack : kWhite;
    }
  }
  return p;
}

// Deterministic noise of up to +-amount grey levels on every pixel, as a lossy encoder leaves.
void AddNoise(Picture& p, int amount) {
  std::uint32_t state = 12345;
  for (std::uint32_t& px : p.pixels) {
    state = state * 1103515245u + 12345u;
    const int delta = static_cast<int>((state >> 16) % (2 * amount + 1)) - amount;
    std::uint32_t out = 0xFF000000u;
    for (int shift : {16, 8, 0}) {
      const int v = std::clamp(static_cast<int>((px >> shift) & 0xFF) + delta, 0, 255);
      out |= static_cast<std::uint32_t>(v) << shift;
    }
    px = out;
  }
}

// Turns the picture 90 degrees clockwise: pixel (x, y) goes to (height - 1 - y, x), a point
// (x, y) to (height - y, x).
Picture TurnClockwise(const Picture& in) {
  Picture out{in.height, in.width, std::vector<std::uint32_t>(in.pixels.size())};
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) out.at(in.height - 1 - y, x) = in.pixels[y * in.width + x];
  }
  return out;
}

// The symbol's corners in its own order (top-left, top-right, bottom-right, bottom-left), for a
// square drawn upright at left, top; each moved by up to `error` pixels in a fixed pattern.
std::array<qr::Point, 4> SeedFor(const Symbol& symbol, int left, int top, int size, double error) {
  const double module = static_cast<double>(size) / (symbol.modules() + 2 * kQuiet);
  const double a = kQuiet * module, b = (kQuiet + symbol.modules()) * module;
  return {qr::Point{left + a + error, top + a - 0.5 * error},
          qr::Point{left + b - 0.5 * error, top + a + error},
          qr::Point{left + b - error, top + b + 0.5 * error},
          qr::Point{left + a + 0.5 * error, top + b - error}};
}

struct Case {
  std::string name;
  int version;
  int width, height;
  std::uint32_t card;
  int left, top, size;
  Scaling scaling;
  Shortfall shortfall;
  int noise;
  double seed_error;
  bool pass_modules;   // give the reader's module count, or leave it to be measured
  bool turn;           // the whole card turned 90 degrees clockwise
  // What must come back (before the turn): the square, and the light rectangle.
  int want_left, want_top, want_size;
  Box want_light;
  Box blob = {};       // a dark rectangle painted over the card last (a neighbouring picture)
  double inset = 0;    // the seed's corners moved this far into the symbol on both axes
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CodeSquareTest : public ::testing::TestWithParam<Case> {};

TEST_P(CodeSquareTest, MeasuresTheSquareToThePixel) {
  const Case& c = GetParam();
  const Symbol symbol(c.version);
  Picture card = DrawCard(c.width, c.height, c.card, symbol, c.left, c.top, c.size, c.scaling, c.shortfall);
  for (int y = c.blob.top; y < c.blob.bottom; ++y) {
    for (int x = c.blob.left; x < c.blob.right; ++x) card.at(x, y) = kDarkCard;
  }
  if (c.noise > 0) AddNoise(card, c.noise);
  std::array<qr::Point, 4> seed = SeedFor(symbol, c.left, c.top, c.size, c.seed_error);
  const double middle_x = c.left + c.size / 2.0, middle_y = c.top + c.size / 2.0;
  for (qr::Point& p : seed) {
    p.x += p.x < middle_x ? c.inset : -c.inset;
    p.y += p.y < middle_y ? c.inset : -c.inset;
  }
  int want_left = c.want_left, want_top = c.want_top;
  Box want_light = c.want_light;
  if (c.turn) {
    const int h = card.height;
    card = TurnClockwise(card);
    for (qr::Point& p : seed) p = qr::Point{h - p.y, p.x};
    want_left = h - (c.want_top + c.want_size);
    want_top = c.want_left;
    want_light = Box{h - c.want_light.bottom, c.want_light.left, h - c.want_light.top, c.want_light.right};
  }

  const std::optional<qr::CodeSquare> got = qr::MeasureCodeSquare(
      card.pixels.data(), card.width, card.height, seed, c.pass_modules ? symbol.modules() : 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->left, want_left);
  EXPECT_EQ(got->top, want_top);
  EXPECT_EQ(got->size, c.want_size);
  EXPECT_EQ(got->modules, symbol.modules());
  EXPECT_NEAR(got->module_px, static_cast<double>(c.size) / (symbol.modules() + 2 * kQuiet), 0.02);
  EXPECT_EQ(got->light_left, want_light.left);
  EXPECT_EQ(got->light_top, want_light.top);
  EXPECT_EQ(got->light_right, want_light.right);
  EXPECT_EQ(got->light_bottom, want_light.bottom);
}

using enum Scaling;

INSTANTIATE_TEST_SUITE_P(
    Cards, CodeSquareTest,
    ::testing::Values(
        // A dark card: the square is exactly the card's white square, whatever the scaling.
        Case{"Nearest401OnDark", 2, 720, 960, kDarkCard, 160, 400, 401, kNearest, {}, 0, 0.4, true, false,
             160, 400, 401, {160, 400, 561, 801}},
        Case{"Area401OnDark", 2, 720, 960, kDarkCard, 160, 400, 401, kArea, {}, 0, 0.4, true, false,
             160, 400, 401, {160, 400, 561, 801}},
        Case{"Nearest400OnDark", 2, 720, 960, kDarkCard, 160, 400, 400, kNearest, {}, 0, -0.4, true, false,
             160, 400, 400, {160, 400, 560, 800}},
        Case{"Area400OnDark", 2, 720, 960, kDarkCard, 160, 400, 400, kArea, {}, 0, -0.4, true, false,
             160, 400, 400, {160, 400, 560, 800}},
        Case{"Area397OnDark", 2, 720, 960, kDarkCard, 161, 399, 397, kArea, {}, 0, 0.4, true, false,
             161, 399, 397, {161, 399, 558, 796}},
        Case{"Nearest413OnDark", 2, 720, 960, kDarkCard, 150, 350, 413, kNearest, {}, 0, 0.4, true, false,
             150, 350, 413, {150, 350, 563, 763}},
        // Bilinear scaling blurs the symbol's edges into the quiet zone, which is still light.
        Case{"Bilinear401OnDark", 2, 720, 960, kDarkCard, 160, 400, 401, kBilinear, {}, 0, 0.4, true, false,
             160, 400, 401, {160, 400, 561, 801}},
        Case{"Bilinear397OnLight", 2, 720, 960, kLightCard, 101, 203, 397, kBilinear, {}, 0, 1.0, false, false,
             101, 203, 397, {101, 203, 498, 600}},
        // A light card: the ideal square; all of it within the picture is light.
        Case{"Nearest397OnLight", 2, 720, 960, kLightCard, 101, 203, 397, kNearest, {}, 0, 0.4, true, false,
             101, 203, 397, {101, 203, 498, 600}},
        Case{"Area413OnLight", 2, 720, 960, kLightCard, 101, 203, 413, kArea, {}, 0, 0.4, true, false,
             101, 203, 413, {101, 203, 514, 616}},
        Case{"Area401OnLight", 2, 720, 960, kLightCard, 160, 400, 401, kArea, {}, 0, 0.4, true, false,
             160, 400, 401, {160, 400, 561, 801}},
        Case{"Integer396OnLight", 2, 720, 960, kLightCard, 33, 47, 396, kNearest, {}, 0, 0.4, true, false,
             33, 47, 396, {33, 47, 429, 443}},
        // Grey noise such as a lossy encoder leaves.
        Case{"Noisy401OnDark", 2, 720, 960, kDarkCard, 160, 400, 401, kArea, {}, 20, 0.4, true, false,
             160, 400, 401, {160, 400, 561, 801}},
        Case{"Noisy413OnLight", 2, 720, 960, kLightCard, 101, 203, 413, kNearest, {}, 20, 0.4, true, false,
             101, 203, 413, {101, 203, 514, 616}},
        // The reader's corners two pixels off.
        Case{"SeedOff2Px", 2, 720, 960, kDarkCard, 160, 400, 401, kArea, {}, 0, 2.0, true, false,
             160, 400, 401, {160, 400, 561, 801}},
        Case{"SeedOff2PxOtherWay", 2, 720, 960, kLightCard, 101, 203, 397, kNearest, {}, 0, -2.0, true, false,
             101, 203, 397, {101, 203, 498, 600}},
        // The reader's corners half a module off, and (small modules) more than a module off.
        Case{"SeedOffHalfAModule", 2, 720, 960, kLightCard, 101, 203, 397, kNearest, {}, 0, -6.0, true, false,
             101, 203, 397, {101, 203, 498, 600}},
        Case{"SeedInsideByTwoThirdsOfAModule", 2, 720, 960, kDarkCard, 160, 400, 401, kBilinear, {}, 0, 0, true,
             false, 160, 400, 401, {160, 400, 561, 801}, {}, 8.0},
        Case{"SeedInsideByTwoThirdsOfAModuleNearest", 2, 720, 960, kLightCard, 101, 203, 413, kNearest, {}, 0, 0,
             false, false, 101, 203, 413, {101, 203, 514, 616}, {}, 8.0},
        Case{"SeedOffAModule", 7, 400, 400, kDarkCard, 110, 97, 170, kArea, {}, 0, 4.0, false, false,
             110, 97, 170, {110, 97, 280, 267}},
        // The module count measured rather than given.
        Case{"UnknownModules401", 2, 720, 960, kDarkCard, 160, 400, 401, kArea, {}, 0, 1.0, false, false,
             160, 400, 401, {160, 400, 561, 801}},
        Case{"UnknownModulesVersion7", 7, 400, 400, kLightCard, 110, 97, 170, kArea, {}, 0, 1.0, false, false,
             110, 97, 170, {110, 97, 280, 267}},
        // A larger symbol with small modules (3.2 px).
        Case{"Version7SmallModules", 7, 400, 400, kDarkCard, 110, 97, 170, kArea, {}, 0, 1.0, true, false,
             110, 97, 170, {110, 97, 280, 267}},
        // The card turned a quarter: the reader's corners come turned with it.
        Case{"Turned90", 2, 720, 960, kDarkCard, 160, 400, 401, kArea, {}, 0, 0.4, true, true,
             160, 400, 401, {160, 400, 561, 801}},
        Case{"Turned90Unknown", 2, 720, 960, kLightCard, 101, 203, 413, kNearest, {}, 0, 1.0, false, true,
             101, 203, 413, {101, 203, 514, 616}},
        // The card's white area is narrower than the quiet zone (half a module left, 1 on top, 3
        // right): still the whole square, and the light rectangle says what the caller must whiten.
        Case{"ShortQuietZone", 2, 720, 960, kDarkCard, 100, 120, 396, kNearest, {42, 36, 12, 0}, 0, 0.4, true,
             false, 100, 120, 396, {142, 156, 484, 516}},
        Case{"ShortQuietZoneArea", 2, 720, 960, kDarkCard, 160, 400, 401, kArea, {25, 37, 12, 0}, 0, 0.4, true,
             false, 160, 400, 401, {185, 437, 549, 801}},
        // Small modules and less than a module of white on two sides: the card's edge is read
        // along with the symbol's.
        Case{"Version7ShortQuietZone", 7, 400, 400, kDarkCard, 110, 97, 170, kArea, {10, 10, 0, 0}, 0, 1.0, true,
             false, 110, 97, 170, {120, 107, 280, 267}},
        // A neighbouring picture over a corner of the quiet zone, clear of the symbol's rows and
        // columns: the light rectangle leaves it out.
        Case{"CornerCovered", 2, 720, 960, kLightCard, 100, 120, 396, kNearest, {}, 0, 0.4, true, false,
             100, 120, 396, {110, 140, 496, 516}, {90, 100, 110, 140}},
        // A screenshot cut through the quiet zone: the square reaches past the picture.
        Case{"PastThePictureEdge", 2, 400, 500, kWhite, -20, 50, 330, kNearest, {}, 0, 0.4, true, false,
             -20, 50, 330, {0, 50, 310, 380}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The symbol's corners of an upright square at left, top, turned `degrees` about its centre.
std::array<qr::Point, 4> TurnedSeed(const Symbol& symbol, int left, int top, int size, double degrees) {
  const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
  std::array<qr::Point, 4> seed = SeedFor(symbol, left, top, size, 0);
  for (qr::Point& p : seed) {
    const double dx = p.x - (left + size / 2.0), dy = p.y - (top + size / 2.0);
    p = qr::Point{left + size / 2.0 + c * dx - s * dy, top + size / 2.0 + s * dx + c * dy};
  }
  return seed;
}

TEST(CodeSquare, OnlyAnUprightCodeIsMeasured) {
  const Symbol symbol(2);
  const int left = 160, top = 300, size = 401;
  struct Turn {
    double degrees;
    bool measured;
  };
  // A quarter of a degree is within the tolerance; at one and a half degrees the grid lines drift
  // by most of a module across the symbol although the reader's corners look upright enough.
  for (const Turn& turn : {Turn{0.25, true}, Turn{1.5, false}, Turn{2, false}, Turn{15, false}}) {
    SCOPED_TRACE(turn.degrees);
    const Picture card = DrawTurnedCard(720, 960, symbol, left, top, size, turn.degrees);
    const std::array<qr::Point, 4> seed = TurnedSeed(symbol, left, top, size, turn.degrees);
    for (int modules : {25, 0}) {
      const std::optional<qr::CodeSquare> got =
          qr::MeasureCodeSquare(card.pixels.data(), card.width, card.height, seed, modules);
      ASSERT_EQ(got.has_value(), turn.measured);
      if (got) {
        EXPECT_EQ(got->left, left);
        EXPECT_EQ(got->top, top);
        EXPECT_EQ(got->size, size);
      }
    }
  }

  // The code turned 15 degrees with upright corners around it (a reader that gave its bounding
  // box): not measured either.
  const Picture card = DrawTurnedCard(720, 960, symbol, left, top, size, 15);
  const std::array<qr::Point, 4> seed = TurnedSeed(symbol, left, top, size, 15);
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const qr::Point& p : seed) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const std::array<qr::Point, 4> box = {qr::Point{x0, y0}, qr::Point{x1, y0}, qr::Point{x1, y1}, qr::Point{x0, y1}};
  EXPECT_FALSE(qr::MeasureCodeSquare(card.pixels.data(), card.width, card.height, box, 25).has_value());
  EXPECT_FALSE(qr::MeasureCodeSquare(card.pixels.data(), card.width, card.height, box, 0).has_value());
}

TEST(CodeSquare, AModuleCountThatDisagreesIsNotTrusted) {
  const Symbol symbol(2);
  const Picture card = DrawCard(720, 960, kDarkCard, symbol, 160, 400, 401, Scaling::kArea);
  const std::array<qr::Point, 4> seed = SeedFor(symbol, 160, 400, 401, 0.4);
  ASSERT_TRUE(qr::MeasureCodeSquare(card.pixels.data(), 720, 960, seed, 25).has_value());
  EXPECT_FALSE(qr::MeasureCodeSquare(card.pixels.data(), 720, 960, seed, 29).has_value());
  EXPECT_FALSE(qr::MeasureCodeSquare(card.pixels.data(), 720, 960, seed, 21).has_value());
}

TEST(CodeSquare, AStretchedCodeIsNotMeasured) {
  // 401 pixels wide, 413 tall: no one square fits it.
  const Symbol symbol(2);
  const Picture card = DrawCard(720, 960, kDarkCard, symbol, 160, 400, 401, Scaling::kArea, {}, 413);
  const double m = 401.0 / 33, m_y = 413.0 / 33;
  const std::array<qr::Point, 4> seed = {qr::Point{160 + 4 * m, 400 + 4 * m_y}, qr::Point{160 + 29 * m, 400 + 4 * m_y},
                                         qr::Point{160 + 29 * m, 400 + 29 * m_y}, qr::Point{160 + 4 * m, 400 + 29 * m_y}};
  EXPECT_FALSE(qr::MeasureCodeSquare(card.pixels.data(), 720, 960, seed, 25).has_value());
  EXPECT_FALSE(qr::MeasureCodeSquare(card.pixels.data(), 720, 960, seed, 0).has_value());
}

TEST(CodeSquare, AnInvertedCodeIsNotMeasured) {
  // Light modules on a dark quiet zone: there is no light quiet zone to measure from.
  const Symbol symbol(2);
  Picture card = DrawCard(720, 960, kLightCard, symbol, 160, 400, 401, Scaling::kNearest);
  for (std::uint32_t& px : card.pixels) px ^= 0x00FFFFFF;
  const std::array<qr::Point, 4> seed = SeedFor(symbol, 160, 400, 401, 0.4);
  EXPECT_FALSE(qr::MeasureCodeSquare(card.pixels.data(), 720, 960, seed, 25).has_value());
  EXPECT_FALSE(qr::MeasureCodeSquare(card.pixels.data(), 720, 960, seed, 0).has_value());
}

TEST(CodeSquare, PartlyTransparentPixelsAreLaidOntoWhite) {
  // The card's colour is dark but fully transparent, and its white area leaves two modules of the
  // quiet zone off on the left: read as white, the card there is quiet zone.
  const Symbol symbol(2);
  const Picture card = DrawCard(720, 960, 0x00203040, symbol, 160, 400, 401, Scaling::kNearest, {24, 0, 0, 0});
  const std::array<qr::Point, 4> seed = SeedFor(symbol, 160, 400, 401, 0.4);
  const std::optional<qr::CodeSquare> got = qr::MeasureCodeSquare(card.pixels.data(), 720, 960, seed, 25);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->left, 160);
  EXPECT_EQ(got->size, 401);
  EXPECT_EQ(got->light_left, 160);
  EXPECT_EQ(got->light_right, 561);
}

}  // namespace
