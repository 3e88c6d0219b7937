// The canvas's raster rules: sizes, repaint, Clear, the combine modes, icons, clipping, the
// averaging stretch and the canvas picture (24-bit BMP) with its size options.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "pictures/pictures.h"

using veldrin::Canvas;
using veldrin::pictures::Rendered;

namespace {

constexpr std::uint32_t kFace = Canvas::kButtonFace;

Rendered Block(int w, int h, std::vector<std::uint32_t> px, bool icon = false) {
  Rendered r;
  r.width = w;
  r.height = h;
  r.is_icon = icon;
  r.pixels = std::move(px);
  return r;
}

Rendered Solid(int w, int h, std::uint32_t rgb) {
  return Block(w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, 0xFF000000u | rgb));
}

// Every pixel of the drawing area, 0x00RRGGBB, row by row.
std::vector<std::uint32_t> Area(const Canvas& c) {
  std::vector<std::uint32_t> v;
  for (int y = 0; y < c.area_height(); ++y)
    for (int x = 0; x < c.area_width(); ++x) v.push_back(c.pixel(x, y));
  return v;
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// ---------------------------------------------------------------------------------------------
// Size and repaint

TEST(CanvasSize, OuterSizeIsClampedAndTheAreaIsTwoLess) {
  Canvas c;
  EXPECT_EQ(c.width(), 720);
  EXPECT_EQ(c.height(), 416);
  EXPECT_EQ(c.area_width(), 718);
  EXPECT_EQ(c.area_height(), 414);
  struct Case {
    int write, want;
  };
  for (Case k : {Case{40000, 32627}, Case{32627, 32627}, Case{32628, 32627}, Case{-5, 0},
                 Case{INT_MIN, 0}, Case{1, 1}, Case{300, 300}}) {
    Canvas d(10, 10, 1000);
    d.set_width(k.write);
    EXPECT_EQ(d.width(), k.want) << k.write;
    EXPECT_EQ(d.height(), 10);
    d.set_height(k.write);
    EXPECT_EQ(d.height(), k.want) << k.write;
    EXPECT_EQ(d.area_width(), std::max(0, k.want - 2));
  }
}

TEST(CanvasSize, WritingTheSameSizeChangesNothing) {
  Canvas c(20, 20);
  c.DrawRendered(Solid(3, 3, 0x112233), 0, 0);
  int changes = 0;
  c.on_changed = [&] { ++changes; };
  c.set_width(20);
  c.set_height(20);
  EXPECT_FALSE(c.RepaintPending());
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(c.pixel(1, 1), 0x112233u);
}

TEST(CanvasSize, ResizeMarksRepaintAndRepaintWipesWhatWasDrawn) {
  Canvas c(20, 20);
  int changes = 0;
  c.on_changed = [&] { ++changes; };
  c.set_width(30);
  EXPECT_TRUE(c.RepaintPending());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(c.area_width(), 28);
  // Drawn between the resize and the repaint: shown for now, wiped by the repaint.
  c.DrawRendered(Solid(28, 18, 0x00FF00), 0, 0);
  EXPECT_EQ(c.pixel(27, 17), 0x00FF00u);
  c.Repaint();
  EXPECT_FALSE(c.RepaintPending());
  EXPECT_EQ(Area(c), std::vector<std::uint32_t>(28 * 18, kFace));
}

TEST(CanvasSize, ResizeDoesNotKeepTheOldContent) {
  Canvas c(20, 20);
  c.DrawRendered(Solid(18, 18, 0x0000FF), 0, 0);
  c.set_height(40);
  EXPECT_EQ(Area(c), std::vector<std::uint32_t>(18 * 38, kFace));
}

TEST(CanvasSize, UntouchedSurfaceReadsAsBackgroundAndTakesMemoryAtTheFirstDrawing) {
  Canvas c(14, 10);
  const std::vector<std::uint32_t> face(12 * 8, kFace);
  // Clearing, repainting and drawing outside the surface leave a new canvas untouched.
  c.Clear();
  c.Clear(2, 2, 3, 3);
  c.Repaint();
  c.DrawRendered(Solid(2, 2, 0x0000FF), 12, 0);
  c.DrawRendered(Solid(2, 2, 0x0000FF), 0, -2);
  EXPECT_TRUE(c.blank());
  EXPECT_EQ(Area(c), face);
  // Read back like a surface that holds the background colour in every pixel.
  Canvas filled(14, 10);
  EXPECT_EQ(std::vector<std::uint32_t>(filled.pixels(), filled.pixels() + 12 * 8),
            std::vector<std::uint32_t>(12 * 8, 0xFF000000u | kFace));
  EXPECT_FALSE(filled.blank());
  for (auto size : {std::pair<int, int>{0, 0}, {5, 3}, {-150, -150}})
    EXPECT_EQ(c.GetPicture(size.first, size.second), filled.GetPicture(size.first, size.second));
  // The first drawing on it keeps the background around what it draws.
  c.DrawRendered(Solid(1, 1, 0x123456), 3, 2);
  EXPECT_FALSE(c.blank());
  std::vector<std::uint32_t> want = face;
  want[2 * 12 + 3] = 0x123456;
  EXPECT_EQ(Area(c), want);
  c.Clear(3, 2, 1, 1);
  EXPECT_EQ(Area(c), face);
  // A new size is untouched again.
  c.set_height(12);
  EXPECT_TRUE(c.blank());
}

// ---------------------------------------------------------------------------------------------
// Clear

TEST(CanvasClear, RectangleRules) {
  struct Case {
    std::optional<int> l, t, w, h;
    int x0, y0, x1, y1;  // the cleared pixels, half-open, before clipping to the 18 x 18 area
    int cur_x, cur_y;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, 0, 0, 18, 18, 0, 0},
      {2, 3, 4, 5, 2, 3, 6, 8, 2, 3},
      {6, 7, -4, -5, 2, 2, 6, 7, 2, 2},    // edges in the wrong order are swapped
      {5, 5, 0, 3, 0, 0, 0, 0, 5, 5},      // empty: fills nothing, the position still moves
      {5, 5, 3, 0, 0, 0, 0, 0, 5, 5},
      {-3, -2, 6, 6, 0, 0, 3, 4, -3, -2},  // clipped to the area
      {10, {}, {}, {}, 10, 0, 18, 18, 10, 0},
      {{}, {}, 4, {}, 0, 0, 4, 18, 0, 0},
      {30, {}, {}, {}, 0, 0, 0, 0, 18, 0},  // right edge (the area's) left of the given left: swapped
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0, 0, 0, 0, INT_MAX, INT_MAX},
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 0, 0, INT_MIN, INT_MIN},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "case l=" << k.l.value_or(-999) << " t=" << k.t.value_or(-999)
                                    << " w=" << k.w.value_or(-999) << " h=" << k.h.value_or(-999));
    Canvas c(20, 20);
    c.DrawRendered(Solid(18, 18, 0xABCDEF), 0, 0);
    c.Clear(k.l, k.t, k.w, k.h);
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 18; ++x) {
        bool cleared = x >= k.x0 && x < k.x1 && y >= k.y0 && y < k.y1;
        ASSERT_EQ(c.pixel(x, y), cleared ? kFace : 0xABCDEFu) << x << "," << y;
      }
    EXPECT_EQ(c.current_x(), k.cur_x);
    EXPECT_EQ(c.current_y(), k.cur_y);
  }
}

