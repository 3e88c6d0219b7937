// Recognition, loading, BMP and PNG decoding, rendering and measuring.
#include <gtest/gtest.h>

#include <tuple>
#include <variant>

#include "pictures/decoders.h"
#include "pictures/pictures.h"
#include "fixtures.h"

namespace veldrin::pictures {
namespace {

using testing::Bytes;
using testing::MakeBmp;
using testing::MakePng;
using testing::TempFile;

Bytes Padded(Bytes head) {
  head.resize(std::max<std::size_t>(head.size(), 16), 0);
  return head;
}

TEST(Sniff, RecognisesEachKindByItsFirstBytes) {
  struct Case {
    Bytes head;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {{'B', 'M'}, Kind::Bmp},
      {{0xFF, 0xD8, 0xFF}, Kind::Jpeg},
      {{0x89, 'P', 'N', 'G'}, Kind::Png},
      {{0, 0, 1, 0, 1, 0}, Kind::Icon},
      {{0, 0, 2, 0, 3, 0}, Kind::Cursor},
      {{0, 0, 1, 0, 0, 0}, std::nullopt},  // an icon directory without images
      {{0, 0, 3, 0, 1, 0}, std::nullopt},
      {{'G', 'I', 'F', '8', '7', 'a'}, Kind::Gif},
      {{'G', 'I', 'F', '8', '9', 'a'}, Kind::Gif},
      {{'G', 'I', 'F', '8', '8', 'a'}, std::nullopt},
      {{10, 5, 1, 8}, Kind::Pcx8},
      {{10, 0, 1, 8}, Kind::Pcx8},
      {{10, 6, 1, 8}, std::nullopt},
      {{10, 3, 1, 1}, Kind::Pcx1},
      {{10, 5, 1, 1}, Kind::Pcx1},  // 1-bit PCX of every version
      {{10, 2, 1, 1}, Kind::Pcx1},
      {{10, 0, 1, 1}, Kind::Pcx1},
      {{10, 6, 1, 1}, std::nullopt},
      {{10, 3, 0, 1}, std::nullopt},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, Kind::Webp},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, std::nullopt},
      {{'I', 'I', 42, 0}, std::nullopt},  // TIFF
      {{0xD7, 0xCD, 0xC6, 0x9A}, std::nullopt},  // placeable metafile
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sniff(Padded(c.head)), c.kind) << int(c.head[0]) << "," << int(c.head[1]);
  }
  EXPECT_EQ(Sniff(Bytes{'B', 'M', 0, 0, 0, 0, 0}), std::nullopt) << "fewer than 8 bytes";
  EXPECT_EQ(Sniff(Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}), std::nullopt) << "WebP needs 12 bytes";
}

TEST(BlendChannel, WorkedValuesOnWhite) {
  EXPECT_EQ(BlendChannel(0, 255, 0), 255);
  EXPECT_EQ(BlendChannel(0, 255, 1), 253);
  EXPECT_EQ(BlendChannel(0, 255, 128), 126);
  EXPECT_EQ(BlendChannel(0, 255, 254), 0);
  for (int a = 0; a < 255; ++a) EXPECT_EQ(BlendChannel(255, 255, static_cast<std::uint8_t>(a)), 255) << a;
  EXPECT_EQ(BlendChannel(200, 0, 0), 0);
  EXPECT_EQ(BlendChannel(200, 0, 254), 199);
}

// A 2x2 picture, top row red green, bottom row blue white, as a 24-bit BMP.
Bytes Bmp24(bool top_down) {
  const Bytes top = {0, 0, 255, 0, 255, 0};
  const Bytes bottom = {255, 0, 0, 255, 255, 255};
  return top_down ? MakeBmp(2, -2, 24, {}, {top, bottom}) : MakeBmp(2, 2, 24, {}, {bottom, top});
}

std::vector<std::uint32_t> RenderBytes(const Bytes& file, std::uint32_t background = 0xFFFFFF) {
  DecodeResult r = Decode(file);
  if (!std::holds_alternative<Picture>(r)) {
    ADD_FAILURE() << DescribeError(std::get<DecodeError>(r));
    return {};
  }
  auto rendered = RenderPicture(std::get<Picture>(r), background);
  if (!rendered) return {};
  return rendered->pixels;
}

TEST(Bmp, BothRowOrdersDrawTheRightWayUp) {
  const std::vector<std::uint32_t> want = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  EXPECT_EQ(RenderBytes(Bmp24(false)), want);
  EXPECT_EQ(RenderBytes(Bmp24(true)), want);
}

