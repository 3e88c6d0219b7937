// QR pictures over 4 M pixels: read row by row into a reduced copy (every n x n square averaged),
// and parts taken again at full size, compared for every kind with the same file decoded whole.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "fixtures.h"
#include "format_fixtures.h"
#include "pictures/pictures.h"

namespace veldrin::pictures::testing {
namespace {

// Over 4 M pixels, under 2 x 2048 on the longer side: the copy averages squares of 2 x 2 and the
// last column of squares is one pixel wide.
constexpr int kWidth = 2601, kHeight = 1700;

// Builds one large picture in each of several file kinds from a single index pattern, then checks
// the reduced loader against a whole decode of the same file. Every maker takes its colours from
// Index and Colour, so each case encodes the same picture as far as its kind allows. The main test
// decodes a file whole and renders it on white, loads it again through LoadPicture with
// QrPictureLimits, and compares each copy pixel with the rounded mean of its 2 x 2 square. It then
// asks DecodePart for regions at full size and compares them pixel for pixel with the whole
// render. A second test checks the 8192-a-side limit.
std::uint8_t Index(int x, int y) { return static_cast<std::uint8_t>((x / 7 + (y / 5) * 3 + (x * y) % 11) & 0xFF); }
// Packs an index into 0xRRGGBB: red is i, green is 255 - i, blue is i * 37 kept to 8 bits, so
// Colour(2) is 0x02FD4A.
std::uint32_t Colour(int i) {
  return (static_cast<std::uint32_t>(i) << 16) | (static_cast<std::uint32_t>(255 - i) << 8) |
         static_cast<std::uint32_t>((i * 37) & 0xFF);
}
// Entry i holds Colour(i), so an indexed file shows the same colour that Bgra and Jpeg write
// directly for that index.
std::vector<std::uint32_t> Palette(int entries) {
  std::vector<std::uint32_t> palette;
  for (int i = 0; i < entries; ++i) palette.push_back(Colour(i));
  return palette;
}

// Row-major indexes; the modulo keeps them inside the palette, for example 2 for the 1-bit cases.
Bytes Indexes(int w, int h, int modulo) {
  Bytes out(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[static_cast<std::size_t>(y) * w + x] = Index(x, y) % modulo;
  return out;
}

// Pixels in B, G, R, A order; with alpha, each column whose x is a multiple of 3 takes alpha y %
// 256, and the rest stay opaque.
Bytes Bgra(bool with_alpha) {
  Bytes out(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t c = Colour(Index(x, y));
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
      p[3] = with_alpha && x % 3 == 0 ? static_cast<std::uint8_t>(y % 256) : 255;
    }
  return out;
}

// Lossless with exact set, so the colour under transparent pixels is kept; an empty result makes
// the test's ASSERT_FALSE(file.empty()) fail.
Bytes Webp() {
  const Bytes bgra = Bgra(true);
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return {};
  config.lossless = 1;
  config.exact = 1;
  config.method = 0;
  picture.use_argb = 1;
  picture.width = kWidth;
  picture.height = kHeight;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  Bytes file;
  if (WebPPictureImportBGRA(&picture, bgra.data(), kWidth * 4) && WebPEncode(&config, &picture))
    file.assign(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return file;
}

// An 8-bit RLE bitmap, bottom-up: each row as runs of equal indexes, the last row left out (it
// stays black) and the data ended by a delta over it.
Bytes Rle8() {
  Bytes data;
  // Rows are stored bottom-up, so stored 0 is y = kHeight - 1; only kHeight - 1 rows are written,
  // and the top row y = 0 is never stored.
  for (int stored = 0; stored < kHeight - 1; ++stored) {
    const int y = kHeight - 1 - stored;
    for (int x = 0; x < kWidth;) {
      int run = 1;
      while (x + run < kWidth && run < 255 && Index(x + run, y) == Index(x, y)) ++run;
      data.push_back(static_cast<std::uint8_t>(run));
      data.push_back(Index(x, y));
      x += run;
    }
    // End-of-line marker after every stored row but the last; the closing sequence below follows
    // the last row instead.
    if (stored < kHeight - 2) data.insert(data.end(), {0, 0});
  }
  // Delta of 0 right and 1 up moves past the top row, then 0, 1 ends the bitmap.
  data.insert(data.end(), {0, 2, 0, 1, 0, 1});
  return bmp_test::BmpFile({.width = kWidth, .height = kHeight, .bits = 8, .compression = bmp_layout::kRle8,
                            .palette = Palette(256)},
                           data);
}

// The logical screen is always kWidth x kHeight, so a smaller image such as 2000 x 1500 leaves the
// rest of the screen uncovered.
Bytes Gif(bool interlaced, int image_width, int image_height) {
  const Bytes all = Indexes(image_width, image_height, 256);
  Bytes stored;
  const auto add_row = [&](int y) {
    stored.insert(stored.end(), all.begin() + static_cast<long>(y) * image_width,
                  all.begin() + static_cast<long>(y + 1) * image_width);
  };
  if (interlaced) {
    // The four GIF passes store rows 0, 8, 16…, then 4, 12…, then 2, 6…, then 1, 3…
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int y = start; y < image_height; y += step) add_row(y);
  } else {
    stored = all;
  }
  GifImage image{.width = image_width, .height = image_height, .interlaced = interlaced, .local_table = {}, .indexes = stored};
  return MakeGif(kWidth, kHeight, Palette(256), {GifImageBlock(image)});
}

Bytes Pcx(int bits, int planes) {
  // With kWidth 2601, a 1-bit line is (2601 + 7) / 8 + 1 = 327 bytes, and an 8-bit line is 2602
  // bytes.
  const int bytes_per_line = bits == 1 ? (kWidth + 7) / 8 + 1 : kWidth + 1;  // one byte of padding
  Bytes raw;
  for (int y = 0; y < kHeight; ++y)
    for (int plane = 0; plane < planes; ++plane)
      for (int b = 0; b < bytes_per_line; ++b) {
        std::uint8_t v = 0;
        if (bits == 1) {
          // Eight pixels per byte, most significant bit first, each the low bit of Index; the
          // padding byte also takes pattern bits from x beyond the width.
          for (int i = 0; i < 8; ++i) v = static_cast<std::uint8_t>(v << 1 | (Index(b * 8 + i, y) & 1));
        } else if (b < kWidth) {
          // With three planes, plane 0 takes red (shift 16), plane 1 green and plane 2 blue; the
          // padding byte of an 8-bit line stays 0.
          v = planes == 3 ? static_cast<std::uint8_t>(Colour(Index(b, y)) >> (16 - 8 * plane)) : Index(b, y);
        }
        raw.push_back(v);
      }
  Bytes out = PcxHeader(5, bits, planes, 0, 0, kWidth - 1, kHeight - 1, bytes_per_line);
  const Bytes packed = PcxRle(raw);
  out.insert(out.end(), packed.begin(), packed.end());
  if (bits == 8 && planes == 1) {
    // The byte 12 announces the 256-colour table that follows the image data; only 8-bit
    // single-plane files get it.
    out.push_back(12);
    PutTable(out, Palette(256));
  }
  return out;
}

Bytes Jpeg() {
  Bytes samples(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t c = Colour(Index(x, y));
      std::uint8_t* p = &samples[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      // Samples in R, G, B order, three components, encoded at quality 90.
      p[0] = (c >> 16) & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = c & 0xFF;
    }
  return MakeJpeg(kWidth, kHeight, 3, samples, 90);
}

struct Case {
  const char* name;
  std::function<Bytes()> make;
  // The copy is the exact average of the picture's squares of 2 x 2 (not so for libwebp's and
  // libjpeg's own scaling to the same size, which are compared loosely).
  bool exact_copy = true;
};

const Case kCases[] = {
    {"PNG, RGBA with transparency", [] { return MakePng(kWidth, kHeight, Bgra(true)); }},
    {"PNG, palette with tRNS, Adam7-interlaced",
     [] {
       return MakePalettePng({.width = kWidth, .height = kHeight, .indices = Indexes(kWidth, kHeight, 256),
                              .palette = Palette(256), .alpha = {0, 128, 255, 7}, .interlaced = true});
     }},
    {"PNG, 1-bit palette",
     [] {
       return MakePalettePng({.width = kWidth, .height = kHeight, .bits = 1, .indices = Indexes(kWidth, kHeight, 2),
                              .palette = {0x000000, 0xFFFFFF}, .alpha = {}});
     }},
    {"BMP, 24-bit bottom-up",
     [] {
       const auto rows = bmp_test::BmpRows(kWidth, kHeight, 24, false, [](int x, int y) { return Colour(Index(x, y)); });
       return bmp_test::BmpFile({.width = kWidth, .height = kHeight, .bits = 24}, rows);
     }},
    {"BMP, 8-bit top-down",
     [] {
       std::vector<Bytes> rows;
       const Bytes all = Indexes(kWidth, kHeight, 256);
       for (int y = 0; y < kHeight; ++y)
         rows.emplace_back(all.begin() + static_cast<long>(y) * kWidth, all.begin() + static_cast<long>(y + 1) * kWidth);
       return MakeBmp(kWidth, -kHeight, 8, Palette(256), rows);
     }},
    {"BMP, RLE8 with a row left black", Rle8},
    {"GIF, interlaced", [] { return Gif(true, kWidth, kHeight); }},
    {"GIF, image smaller than its screen", [] { return Gif(false, 2000, 1500); }},
    {"PCX, 8-bit", [] { return Pcx(8, 1); }},
    {"PCX, 1-bit", [] { return Pcx(1, 1); }},
    {"PCX, 24-bit", [] { return Pcx(8, 3); }},
    {"WebP, lossless with alpha", Webp, false},
    {"JPEG", Jpeg, false},
};

TEST(ReducedCopy, EveryKindIsAveragedAndItsPartsTakenAtFullSize) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.make();
    ASSERT_FALSE(file.empty());
    DecodeResult whole = Decode(file, Limits{});
    ASSERT_TRUE(std::holds_alternative<Picture>(whole)) << DescribeError(std::get<DecodeError>(whole));
    const std::optional<Rendered> full = RenderPicture(std::get<Picture>(whole), 0xFFFFFF);
    ASSERT_TRUE(full);
    // Drops the whole decode's pixels; only the rendered copy in full is used from here on.
    whole = Picture{};

    const LoadedPicture reduced = LoadPicture(std::span<const std::uint8_t>(file), QrPictureLimits());
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced.get()->source_width, kWidth);
    EXPECT_EQ(reduced.get()->source_height, kHeight);
    const std::optional<Rendered> copy = RenderPicture(*reduced.get(), 0xFFFFFF);
    ASSERT_TRUE(copy);
    // Each pixel of the copy against the average of its square of the picture.
    ASSERT_EQ(copy->width, (kWidth + 1) / 2);
    ASSERT_EQ(copy->height, kHeight / 2);
    std::uint64_t off = 0, total_difference = 0;
    for (int oy = 0; oy < copy->height; ++oy)
      for (int ox = 0; ox < copy->width; ++ox) {
        // x1 is clamped, so the last column of squares sums only 2 pixels instead of 4.
        const int x0 = ox * 2, x1 = std::min(kWidth, x0 + 2), y0 = oy * 2, y1 = y0 + 2;
        const std::uint32_t got = copy->pixels[static_cast<std::size_t>(oy) * copy->width + ox];
        for (int shift : {0, 8, 16}) {
          std::uint32_t sum = 0, count = 0;
          for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++count)
              sum += (full->pixels[static_cast<std::size_t>(y) * kWidth + x] >> shift) & 0xFF;
          // Rounded mean: values 10, 11, 11, 12 give (44 + 2) / 4 = 11.
          const int want = static_cast<int>((sum + count / 2) / count), have = static_cast<int>((got >> shift) & 0xFF);
          total_difference += static_cast<std::uint64_t>(std::abs(want - have));
          off += want != have;
        }
      }
    if (c.exact_copy)
      EXPECT_EQ(off, 0u);
    else
      EXPECT_LT(static_cast<double>(total_difference) / (copy->width * copy->height * 3.0), 24.0);