// ---------------------------------------------------------------------------------------------
// DrawRendered: modes, target size, clipping

TEST(CanvasDraw, CombineModes) {
  constexpr std::uint32_t D = 0x123456, S = 0x336699;
  struct Case {
    std::optional<int> mode;
    std::uint32_t want;
  };
  const Case cases[] = {
      {{}, S},
      {1, S},
      {2, ~S & 0xFFFFFF},
      {3, S ^ D},
      {4, S | D},
      {5, S & D},
      {-0x996633, D},      // k is 0xBBGGRR: the picture's colour, so the canvas stays
      {-0x336699, S},      // the same digits in RGB order are another colour: copied
      {INT_MIN, S},        // no colour value: copied
      {0, S},              // modes outside the table copy
      {6, S},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode.value_or(999));
    Canvas c(10, 10);
    c.DrawRendered(Solid(8, 8, D), 0, 0);
    c.DrawRendered(Solid(2, 2, S), 3, 3, {}, {}, k.mode);
    EXPECT_EQ(c.pixel(3, 3), k.want);
    EXPECT_EQ(c.pixel(4, 4), k.want);
    EXPECT_EQ(c.pixel(2, 3), D);
    EXPECT_EQ(c.pixel(5, 4), D);
  }
}

TEST(CanvasDraw, TransparentColourModeLeavesOnlyThatColour) {
  Canvas c(6, 3);
  c.DrawRendered(Solid(4, 1, 0x0A0B0C), 0, 0);
  c.DrawRendered(Block(4, 1, {0xFF0000FF, 0xFFFF0000, 0xFF0000FF, 0xFF00FF00}), 0, 0, {}, {},
                 -0xFF0000);  // k = blue in 0xBBGGRR
  EXPECT_EQ(c.pixel(0, 0), 0x0A0B0Cu);
  EXPECT_EQ(c.pixel(1, 0), 0xFF0000u);
  EXPECT_EQ(c.pixel(2, 0), 0x0A0B0Cu);
  EXPECT_EQ(c.pixel(3, 0), 0x00FF00u);
}

