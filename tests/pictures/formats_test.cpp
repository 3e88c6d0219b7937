// GIF, PCX, icon and JPEG decoding on small files made in the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pictures/pictures.h"
#include "format_fixtures.h"

namespace veldrin::pictures {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr std::uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000, kGreen = 0xFF00FF00,
                        kBlue = 0xFF0000FF;

std::variant<Rendered, DecodeError> DecodeAndRender(const Bytes& file) {
  DecodeResult r = Decode(file);
  if (auto* e = std::get_if<DecodeError>(&r)) return *e;
  auto rendered = RenderPicture(std::get<Picture>(r), 0xFFFFFF);
  if (!rendered) return DecodeError::Corrupt;
  return *rendered;
}

Rendered MustRender(const Bytes& file) {
  auto r = DecodeAndRender(file);
  if (auto* e = std::get_if<DecodeError>(&r)) {
    ADD_FAILURE() << DescribeError(*e);
    return {};
  }
  return std::get<Rendered>(r);
}

DecodeError MustFail(const Bytes& file) {
  auto r = Decode(file);
  if (!std::holds_alternative<DecodeError>(r)) {
    ADD_FAILURE() << "decoded";
    return DecodeError::Unrecognised;
  }
  return std::get<DecodeError>(r);
}

// --- GIF --------------------------------------------------------------------------------------

const std::vector<std::uint32_t> kRgbTable = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

TEST(Gif, FirstImageGoesToTheTopLeftOfTheLogicalScreen) {
  // 200 x 200 screen, first image 100 x 100 at (50, 50) in red; a second image that is not used.
  GifImage first{50, 50, 100, 100, false, {}, Bytes(100 * 100, 1), 2};
  GifImage second{0, 0, 200, 200, false, {}, Bytes(200 * 200, 2), 2};
  const Rendered r = MustRender(MakeGif(200, 200, kRgbTable, {GifImageBlock(first), GifImageBlock(second)}));
  ASSERT_EQ(r.width, 200);
  ASSERT_EQ(r.height, 200);
  EXPECT_FALSE(r.is_icon);
  EXPECT_EQ(r.pixels[0], kRed);
  EXPECT_EQ(r.pixels[99 * 200 + 99], kRed);
  EXPECT_EQ(r.pixels[99 * 200 + 100], kBlack);  // not covered
  EXPECT_EQ(r.pixels[100 * 200 + 0], kBlack);
  EXPECT_EQ(r.pixels[199 * 200 + 199], kBlack);
}

TEST(Gif, ImageLargerThanTheScreenIsCutOff) {
  GifImage img{0, 0, 4, 3, false, {}, {1, 1, 1, 2, 1, 1, 1, 2, 3, 3, 3, 3}, 2};
  const Rendered r = MustRender(MakeGif(3, 2, kRgbTable, {GifImageBlock(img)}));
  ASSERT_EQ(r.width, 3);
  ASSERT_EQ(r.height, 2);
  EXPECT_EQ(r.pixels, (std::vector<std::uint32_t>(6, kRed)));
}

TEST(Gif, TransparentIndexShowsItsTableColour) {
  GifImage img{0, 0, 2, 1, false, {}, {1, 2}, 2};
  const Rendered r = MustRender(MakeGif(2, 1, kRgbTable, {GraphicControl(1), GifImageBlock(img)}));
  EXPECT_EQ(r.pixels, (std::vector<std::uint32_t>{kRed, kGreen}));
}

TEST(Gif, LocalTableWinsAndIndexesBeyondTheTableAreBlack) {
  // Local table of 2 entries (blue, white); index 3 is beyond it.
  GifImage img{0, 0, 3, 1, false, {0x0000FF, 0xFFFFFF}, {0, 1, 3}, 2};
  EXPECT_EQ(MustRender(MakeGif(3, 1, kRgbTable, {GifImageBlock(img)})).pixels,
            (std::vector<std::uint32_t>{kBlue, kWhite, kBlack}));
  // No table at all.
  GifImage bare{0, 0, 2, 1, false, {}, {1, 2}, 2};
  EXPECT_EQ(MustRender(MakeGif(2, 1, {}, {GifImageBlock(bare)})).pixels, (std::vector<std::uint32_t>{kBlack, kBlack}));
}

TEST(Gif, InterlacedRowsComeBackInOrder) {
  // Ten rows, row y holding index y % 4; stored in the four-pass order 0,8 | 4 | 2,6 | 1,3,5,7,9.
  const int order[] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  Bytes stored;
  for (int y : order) stored.push_back(static_cast<std::uint8_t>(y % 4));
  GifImage img{0, 0, 1, 10, true, {}, stored, 2};
  const Rendered r = MustRender(MakeGif(1, 10, kRgbTable, {GifImageBlock(img)}));
  const std::uint32_t colours[] = {kBlack, kRed, kGreen, kBlue};
  for (int y = 0; y < 10; ++y) EXPECT_EQ(r.pixels[static_cast<std::size_t>(y)], colours[y % 4]) << "row " << y;
}

TEST(Gif, ExtensionsAreSkippedAndOtherBlocksFail) {
  GifImage img{0, 0, 1, 1, false, {}, {2}, 2};
  const Bytes plain_text = {'!', 0x01, 3, 'a', 'b', 'c', 0};
  const Bytes comment = {'!', 0xFE, 2, 'h', 'i', 1, '!', 0};
  const Bytes application = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  EXPECT_EQ(MustRender(MakeGif(1, 1, kRgbTable, {plain_text, comment, application, GraphicControl(-1), GifImageBlock(img)}))
                .pixels[0],
            kGreen);

  struct Case {
    const char* what;
    std::vector<Bytes> blocks;
    bool trailer;
    DecodeError error;
  };
  const Case cases[] = {
      {"trailer before any image", {}, true, DecodeError::Corrupt},
      {"zero byte before any image", {{0}, GifImageBlock(img)}, true, DecodeError::Corrupt},
      {"unknown extension label", {{'!', 0x02, 1, 0, 0}, GifImageBlock(img)}, true, DecodeError::Corrupt},
      {"unknown block byte", {{'x'}, GifImageBlock(img)}, true, DecodeError::Corrupt},
      {"file ends inside an extension", {{'!', 0xFE, 10, 'a'}}, false, DecodeError::Truncated},
      {"file ends before any block", {}, false, DecodeError::Truncated},
  };
  for (const auto& c : cases) {
    Bytes file = MakeGif(1, 1, kRgbTable, c.blocks, c.trailer);
    if (file.size() < 14) file.resize(14, 0);  // long enough for the header rule
    EXPECT_EQ(MustFail(file), c.error) << c.what;
  }
}

TEST(Gif, BadDataAndSizesFail) {
  GifImage img{0, 0, 4, 4, false, {}, Bytes(16, 1), 2};
  const Bytes good = MakeGif(4, 4, kRgbTable, {GifImageBlock(img)});
  ASSERT_EQ(MustRender(good).pixels[15], kRed);

  // Cut inside the pixel data: not every pixel arrives.
  Bytes cut(good.begin(), good.end() - 4);
  EXPECT_EQ(MustFail(cut), DecodeError::Truncated);

  // A code beyond the table right after a clear code.
  Bytes bad_code = MakeGif(1, 1, kRgbTable, {{',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x04 | (7 << 3), 0, 0}});
  EXPECT_EQ(MustFail(bad_code), DecodeError::Corrupt);

  // The end code before the last pixel: 2 pixels of data for a 2 x 2 image.
  GifImage short_img{0, 0, 2, 2, false, {}, {1, 1}, 2};
  EXPECT_EQ(MustFail(MakeGif(2, 2, kRgbTable, {GifImageBlock(short_img)})), DecodeError::Truncated);

  // Minimum code size out of range.
  GifImage wide{0, 0, 1, 1, false, {}, {1}, 2};
  Bytes block = GifImageBlock(wide);
  block[10] = 12;
  EXPECT_EQ(MustFail(MakeGif(1, 1, kRgbTable, {block})), DecodeError::Corrupt);

  // Sizes: a screen of 0, a screen and an image beyond the limits.
  EXPECT_EQ(MustFail(MakeGif(0, 4, kRgbTable, {GifImageBlock(img)})), DecodeError::Corrupt);
  EXPECT_EQ(MustFail(MakeGif(65535, 65535, kRgbTable, {GifImageBlock(img)})), DecodeError::TooLarge);
  Bytes huge_image = GifImageBlock(img);
  Put16(huge_image, 5, 65535);
  Put16(huge_image, 7, 65535);
  EXPECT_EQ(MustFail(MakeGif(4, 4, kRgbTable, {huge_image})), DecodeError::TooLarge);
}

TEST(Gif, CodesGrowPastNineBitsAndTheTableFillsUp) {
  // A stream from a plain LZW encoder: codes grow from 4 to 12 bits, strings get long, and the
  // table fills up and is cleared again.
  const int w = 300, h = 40;
  Bytes indexes;
  for (int i = 0; i < w * h; ++i) indexes.push_back(static_cast<std::uint8_t>((i * 7 + i / 13) % 5));
  // Standard LZW encoder (dictionary grows to 4096 codes, then a clear).
  Bytes lzw;
  {
    const unsigned min = 3, clear = 1u << min, end = clear + 1;
    std::map<std::pair<int, std::uint8_t>, int> dict;
    unsigned next = clear + 2, width = min + 1;
    LsbBitWriter writer{lzw};
    auto put = [&](unsigned code) { writer.Put(code, width); };
    put(clear);
    int prefix = indexes[0];
    for (std::size_t i = 1; i < indexes.size(); ++i) {
      const auto key = std::make_pair(prefix, indexes[i]);
      if (auto it = dict.find(key); it != dict.end()) {
        prefix = it->second;
        continue;
      }
      put(static_cast<unsigned>(prefix));
      if (next < 4096) {
        dict[key] = static_cast<int>(next++);
        if (next > (1u << width) && width < 12) ++width;
      } else {
        put(clear);
        dict.clear();
        next = clear + 2;
        width = min + 1;
      }
      prefix = indexes[i];
    }
    put(static_cast<unsigned>(prefix));
    put(end);
    writer.Flush();
    Bytes block = {',', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(block, 5, w);
    Put16(block, 7, h);
    block.push_back(static_cast<std::uint8_t>(min));
    const Bytes sub = SubBlocks(lzw);
    block.insert(block.end(), sub.begin(), sub.end());
    lzw = block;
  }
  std::vector<std::uint32_t> table = kRgbTable;
  table.resize(8, 0xFFFFFF);
  const DecodeResult r = Decode(MakeGif(w, h, table, {lzw}));
  ASSERT_TRUE(std::holds_alternative<Picture>(r)) << DescribeError(std::get<DecodeError>(r));
  EXPECT_EQ(std::get<Picture>(r).indexes, indexes);
}

// --- PCX --------------------------------------------------------------------------------------

Bytes Pcx8(int w, int h, int bpl, const Bytes& raw_rows, bool with_table) {
  Bytes file = PcxHeader(5, 8, 1, 0, 0, w - 1, h - 1, bpl);
  const Bytes data = PcxRle(raw_rows);
  file.insert(file.end(), data.begin(), data.end());
  if (with_table) {
    file.push_back(12);
    for (int i = 0; i < 256; ++i) file.insert(file.end(), {std::uint8_t(i), 0, std::uint8_t(255 - i)});
  }
  return file;
}

TEST(Pcx, EightBitRowsThroughTheColourTable) {
  // 3 x 2 with a padding byte per row (bytes per line 4); the padding is not drawn.
  const Bytes raw = {0, 255, 200, 99, 7, 7, 7, 99};
  const Rendered r = MustRender(Pcx8(3, 2, 4, raw, true));
  ASSERT_EQ(r.width, 3);
  ASSERT_EQ(r.height, 2);
  EXPECT_EQ(r.pixels, (std::vector<std::uint32_t>{0xFF0000FF, 0xFFFF0000, 0xFFC80037, 0xFF0700F8, 0xFF0700F8,
                                                  0xFF0700F8}));
  // Without the table marker the picture is drawn in greys.
  const Rendered grey = MustRender(Pcx8(3, 2, 4, raw, false));
  EXPECT_EQ(grey.pixels[1], 0xFFFFFFFFu);
  EXPECT_EQ(grey.pixels[2], 0xFFC8C8C8u);
}

TEST(Pcx, RunsMayCrossRowsAndWindowNeedNotStartAtZero) {
  Bytes file = PcxHeader(5, 8, 1, 10, -3, 12, -2, 3);  // 3 x 2
  file.insert(file.end(), {0xC6, 5});                    // one run of six covers both rows
  file.push_back(12);
  for (int i = 0; i < 256; ++i) file.insert(file.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  const Rendered r = MustRender(file);
  ASSERT_EQ(r.width, 3);
  ASSERT_EQ(r.height, 2);
  EXPECT_EQ(r.pixels, std::vector<std::uint32_t>(6, 0xFF050505));
}

TEST(Pcx, OneBitZeroIsBlackAndOneIsWhite) {
  // 10 pixels wide, 2 bytes per line; row 0 = 1010000011, row 1 = 0000000000.
  Bytes file = PcxHeader(3, 1, 1, 0, 0, 9, 1, 2);
  const Bytes data = PcxRle({0b10100000, 0b11000000, 0, 0});
  file.insert(file.end(), data.begin(), data.end());
  file.resize(std::max<std::size_t>(file.size(), 130), 0);
  const Rendered r = MustRender(file);
  ASSERT_EQ(r.width, 10);
  const std::vector<std::uint32_t> row0 = {kWhite, kBlack, kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite, kWhite};
  EXPECT_EQ(std::vector<std::uint32_t>(r.pixels.begin(), r.pixels.begin() + 10), row0);
  EXPECT_EQ(std::vector<std::uint32_t>(r.pixels.begin() + 10, r.pixels.end()), std::vector<std::uint32_t>(10, kBlack));
}

// Three 8-bit planes per row: red, green and blue, each bytes-per-line long; the padding at the
// end of each plane is not drawn, and a run may go on from one plane into the next.
TEST(Pcx, ThreePlanesAreRedGreenAndBlue) {
  // 3 x 2, bytes per line 4. Row 0: red (255,0,0) (0,255,0) (0,0,255); row 1 all (10,20,30).
  const Bytes raw = {255, 0, 0, 9, 0, 255, 0, 9, 0, 0, 255, 9,  //
                     10, 10, 10, 10, 20, 20, 20, 20, 30, 30, 30, 30};
  Bytes file = PcxHeader(5, 8, 3, 0, 0, 2, 1, 4);
  const Bytes data = PcxRle(raw);
  file.insert(file.end(), data.begin(), data.end());
  DecodeResult decoded = Decode(file);
  ASSERT_TRUE(std::holds_alternative<Picture>(decoded)) << DescribeError(std::get<DecodeError>(decoded));
  EXPECT_EQ(std::get<Picture>(decoded).kind, Kind::Pcx24);
  const Rendered r = MustRender(file);
  ASSERT_EQ(r.width, 3);
  ASSERT_EQ(r.height, 2);
  EXPECT_EQ(r.pixels, (std::vector<std::uint32_t>{kRed, kGreen, kBlue, 0xFF0A141E, 0xFF0A141E, 0xFF0A141E}));
}

// 1-bit files are read whatever their version byte says (0, 2, 3, 4 and 5 all occur).
TEST(Pcx, OneBitOfEveryVersion) {
  for (int version : {0, 2, 3, 4, 5}) {
    SCOPED_TRACE(version);
    Bytes file = PcxHeader(version, 1, 1, 0, 0, 3, 0, 2);
    file.insert(file.end(), {0b01100000, 0});
    const Rendered r = MustRender(file);
    EXPECT_EQ(r.pixels, (std::vector<std::uint32_t>{kBlack, kWhite, kWhite, kBlack}));
  }
}

// The PCX files that Pillow and ImageMagick write today: 24-bit pictures as three planes, and
// Pillow's two-colour pictures as 1-bit files of version 2. Each writer's file of a small picture made here
// must decode to that picture.
TEST(Pcx, FilesWrittenByPillowAndImageMagick) {
  const bool have_pil = fs::exists("/usr/bin/python3") && std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
  const bool have_im = fs::exists("/usr/bin/convert");
  if (!have_pil && !have_im) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
  // 7 x 3 (odd width, so writers pad each plane): colours in the top rows, black and white below.
  const int w = 7, h = 3;
  Bytes bgra;
  std::vector<std::uint32_t> colour, mono;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t r = static_cast<std::uint8_t>(x * 36), g = static_cast<std::uint8_t>(255 - y * 90),
                         b = static_cast<std::uint8_t>((x * y * 40) & 0xFF);
      bgra.insert(bgra.end(), {b, g, r, 255});
      colour.push_back(0xFF000000u | (r << 16) | (g << 8) | b);
      mono.push_back((x + y) % 3 == 0 ? kWhite : kBlack);
    }
  Bytes mono_bgra;
  for (std::uint32_t p : mono) mono_bgra.insert(mono_bgra.end(), {std::uint8_t(p), std::uint8_t(p), std::uint8_t(p), 255});
  TempFile colour_png("colour.png", MakePng(w, h, bgra));
  TempFile mono_png("mono.png", MakePng(w, h, mono_bgra));
  const fs::path out = fs::temp_directory_path() / ("veldrin-writer-" + std::to_string(::getpid()) + ".pcx");
  struct Case {
    const char* writer;
    bool available;
    std::string command;
    const std::vector<std::uint32_t>& want;
    int planes;
    int version;
  };
  auto pil = [&](const std::string& png, const char* mode) {
    return "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).convert('" +
           std::string(mode) + "').save(sys.argv[2], 'PCX')\" '" + png + "' '" + out.string() + "'";
  };
  const Case cases[] = {
      {"Pillow RGB", have_pil, pil(colour_png.path(), "RGB"), colour, 3, 5},
      {"Pillow 1", have_pil, pil(mono_png.path(), "1"), mono, 1, 2},
      {"ImageMagick RGB", have_im, "/usr/bin/convert '" + colour_png.path() + "' -type TrueColor 'PCX:" + out.string() + "'",
       colour, 3, 5},
      // ImageMagick 6 writes a two-colour picture as three planes as well.
      {"ImageMagick bilevel", have_im,
       "/usr/bin/convert '" + mono_png.path() + "' -type Bilevel 'PCX:" + out.string() + "'", mono, 3, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    if (!c.available) continue;
    ASSERT_EQ(std::system((c.command + " 2>/dev/null").c_str()), 0) << c.command;
    const Bytes file = ReadFileBytes(out);
    ASSERT_GT(file.size(), 128u);
    EXPECT_EQ(file[65], c.planes);
    EXPECT_EQ(file[1], c.version);
    const Rendered r = MustRender(file);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
    EXPECT_EQ(r.pixels, c.want);
    EXPECT_EQ(PictureWidth(out.string()), w);
    EXPECT_EQ(PictureHeight(out.string()), h);
  }
  std::error_code ec;
  fs::remove(out, ec);
}

TEST(Pcx, OneBitRowsFollowBytesPerLine) {
  // 8 pixels wide with rows padded to 2 bytes, as writers commonly do: the padding byte must not
  // shift the next row.
  Bytes file = PcxHeader(3, 1, 1, 0, 0, 7, 2, 2);
  const Bytes data = PcxRle({0xF0, 0xAA, 0x0F, 0xAA, 0xFF, 0xAA});
  file.insert(file.end(), data.begin(), data.end());
  file.resize(std::max<std::size_t>(file.size(), 130), 0);
  const Rendered r = MustRender(file);
  ASSERT_EQ(r.width, 8);
  ASSERT_EQ(r.height, 3);
  EXPECT_EQ(r.pixels[0], kWhite);
  EXPECT_EQ(r.pixels[4], kBlack);
  EXPECT_EQ(r.pixels[8 + 0], kBlack);
  EXPECT_EQ(r.pixels[8 + 4], kWhite);
  EXPECT_EQ(std::vector<std::uint32_t>(r.pixels.begin() + 16, r.pixels.end()), std::vector<std::uint32_t>(8, kWhite));
}

TEST(Pcx, BrokenFilesFail) {
  auto with_data = [](Bytes header, const Bytes& data) {
    header.insert(header.end(), data.begin(), data.end());
    return header;
  };
  struct Case {
    const char* what;
    Bytes file;
    DecodeError error;
  };
  const Case cases[] = {
      {"128 bytes only", PcxHeader(5, 8, 1, 0, 0, 0, 0, 2), DecodeError::Truncated},
      {"x-min above x-max", with_data(PcxHeader(5, 8, 1, 5, 0, 4, 0, 2), {1, 2}), DecodeError::Corrupt},
      {"y-min above y-max", with_data(PcxHeader(5, 8, 1, 0, 5, 0, 4, 2), {1, 2}), DecodeError::Corrupt},
      {"1-bit with two planes", with_data(PcxHeader(3, 1, 2, 0, 0, 7, 0, 1), {1, 2}), DecodeError::Unsupported},
      {"8-bit with two planes", with_data(PcxHeader(5, 8, 2, 0, 0, 1, 0, 2), {1, 2, 3, 4}), DecodeError::Unsupported},
      {"8-bit with four planes", with_data(PcxHeader(5, 8, 4, 0, 0, 1, 0, 2), Bytes(8, 1)), DecodeError::Unsupported},
      {"three planes, data ends in the blue plane", with_data(PcxHeader(5, 8, 3, 0, 0, 1, 0, 2), {1, 2, 3, 4, 5}),
       DecodeError::Truncated},
      {"three planes, bytes per line below the width", with_data(PcxHeader(5, 8, 3, 0, 0, 3, 0, 2), Bytes(8, 1)),
       DecodeError::Corrupt},
      {"bytes per line below the width", with_data(PcxHeader(5, 8, 1, 0, 0, 9, 0, 4), Bytes(10, 1)), DecodeError::Corrupt},
      {"data ends before the last row", with_data(PcxHeader(5, 8, 1, 0, 0, 3, 3, 4), {1, 2, 3, 4, 5}),
       DecodeError::Truncated},
      {"count byte without its value", with_data(PcxHeader(5, 8, 1, 0, 0, 3, 0, 4), {1, 2, 0xC2}), DecodeError::Truncated},
      // 20000 x 3000 pixels claimed by a few bytes: refused before anything is allocated.
      {"huge window, little data", with_data(PcxHeader(5, 8, 1, 0, 0, 19999, 2999, 20000), Bytes(100, 0xFF)),
       DecodeError::Truncated},
      {"beyond the limits", with_data(PcxHeader(5, 8, 1, -32768, -32768, 32767, 32767, 65535), Bytes(100, 0xFF)),
       DecodeError::TooLarge},
  };
  for (const auto& c : cases) EXPECT_EQ(MustFail(c.file), c.error) << c.what;
}

// --- Icons and cursors ------------------------------------------------------------------------

Bytes SolidIcon24(int size, std::uint32_t colour) {
  std::vector<Bytes> rows(static_cast<std::size_t>(size));
  for (auto& row : rows)
    for (int x = 0; x < size; ++x) row.insert(row.end(), {std::uint8_t(colour), std::uint8_t(colour >> 8), std::uint8_t(colour >> 16)});
  return IconDib(size, size, 24, {}, rows, std::vector<Bytes>(static_cast<std::size_t>(size)));
}

TEST(Icon, TheFirst32PixelImageWith16ColoursIsChosenElseTheLast) {
  const Bytes with32 = MakeIcon({{16, 16, 16, SolidIcon24(16, 0xFF0000)},
                                 {32, 32, 16, SolidIcon24(32, 0x00FF00)},
                                 {48, 48, 16, SolidIcon24(48, 0x0000FF)}});
  Rendered r = MustRender(with32);
  EXPECT_EQ(r.width, 32);
  EXPECT_EQ(r.height, 32);
  EXPECT_TRUE(r.is_icon);
  EXPECT_EQ(r.pixels[0], kGreen);

  // All entries with 256 or more colours (count byte 0): the last image.
  const Bytes all256 = MakeIcon({{16, 16, 0, SolidIcon24(16, 0xFF0000)},
                                 {32, 32, 0, SolidIcon24(32, 0x00FF00)},
                                 {48, 48, 0, SolidIcon24(48, 0x0000FF)}});
  r = MustRender(all256);
  EXPECT_EQ(r.width, 48);
  EXPECT_EQ(r.pixels[0], kBlue);

  // A 32-pixel entry with only 2 colours does not count.
  const Bytes two_colours = MakeIcon({{32, 32, 2, SolidIcon24(32, 0x00FF00)}, {16, 16, 0, SolidIcon24(16, 0xFF0000)}});
  EXPECT_EQ(MustRender(two_colours).width, 16);
}

TEST(Icon, SizeComesFromTheImageHeaderNotTheDirectory) {
  const Bytes icon = MakeIcon({{32, 32, 16, SolidIcon24(8, 0x00FF00)}});
  const Rendered r = MustRender(icon);
  EXPECT_EQ(r.width, 8);
  EXPECT_EQ(r.height, 8);
}

TEST(Icon, AndMaskMakesPixelsTransparent) {
  // 2 x 2, 24-bit: bottom row red/green, top row blue/black. Mask: top-left and bottom-right set;
  // the bottom-right pixel is green under a set mask bit (the screen-inverting case).
  const Bytes image = IconDib(2, 2, 24, {}, {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 0, 0, 0}}, {{0x40}, {0x80}});
  const Rendered r = MustRender(MakeIcon({{2, 2, 0, image}}));
  EXPECT_EQ(r.pixels, (std::vector<std::uint32_t>{0x00000000, 0xFF000000, 0xFFFF0000, 0x00000000}));
}

TEST(Icon, ThirtyTwoBitAlphaAndItsAllZeroCase) {
  // With alpha: the alpha channel is the transparency and the mask is not used.
  const Bytes alpha = IconDib(2, 1, 32, {}, {{10, 20, 30, 128, 40, 50, 60, 255}}, {{0xC0}});
  Rendered r = MustRender(MakeIcon({{2, 1, 0, alpha}}));
  EXPECT_EQ(r.pixels, (std::vector<std::uint32_t>{0x801E140A, 0xFF3C3228}));
  // All alpha bytes zero: the mask decides, as on Windows.
  const Bytes no_alpha = IconDib(2, 1, 32, {}, {{10, 20, 30, 0, 40, 50, 60, 0}}, {{0x80}});
  r = MustRender(MakeIcon({{2, 1, 0, no_alpha}}));
  EXPECT_EQ(r.pixels, (std::vector<std::uint32_t>{0x00000000, 0xFF3C3228}));
  // Only a 32-bit image may lack its mask rows; with no alpha either it is opaque.
  const Bytes maskless = IconDib(2, 1, 32, {}, {{10, 20, 30, 0, 40, 50, 60, 0}}, {});
  r = MustRender(MakeIcon({{2, 1, 0, maskless}}));
  EXPECT_EQ(r.pixels, (std::vector<std::uint32_t>{0xFF1E140A, 0xFF3C3228}));
}

TEST(Icon, PalettedImagesAndCursors) {
  // 4-bit, 3 x 1: indexes 1, 2, 15 with a 3-entry table (index 15 beyond it: black).
  const Bytes image = IconDib(3, 1, 4, {0x000000, 0xFF0000, 0x0000FF}, {{0x12, 0xF0}}, {{0}});
  Bytes patched = image;
  Put32(patched, 32, 3);  // colours used
  const Bytes cursor = MakeIcon({{3, 1, 3, patched}}, 2);
  const DecodeResult decoded = Decode(cursor);
  ASSERT_TRUE(std::holds_alternative<Picture>(decoded));
  EXPECT_EQ(std::get<Picture>(decoded).kind, Kind::Cursor);
  EXPECT_EQ(MustRender(cursor).pixels, (std::vector<std::uint32_t>{kRed, kBlue, kBlack}));
}

TEST(Icon, PngEntriesKeepTheirAlpha) {
  const Bytes png = MakePng(2, 1, {0, 0, 255, 255, 0, 255, 0, 64});
  const Bytes icon = MakeIcon({{0, 0, 0, png}});
  const Rendered r = MustRender(icon);
  ASSERT_EQ(r.width, 2);
  EXPECT_EQ(r.pixels, (std::vector<std::uint32_t>{0xFFFF0000, 0x4000FF00}));
}

TEST(Icon, BrokenIconsFail) {
  Bytes beyond = MakeIcon({{16, 16, 0, SolidIcon24(16, 0)}});
  Put32(beyond, 6 + 12, 100000);  // image offset past the end
  Bytes too_long = MakeIcon({{16, 16, 0, SolidIcon24(16, 0)}});
  Put32(too_long, 6 + 8, 100000);  // image size past the end
  Bytes short_size = MakeIcon({{16, 16, 0, SolidIcon24(16, 0)}});
  Put32(short_size, 6 + 8, 100);  // image size too small for its rows
  Bytes huge = MakeIcon({{16, 16, 0, SolidIcon24(16, 0)}});
  Put32(huge, 22 + 4, 65535);
  Put32(huge, 22 + 8, 131070);
  Bytes negative = MakeIcon({{16, 16, 0, SolidIcon24(16, 0)}});
  Put32(negative, 22 + 8, static_cast<std::uint32_t>(-32));
  const Bytes rle = MakeIcon({{2, 2, 0, IconDib(2, 2, 8, std::vector<std::uint32_t>(256), {{0, 0}, {0, 0}}, {{0}, {0}}, 1)}});
  const Bytes sixteen = MakeIcon({{2, 2, 0, IconDib(2, 2, 16, {}, {{0, 0, 0, 0}, {0, 0, 0, 0}}, {{0}, {0}})}});
  Bytes directory_cut = MakeIcon({{16, 16, 0, SolidIcon24(16, 0)}});
  Put16(directory_cut, 4, 500);
  // What a BMP file may hold but an icon image may not.
  Bytes core_header = MakeIcon({{16, 16, 0, SolidIcon24(16, 0)}});
  Put32(core_header, 22, 12);
  Bytes negative_width = MakeIcon({{16, 16, 0, SolidIcon24(16, 0)}});
  Put32(negative_width, 22 + 4, static_cast<std::uint32_t>(-16));
  const Bytes bit_fields = MakeIcon({{1, 1, 0, IconDib(1, 1, 32, {}, {{0, 0, 0, 0}}, {{0}}, 3)}});
  const Bytes no_mask = MakeIcon({{1, 1, 0, IconDib(1, 1, 24, {}, {{0, 0, 0}}, {})}});
  struct Case {
    const char* what;
    const Bytes& file;
    DecodeError error;
  };
  const Case cases[] = {
      {"offset beyond the file", beyond, DecodeError::Truncated},
      {"size beyond the file", too_long, DecodeError::Truncated},
      {"size too small for the image", short_size, DecodeError::Truncated},
      {"65535 x 65535 image header", huge, DecodeError::TooLarge},
      {"negative height", negative, DecodeError::Corrupt},
      {"RLE image", rle, DecodeError::Unsupported},
      {"16-bit image", sixteen, DecodeError::Unsupported},
      {"directory longer than the file", directory_cut, DecodeError::Truncated},
      {"12-byte core header", core_header, DecodeError::Unsupported},
      {"negative width", negative_width, DecodeError::Corrupt},
      {"bit-field image", bit_fields, DecodeError::Unsupported},
      {"24-bit image without its mask rows", no_mask, DecodeError::Truncated},
  };
  for (const auto& c : cases) EXPECT_EQ(MustFail(c.file), c.error) << c.what;
}

// --- JPEG -------------------------------------------------------------------------------------

Bytes ColourBlocks(int w, int h) {
  // Left half red, right half blue.
  Bytes rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rgb.insert(rgb.end(), {std::uint8_t(x < w / 2 ? 255 : 0), 0, std::uint8_t(x < w / 2 ? 0 : 255)});
  return rgb;
}

bool Near(std::uint32_t got, std::uint32_t want, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

TEST(Jpeg, ColourAndGreyscale) {
  const Rendered colour = MustRender(MakeJpeg(32, 16, 3, ColourBlocks(32, 16)));
  ASSERT_EQ(colour.width, 32);
  ASSERT_EQ(colour.height, 16);
  EXPECT_TRUE(Near(colour.pixels[0], kRed, 4)) << std::hex << colour.pixels[0];
  EXPECT_TRUE(Near(colour.pixels[31], kBlue, 4)) << std::hex << colour.pixels[31];

  Bytes grey;
  for (int i = 0; i < 16 * 8; ++i) grey.push_back(static_cast<std::uint8_t>(i < 64 ? 40 : 220));
  const Rendered g = MustRender(MakeJpeg(16, 8, 1, grey));
  for (std::uint32_t p : g.pixels) {
    EXPECT_EQ((p >> 16) & 0xFF, p & 0xFF);
    EXPECT_EQ((p >> 8) & 0xFF, p & 0xFF);
  }
  EXPECT_TRUE(Near(g.pixels[0], 0xFF282828, 3));
  EXPECT_TRUE(Near(g.pixels[16 * 8 - 1], 0xFFDCDCDC, 3));
}

TEST(Jpeg, FilesLongerThanOneReadBufferDecode) {
  const int w = 200, h = 150;
  Bytes noise;
  std::uint32_t seed = 12345;
  for (int i = 0; i < w * h * 3; ++i) {
    seed = seed * 1103515245 + 12345;
    noise.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  const Bytes file = MakeJpeg(w, h, 3, noise, 100);
  ASSERT_GT(file.size(), 4 * 4096u);
  const Rendered r = MustRender(file);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
}

TEST(Jpeg, CmykAsAdobeStoresIt) {
  // Adobe stores CMYK inverted: 255 means no ink. No cyan ink, full magenta and yellow ink, no
  // black ink: red.
  Bytes cmyk;
  for (int i = 0; i < 16 * 8; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  const Rendered r = MustRender(MakeJpeg(16, 8, 4, cmyk));
  EXPECT_TRUE(Near(r.pixels[0], kRed, 4)) << std::hex << r.pixels[0];
}

TEST(Jpeg, ProgressiveFilesWithTooManyScansFail) {
  // Each scan is a pass over the whole picture, so the number of scans is bounded: 704 scans of
  // one grey component decode, 2112 scans of three components are refused.
  const auto grey_scans = ManyScans(1);
  ASSERT_EQ(grey_scans.size(), 704u);
  Bytes grey(16 * 16, 128);
  const Rendered r = MustRender(MakeJpeg(16, 16, 1, grey, 90, &grey_scans));
  EXPECT_EQ(r.width, 16);
  const auto colour_scans = ManyScans(3);
  const Bytes many = MakeJpeg(16, 16, 3, ColourBlocks(16, 16), 90, &colour_scans);
  ASSERT_FALSE(many.empty());
  EXPECT_EQ(MustFail(many), DecodeError::OverBudget);
}

TEST(Jpeg, TruncatedAndCorruptFilesFail) {
  const Bytes file = MakeJpeg(64, 64, 3, ColourBlocks(64, 64));
  EXPECT_EQ(MustFail(Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2))), DecodeError::Truncated);
  EXPECT_EQ(MustFail(Bytes(file.begin(), file.begin() + 8)), DecodeError::Truncated);
  Bytes corrupt = file;
  for (std::size_t i = 20; i < 200 && i < corrupt.size(); ++i) corrupt[i] = 0xFF;
  EXPECT_EQ(MustFail(corrupt), DecodeError::Corrupt);
  // A frame header claiming 65000 x 65000.
  Bytes huge = file;
  for (std::size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xFD; huge[i + 6] = 0xE8;  // height
      huge[i + 7] = 0xFD; huge[i + 8] = 0xE8;  // width
      break;
    }
  }
  EXPECT_EQ(MustFail(huge), DecodeError::TooLarge);
}

// --- Measuring ----------------------------------------------------------------------------------

// A JPEG over the pixel limit: refused, unless scaling down is allowed; then it comes out at the
// largest of 1/2, 1/4, 1/8 that fits, its pixels those of the scaled picture (a left half dark
// and a right half light stay so, up to the edge's blur).
TEST(Jpeg, LargePicturesAreScaledDownWhenAllowed) {
  const int w = 1001, h = 600;
  Bytes samples(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) samples[static_cast<std::size_t>(y) * w + x] = x < w / 2 ? 20 : 235;
  const Bytes file = MakeJpeg(w, h, 1, samples);
  const struct {
    std::uint64_t max_pixels;
    bool scale;
    int width, height;  // 0: refused as too large
  } cases[] = {
      {700000, false, 1001, 600},  // fits as it is
      {700000, true, 1001, 600},
      {300000, false, 0, 0},
      {300000, true, 501, 300},    // 1/2, rounded up
      {40000, true, 251, 150},     // 1/4: 1/2 is still over
      {20000, true, 126, 75},      // 1/8
      {5000, true, 0, 0},          // not even 1/8 fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.max_pixels) + (c.scale ? " scaled" : ""));
    Limits limits;
    limits.max_pixels = c.max_pixels;
    limits.scale_down_jpeg = c.scale;
    const DecodeResult r = Decode(file, limits);
    if (c.width == 0) {
      ASSERT_TRUE(std::holds_alternative<DecodeError>(r));
      EXPECT_EQ(std::get<DecodeError>(r), DecodeError::TooLarge);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Picture>(r));
    const Picture& p = std::get<Picture>(r);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    ASSERT_EQ(p.bgr.size(), static_cast<std::size_t>(p.width) * p.height * 3);
    const std::size_t mid = static_cast<std::size_t>(p.height / 2) * p.width;
    EXPECT_LT(p.bgr[(mid + 2) * 3], 60);                 // dark on the left
    EXPECT_GT(p.bgr[(mid + p.width - 3) * 3], 195);      // light on the right
  }
}

TEST(Measure, GifIsItsLogicalScreenAndIconsTheirImage) {
  GifImage img{50, 50, 100, 100, false, {}, Bytes(100 * 100, 1), 2};
  TempFile gif("anim.gif", MakeGif(200, 150, kRgbTable, {GifImageBlock(img)}));
  EXPECT_EQ(PictureWidth(gif.path()), 200);
  EXPECT_EQ(PictureHeight(gif.path()), 150);
  TempFile icon("app.ico", MakeIcon({{32, 32, 16, SolidIcon24(32, 0)}, {48, 48, 16, SolidIcon24(48, 0)}}));
  EXPECT_EQ(PictureWidth(icon.path()), 32);
  EXPECT_EQ(PictureHeight(icon.path()), 32);
  // A PNG that holds JPEG data is measured and loaded as a JPEG.
  TempFile jpeg("qr.png", MakeJpeg(24, 10, 3, ColourBlocks(24, 10)));
  EXPECT_EQ(PictureWidth(jpeg.path()), 24);
  const LoadedPicture p = LoadPicture(jpeg.path());
  ASSERT_TRUE(p);
  EXPECT_EQ(p.get()->kind, Kind::Jpeg);
}

}  // namespace
}  // namespace veldrin::pictures