TEST(Bmp, PalettedDepthsAndIndexesBeyondTheTable) {
  // 8-bit with a 2-entry table (colours-used 2): index 5 is beyond it and comes out black.
  const Bytes pal8 = MakeBmp(3, 1, 8, {0x112233, 0x445566}, {{1, 0, 5}}, 2);
  EXPECT_EQ(RenderBytes(pal8), (std::vector<std::uint32_t>{0xFF445566, 0xFF112233, 0xFF000000}));
  // 4-bit, full 16-entry table by default, high nibble first.
  std::vector<std::uint32_t> pal16(16, 0);
  pal16[1] = 0xFF0000;
  pal16[15] = 0x0000FF;
  const Bytes pal4 = MakeBmp(3, 1, 4, pal16, {{0xF1, 0x00}});
  EXPECT_EQ(RenderBytes(pal4), (std::vector<std::uint32_t>{0xFF0000FF, 0xFFFF0000, 0xFF000000}));
  // 1-bit, most significant bit first; 9 pixels cross a byte.
  const Bytes pal1 = MakeBmp(9, 1, 1, {0x000000, 0xFFFFFF}, {{0b10100000, 0b10000000}});
  const auto px = RenderBytes(pal1);
  ASSERT_EQ(px.size(), 9u);
  EXPECT_EQ(px[0], 0xFFFFFFFFu);
  EXPECT_EQ(px[1], 0xFF000000u);
  EXPECT_EQ(px[2], 0xFFFFFFFFu);
  EXPECT_EQ(px[8], 0xFFFFFFFFu);
}

TEST(Bmp, ThirtyTwoBitIgnoresTheFourthByte) {
  const Bytes b = MakeBmp(1, 1, 32, {}, {{10, 20, 30, 0}});
  EXPECT_EQ(RenderBytes(b), (std::vector<std::uint32_t>{0xFF1E140A}));
}

constexpr std::uint32_t kRle8Code = 1, kRle4Code = 2, kBitFieldsCode = 3, kAlphaBitFieldsCode = 6;

// A BMP file with a 40-byte information header, the given compression, a table of 4-byte entries
// (the colour table, or the masks of a bit-field bitmap) and the pixel data as given.
Bytes RawBmp(int width, int height, int bits, std::uint32_t compression, const std::vector<std::uint32_t>& table,
             const Bytes& data) {
  Bytes b = MakeBmp(width, height, bits, table, {});
  testing::Put32(b, 30, compression);
  if (bits <= 8) testing::Put32(b, 46, static_cast<std::uint32_t>(table.size()));
  b.insert(b.end(), data.begin(), data.end());
  testing::Put32(b, 2, static_cast<std::uint32_t>(b.size()));
  return b;
}

DecodeError ErrorOf(const Bytes& file) {
  DecodeResult r = Decode(file);
  if (!std::holds_alternative<DecodeError>(r)) {
    ADD_FAILURE() << "decoded";
    return DecodeError::Unrecognised;
  }
  return std::get<DecodeError>(r);
}

TEST(Bmp, RefusesWhatItCannotOrMustNotRead) {
  Bytes truncated = Bmp24(false);
  truncated.pop_back();
  EXPECT_EQ(ErrorOf(truncated), DecodeError::Truncated);

  Bytes huge = Bmp24(false);  // 3000000 x 2000000 claimed by a tiny file
  testing::Put32(huge, 18, 3000000);
  testing::Put32(huge, 22, 2000000);
  EXPECT_EQ(ErrorOf(huge), DecodeError::TooLarge);

  // RLE data that stops before its end-of-bitmap, and an RLE bitmap stored top-down.
  const std::vector<std::uint32_t> two = {0, 0};
  EXPECT_EQ(ErrorOf(RawBmp(4, 2, 8, kRle8Code, two, {4, 1, 0, 0})), DecodeError::Truncated);
  EXPECT_EQ(ErrorOf(RawBmp(4, 2, 8, kRle8Code, two, {4, 1, 0, 0, 2})), DecodeError::Truncated);
  EXPECT_EQ(ErrorOf(RawBmp(4, 2, 8, kRle8Code, two, {0, 2, 1})), DecodeError::Truncated) << "delta without its bytes";
  EXPECT_EQ(ErrorOf(RawBmp(4, 2, 8, kRle8Code, two, {0, 4, 1, 1})), DecodeError::Truncated) << "absolute run cut";
  EXPECT_EQ(ErrorOf(RawBmp(4, -2, 8, kRle8Code, two, {0, 1})), DecodeError::Corrupt);
  EXPECT_EQ(ErrorOf(RawBmp(4, 2, 4, kRle8Code, two, {0, 1})), DecodeError::Corrupt) << "RLE8 with 4 bits";
  // Masks that are not one run of bits, or that reach beyond a 16-bit pixel.
  EXPECT_EQ(ErrorOf(RawBmp(1, 1, 16, kBitFieldsCode, {0x7C00, 0x03E0, 0x0015}, {0, 0, 0, 0})), DecodeError::Corrupt);
  EXPECT_EQ(ErrorOf(RawBmp(1, 1, 16, kBitFieldsCode, {0x7C000, 0x03E0, 0x001F}, {0, 0, 0, 0})), DecodeError::Corrupt);
  EXPECT_EQ(ErrorOf(RawBmp(1, 1, 24, kBitFieldsCode, {0xFF0000, 0xFF00, 0xFF}, {0, 0, 0, 0})), DecodeError::Corrupt);
  // Embedded JPEG is a variant that is not read.
  EXPECT_EQ(ErrorOf(RawBmp(1, 1, 0, 4, {}, {0xFF, 0xD8, 0xFF, 0xD9})), DecodeError::Unsupported);

  // A pixel offset inside the colour table.
  Bytes overlap = MakeBmp(2, 1, 8, {0, 0}, {{0, 0}}, 2);
  testing::Put32(overlap, 10, 54);
  EXPECT_EQ(ErrorOf(overlap), DecodeError::Corrupt);

  // A colours-used count far beyond the file.
  Bytes bigtable = MakeBmp(2, 1, 8, {0, 0}, {{0, 0}});
  testing::Put32(bigtable, 46, 305402420);
  EXPECT_EQ(ErrorOf(bigtable), DecodeError::Truncated);
}