TEST(CanvasDraw, TargetSizeOmittedOrMinusOneIsOwnSizeOtherNonPositiveDrawsNothing) {
  struct Case {
    std::optional<int> w, h;
    int covered_w, covered_h;
  };
  for (Case k : {Case{{}, {}, 3, 2}, Case{-1, -1, 3, 2}, Case{-1, 4, 3, 4}, Case{5, {}, 5, 2},
                 Case{0, 2, 0, 0}, Case{3, 0, 0, 0}, Case{-2, 2, 0, 0}, Case{3, INT_MIN, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << k.w.value_or(999) << "x" << k.h.value_or(999));
    Canvas c(12, 12);
    c.DrawRendered(Solid(3, 2, 0x00FF00), 1, 1, k.w, k.h);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        bool in = x >= 1 && x < 1 + k.covered_w && y >= 1 && y < 1 + k.covered_h;
        ASSERT_EQ(c.pixel(x, y), in ? 0x00FF00u : kFace) << x << "," << y;
      }
  }
}

TEST(CanvasDraw, ClippingAndNegativePositions) {
  // 4 x 4 picture whose pixel (x, y) is 0x0000xy.
  std::vector<std::uint32_t> px;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) px.push_back(0xFF000000u | (x << 4) | y);
  const Rendered pic = Block(4, 4, px);
  struct Case {
    int left, top;
  };
  for (Case k : {Case{-2, -1}, Case{7, 8}, Case{-3, 9}, Case{-4, 0}, Case{10, 10}, Case{INT_MIN, INT_MIN},
                 Case{INT_MAX, 0}, Case{0, INT_MAX - 1}}) {
    SCOPED_TRACE(testing::Message() << k.left << "," << k.top);
    Canvas c(12, 12);
    c.DrawRendered(pic, k.left, k.top);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const long long sx = static_cast<long long>(x) - k.left, sy = static_cast<long long>(y) - k.top;
        const bool in = sx >= 0 && sx < 4 && sy >= 0 && sy < 4;
        ASSERT_EQ(c.pixel(x, y), in ? static_cast<std::uint32_t>((sx << 4) | sy) : kFace) << x << "," << y;
      }
  }
}

TEST(CanvasDraw, HugeTargetRectangleIsWorkedOutOnlyWhereItIsVisible) {
  // Two billion pixels square, placed so that the area sees the middle of the picture.
  Canvas c(12, 12);
  c.DrawRendered(Block(2, 2, {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004}), -1000000000,
                 -1000000000, 2000000000, 2000000000);
  EXPECT_EQ(c.pixel(0, 0), 0x000004u);
  EXPECT_EQ(c.pixel(9, 9), 0x000004u);
}

