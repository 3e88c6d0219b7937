// GIF suites: the first image of each file, as indexes and as rendered, against the suites'
// references; broken and fuzzed files are refused or decoded without harm.
#include <gtest/gtest.h>

#include <zlib.h>

#include "corpus.h"

namespace veldrin::pictures::testing {
namespace {

const Picture* AsPicture(const DecodeResult& r) { return std::get_if<Picture>(&r); }

// giflib's gif2rgb output for its one-image pictures: the whole screen as RGB, which is the first
// image decoded with transparency ignored.
TEST(GifCorpus, GiflibPicturesMatchGif2rgb) {
  REQUIRE_CORPUS(dir, "gif-giflib");
  const char* kSingleImage[] = {"gifgrid", "porsche", "solid2", "treescap", "treescap-interlaced", "x-trans"};
  for (const char* stem : kSingleImage) {
    SCOPED_TRACE(stem);
    const DecodeResult result = DecodeFile(dir / "pic" / (std::string(stem) + ".gif"));
    const Picture* p = AsPicture(result);
    ASSERT_NE(p, nullptr) << Outcome(result);
    const Bytes rgb = ReadFileBytes(dir / "tests" / (std::string(stem) + ".rgb"));
    Image ref{p->width, p->height, {}};
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) ref.rgba.insert(ref.rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    EXPECT_EQ(Compare(ToImage(*p), ref), "");
  }
  // Multi-image files decode to their first image; gif2rgb's output there is the last overpaint.
  for (const char* stem : {"fire", "welcome2"}) {
    EXPECT_NE(AsPicture(DecodeFile(dir / "pic" / (std::string(stem) + ".gif"))), nullptr) << stem;
  }
  EXPECT_NE(AsPicture(DecodeFile(dir / "tests" / "wedge.gif")), nullptr);
}

TEST(GifCorpus, WuffsIndexesOfTheFirstFrame) {
  REQUIRE_CORPUS(dir, "gif-wuffs-testdata");
  const std::pair<const char*, const char*> kIndexes[] = {
      {"bricks-dither.gif", "bricks-dither.indexes"},
      {"bricks-gray.gif", "bricks-gray.indexes"},
      {"bricks-nodither.gif", "bricks-nodither.indexes"},
      {"muybridge.gif", "muybridge-frame-000.indexes"},
  };
  for (const auto& [gif, indexes] : kIndexes) {
    SCOPED_TRACE(gif);
    const DecodeResult result = DecodeFile(dir / gif);
    const Picture* p = AsPicture(result);
    ASSERT_NE(p, nullptr) << Outcome(result);
    EXPECT_EQ(p->indexes, ReadFileBytes(dir / indexes));
  }
  // The palette file holds 256 entries of blue, green, red, alpha.
  const DecodeResult dither = DecodeFile(dir / "bricks-dither.gif");
  const Bytes palette = ReadFileBytes(dir / "bricks-dither.palette");
  ASSERT_EQ(palette.size(), 1024u);
  for (std::size_t i = 0; i < 256; ++i) {
    const Rgb c = std::get<Picture>(dither).palette[i];
    EXPECT_EQ((std::array<int, 3>{c.b, c.g, c.r}), (std::array<int, 3>{palette[i * 4], palette[i * 4 + 1], palette[i * 4 + 2]}))
        << "entry " << i;
  }
}

TEST(GifCorpus, WuffsRenderingsAndCornerCases) {
  REQUIRE_CORPUS(dir, "gif-wuffs-testdata");
  // The same picture stored plainly and interlaced.
  const DecodeResult plain = DecodeFile(dir / "hippopotamus.regular.gif");
  const DecodeResult interlaced = DecodeFile(dir / "hippopotamus.interlaced.gif");
  ASSERT_NE(AsPicture(plain), nullptr);
  ASSERT_NE(AsPicture(interlaced), nullptr);
  EXPECT_EQ(Compare(ToImage(*AsPicture(interlaced)), ToImage(*AsPicture(plain))), "");
  // A PNG rendering of a GIF.
  const std::pair<const char*, const char*> kSame[] = {
      {"pjw-thumbnail.gif", "pjw-thumbnail.png"},
  };
  for (const auto& [gif, png] : kSame) {
    SCOPED_TRACE(gif);
    const DecodeResult result = DecodeFile(dir / gif);
    ASSERT_NE(AsPicture(result), nullptr) << Outcome(result);
    const auto ref = ReadPngReference(dir / png);
    ASSERT_TRUE(ref);
    EXPECT_EQ(Compare(ToImage(*AsPicture(result)), *ref, /*opaque_only=*/true), "");
  }
  struct Case {
    const char* file;
    std::optional<DecodeError> error;
  };
  const Case kCases[] = {
      {"hippopotamus.interlaced.truncated.gif", DecodeError::Truncated},
      {"artificial-gif/no-frames.gif", DecodeError::Corrupt},  // the trailer before any image
      {"artificial-gif/pixel-data-none.gif", DecodeError::Truncated},
      {"artificial-gif/pixel-data-not-enough.gif", DecodeError::Truncated},
      {"artificial-gif/zero-width-frame.gif", DecodeError::Corrupt},
      // Data after the last pixel is not looked at, good or bad.
      {"artificial-gif/pixel-data-too-much-good-lzw.gif", std::nullopt},
      {"artificial-gif/pixel-data-too-much-bad-lzw.gif", std::nullopt},
      {"artificial-gif/frame-out-of-bounds.gif", std::nullopt},
      {"artificial-gif/small-frame-interlaced.gif", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const DecodeResult result = DecodeFile(dir / c.file);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << Outcome(result);
      EXPECT_EQ(std::get<DecodeError>(result), *c.error);
    } else {
      EXPECT_NE(AsPicture(result), nullptr) << Outcome(result);
    }
  }
}

// image-rs/image-gif lists a CRC-32 of each sample's frames as RGBA. For one-frame files without
// transparency that is exactly our rendering of the first image.
TEST(GifCorpus, ImageGifSampleChecksums) {
  REQUIRE_CORPUS(dir, "gif-image-rs-image-gif");
  // set_hsts.gif (LZW minimum code size 1) has transparent index 0, which image-gif gives alpha 0.
  struct Sample {
    const char* file;
    std::uint32_t crc;
    int transparent;
  };
  const Sample kCrc[] = {
      {"2x2.gif", 3802149240u, -1}, {"interlaced.gif", 2115495372u, -1}, {"sample_1.gif", 3275424619u, -1},
      {"set_hsts.gif", 224161812u, 0},
  };
  for (const auto& [file, crc, transparent] : kCrc) {
    SCOPED_TRACE(file);
    const DecodeResult result = DecodeFile(dir / "samples" / file);
    ASSERT_NE(AsPicture(result), nullptr) << Outcome(result);
    Image img = ToImage(*AsPicture(result));
    for (std::size_t i = 0; i < AsPicture(result)->indexes.size(); ++i)
      if (AsPicture(result)->indexes[i] == transparent) img.rgba[i * 4 + 3] = 0;
    const auto ours = static_cast<std::uint32_t>(
        crc32(0, img.rgba.data(), static_cast<uInt>(img.rgba.size())));
    EXPECT_EQ(ours, crc);
  }
  // sample_1.gif's indexes as listed by image-gif's own tests.
  const DecodeResult s1 = DecodeFile(dir / "samples" / "sample_1.gif");
  ASSERT_NE(AsPicture(s1), nullptr);
  const char* kRows[] = {"1111122222", "1111122222", "1111122222", "1110000222", "1110000222",
                         "2220000111", "2220000111", "2222211111", "2222211111", "2222211111"};
  std::string got;
  for (auto v : AsPicture(s1)->indexes) got += static_cast<char>('0' + v);
  std::string want;
  for (const char* r : kRows) want += r;
  EXPECT_EQ(got, want);
}

TEST(GifCorpus, ImageRsFirstFrames) {
  REQUIRE_CORPUS(dir, "image-rs-image-tests");
  // The references are the first frame composited at its position with transparency; compared
  // where the reference is opaque. Files whose first image is not at (0, 0) are listed.
  const std::map<std::string, const char*> kNotCompared = {
#include "gif_not_compared.inc"
  };
  int matched = 0;
  for (const auto& path : FilesUnder(dir / "images" / "gif")) {
    const std::string rel = path.lexically_relative(dir / "images" / "gif").string();
    SCOPED_TRACE(rel);
    const DecodeResult result = DecodeFile(path);
    ASSERT_NE(AsPicture(result), nullptr) << Outcome(result);
    const fs::path ref_path = dir / "reference" / "gif" / (rel + ".png");
    if (!fs::exists(ref_path) || kNotCompared.count(rel) != 0) continue;
    const auto ref = ReadPngReference(ref_path);
    ASSERT_TRUE(ref);
    const std::string diff = Compare(ToImage(*AsPicture(result)), *ref, /*opaque_only=*/true);
    EXPECT_EQ(diff, "");
    if (diff.empty()) ++matched;
  }
  std::printf("image-rs gif first frames: %d matched\n", matched);
}

TEST(GifCorpus, PillowCases) {
  REQUIRE_CORPUS(dir, "pillow-tests");
  // Zero comment sub-blocks change nothing.
  const DecodeResult a = DecodeFile(dir / "hopper.gif");
  const DecodeResult b = DecodeFile(dir / "hopper_zero_comment_subblocks.gif");
  ASSERT_NE(AsPicture(a), nullptr);
  ASSERT_NE(AsPicture(b), nullptr);
  EXPECT_EQ(AsPicture(a)->indexes, AsPicture(b)->indexes);
  // The transparent index shows its table colour.
  const DecodeResult t = DecodeFile(dir / "first_frame_transparency.gif");
  ASSERT_NE(AsPicture(t), nullptr);
  const Picture& tp = *AsPicture(t);
  const Rgb c = tp.palette[tp.indexes[0]];
  const auto rendered = RenderPicture(tp, 0xFFFFFF);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->pixels[0], 0xFF000000u | (c.r << 16) | (c.g << 8) | c.b);
  // No colour table at all: every index is beyond the table, so black.
  const DecodeResult n = DecodeFile(dir / "no_palette.gif");
  ASSERT_NE(AsPicture(n), nullptr);
  const auto no_palette = RenderPicture(*AsPicture(n), 0xFFFFFF);
  ASSERT_TRUE(no_palette);
  for (std::uint32_t px : no_palette->pixels) EXPECT_EQ(px, 0xFF000000u);
  // Refused: an image of zero width, an 11-bit LZW minimum code size, a huge image.
  const std::pair<const char*, DecodeError> kRefused[] = {
      {"zero_width.gif", DecodeError::Corrupt},
      {"issue_2811.gif", DecodeError::Corrupt},
      {"decompression_bomb.gif", DecodeError::TooLarge},
  };
  for (const auto& [file, error] : kRefused) {
    const DecodeResult r = DecodeFile(dir / file);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(r)) << file << ": " << Outcome(r);
    EXPECT_EQ(std::get<DecodeError>(r), error) << file;
  }
}

}  // namespace
}  // namespace veldrin::pictures::testing
