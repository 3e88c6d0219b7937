// The encoder's parts on their own: BMP reading, colour statistics, palette choice, colour
// mapping, LZW, and the stages that write the file (checked by giflib reading what they write).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include <unistd.h>

#include "gif/encoder/animation.h"
#include "gif/encoder/bmp.h"
#include "gif/encoder/histogram.h"
#include "gif/encoder/lzw.h"
#include "gif/encoder/quantise.h"
#include "gif/encoder/stages.h"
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

// Blitting with the picture shown last to compare against must leave the same screen and report
// the same rectangle as blitting without it, frame after frame: changes at the ends of rows and
// inside them, frames that change nothing, 32-bit frames whose unused fourth bytes alone change,
// a picture smaller or larger than the screen, and a last picture of another size (not used).
TEST(GifBmp, ComparingWithThePictureShownChangesNothing) {
  struct Case {
    const char* name;
    int bits, pw, ph, sw, sh;
    bool resize_half_way;  // one frame of another size in the middle
  };
  const Case cases[] = {
      {"24-bit, the screen's size", 24, 37, 23, 37, 23, false},
      {"32-bit, the screen's size", 32, 37, 23, 37, 23, false},
      {"24-bit, larger than the screen", 24, 41, 30, 37, 23, false},
      {"24-bit, smaller than the screen", 24, 30, 20, 37, 23, false},
      {"24-bit, another size half way", 24, 37, 23, 37, 23, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(31);
    Picture p(c.pw, c.ph, 0x102030);
    std::vector<std::uint32_t> plain(std::size_t(c.sw) * std::size_t(c.sh), 0xF0F0F0), compared = plain;
    std::vector<std::uint8_t> shown_bytes;
    BmpView shown;
    for (int f = 0; f < 60; ++f) {
      SCOPED_TRACE(f);
      if (f % 7 != 3) {
        const int x = int(rng() % std::uint32_t(c.pw)), y = int(rng() % std::uint32_t(c.ph));
        const int w = 1 + int(rng() % std::uint32_t(c.pw - x)), h = 1 + int(rng() % std::uint32_t(c.ph - y));
        p.FillRect(x, y, w, h, rng() % 3 == 0 ? 0x102030 : rng() & 0xFFFFFF);
        p.at(int(rng() % std::uint32_t(c.pw)), int(rng() % std::uint32_t(c.ph))) = rng() & 0xFFFFFF;
      }
      const Picture frame = c.resize_half_way && f == 30 ? p.Crop(c.pw - 3, c.ph - 2) : p;
      std::vector<std::uint8_t> bytes = ToBmp(frame, c.bits);
      if (c.bits == 32)
        for (std::size_t i = 54 + 3; i < bytes.size(); i += 4) bytes[i] = std::uint8_t(rng() % 2);
      BmpView view;
      ASSERT_EQ(ParseBmp(bytes, &view), BmpStatus::Ok);
      const Rect want = BlitBmp(view, plain.data(), c.sw, c.sh);
      const Rect got = BlitBmp(view, compared.data(), c.sw, c.sh, shown_bytes.empty() ? nullptr : &shown);
      ASSERT_EQ(got, want);
      ASSERT_EQ(compared, plain);
      shown_bytes.swap(bytes);
      shown = view;
    }
  }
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

// The tiled count against Add over the whole screen, frame after frame: the same colours with
// the same weights in the same order (the palette is chosen from them in that order).
TEST(GifHistogram, ScreenCountedByTilesEndsAsCountedWhole) {
  struct Case {
    const char* name;
    int w, h;
    std::uint32_t colours;  // frames paint colours below this (0: every pixel a new colour)
    int frames;
  };
  const Case cases[] = {
      {"a few colours in changing rectangles", 200, 70, 6, 40},
      // Hundreds of new colours a frame, in many tiles of one band of rows: the table's order
      // then depends on the order they are met in.
      {"many new colours across tiles", 300, 40, 1u << 24, 40},
      // More colours than are counted exactly: the table is coarsened in the middle of a frame.
      {"coarsened while counting", 1040, 512, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(17);
    std::uint32_t fresh = 1;
    auto colour = [&] { return c.colours ? rng() % c.colours : (fresh++ * 2654435761u) & 0xFFFFFF; };
    ColourHistogram whole, tiled;
    ScreenCounter counter;
    int w = c.w / 2, h = c.h / 2;  // the screen grows once, half way
    std::vector<std::uint32_t> screen(std::size_t(w) * std::size_t(h));
    for (auto& px : screen) px = colour();
    Rect changed{0, 0, w, h};
    for (int f = 0; f < c.frames; ++f) {
      const std::uint64_t weight = 1 + rng() % 9;
      whole.Add(screen.data(), screen.size(), weight);
      counter.Count(screen.data(), w, h, changed, weight, tiled);
      if (f == c.frames / 2) {
        std::vector<std::uint32_t> grown(std::size_t(c.w) * std::size_t(c.h));
        for (auto& px : grown) px = colour();
        for (int y = 0; y < h; ++y)
          std::copy_n(&screen[std::size_t(y) * std::size_t(w)], w, &grown[std::size_t(y) * std::size_t(c.w)]);
        screen.swap(grown);
        w = c.w, h = c.h;
        changed = Rect{};  // a new size is read whole whatever it says
        continue;
      }
      // Some frames change nothing; the rest paint a rectangle, part of it with what was there.
      if (f % 5 == 4) {
        changed = Rect{};
        continue;
      }
      const int x0 = int(rng() % std::uint32_t(w)), y0 = int(rng() % std::uint32_t(h));
      const int x1 = std::min(w, x0 + 1 + int(rng() % std::uint32_t(w))), y1 = std::min(h, y0 + 1 + int(rng() % 40u));
      int cx0 = w, cx1 = -1, cy0 = h, cy1 = -1;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          if (rng() % 3 == 0) continue;
          std::uint32_t& px = screen[std::size_t(y) * std::size_t(w) + std::size_t(x)];
          const std::uint32_t next = colour();
          if (next == px) continue;
          px = next;
          cx0 = std::min(cx0, x), cx1 = std::max(cx1, x), cy0 = std::min(cy0, y), cy1 = std::max(cy1, y);
        }
      changed = cx1 < 0 ? Rect{} : Rect{cx0, cy0, cx1 - cx0 + 1, cy1 - cy0 + 1};
    }
    ASSERT_EQ(tiled.exact(), whole.exact());
    if (c.colours == 0) {
      EXPECT_FALSE(whole.exact());
    }
    const auto a = whole.Colours(), b = tiled.Colours();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].rgb, b[i].rgb) << i;
      ASSERT_EQ(a[i].weight, b[i].weight) << i;
    }
  }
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