TEST(CanvasDraw, MalformedRenderedPictureDrawsNothing) {
  Canvas c(6, 6);
  c.DrawRendered(Block(3, 3, std::vector<std::uint32_t>(4, 0xFF000000)), 0, 0);  // too few pixels
  c.DrawRendered(Block(0, 3, {}), 0, 0);
  EXPECT_EQ(Area(c), std::vector<std::uint32_t>(16, kFace));
}

// ---------------------------------------------------------------------------------------------
// Icons: their own transparency, no mode

TEST(CanvasIcon, TransparentPartsKeepTheCanvasAndPartialAlphaBlends) {
  Canvas c(4, 4);  // area 2 x 2 of button face
  const Rendered icon = Block(2, 2, {0xFFFF0000, 0x00FF00FF, 0x800000FF, 0x00000000}, true);
  c.DrawRendered(icon, 0, 0, {}, {}, 2);  // the mode does not apply to icons
  EXPECT_EQ(c.pixel(0, 0), 0xFF0000u);
  EXPECT_EQ(c.pixel(1, 0), kFace);
  // 0x80 blue over 240 grey: (255 * 128 + 240 * 127) / 255 = 248, (240 * 127) / 255 = 120.
  EXPECT_EQ(c.pixel(0, 1), 0x7878F8u);
  EXPECT_EQ(c.pixel(1, 1), kFace);
}

TEST(CanvasIcon, ScaledIconKeepsItsTransparentQuarter) {
  Canvas c(10, 10);
  c.DrawRendered(Solid(8, 8, 0x102030), 0, 0);
  // Left half opaque green, right half transparent; stretched 2x2 -> 6x4 at (1, 2).
  const Rendered icon = Block(2, 2, {0xFF00FF00, 0x00FFFFFF, 0xFF00FF00, 0x00FFFFFF}, true);
  c.DrawRendered(icon, 1, 2, 6, 4);
  for (int y = 2; y < 6; ++y) {
    for (int x = 1; x <= 3; ++x) EXPECT_EQ(c.pixel(x, y), 0x00FF00u) << x << "," << y;
    for (int x = 4; x <= 6; ++x) EXPECT_EQ(c.pixel(x, y), 0x102030u) << x << "," << y;
  }
  EXPECT_EQ(c.pixel(0, 2), 0x102030u);
  EXPECT_EQ(c.pixel(7, 2), 0x102030u);
}

// ---------------------------------------------------------------------------------------------
// The averaging stretch

TEST(Stretch, EqualSizesCopyExactly) {
  std::vector<std::uint32_t> src;
  std::uint32_t v = 12345;
  for (int i = 0; i < 7 * 5; ++i) src.push_back(v = v * 1103515245u + 12345u);
  std::vector<std::uint32_t> dst(src.size());
  veldrin::StretchAverage(src.data(), 7, 5, dst.data(), 7, 5);
  EXPECT_EQ(dst, src);
}

TEST(Stretch, AreaWeightedAverages) {
  struct Case {
    int sw, sh;
    std::vector<std::uint32_t> src;
    int dw, dh;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      // 2 x 2 -> 1 x 1: per channel (10+20+30+41)/4 = 25.25, (1+2+2+2)/4 = 1.75, (0+0+1+1)/4 = .5 up.
      {2, 2, {0x0A0100FF, 0x140200FF, 0x1E0201FF, 0x290201FF}, 1, 1, {0x190201FF}},
      // 3 -> 2: the middle source pixel is split between both targets, weights 2:1 and 1:2.
      {3, 1, {0xFF000000, 0xFF00005A, 0xFF0000B4}, 2, 1, {0xFF00001E, 0xFF000096}},
      // 2 -> 3: the middle target takes half of each source pixel.
      {2, 1, {0xFF000000, 0xFF0000C8}, 3, 1, {0xFF000000, 0xFF000064, 0xFF0000C8}},
      // 2 -> 4 repeats each pixel.
      {2, 1, {0xFF112233, 0xFF445566}, 4, 1, {0xFF112233, 0xFF112233, 0xFF445566, 0xFF445566}},
      // 1 x 1 -> 3 x 2 repeats it everywhere.
      {1, 1, {0x80ABCDEF}, 3, 2, std::vector<std::uint32_t>(6, 0x80ABCDEF)},
      // 4 x 1 -> 1 x 2: a whole row averaged, repeated down.
      {4, 1, {0xFF000000, 0xFF000001, 0xFF000002, 0xFF000004}, 1, 2, {0xFF000002, 0xFF000002}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh);
    std::vector<std::uint32_t> dst(static_cast<std::size_t>(k.dw) * k.dh);
    veldrin::StretchAverage(k.src.data(), k.sw, k.sh, dst.data(), k.dw, k.dh);
    EXPECT_EQ(dst, k.want);
  }
}