TEST(Bmp, PixelOffsetBeyondTheTableSkipsTheGap) {
  Bytes b = MakeBmp(1, 1, 8, {0x0000FF, 0x00FF00}, {{1}}, 2);
  // Move the pixel data 6 bytes further on.
  b.insert(b.begin() + 62, 6, 0xAA);
  testing::Put32(b, 10, 68);
  EXPECT_EQ(RenderBytes(b), (std::vector<std::uint32_t>{0xFF00FF00}));
}

// RLE8: runs, an absolute run with its padding byte, end of line, a delta, runs cut at the right
// edge, and end of bitmap. Pixels the data never reaches are black. Rows are stored bottom-up.
TEST(Bmp, Rle8CodesPlacePixelsAndLeaveTheRestBlack) {
  const std::vector<std::uint32_t> table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  const Bytes data = {
      2, 1,           // bottom row: two red
      0, 3, 2, 3, 1, 0,  // absolute run green blue red, padded to a word
      0, 0,           // end of line
      0, 2, 1, 1,     // delta: one right, one up (to the top row, x = 1)
      9, 3,           // nine blue, cut at the right edge after three
      0, 1,           // end of bitmap
  };
  const Bytes b = RawBmp(4, 3, 8, kRle8Code, table, data);
  const std::uint32_t K = 0xFF000000, R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF;
  EXPECT_EQ(RenderBytes(b), (std::vector<std::uint32_t>{
                                K, B, B, B,  // top row
                                K, K, K, K,  // middle row: end of line left it unwritten
                                R, R, G, B,  // bottom row, the fifth pixel cut off
                            }));
}

// RLE4: a run alternates the two nibbles of its byte; an absolute run of 3 nibbles takes 2 bytes,
// padded to a word.
TEST(Bmp, Rle4RunsAlternateTheirTwoColours) {
  std::vector<std::uint32_t> table(16, 0);
  table[1] = 0xFF0000;
  table[2] = 0x00FF00;
  table[3] = 0x0000FF;
  const Bytes data = {5, 0x12, 0, 0, 0, 3, 0x32, 0x10, 0, 1};
  const Bytes b = RawBmp(5, 2, 4, kRle4Code, table, data);
  const std::uint32_t K = 0xFF000000, R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF;
  EXPECT_EQ(RenderBytes(b), (std::vector<std::uint32_t>{B, G, R, K, K, R, G, R, G, R}));
}