    // Parts at full size: inside, across the right and bottom edges, and at the top-left corner.
    struct Part {
      int left, top, width, height;
    };
    // The edge part is clipped to 51 x 50, and the corner part starting at -5, -3 is clipped to 35
    // x 14 from 0, 0.
    for (const Part p : {Part{1001, 333, 257, 129}, Part{2550, 1650, 100, 100}, Part{-5, -3, 40, 17}}) {
      SCOPED_TRACE(std::to_string(p.left) + "," + std::to_string(p.top));
      const std::optional<Rendered> part = DecodePart(*reduced.get(), p.left, p.top, p.width, p.height, 1u << 20);
      ASSERT_TRUE(part);
      const int x0 = std::max(0, p.left), y0 = std::max(0, p.top);
      ASSERT_EQ(part->width, std::min(kWidth, p.left + p.width) - x0);
      ASSERT_EQ(part->height, std::min(kHeight, p.top + p.height) - y0);
      std::uint64_t differ = 0;
      for (int y = 0; y < part->height; ++y)
        for (int x = 0; x < part->width; ++x)
          differ += part->pixels[static_cast<std::size_t>(y) * part->width + x] !=
                    full->pixels[static_cast<std::size_t>(y + y0) * kWidth + x + x0];
      EXPECT_EQ(differ, 0u);
    }
    // A part larger than asked for is refused, as is a part off the picture.
    EXPECT_FALSE(DecodePart(*reduced.get(), 0, 0, 100, 100, 9999));
    EXPECT_FALSE(DecodePart(*reduced.get(), kWidth, 0, 10, 10, 1u << 20));
  }
}