TEST(Stretch, AgreesWithTheOverlapSumsForManySizes) {
  // Brute force from the definition: every source pixel weighted by the area it shares with the
  // target pixel (in units where a source pixel is dw x dh and a target pixel sw x sh).
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    const int sw = 1 + next() % 13, sh = 1 + next() % 13, dw = 1 + next() % 17, dh = 1 + next() % 17;
    std::vector<std::uint32_t> src(static_cast<std::size_t>(sw) * sh);
    for (auto& p : src) p = next();
    std::vector<std::uint32_t> got(static_cast<std::size_t>(dw) * dh);
    veldrin::StretchAverage(src.data(), sw, sh, got.data(), dw, dh);
    auto overlap = [](long long t, long long s_units, long long j, long long d_units) {
      return std::max(0LL, std::min((t + 1) * s_units, (j + 1) * d_units) - std::max(t * s_units, j * d_units));
    };
    for (int ty = 0; ty < dh; ++ty)
      for (int tx = 0; tx < dw; ++tx) {
        std::uint32_t want = 0;
        for (int ch = 0; ch < 32; ch += 8) {
          long long sum = 0;
          for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
              sum += overlap(tx, sw, x, dw) * overlap(ty, sh, y, dh) * ((src[y * sw + x] >> ch) & 0xFF);
          const long long area = static_cast<long long>(sw) * sh;
          want |= static_cast<std::uint32_t>((sum + area / 2) / area) << ch;
        }
        ASSERT_EQ(got[ty * dw + tx], want) << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << tx << ","
                                           << ty;
      }
  }
}

TEST(Stretch, SourcesTooLargeForThirtyTwoBitSumsAverageAsWell) {
  // 4200 x 4100 pixels: 255 times the area no longer fits 32 bits. Left half black, right white.
  const int sw = 4200, sh = 4100;
  std::vector<std::uint32_t> src(static_cast<std::size_t>(sw) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[static_cast<std::size_t>(y) * sw + x] = x < sw / 2 ? 0xFF000000u : 0xFFFFFFFFu;
  std::vector<std::uint32_t> dst(3);
  veldrin::StretchAverage(src.data(), sw, sh, dst.data(), 3, 1);
  // The middle third is half black, half white: 127.5 rounds to 128.
  EXPECT_EQ(dst, (std::vector<std::uint32_t>{0xFF000000u, 0xFF808080u, 0xFFFFFFFFu}));
}

TEST(Stretch, QrIntoItsRectangleCoversExactlyTheRectangle) {
  Canvas c(302, 302);
  std::vector<std::uint32_t> px(100 * 100);
  for (int i = 0; i < 100 * 100; ++i) px[i] = ((i / 100 + i % 100) % 2) ? 0xFF000000 : 0xFFFFFFFF;
  c.DrawRendered(Block(100, 100, px), 10, 15, 240, 240);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) {
      const bool in = x >= 10 && x <= 249 && y >= 15 && y <= 254;
      if (!in) ASSERT_EQ(c.pixel(x, y), kFace) << x << "," << y;
      // Inside, the 2.4x enlargement of a checkerboard gives pure and averaged greys, never the face.
      else
        ASSERT_NE(c.pixel(x, y), kFace) << x << "," << y;
    }
  // Target pixel 0 lies wholly inside source pixel 0 (white), target 2 straddles pixels 0 and 1.
  EXPECT_EQ(c.pixel(10, 15), 0xFFFFFFu);
  EXPECT_EQ(c.pixel(12, 15), 0x666666u);  // 40% of white pixel 0, 60% of black pixel 1
}

