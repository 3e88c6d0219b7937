// The encoder's stages on their own: BMP reading, colour statistics, palette choice, colour
// mapping and LZW (checked by giflib reading a file built around it).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "gif/encoder/bmp.h"
#include "gif/encoder/histogram.h"
#include "gif/encoder/lzw.h"
#include "gif/encoder/quantise.h"
#include "gif_test_support.h"

namespace {

using namespace veldrin::gif;
using gif_test::Picture;
using gif_test::ToBmp;

TEST(GifBmp, ReadsBottomUpAndTopDownRows) {
  Picture p(5, 3, 0);
  for (int i = 0; i < 15; ++i) p.px[std::size_t(i)] = std::uint32_t(i * 0x010203);
  for (bool top_down : {false, true}) {
    std::vector<std::uint8_t> b = ToBmp(p);
    if (top_down) {
      // Same picture, rows stored top row first.
      const std::int32_t h = -3;
      std::memcpy(&b[22], &h, 4);
      const std::size_t stride = 16;
      std::vector<std::uint8_t> rows(b.begin() + 54, b.end());
      for (int y = 0; y < 3; ++y)
        std::memcpy(&b[54 + stride * std::size_t(y)], &rows[stride * std::size_t(2 - y)], stride);
    }
    BmpView v;
    ASSERT_EQ(ParseBmp(b, &v), BmpStatus::Ok);
    std::vector<std::uint32_t> dst(4 * 2, 0xABCDEF);
    const Rect changed = BlitBmp(v, dst.data(), 4, 2);
    EXPECT_EQ(changed, (Rect{0, 0, 4, 2}));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[std::size_t(y * 4 + x)], p.at(x, y));
    // Blitting the same picture again changes nothing.
    EXPECT_TRUE(BlitBmp(v, dst.data(), 4, 2).empty());
  }
}

TEST(GifBmp, ChangedRectangleIsTight) {
  Picture a(10, 8, 0x111111);
  std::vector<std::uint32_t> screen(a.px);
  Picture b = a;
  b.at(3, 2) = 0x222222;
  b.at(6, 5) = 0x333333;
  BmpView v;
  const auto bytes = ToBmp(b);
  ASSERT_EQ(ParseBmp(bytes, &v), BmpStatus::Ok);
  EXPECT_EQ(BlitBmp(v, screen.data(), 10, 8), (Rect{3, 2, 4, 4}));
}

TEST(GifHistogram, CountsWeightsAndStaysBoundedWhenCoarsened) {
  ColourHistogram h;
  const std::uint32_t px[] = {1, 1, 2, 1, 1, 1};
  h.Add(px, 6, 3);
  ASSERT_EQ(h.distinct(), 2u);
  std::uint64_t w1 = 0, w2 = 0;
  for (auto c : h.Colours()) (c.rgb == 1 ? w1 : w2) = c.weight;
  EXPECT_EQ(w1, 15u);
  EXPECT_EQ(w2, 3u);
  // More distinct colours than the table keeps: counted at lower precision, weight kept.
  ColourHistogram big;
  std::uint64_t total = 0;
  for (std::uint32_t c = 0; c < (1u << 20) + 5000; ++c) {
    big.AddColour(c * 13 & 0xFFFFFF, 2);
    total += 2;
  }
  EXPECT_FALSE(big.exact());
  EXPECT_LE(big.distinct(), ColourHistogram::kMaxDistinct);
  std::uint64_t sum = 0;
  for (auto c : big.Colours()) sum += c.weight;
  EXPECT_EQ(sum, total);
}

TEST(GifQuantise, FewColoursAreKeptExactly) {
  std::vector<ColourCount> colours;
  for (std::uint32_t i = 0; i < 200; ++i) colours.push_back({i * 0x010101 + 7, i + 1});
  const auto palette = Quantise(colours, 255);
  EXPECT_EQ(std::set<std::uint32_t>(palette.begin(), palette.end()).size(), 200u);
  for (auto c : colours) EXPECT_NE(std::find(palette.begin(), palette.end(), c.rgb), palette.end());
}

