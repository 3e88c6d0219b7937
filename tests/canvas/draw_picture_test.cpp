// DrawPicture with real picture files loaded through the picture registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../pictures/fixtures.h"
#include "canvas/canvas.h"
#include "pictures/pictures.h"

using veldrin::Canvas;
namespace pic = veldrin::pictures;
using pic::testing::Bytes;

namespace {

// The canvas colour before anything is drawn; each untouched pixel in these tests is expected to
// equal it.
constexpr std::uint32_t kFace = Canvas::kButtonFace;

// A 24-bit BMP (top row first in `rgb`, 0x00RRGGBB) stored bottom-up as BMP files usually are.
Bytes Bmp24(int w, int h, const std::vector<std::uint32_t>& rgb) {
  // Rows are collected from the bottom row of `rgb` upward, and each pixel is written blue, green,
  // red, the byte order of a 24-bit BMP: 0x102030 becomes bytes 0x30, 0x20, 0x10.
  std::vector<Bytes> rows;
  for (int y = h - 1; y >= 0; --y) {
    Bytes row;
    for (int x = 0; x < w; ++x) {
      // `rgb` is top row first, so row y starts at y * w; y is widened to size_t before the
      // multiply.
      const std::uint32_t c = rgb[static_cast<std::size_t>(y) * w + x];
      row.push_back(c & 0xFF);
      row.push_back((c >> 8) & 0xFF);
      row.push_back((c >> 16) & 0xFF);
    }
    rows.push_back(row);
  }
  return pic::testing::MakeBmp(w, h, 24, {}, rows);
}

// Ties one loaded picture to a test's scope, so a failing ASSERT still releases it; the tests
// treat a number of 0 as a failed load and check for it before drawing.
struct Loaded {
  explicit Loaded(const Bytes& file) : number(pic::LoadPicture(file)) {}
  ~Loaded() { pic::ReleasePicture(number); }
  std::int32_t number;
};

// Reads the drawable area row by row, top row first, into one vector so a whole area is compared
// in one EXPECT.
std::vector<std::uint32_t> Area(const Canvas& c) {
  std::vector<std::uint32_t> v;
  for (int y = 0; y < c.area_height(); ++y)
    for (int x = 0; x < c.area_width(); ++x) v.push_back(c.pixel(x, y));
  return v;
}

// Numbers never issued (0 and an arbitrary large one) and a number already released must all be
// ignored by both the own-size and the stretched overload.
TEST(DrawPicture, NoPictureOrReleasedPictureChangesNothing) {
  Canvas c(10, 10);
  const std::int32_t n = pic::LoadPicture(Bmp24(2, 2, {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000}));
  ASSERT_NE(n, 0);
  pic::ReleasePicture(n);
  for (std::int32_t number : {0, n, 123456789}) {
    c.DrawPicture(number, 0, 0);
    c.DrawPicture(number, 1, 1, 5, 5, 3);
  }
  // The test expects the drawable area of a 10 x 10 canvas to hold 64 pixels (8 x 8), all still
  // the face colour.
  EXPECT_EQ(Area(c), std::vector<std::uint32_t>(64, kFace));
}

TEST(DrawPicture, FrameAtItsOwnSizeLosesTwoColumnsAndRowsOnACanvasOfItsSize) {
  std::vector<std::uint32_t> px;
  // Multiplying 0x010203 by i + 1 gives each pixel its own colour with no carry between channels:
  // the last, i = 29, is 30 * 0x010203 = 0x1E3C5A.
  for (int i = 0; i < 6 * 5; ++i) px.push_back(0x010203u * static_cast<std::uint32_t>(i + 1));
  Loaded frame(Bmp24(6, 5, px));
  ASSERT_NE(frame.number, 0);
  Canvas c(100, 100);
  // The canvas is set to the picture's own 6 x 5 after construction; Repaint and Clear run before
  // drawing, so nothing they do can paint over the picture.
  c.set_width(6);
  c.set_height(5);
  c.Repaint();
  c.Clear();
  c.DrawPicture(frame.number, 0, 0);
  const auto bmp = c.GetPicture();
  // GetPicture returns a BMP: 54 header bytes, then 3 rows of 4 pixels at 3 bytes, 12 bytes a row,
  // already a multiple of four so no padding.
  ASSERT_EQ(bmp.size(), 54u + 12 * 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // Rows are stored bottom-up, so canvas row y is BMP row 2 - y; each pixel's bytes are blue,
      // green, red.
      const std::uint8_t* p = bmp.data() + 54 + (2 - y) * 12 + x * 3;
      // Only the top-left 4 x 3 of the picture survives: the lost columns and rows are the right
      // and bottom ones.
      const std::uint32_t want = px[y * 6 + x];
      EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16, static_cast<int>(want)) << x << "," << y;
    }
}