// ---------------------------------------------------------------------------------------------
// GetPicture

TEST(CanvasPicture, HeaderBytesRowOrderAndFiller) {
  Canvas c(5, 4);  // area 3 x 2: stride 12, pixel array 24, file 78
  c.DrawRendered(Block(3, 2, {0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C, 0xFF0D0E0F, 0xFF101112}), 0, 0);
  const std::vector<std::uint8_t> bmp = c.GetPicture();
  const std::vector<std::uint8_t> want = {
      'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                     // file header
      40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,      // info header ...
      24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // bottom row first, blue green red, then 3 filler bytes of 0
      0x0C, 0x0B, 0x0A, 0x0F, 0x0E, 0x0D, 0x12, 0x11, 0x10, 0, 0, 0,
      0x03, 0x02, 0x01, 0x06, 0x05, 0x04, 0x09, 0x08, 0x07, 0, 0, 0};
  EXPECT_EQ(bmp, want);
}

TEST(CanvasPicture, WorkedSizes) {
  struct Case {
    int outer_w, outer_h;
    std::uint32_t w, h, stride, file;
  };
  for (Case k : {Case{720, 416, 718, 414, 2156, 892638}, Case{300, 400, 298, 398, 896, 356662},
                 Case{3, 3, 1, 1, 4, 58}, Case{6, 3, 4, 1, 12, 66}}) {
    SCOPED_TRACE(testing::Message() << k.outer_w << "x" << k.outer_h);
    Canvas c(k.outer_w, k.outer_h);
    c.Clear();
    const auto bmp = c.GetPicture();
    ASSERT_EQ(bmp.size(), k.file);
    EXPECT_EQ(Le32(bmp, 2), k.file);
    EXPECT_EQ(Le32(bmp, 18), k.w);
    EXPECT_EQ(Le32(bmp, 22), k.h);
    EXPECT_EQ(Le32(bmp, 34), k.stride * k.h);
    // One colour, the button face, everywhere; filler bytes zero.
    for (std::uint32_t y = 0; y < k.h; ++y)
      for (std::uint32_t i = 0; i < k.stride; ++i)
        ASSERT_EQ(bmp[54 + y * k.stride + i], i < 3 * k.w ? 0xF0 : 0) << y << "," << i;
  }
}

TEST(CanvasPicture, SizeOptions) {
  struct Case {
    int outer;
    std::optional<int> w, h;
    int want_w, want_h;  // 0: empty byte set
  };
  const Case cases[] = {
      {720, {}, {}, 718, 718},
      {720, 0, 0, 718, 718},
      {720, 100, 50, 100, 50},
      {720, -50, -50, 359, 359},
      {720, -5, -10, 72, 72},     // below 10 percent counts as 10: 71.8 -> 72
      {720, -33, -200, 237, 1436},
      {12, -15, -25, 2, 3},       // 1.5 -> 2 and 2.5 -> 3: halves go up
      {12, -14, -24, 1, 2},
      {12, INT_MIN, 1, 0, 0},     // 10 * 2^31 percent of 10: far beyond any sane picture
      {4, -10, {}, 0, 0},         // 10 percent of 2 is 0.2 -> 0: empty
      {4, {}, -10, 0, 0},
      {2, {}, {}, 0, 0},          // no drawing area
      {0, 5, 5, 0, 0},
      {720, INT_MAX, INT_MAX, 0, 0},
      {720, 20000, 20000, 0, 0},  // 1.2 GB of BMP: refused
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.outer << ": " << k.w.value_or(999) << "x" << k.h.value_or(999));
    Canvas c(k.outer, k.outer);
    const auto bmp = c.GetPicture(k.w, k.h);
    if (k.want_w == 0) {
      EXPECT_TRUE(bmp.empty());
      continue;
    }
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(Le32(bmp, 18), static_cast<std::uint32_t>(k.want_w));
    EXPECT_EQ(Le32(bmp, 22), static_cast<std::uint32_t>(k.want_h));
    const std::size_t stride = (24u * k.want_w + 31) / 32 * 4;
    EXPECT_EQ(bmp.size(), 54 + stride * k.want_h);
  }
}

