// A picture stretched once and drawn many times gives exactly the canvas pixels that stretching
// it at every drawing gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../pictures/format_fixtures.h"
#include "canvas/canvas.h"
#include "pictures/pictures.h"

namespace veldrin {
namespace {

namespace fx = pictures::testing;
using fx::Bytes;

// Loads a picture on construction and releases it on destruction, so every early return in a test
// still frees it. A number of 0 means the load failed.
struct Loaded {
  explicit Loaded(const Bytes& file) : number(pictures::LoadPicture(file)) {}
  ~Loaded() { pictures::ReleasePicture(number); }
  std::int32_t number;
};

std::vector<std::uint32_t> Noise(std::size_t n, std::uint32_t seed) {
  // A fixed seed with mt19937 gives the same pixels on every run, so a failure can be reproduced.
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> v(n);
  for (auto& c : v) c = rng();
  return v;
}

Bytes Bmp24(int w, int h, std::uint32_t seed) {
  const auto rgb = Noise(static_cast<std::size_t>(w) * h, seed);
  std::vector<Bytes> rows;
  // Rows are written from the bottom row up, with blue, green and red taken from the low three
  // bytes of each noise value.
  for (int y = h - 1; y >= 0; --y) {
    Bytes row;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = rgb[static_cast<std::size_t>(y) * w + x];
      row.insert(row.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
    }
    rows.push_back(row);
  }
  return fx::MakeBmp(w, h, 24, {}, rows);
}

// Straight BGRA with every alpha from fully transparent to opaque.
Bytes PngWithAlpha(int w, int h, std::uint32_t seed) {
  const auto bgra = Noise(static_cast<std::size_t>(w) * h, seed);
  Bytes b;
  for (std::uint32_t c : bgra) b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), std::uint8_t(c >> 24)});
  return fx::MakePng(w, h, b);
}

// A 32-bit icon whose alpha runs through every kind of value.
Bytes Icon32(int w, int h, std::uint32_t seed) {
  const auto argb = Noise(static_cast<std::size_t>(w) * h, seed);
  std::vector<Bytes> colour, mask;
  for (int y = h - 1; y >= 0; --y) {
    Bytes row;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = argb[static_cast<std::size_t>(y) * w + x];
      row.insert(row.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), std::uint8_t(c >> 24)});
    }
    colour.push_back(row);
    // An all-zero mask row of (w + 7) / 8 bytes leaves the alpha channel alone to decide
    // transparency.
    mask.push_back(Bytes((static_cast<std::size_t>(w) + 7) / 8, 0));
  }
  return fx::MakeIcon({{w, h, 0, fx::IconDib(w, h, 32, {}, colour, mask)}});
}

Bytes Pcx1(int w, int h) {
  const int bpl = (w + 7) / 8;
  Bytes raw;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < bpl; ++i) raw.push_back(static_cast<std::uint8_t>(0x5A ^ (y * 37 + i)));
  Bytes file = fx::PcxHeader(3, 1, 1, 0, 0, w - 1, h - 1, bpl);
  const Bytes rle = fx::PcxRle(raw);
  file.insert(file.end(), rle.begin(), rle.end());
  return file;
}

// A canvas with a pattern under the picture, so that every kind of blending shows.
Canvas Patterned(int outer_w, int outer_h) {
  Canvas c(outer_w, outer_h);
  // The picture underneath is two pixels smaller each way, so the canvas's own background is left
  // showing along the right and bottom.
  Loaded under(Bmp24(outer_w - 2, outer_h - 2, 99));
  c.DrawPicture(under.number, 0, 0);
  return c;
}

TEST(PreparedPicture, DrawsTheSamePixelsAsStretchingAtEachDrawing) {
  struct Source {
    const char* name;
    Bytes file;
  };
  const Source sources[] = {
      {"bmp 2x2", Bmp24(2, 2, 1)},          {"bmp 300x200", Bmp24(300, 200, 2)},
      {"bmp 97x131", Bmp24(97, 131, 3)},    {"png alpha 50x40", PngWithAlpha(50, 40, 4)},
      {"icon 32x32", Icon32(32, 32, 5)},    {"icon 16x16", Icon32(16, 16, 6)},
      {"pcx 1-bit 21x9", Pcx1(21, 9)},
  };
  struct Target {
    int left, top, w, h;
  };
  // Style rectangles, the picture's own size (-1), and places partly or wholly off the canvas.
  const Target targets[] = {
      {10, 15, 240, 240}, {10, 95, 282, 282}, {23, 30, 205, 205}, {4, 4, -1, -1},
      {-30, -7, 100, 60}, {200, 300, 282, 282}, {400, 10, 50, 50}, {7, 9, 1, 1},
  };
  // The patterned canvas is built once and copied for each target, so every comparison starts from
  // the same pixels.
  const Canvas base = Patterned(320, 400);
  for (const Source& s : sources) {
    Loaded pic(s.file);
    ASSERT_NE(pic.number, 0) << s.name;
    for (const Target& t : targets) {
      SCOPED_TRACE(testing::Message() << s.name << " at " << t.left << "," << t.top << " "
                                      << t.w << "x" << t.h);
      // each stretches the picture at the moment of drawing; once and twice draw a block prepared
      // beforehand.
      Canvas each = base;
      Canvas once = base;
      each.DrawPicture(pic.number, t.left, t.top, t.w, t.h);
      // A size of -1 asks for the picture's own size, the same value DrawPicture gets for that
      // target.
      const auto prepared = Canvas::Prepare(pic.number, t.w, t.h);
      ASSERT_TRUE(prepared.has_value());
      // Drawn twice, as on two frames: the block is not changed by drawing it.
      Canvas twice = base;
      // The same prepared block is drawn onto two canvases. Both must match each, which shows the
      // first drawing left the block as it was.
      twice.DrawPrepared(*prepared, t.left, t.top);
      once.DrawPrepared(*prepared, t.left, t.top);
      EXPECT_EQ(once.GetPicture(), each.GetPicture());
      EXPECT_EQ(twice.GetPicture(), each.GetPicture());
    }
  }
}

TEST(PreparedPicture, NothingToPrepareWhereDrawPictureDrawsNothing) {
  Loaded pic(Bmp24(4, 4, 7));
  // Prepare refuses a picture number of 0, a zero width, and a negative size other than the -1
  // that means the picture's own size.
  EXPECT_FALSE(Canvas::Prepare(0, 10, 10).has_value());
  EXPECT_FALSE(Canvas::Prepare(pic.number, 0, 10).has_value());
  EXPECT_FALSE(Canvas::Prepare(pic.number, 10, -2).has_value());
  // A number that was valid but has since been released must also give nothing.
  const std::int32_t released = pictures::LoadPicture(Bmp24(4, 4, 8));
  pictures::ReleasePicture(released);
  EXPECT_FALSE(Canvas::Prepare(released, 10, 10).has_value());
}

}  // namespace
}  // namespace veldrin