TEST(DrawPicture, StretchedPictureIsTheAveragingStretchOfItsPixels) {
  std::vector<std::uint32_t> rgb;
  std::vector<std::uint32_t> argb;
  for (int i = 0; i < 7 * 3; ++i) {
    // Red i * 37 passes 255 from i = 7 (259); the excess lands above bit 23, which Bmp24 drops and
    // the 0xFF000000 in argb covers, so both inputs share the same low 24 bits.
    rgb.push_back((i * 37u) << 16 | (i * 11u) << 8 | (255u - i * 5u));
    argb.push_back(0xFF000000u | rgb.back());
  }
  Loaded p(Bmp24(7, 3, rgb));
  ASSERT_NE(p.number, 0);
  Canvas c(22, 12);
  // Drawn at (2, 1) as 17 x 9, the picture covers columns 2 to 18 and rows 1 to 9.
  c.DrawPicture(p.number, 2, 1, 17, 9);
  std::vector<std::uint32_t> want(17 * 9);
  // The expected pixels come from the same averaging stretch run on the opaque copy; the
  // comparison masks off its alpha byte.
  veldrin::StretchAverage(argb.data(), 7, 3, want.data(), 17, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 17; ++x) ASSERT_EQ(c.pixel(2 + x, 1 + y), want[y * 17 + x] & 0xFFFFFF) << x << "," << y;
  // Column 1 and column 19 lie just outside the drawn rectangle and must keep the face colour.
  EXPECT_EQ(c.pixel(1, 1), kFace);
  EXPECT_EQ(c.pixel(19, 9), kFace);
}

TEST(DrawPicture, PngTransparencyComesOutWhiteNotTheCanvasBelow) {
  // BGRA: fully transparent red, opaque blue, half-transparent black, opaque black.
  const Bytes png = pic::testing::MakePng(2, 2, {0, 0, 255, 0, 255, 0, 0, 255, 0, 0, 0, 128, 0, 0, 0, 255});
  Loaded p(png);
  ASSERT_NE(p.number, 0);
  Canvas c(6, 6);
  // Empty width and height draw at the picture's own size; the last argument is the mode.
  c.DrawPicture(p.number, 0, 0, {}, {}, 1);
  c.DrawPicture(p.number, 2, 2, {}, {}, 1);  // over the first drawing: still no show-through
  for (int off : {0, 2}) {
    // The fully transparent pixel comes out white, not the face colour underneath.
    EXPECT_EQ(c.pixel(off + 0, off + 0), 0xFFFFFFu);
    EXPECT_EQ(c.pixel(off + 1, off + 0), 0x0000FFu);
    const std::uint32_t g = pic::BlendChannel(0, 255, 128);  // 127 with the single-precision factor
    // Half-transparent black is blended toward white, the same level in all three channels.
    EXPECT_EQ(c.pixel(off + 0, off + 1), g << 16 | g << 8 | g);
    EXPECT_EQ(c.pixel(off + 1, off + 1), 0x000000u);
  }
}