// 16-bit pixels without masks are 5-5-5; masks of any width are scaled to 0..255 with rounding.
TEST(Bmp, SixteenAndThirtyTwoBitPixelsThroughTheirMasks) {
  // 5-5-5: 0x7FFF white, 0x4210 = 16/31 of each channel (132), 0x8000 the unused bit only.
  const Bytes rgb555 = MakeBmp(3, 1, 16, {}, {{0xFF, 0x7F, 0x10, 0x42, 0x00, 0x80}});
  EXPECT_EQ(RenderBytes(rgb555), (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFF848484, 0xFF000000}));
  // 5-6-5 bit fields: pure green 0x07E0, and green 1/63 (4).
  const Bytes rgb565 = RawBmp(2, 1, 16, kBitFieldsCode, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0x20, 0x00});
  EXPECT_EQ(RenderBytes(rgb565), (std::vector<std::uint32_t>{0xFF00FF00, 0xFF000400}));
  // 32-bit with 2-bit red at the top, 20-bit green, 10-bit blue: red 1/3 = 85, green max, blue 0.
  const Bytes odd = RawBmp(1, 1, 32, kBitFieldsCode, {0xC0000000, 0x3FFFFC00, 0x000003FF}, {0x00, 0xFC, 0xFF, 0x7F});
  EXPECT_EQ(RenderBytes(odd), (std::vector<std::uint32_t>{0xFF55FF00}));
  // Alpha bit fields: four masks after the header; the alpha is not used, like a 32-bit bitmap's
  // fourth byte.
  const Bytes abf = RawBmp(1, 1, 32, kAlphaBitFieldsCode, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
                           {0x10, 0x20, 0x30, 0x00});
  EXPECT_EQ(RenderBytes(abf), (std::vector<std::uint32_t>{0xFF102030}));
}

TEST(Png, TransparentPixelsAreLaidOntoTheBackground) {
  // BGRA: opaque blue, fully transparent red, half-transparent black.
  const Bytes png = MakePng(3, 1, {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 128});
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(RenderBytes(png, 0xFFFFFF), (std::vector<std::uint32_t>{0xFF0000FF, 0xFFFFFFFF, 0xFF7E7E7E}));
  EXPECT_EQ(RenderBytes(png, 0x000000), (std::vector<std::uint32_t>{0xFF0000FF, 0xFF000000, 0xFF000000}));
}

// Runs of opaque pixels are copied as they stand; a pixel that is not opaque, wherever it falls
// in a run (first, last, inside a group of eight, in the tail after the last group), is laid
// onto the background.
TEST(Png, OpaqueRunsEndAtTheFirstPixelThatIsNot) {
  constexpr int kWidth = 21;
  for (int k = 0; k < kWidth; ++k) {
    SCOPED_TRACE(k);
    Bytes bgra;
    std::vector<std::uint32_t> want;
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t v = static_cast<std::uint8_t>(10 * x);
      bgra.insert(bgra.end(), {v, 1, 2, static_cast<std::uint8_t>(x == k ? 0 : 255)});
      want.push_back(x == k ? 0xFFFFFFFF : 0xFF000000u | 0x020100u | v);
    }
    const Bytes png = MakePng(kWidth, 1, bgra);
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(RenderBytes(png, 0xFFFFFF), want);
  }
}

TEST(Png, CorruptAndHugeFilesFail) {
  Bytes png = MakePng(2, 2, Bytes(16, 7));
  Bytes cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  EXPECT_NE(Decode(cut).index(), 0u);
  Bytes huge = png;  // IHDR width/height are big-endian at 16 and 20; the CRC no longer matches
  huge[16] = 0x00; huge[17] = 0x2D; huge[18] = 0xC6; huge[19] = 0xC0;
  EXPECT_NE(Decode(huge).index(), 0u);
}

// libpng's simplified interface scales interlaced 16-bit images to 8 bits wrongly; the decoder
// takes another path for them. Both row orders of the same picture must come out the same.
TEST(Png, InterlacedSixteenBitMatchesTheSamePictureStoredPlainly) {
  const int w = 13, h = 11;
  std::vector<std::uint16_t> grey;
  for (int i = 0; i < w * h; ++i) grey.push_back(static_cast<std::uint16_t>((i * 7919) % 65536));
  const Bytes plain = testing::MakeGrey16Png(w, h, grey, false);
  const Bytes interlaced = testing::MakeGrey16Png(w, h, grey, true);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(interlaced.empty());
  const auto a = RenderBytes(plain), b = RenderBytes(interlaced);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int ca = (a[i] >> shift) & 0xFF, cb = (b[i] >> shift) & 0xFF;
      EXPECT_LE(std::abs(ca - cb), 1) << "pixel " << i;
    }
  }
}

TEST(Load, ThePictureIsOwnedUntilResetOrMovedOn) {
  const Bytes bmp = Bmp24(false);
  LoadedPicture a = LoadPicture(bmp);
  const LoadedPicture b = LoadPicture(bmp);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a.get()->width, 2);
  const Picture* held = a.get();
  LoadedPicture c = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(c.get(), held);  // moved, not copied
  c.reset();
  EXPECT_FALSE(c);
  EXPECT_EQ(c.get(), nullptr);
  c.reset();  // the second reset does nothing
  EXPECT_TRUE(b);
  EXPECT_EQ(b.get()->width, 2);
  EXPECT_FALSE(LoadedPicture());
}