// Over 8192 on a side: refused at the header with its size and the limit; up to it: read.
TEST(ReducedCopy, LimitIsEightThousandOneHundredAndNinetyTwoASide) {
  // Every index is 1, the white entry, so the whole picture is white.
  const auto png = [](int w, int h) {
    return MakePalettePng({.width = w, .height = h, .bits = 1, .indices = Bytes(static_cast<std::size_t>(w) * h, 1),
                           .palette = {0x000000, 0xFFFFFF}, .alpha = {}});
  };
  const Bytes over = png(8193, 600);
  const LoadedPicture refused = LoadPicture(std::span<const std::uint8_t>(over), QrPictureLimits());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), LoadError(DecodeError::TooLarge));
  EXPECT_EQ(refused.refused_width(), 8193);
  EXPECT_EQ(refused.refused_height(), 600);
  EXPECT_EQ(refused.refused_limit(), 8192);
  const Bytes within = png(8192, 600);
  const LoadedPicture read = LoadPicture(std::span<const std::uint8_t>(within), QrPictureLimits());
  ASSERT_TRUE(read);
  // 8192 and 600 are both reduced by 4 here, giving 2048 x 150.
  EXPECT_EQ(read.get()->width, 2048);
  EXPECT_EQ(read.get()->height, 150);
  EXPECT_EQ(read.get()->source_width, 8192);
  EXPECT_EQ(read.get()->bgra[0], 255);  // white, averaged
}

}  // namespace
}  // namespace veldrin::pictures::testing