// A one-image icon (type 1) or cursor (type 2): 32-bit BGRA pixels (top row first) and an AND
// mask in which a set bit marks a transparent pixel.
Bytes Icon(int w, int h, const std::vector<std::uint32_t>& argb, const std::vector<bool>& transparent,
           int type = 1) {
  // Each AND-mask row is one bit a pixel rounded up to whole 32-bit words: for w = 2, (2 + 31) /
  // 32 * 4 = 4 bytes.
  const std::size_t mask_stride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
  // The image is a 40-byte BITMAPINFOHEADER, 4 bytes a pixel, then the mask.
  const std::size_t image_size = 40 + 4u * w * h + mask_stride * h;
  // A 6-byte file header and one 16-byte directory entry come first, which is why offset 18
  // records the image at 22.
  Bytes b(6 + 16 + image_size, 0);
  pic::testing::Put16(b, 2, type);
  pic::testing::Put16(b, 4, 1);
  // Width and height are single bytes of the directory entry, so this helper fits only sizes up to
  // 255.
  b[6] = static_cast<std::uint8_t>(w);
  b[7] = static_cast<std::uint8_t>(h);
  pic::testing::Put16(b, 10, 1);
  pic::testing::Put16(b, 12, 32);
  pic::testing::Put32(b, 14, static_cast<std::uint32_t>(image_size));
  pic::testing::Put32(b, 18, 22);
  const std::size_t img = 22;
  pic::testing::Put32(b, img + 0, 40);
  pic::testing::Put32(b, img + 4, w);
  // The header's height counts the colour image and the mask together, hence twice h.
  pic::testing::Put32(b, img + 8, 2 * h);
  pic::testing::Put16(b, img + 12, 1);
  pic::testing::Put16(b, img + 14, 32);
  std::size_t at = img + 40;
  // Pixel rows, then mask rows, are written bottom-up, like a BMP.
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x, at += 4) pic::testing::Put32(b, at, argb[static_cast<std::size_t>(y) * w + x]);
  // Within a mask byte the leftmost pixel is the highest bit: x = 1 sets 0x40, and x = 8 would
  // start the next byte.
  for (int y = h - 1; y >= 0; --y, at += mask_stride)
    for (int x = 0; x < w; ++x)
      if (transparent[static_cast<std::size_t>(y) * w + x]) b[at + x / 8] |= 0x80 >> (x % 8);
  return b;
}

TEST(DrawPicture, IconAndCursorKeepTheCanvasWhereTheyAreTransparent) {
  constexpr std::uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> argb;
    std::vector<bool> mask;
    std::uint32_t want[4];  // kFace where the canvas must show
  };
  const Case cases[] = {
      // With alpha, the alpha channel is the transparency and the mask plays no part.
      {"alpha", {0xFF000000 | R, 0x00000000 | B, 0xFF000000 | B, 0xFF000000 | G}, {false, false, true, false},
       {R, kFace, B, G}},
      // Without any alpha, the AND mask is.
      {"mask", {R, B, B, G}, {false, true, true, false}, {R, kFace, kFace, G}},
  };
  for (const Case& k : cases)
    for (int type : {1, 2}) {
      // Each case runs once as an icon (type 1) and once as a cursor (type 2), named in any
      // failure message.
      SCOPED_TRACE(testing::Message() << k.what << (type == 1 ? " icon" : " cursor"));
      Loaded p(Icon(2, 2, k.argb, k.mask, type));
      ASSERT_NE(p.number, 0);
      Canvas c(8, 8);
      c.DrawPicture(p.number, 0, 0);
      EXPECT_EQ(c.pixel(0, 0), k.want[0]);
      EXPECT_EQ(c.pixel(1, 0), k.want[1]);
      EXPECT_EQ(c.pixel(0, 1), k.want[2]);
      EXPECT_EQ(c.pixel(1, 1), k.want[3]);
      // Scaled to 4 x 4 at (2, 2), mode ignored: the transparent quarters still show the canvas.
      c.DrawPicture(p.number, 2, 2, 4, 4, 2);
      // At 4 x 4 each source pixel fills a 2 x 2 quarter, so (5, 2) stands for source pixel (1,
      // 0), and likewise for the other corners.
      EXPECT_EQ(c.pixel(2, 2), k.want[0]);
      EXPECT_EQ(c.pixel(5, 2), k.want[1]);
      EXPECT_EQ(c.pixel(2, 5), k.want[2]);
      EXPECT_EQ(c.pixel(5, 5), k.want[3]);
    }
}

}  // namespace