TEST(Load, KindComesFromTheContentNotTheName) {
  TempFile bmp_named_jpg("qr.jpg", Bmp24(false));
  const LoadedPicture p = LoadPicture(bmp_named_jpg.path());
  ASSERT_TRUE(p);
  EXPECT_EQ(p.get()->kind, Kind::Bmp);
}

TEST(Load, ShortEmptyMissingAndUnknownFilesGiveNoPictureAndSayWhy) {
  TempFile seven("seven.bmp", Bytes{'B', 'M', 0, 0, 0, 0, 0});
  TempFile empty("empty.png", Bytes{});
  TempFile text("notes.gif", Bytes(64, 'x'));
  // An uncompressed bitmap whose pixels end early: neither loaded nor measured.
  Bytes cut_bytes = Bmp24(false);
  cut_bytes.resize(cut_bytes.size() - 4);
  TempFile cut("cut.bmp", cut_bytes);
  const struct {
    std::string path;
    LoadError why;
  } cases[] = {
      {seven.path(), FileError::TooShort},
      {empty.path(), FileError::TooShort},
      {text.path(), DecodeError::Unrecognised},
      {cut.path(), DecodeError::Truncated},
      {"/nonexistent/qr.png", FileError::Missing},
      {"", FileError::NoName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const LoadedPicture p = LoadPicture(c.path);
    EXPECT_FALSE(p);
    EXPECT_EQ(p.error(), c.why);
    const SizedPicture sized = LoadSizedPicture(c.path);
    EXPECT_FALSE(sized.picture);
    EXPECT_EQ(sized.picture.error(), c.why);
    EXPECT_EQ(sized.width, 0);
    EXPECT_EQ(sized.height, 0);
    EXPECT_EQ(PictureWidth(c.path), 0);
    EXPECT_EQ(PictureHeight(c.path), 0);
  }
  EXPECT_EQ(LoadPicture(Bytes{}).error(), LoadError(FileError::TooShort));
}

TEST(Load, TheFileIsNotReadAgainAfterLoading) {
  auto file = std::make_unique<TempFile>("frame.bmp", Bmp24(false));
  const LoadedPicture p = LoadPicture(file->path());
  file.reset();
  ASSERT_TRUE(p);
  auto rendered = RenderPicture(*p.get(), 0xFFFFFF);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->pixels[0], 0xFFFF0000u);
}

TEST(Measure, SizesOfDecodedAndOfHeaderOnlyBitmaps) {
  TempFile bmp("a.bmp", MakeBmp(5, -3, 24, {}, {Bytes(15), Bytes(15), Bytes(15)}));
  EXPECT_EQ(PictureWidth(bmp.path()), 5);
  EXPECT_EQ(PictureHeight(bmp.path()), 3);
  TempFile rgb16("b.bmp", MakeBmp(7, 4, 16, {}, std::vector<Bytes>(4, Bytes(14))));
  EXPECT_TRUE(LoadPicture(rgb16.path()));
  EXPECT_EQ(PictureWidth(rgb16.path()), 7);
  EXPECT_EQ(PictureHeight(rgb16.path()), 4);
  // RLE data that ends before its end-of-bitmap is refused by the decoder, but the bitmap is
  // still measured from its headers.
  TempFile cut("c.bmp", RawBmp(6, 5, 8, kRle8Code, {0, 0}, {6, 1, 0, 0}));
  const LoadedPicture refused = LoadPicture(cut.path());
  EXPECT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<DecodeError>(refused.error()));
  EXPECT_EQ(PictureWidth(cut.path()), 6);
  EXPECT_EQ(PictureHeight(cut.path()), 5);
  // Loaded once for both: the picture and its size, or the refusal and the headers' size.
  for (const auto& [path, loads, w, h] : {std::tuple{bmp.path(), true, 5, 3}, std::tuple{rgb16.path(), true, 7, 4},
                                          std::tuple{cut.path(), false, 6, 5}}) {
    SCOPED_TRACE(path);
    const SizedPicture sized = LoadSizedPicture(path);
    EXPECT_EQ(static_cast<bool>(sized.picture), loads);
    EXPECT_EQ(sized.width, w);
    EXPECT_EQ(sized.height, h);
    if (loads) {
      EXPECT_EQ(sized.picture.get()->width, w);
      EXPECT_EQ(sized.picture.get()->height, h);
    }
  }
}

}  // namespace
}  // namespace veldrin::pictures