// Colours on a coarse grid share their value on every axis with many others, so the median cut
// sorts runs of equal keys and may cut inside one. The palette must be the same whatever order
// the colours come in, as it is then whatever order a standard library's sort leaves equal keys
// in (libstdc++ and libc++ differ there).
TEST(GifQuantise, PaletteDoesNotDependOnTheOrderOfEqualKeys) {
  struct Case {
    const char* name;
    int levels[3];  // values per channel, spread over 0..255
    int max_colours;
  };
  const Case cases[] = {
      {"a few levels a channel", {5, 7, 9}, 150},
      {"one flat channel", {16, 16, 1}, 100},
      {"few levels, most entries", {3, 9, 12}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ColourCount> colours;
    auto level = [&](int ch, int i) { return c.levels[ch] == 1 ? 128 : i * 255 / (c.levels[ch] - 1); };
    for (int r = 0; r < c.levels[0]; ++r)
      for (int g = 0; g < c.levels[1]; ++g)
        for (int b = 0; b < c.levels[2]; ++b) {
          // Weights differ, so where a cut falls inside a run of equal keys decides the halves;
          // none is heavy enough to be kept exactly.
          const std::uint64_t weight = 1 + std::uint64_t((r * 7919 + g * 104729 + b * 31) % 13);
          colours.push_back({Rgb(level(0, r), level(1, g), level(2, b)), weight});
        }
    ASSERT_GT(colours.size(), std::size_t(c.max_colours));
    const std::vector<std::uint32_t> palette = Quantise(colours, c.max_colours);
    std::mt19937 rng(5);
    for (int round = 0; round < 12; ++round) {
      std::shuffle(colours.begin(), colours.end(), rng);
      const std::vector<std::uint32_t> again = Quantise(colours, c.max_colours);
      EXPECT_EQ(again, palette) << "order " << round;
      if (again != palette) break;
    }
  }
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

// One image of `n` x 1 pixels (n < 65536) in a GIF around the LZW stream, read back by giflib.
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

// The encoder's lookups against a plain dictionary (a std::map): with the rule that starts a
// full dictionary again at once, both must write the same bytes, code for code.
std::vector<std::uint8_t> PlainLzw(const std::vector<std::uint8_t>& px, int min_code_size) {
  std::vector<std::uint8_t> out;
  std::uint64_t bits = 0;
  int held = 0;
  const int clear = 1 << min_code_size;
  int size = min_code_size + 1, next = clear + 2;
  auto emit = [&](int code) {
    bits |= std::uint64_t(code) << held;
    for (held += size; held >= 8; held -= 8, bits >>= 8) out.push_back(std::uint8_t(bits));
  };
  std::map<std::pair<int, int>, int> dict;
  emit(clear);
  int prefix = -1;
  for (const std::uint8_t c : px) {
    if (prefix < 0) {
      prefix = c;
      continue;
    }
    if (const auto it = dict.find({prefix, c}); it != dict.end()) {
      prefix = it->second;
      continue;
    }
    emit(prefix);
    dict[{prefix, c}] = next++;
    if (next > (1 << size) && size < 12) ++size;
    if (next >= 4096) {
      emit(clear);
      dict.clear();
      size = min_code_size + 1;
      next = clear + 2;
    }
    prefix = c;
  }
  if (prefix >= 0) emit(prefix);
  emit(clear + 1);
  if (held > 0) out.push_back(std::uint8_t(bits));
  return out;
}

TEST(GifLzw, CodesAsAPlainDictionaryWouldChooseThem) {
  struct Case {
    const char* name;
    int bits;
    std::size_t n;
  };
  // Runs and noise: strings with one entry after them and strings with many.
  const Case cases[] = {{"two bits, every key its own slot", 2, 50000}, {"eight bits, hashed", 8, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(23);
    std::vector<std::uint8_t> data(c.n);
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = std::uint8_t((i / 500) % 2 ? (i / 4) % (1u << c.bits) : rng() % (1u << c.bits));
    std::vector<std::uint8_t> codes;
    LzwEncoder lzw;
    lzw.Begin(std::max(2, c.bits), &codes, LzwClearRule{0, 0});
    lzw.Push(data.data(), data.size());
    lzw.Finish();
    EXPECT_TRUE(lzw.filled());
    EXPECT_EQ(codes, PlainLzw(data, std::max(2, c.bits)));
  }
}

// Long enough for the dictionary to fill up and start again while strings are being chosen: the
// way chosen for a string must not outlive the dictionary it was found in.
TEST(GifLzw, EitherValueKeepsEveryPixelThatMustStay) {
  std::mt19937 rng(9);
  std::vector<std::uint8_t> data(60000), skip(60000);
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

// The palette stage's choices: exact colours when they fit, a spare entry for transparency only
// when there is more than one frame and it costs no colour, and the table size that follows.
TEST(GifStages, PaletteSizeTransparencyAndTable) {
  struct Case {
    const char* name;
    int colours;  // distinct colours offered (0: none)
    bool exact;
    std::size_t frames;
    std::size_t size;
    int transparent;
    int table_bits;
  };
  const Case cases[] = {
      {"no colours, one frame: the canvas colour", 0, true, 1, 1, -1, 1},
      {"no colours, frames: the canvas colour and a spare", 0, true, 3, 1, 1, 1},
      {"two colours and a spare", 2, true, 2, 2, 2, 2},
      {"four colours and a spare need eight entries", 4, true, 2, 4, 4, 3},
      {"255 exact colours and a spare", 255, true, 5, 255, 255, 8},
      {"256 exact colours keep them all, no spare", 256, true, 5, 256, -1, 8},
      {"256 counted coarsely leave a spare", 256, false, 5, 255, 255, 8},
      {"257 colours, one frame: no spare", 257, true, 1, 256, -1, 8},
      {"257 colours, frames: 255 and a spare", 257, true, 2, 255, 255, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ColourCount> colours;
    for (int i = 0; i < c.colours; ++i) colours.push_back({std::uint32_t(i) * 0x010305u, std::uint64_t(1 + i % 7)});
    const Palette p = ChoosePalette(colours, c.exact, c.frames);
    EXPECT_EQ(p.colours.size(), c.size);
    EXPECT_EQ(p.transparent, c.transparent);
    EXPECT_EQ(p.table_bits, c.table_bits);
    EXPECT_EQ(p.min_code_size, std::max(2, c.table_bits));
    if (c.colours == 0) {
      EXPECT_EQ(p.colours, std::vector<std::uint32_t>{kButtonFace});
    }
    if (c.exact && std::size_t(c.colours) == c.size) {
      for (const ColourCount& cc : colours)
        EXPECT_NE(std::find(p.colours.begin(), p.colours.end(), cc.rgb), p.colours.end()) << std::hex << cc.rgb;
    }
  }
}

// A QR code with a photo in its centre over a fingerprint: tens of thousands of colours, and
// every shade next to black and white that a scaled code's edges give. The code's own black and
// white stay exact palette entries, and the frames' pure black and white map to them.
TEST(GifStages, PaletteKeepsQrBlackAndWhiteExact) {
  std::mt19937 rng(21);
  std::vector<ColourCount> colours;
  std::set<std::uint32_t> seen = {0x000000, 0xFFFFFF};
  std::uint64_t photo = 0;
  auto add = [&](std::uint32_t c) {
    if (!seen.insert(c).second) return;
    const std::uint64_t w = 1 + rng() % 40;
    colours.push_back({c, w});
    photo += w;
  };
  for (std::uint32_t c = 1; c < 512; ++c) {
    const std::uint32_t dark = Rgb(int(c >> 6), int(c >> 3) & 7, int(c) & 7);
    add(dark);
    add(0xFFFFFF - dark);
  }
  while (colours.size() < 50000) add(rng() & 0xFFFFFF);
  // Each about 2 % of the animation.
  colours.push_back({0x000000, photo / 48});
  colours.push_back({0xFFFFFF, photo / 48});
  for (std::size_t frames : {std::size_t(1), std::size_t(24)}) {
    SCOPED_TRACE(frames);
    const Palette p = ChoosePalette(colours, true, frames);
    Remapper remap(p.colours);
    EXPECT_EQ(p.colours[remap.Map(0x000000)], 0x000000u);
    EXPECT_EQ(p.colours[remap.Map(0xFFFFFF)], 0xFFFFFFu);
  }
}

// Stage output around the header, read back with giflib.
struct StagedGif {
  gif_test::TempDir dir;
  std::string path;
  gif_test::Decoded decoded;
  std::vector<Rect> rects;  // each image's rectangle
  explicit StagedGif(const std::vector<std::uint8_t>& bytes) : path(dir / "staged.gif") {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    decoded = gif_test::DecodeGif(path);
    int err = 0;
    if (GifFileType* gif = DGifOpenFileName(path.c_str(), &err)) {
      if (DGifSlurp(gif) == GIF_OK)
        for (int i = 0; i < gif->ImageCount; ++i) {
          const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
          rects.push_back(Rect{d.Left, d.Top, d.Width, d.Height});
        }
      DGifCloseFile(gif, &err);
    }
  }
};

gif_test::Picture Colours(const IndexScreen& s, const Palette& p, int w, int h, std::uint8_t background) {
  gif_test::Picture out(w, h, p.colours[background]);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) out.at(x, y) = p.colours[s.row(y)[x]];
  return out;
}

// The header stage's screen, colour table and loop, and a first frame larger than the pictures
// received (the rest in the background colour), for tables of every size class.
TEST(GifStages, HeaderAndFirstFrameDecode) {
  for (int n : {1, 2, 3, 5, 17, 200, 256}) {
    SCOPED_TRACE(n);
    std::vector<ColourCount> colours;
    for (int i = 0; i < n; ++i) colours.push_back({(std::uint32_t(i) * 0x010101u) ^ 0x102030u, 1});
    const Palette p = ChoosePalette(colours, true, 3);
    const std::uint8_t background = std::uint8_t(n - 1);
    IndexScreen shown(5, 3, 0);
    for (std::size_t i = 0; i < shown.px.size(); ++i) shown.px[i] = std::uint8_t(i * 7 % std::size_t(n));
    std::vector<std::uint8_t> bytes;
    WriteHeader(7, 4, p, background, &bytes);
    EXPECT_EQ(bytes[11], background);
    FrameWorkspace work;
    EncodeFirstFrame(shown, 7, 4, 12, p, background, work, &bytes);
    WriteTrailer(&bytes);
    StagedGif gif(bytes);
    ASSERT_TRUE(gif.decoded.ok) << gif.decoded.error;
    EXPECT_EQ(gif.decoded.width, 7);
    EXPECT_EQ(gif.decoded.height, 4);
    EXPECT_EQ(gif.decoded.loop, 0);
    ASSERT_EQ(gif.decoded.colour_count, 1 << p.table_bits);
    for (int i = 0; i < gif.decoded.colour_count; ++i)
      EXPECT_EQ(gif.decoded.palette[std::size_t(i)], i < int(p.colours.size()) ? p.colours[std::size_t(i)] : 0u) << i;
    ASSERT_EQ(gif.decoded.frames.size(), 1u);
    EXPECT_EQ(gif.rects[0], (Rect{0, 0, 7, 4}));
    EXPECT_EQ(gif.decoded.delays[0], 12);
    EXPECT_EQ(gif.decoded.frames[0].px, Colours(shown, p, 7, 4, background).px);
  }
}

// The changed-frame stage writes the tightest rectangle around the indices that change, which
// a decoder composes over the previous frame into the new picture; with nothing changed, one
// pixel that changes nothing. With and without a spare entry (the unchanged pixels then need
// another marker or none), small and large, and with a workspace
// that already encoded other frames.
TEST(GifStages, ChangedFrameDecodesToTheNewPicture) {
  struct Case {
    const char* name;
    int colours;
    int w, h;
    Rect rect;                              // where the frame's picture lies
    std::vector<std::pair<int, int>> changes;  // screen pixels that get a new index
    Rect expected;
  };
  const Case cases[] = {
      {"spare entry", 6, 16, 12, {2, 3, 10, 7}, {{4, 5}, {9, 8}, {6, 3}}, {4, 3, 6, 6}},
      {"one pixel at the rectangle's corner", 6, 16, 12, {2, 3, 10, 7}, {{11, 9}}, {11, 9, 1, 1}},
      {"256 colours: no spare entry", 256, 16, 12, {0, 0, 16, 12}, {{0, 0}, {15, 11}, {7, 2}}, {0, 0, 16, 12}},
      {"large, spare entry", 40, 240, 200, {0, 0, 240, 200}, {{30, 20}, {200, 150}, {100, 60}, {31, 21}}, {30, 20, 171, 131}},
      {"large, 256 colours", 256, 240, 200, {10, 10, 230, 190}, {{30, 20}, {200, 150}}, {30, 20, 171, 131}},
      {"nothing changes", 6, 16, 12, {2, 3, 10, 7}, {}, {0, 0, 1, 1}},
      {"no picture", 6, 16, 12, {}, {}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ColourCount> colours;
    for (int i = 0; i < c.colours; ++i) colours.push_back({std::uint32_t(i) * 0x010101u, 1});
    const Palette p = ChoosePalette(colours, true, 2);
    ASSERT_EQ(p.transparent, c.colours < 256 ? c.colours : -1);
    const std::uint8_t background = 0;
    std::mt19937 rng(std::uint32_t(c.colours));
    IndexScreen before(c.w, c.h, 0);
    // Runs of equal indices with noise, as fingerprint frames have.
    for (std::size_t i = 0; i < before.px.size(); ++i)
      before.px[i] = std::uint8_t(rng() % 5 == 0 ? rng() % std::uint32_t(c.colours) : (i / 9) % std::size_t(c.colours));
    IndexScreen after = before;
    for (auto [x, y] : c.changes) after.row(y)[x] = std::uint8_t((after.row(y)[x] + 1) % c.colours);
    std::vector<std::uint8_t> fresh;
    for (int y = 0; y < c.rect.h; ++y)
      fresh.insert(fresh.end(), after.row(c.rect.y + y) + c.rect.x, after.row(c.rect.y + y) + c.rect.x + c.rect.w);

    std::vector<std::uint8_t> bytes;
    WriteHeader(c.w, c.h, p, background, &bytes);
    FrameWorkspace work;
    EncodeFirstFrame(before, c.w, c.h, 8, p, background, work, &bytes);
    // The same workspace has just encoded another frame: the stage's output must not care.
    IndexScreen shown = before;
    const std::size_t frame_start = bytes.size();
    EncodeChangedFrame(shown, c.rect, fresh, 30, p, background, work, &bytes);
    EXPECT_EQ(shown.px, after.px);
    IndexScreen again = before;
    std::vector<std::uint8_t> alone;
    FrameWorkspace fresh_work;
    EncodeChangedFrame(again, c.rect, fresh, 30, p, background, fresh_work, &alone);
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), bytes.begin() + std::ptrdiff_t(frame_start),
                           bytes.end()));
    WriteTrailer(&bytes);

    StagedGif gif(bytes);
    ASSERT_TRUE(gif.decoded.ok) << gif.decoded.error;
    ASSERT_EQ(gif.decoded.frames.size(), 2u);
    EXPECT_EQ(gif.rects[1], c.expected);
    EXPECT_EQ(gif.decoded.delays[1], 30);
    EXPECT_EQ(gif.decoded.frames[0].px, Colours(before, p, c.w, c.h, background).px);
    EXPECT_EQ(gif.decoded.frames[1].px, Colours(after, p, c.w, c.h, background).px);
  }
}

// A candidate is given up once it has outgrown a smaller one. That must never change the frame:
// the one written is the one that coding every candidate in full would pick (the smallest, the
// first of equals). The cases differ in how far apart the candidates' sizes are.
TEST(GifStages, GivingUpCandidatesNeverChangesTheFrame) {
  struct Case {
    const char* name;
    int colours;
    int noise;    // one pixel in `noise` of the screen is random
    int changed;  // one pixel in `changed` of the rectangle gets a new index
  };
  const Case cases[] = {
      {"few changes among long runs", 12, 50, 40},
      {"many changes", 12, 50, 2},
      {"noisy screen", 60, 3, 7},
      {"256 colours: no spare entry", 256, 4, 5},
  };
  int given_up = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kW = 640, kH = 420;
    std::vector<ColourCount> colours;
    for (int i = 0; i < c.colours; ++i) colours.push_back({std::uint32_t(i) * 0x010101u, 1});
    const Palette p = ChoosePalette(colours, true, 2);
    std::mt19937 rng(std::uint32_t(c.colours * 31 + c.changed));
    IndexScreen before(kW, kH, 0);
    for (std::size_t i = 0; i < before.px.size(); ++i)
      before.px[i] = std::uint8_t(rng() % std::uint32_t(c.noise) == 0 ? rng() % std::uint32_t(c.colours)
                                                                       : (i / 13) % std::size_t(c.colours));
    const Rect rect{20, 10, 600, 400};
    std::vector<std::uint8_t> fresh;
    for (int y = 0; y < rect.h; ++y)
      for (int x = 0; x < rect.w; ++x) {
        const std::uint8_t old = before.row(rect.y + y)[rect.x + x];
        // New pixels take the lower half of the colours only, so that one of the others can
        // mark the unchanged pixels.
        fresh.push_back(rng() % std::uint32_t(c.changed) == 0 ? std::uint8_t((old + 1 + rng() % 3) % (c.colours / 2)) : old);
      }

    // Every candidate in full, then the pick.
    IndexScreen shown = before;
    FramePlan plan;
    PlanChangedFrame(shown, rect, fresh, 7, p, 0, &plan);
    CandidateWorkspace coder;
    for (Way way : FramePlan::kOrder)
      if (plan.candidate(way).wanted) EncodeCandidate(&plan, way, p, coder);
    std::vector<std::uint8_t> full;
    WriteFrame(plan, p, &full);

    IndexScreen again = before;
    FrameWorkspace work;
    std::vector<std::uint8_t> bounded;
    EncodeChangedFrame(again, rect, fresh, 7, p, 0, work, &bounded);
    EXPECT_EQ(bounded, full);
    for (const auto& candidate : work.plan.candidates) given_up += candidate.given_up ? 1 : 0;
  }
  EXPECT_GT(given_up, 0);  // the cases do reach the giving up
}

// Save codes the frames on several threads and writes them in order as they complete, a few
// at a time: the file must be the same for any number of threads, and frames of different
// sizes, repeats and frames that change nothing must land in their places.
TEST(GifAnimation, SameFileOnAnyNumberOfThreads) {
  constexpr int kW = 96, kH = 80;
  constexpr std::uint32_t kFace = 0xF0F0F0;
  struct Case {
    const char* name;
    int levels;  // shades of the rings; above 255 the palette is no longer exact
    bool exact;
  };
  const Case cases[] = {{"few colours, spare entry", 9, true}, {"many colours", 700, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rings = [&](int w, int h, int phase) {
      Picture p(w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int d = ((x - 40) * (x - 40) + (y - 30) * (y - 30)) / 30 + phase;
          const std::uint32_t v = std::uint32_t(d % c.levels);
          p.at(x, y) = c.exact ? v * 0x1C1C1Cu : (v * 2654435761u) & 0xFFFFFF;
        }
      return p;
    };
    // (width, height, phase) of each frame's picture; 0 x 0 for a frame without one.
    const int frames[][3] = {{60, 50, 0}, {kW, kH, 1}, {0, 0, 0},   {kW, kH, 1},   {40, 30, 2},
                             {kW, 20, 3}, {kW + 9, kH + 7, 4}, {12, 70, 5}, {kW, kH, 6}, {kW, kH, 6},
                             {1, 1, 9},   {kW, kH, 7}, {50, kH, 8}, {kW, kH, 12}};
    std::vector<std::vector<std::uint8_t>> files;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      Animation a;
      a.Begin(kW, kH);
      a.set_threads(threads);
      Picture screen(kW, kH, kFace);
      std::vector<Picture> expected;
      for (const auto& f : frames) {
        const std::uint16_t delay = std::uint16_t(5 + f[2]);
        if (f[0] == 0) {
          ASSERT_TRUE(a.AddFrame({}, delay));
        } else {
          const Picture p = rings(f[0], f[1], f[2]);
          ASSERT_TRUE(a.AddFrame(ToBmp(p), delay));
          for (int y = 0; y < std::min(kH, p.h); ++y)
            for (int x = 0; x < std::min(kW, p.w); ++x) screen.at(x, y) = p.at(x, y);
        }
        expected.push_back(screen);
      }
      gif_test::TempDir dir;
      ASSERT_TRUE(a.Save(dir / "a.gif"));
      files.push_back(gif_test::ReadFile(dir / "a.gif"));
      EXPECT_EQ(files.back(), files.front());
      if (threads != 1) continue;
      const gif_test::Decoded d = gif_test::DecodeGif(dir / "a.gif");
      ASSERT_TRUE(d.ok) << d.error;
      ASSERT_EQ(d.frames.size(), std::size(frames));
      for (std::size_t k = 0; k < d.frames.size(); ++k) {
        EXPECT_EQ(d.delays[k], 5 + frames[k][2]) << k;
        if (c.exact) {
          EXPECT_EQ(d.frames[k].px, expected[k].px) << k;
        }
      }
    }
  }
}

// AddFrame returns before the frame is merged: it must have taken its own copy of the bytes
// (the program releases or reuses them at once), keep the frames in order, refuse a bad frame
// on the spot, and have every frame in hand by the time it is counted or saved. A new Begin
// drops nothing of a later animation, and no thread of its outlives Save (a process that forks
// afterwards, as the tests that run as another user do, would otherwise wait for it forever).
TEST(GifAnimation, FramesAreCopiedAndTakenInOrder) {
  auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  const auto threads_before = threads();
  constexpr int kW = 40, kH = 30;
  auto picture = [](int k) {
    Picture p(kW, kH, 0xFFFFFF);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if ((x / 4 + y / 3 + k) % 3 == 0) p.at(x, y) = std::uint32_t(k) * 0x203040u;
    return p;
  };
  Animation a;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    a.Begin(kW, kH);
    std::vector<std::uint8_t> bytes;
    constexpr int kFrames = 7;
    for (int k = 0; k < kFrames; ++k) {
      bytes = ToBmp(picture(k));
      ASSERT_TRUE(a.AddFrame(bytes, std::uint16_t(10 + k)));
      // What the caller does with its bytes afterwards is no concern of the animation.
      std::fill(bytes.begin() + 54, bytes.end(), std::uint8_t(0x5A));
      if (k == 3) {
        EXPECT_FALSE(a.AddFrame(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 60), 99));
      }
    }
    EXPECT_EQ(a.frame_count(), std::size_t(kFrames));
    gif_test::TempDir dir;
    ASSERT_TRUE(a.Save(dir / "a.gif"));
    const gif_test::Decoded d = gif_test::DecodeGif(dir / "a.gif");
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.frames.size(), std::size_t(kFrames));
    for (int k = 0; k < kFrames; ++k) {
      EXPECT_EQ(d.delays[std::size_t(k)], 10 + k) << k;
      EXPECT_EQ(d.frames[std::size_t(k)].px, picture(k).px) << k;
    }
    EXPECT_EQ(threads(), threads_before);
  }
}

// A save that fails leaves the writer's error number in errno: the component's interface has
// only a boolean, and the program names a full disk from it.
TEST(GifAnimationSave, FailureLeavesTheWritersErrorNumber) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Animation a;
  a.Begin(8, 8);
  Picture p(8, 8, 0x336699);
  ASSERT_TRUE(a.AddFrame(ToBmp(p), 10));
  errno = 0;
  EXPECT_FALSE(a.Save("/dev/full"));
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