// A picture made into memory that held another one (filled with 0xAA here): the same bytes as a
// fresh GetPicture after the caller's headroom, which stays as it was; padding and header fields
// that are zero are written, not left over.
TEST(CanvasPicture, MadeAgainInUsedMemoryMatchesAFreshPicture) {
  struct Case {
    const char* name;
    int outer_w, outer_h;
    std::size_t used;  // bytes the memory held before, all 0xAA
    std::optional<int> w;
  };
  const Case cases[] = {
      {"rows with padding, memory of the same size", 5, 4, 8 + 78, {}},
      {"rows with padding, larger memory", 5, 4, 4000, {}},
      {"smaller memory", 40, 30, 100, {}},
      {"resampled", 40, 30, 20000, -50},
      {"no drawing area", 2, 2, 300, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas c(k.outer_w, k.outer_h);
    c.Clear();
    c.DrawRendered(Block(3, 2, {0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C, 0xFF0D0E0F, 0xFF101112}), 0, 0);
    const std::vector<std::uint8_t> fresh = c.GetPicture(k.w, k.w);
    std::vector<std::uint8_t> out(k.used, 0xAA);
    const bool made = c.GetPictureInto(out, 8, k.w, k.w);
    EXPECT_EQ(made, !fresh.empty());
    ASSERT_EQ(out.size(), 8 + fresh.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 8), std::vector<std::uint8_t>(8, 0xAA));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 8, out.end()), fresh);
  }
}

TEST(CanvasPicture, ResampledPictureAveragesTheArea) {
  Canvas c(4, 4);  // area 2 x 2
  c.DrawRendered(Block(2, 2, {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000}), 0, 0);
  const auto bmp = c.GetPicture(1, 1);
  ASSERT_EQ(bmp.size(), 58u);
  // (0+255+0+0)/4 = 63.75 -> 64 for each channel.
  EXPECT_EQ(bmp[54], 64);
  EXPECT_EQ(bmp[55], 64);
  EXPECT_EQ(bmp[56], 64);
}

// ---------------------------------------------------------------------------------------------
// Storage budget

TEST(CanvasBudget, RowsBeyondTheBudgetReadAsBackground) {
  Canvas c(12, 12, 10 * 4);  // area 10 x 10, room for 4 rows
  EXPECT_EQ(c.stored_width(), 10);
  EXPECT_EQ(c.stored_height(), 4);
  c.DrawRendered(Solid(10, 10, 0x00FF00), 0, 0);
  EXPECT_EQ(c.pixel(5, 3), 0x00FF00u);
  EXPECT_EQ(c.pixel(5, 4), kFace);
  const auto bmp = c.GetPicture();
  ASSERT_EQ(bmp.size(), 54u + 32 * 10);
  // Bottom row first: rows 9..4 are face, rows 3..0 green.
  EXPECT_EQ(bmp[54 + 0 * 32 + 1], 0xF0);
  EXPECT_EQ(bmp[54 + 6 * 32 + 1], 0xFF);
  EXPECT_EQ(bmp[54 + 6 * 32 + 0], 0x00);
}

TEST(CanvasBudget, LargestOuterSizeIsLegalWithoutStoringIt) {
  Canvas c(100, 100, 1 << 20);
  c.set_width(Canvas::kMaxOuter);
  c.set_height(Canvas::kMaxOuter);
  EXPECT_EQ(c.area_width(), 32625);
  EXPECT_LE(static_cast<std::uint64_t>(c.stored_width()) * c.stored_height(), 1u << 20);
  c.Clear();
  c.DrawRendered(Solid(2, 2, 0x0000FF), 32000, 0, 600, 30);
  EXPECT_EQ(c.pixel(32599, 0), 0x0000FFu);
  EXPECT_TRUE(c.GetPicture().empty());  // 3 GB of BMP
}

}  // namespace