TEST(GifQuantise, HeavyColoursStayExactAmongManyColours) {
  std::mt19937 rng(3);
  std::vector<ColourCount> colours;
  std::set<std::uint32_t> seen;
  while (colours.size() < 60000) {
    const std::uint32_t c = rng() & 0xFFFFFF;
    if (c == 0 || c == 0xFFFFFF || c == 0x123456 || !seen.insert(c).second) continue;
    colours.push_back({c, 1 + rng() % 5});
  }
  colours.push_back({0x000000, 40000});
  colours.push_back({0xFFFFFF, 40000});
  colours.push_back({0x123456, 3000});
  const auto palette = Quantise(colours, 255);
  EXPECT_LE(palette.size(), 255u);
  for (std::uint32_t heavy : {0x000000u, 0xFFFFFFu, 0x123456u})
    EXPECT_NE(std::find(palette.begin(), palette.end(), heavy), palette.end()) << std::hex << heavy;
  EXPECT_EQ(std::set<std::uint32_t>(palette.begin(), palette.end()).size(), palette.size());
}

TEST(GifQuantise, NearestColourMatchesExhaustiveSearch) {
  std::mt19937 rng(11);
  std::vector<std::uint32_t> palette;
  for (int i = 0; i < 97; ++i) palette.push_back(rng() & 0xFFFFFF);
  NearestColour nearest(palette);
  Remapper remap(palette);
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t c = i < 97 ? palette[std::size_t(i)] : (rng() & 0xFFFFFF);
    int best = 0;
    for (int j = 1; j < int(palette.size()); ++j)
      if (ColourDistance(c, palette[std::size_t(j)]) < ColourDistance(c, palette[std::size_t(best)])) best = j;
    const int found = nearest.Find(c);
    EXPECT_EQ(ColourDistance(c, palette[std::size_t(found)]), ColourDistance(c, palette[std::size_t(best)]));
    EXPECT_EQ(remap.Map(c), found);
    if (i < 97) {
      EXPECT_EQ(palette[std::size_t(found)], c);
    }
  }
}

// One image of `n` x 1 pixels in a GIF around the LZW stream, read back by giflib.
std::vector<std::uint8_t> LzwThroughGiflib(const std::vector<std::uint8_t>& indices, int bits,
                                           const std::vector<std::uint8_t>* may_skip = nullptr,
                                           int alternative = 0) {
  std::vector<std::uint8_t> file = {'G', 'I', 'F', '8', '9', 'a'};
  const int w = int(indices.size());
  auto put16 = [&](int v) { file.push_back(std::uint8_t(v)), file.push_back(std::uint8_t(v >> 8)); };
  put16(w);
  put16(1);
  file.push_back(std::uint8_t(0x80 | (bits - 1)));
  file.push_back(0);
  file.push_back(0);
  for (int i = 0; i < (1 << bits); ++i) file.insert(file.end(), {std::uint8_t(i), 0, 0});
  file.push_back(0x2C);
  put16(0), put16(0), put16(w), put16(1);
  file.push_back(0);
  const int min_code = std::max(2, bits);
  file.push_back(std::uint8_t(min_code));
  std::vector<std::uint8_t> codes;
  LzwEncoder lzw;
  lzw.Begin(min_code, &codes);
  if (may_skip) lzw.PushEither(indices.data(), may_skip->data(), indices.size(), std::uint8_t(alternative));
  else lzw.Push(indices.data(), indices.size());
  lzw.Finish();
  AppendSubBlocks(codes, &file);
  file.push_back(0x3B);
  gif_test::TempDir dir;
  const std::string path = dir / "lzw.gif";
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
  EXPECT_TRUE(gif);
  if (!gif) return {};
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  std::vector<std::uint8_t> out(gif->SavedImages[0].RasterBits, gif->SavedImages[0].RasterBits + w);
  DGifCloseFile(gif, &err);
  return out;
}

TEST(GifLzw, RoundTripsAcrossCodeWidthsAndDictionaryResets) {
  std::mt19937 rng(5);
  for (int bits : {1, 2, 4, 8}) {
    SCOPED_TRACE(bits);
    std::vector<std::uint8_t> data(60000);
    // Runs and noise, so that the dictionary fills up and starts again several times.
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = std::uint8_t((i / 700) % 2 ? (i / 3) % (1 << bits) : rng() % (1u << bits));
    EXPECT_EQ(LzwThroughGiflib(data, bits), data);
  }
}

TEST(GifLzw, EitherValueKeepsEveryPixelThatMustStay) {
  std::mt19937 rng(9);
  std::vector<std::uint8_t> data(30000), skip(30000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = std::uint8_t(rng() % 6);
    skip[i] = (i / 50) % 3 != 0;
  }
  const auto out = LzwThroughGiflib(data, 3, &skip, 7);
  ASSERT_EQ(out.size(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (skip[i]) ASSERT_TRUE(out[i] == data[i] || out[i] == 7) << i;
    else ASSERT_EQ(out[i], data[i]) << i;
  }
}

}  // namespace
