// 16-bit PNG samples are sRGB unless the file says otherwise, as for 8 bits: a file without a
// gAMA or sRGB chunk (FFmpeg writes them so) shows the colours other viewers show. A table of
// colour types, interlacing and colour-space chunks, against the 8-bit values the samples stand
// for and against ImageMagick's reading of the same file.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "pictures/pictures.h"

namespace veldrin::pictures {
namespace {

using testing::Bytes;

// 8-bit colours, each stored as v * 257 (the 16-bit sample that means exactly v), with alpha.
struct Sample {
  std::uint8_t r, g, b, a;
};
constexpr std::array<Sample, 8> kSamples = {{{192, 57, 43, 255},
                                             {0, 0, 0, 255},
                                             {255, 255, 255, 255},
                                             {128, 128, 128, 255},
                                             {10, 200, 90, 255},
                                             {250, 5, 130, 255},
                                             {192, 57, 43, 160},
                                             {40, 90, 220, 200}}};
constexpr int kWidth = 4, kHeight = 2;

struct Png16Case {
  const char* name;
  int colour_type;  // PNG_COLOR_TYPE_*
  bool interlaced;
  const char* chunk;  // "" (none), "sRGB", "gAMA" (1/2.2)
};

bool Grey(int type) { return (type & PNG_COLOR_MASK_COLOR) == 0; }
bool Alpha(int type) { return (type & PNG_COLOR_MASK_ALPHA) != 0; }

// The sample as the case stores it: grey takes the red value, no alpha channel means opaque.
Sample Stored(const Sample& s, int type) {
  Sample out = s;
  if (Grey(type)) out.g = out.b = out.r;
  if (!Alpha(type)) out.a = 255;
  return out;
}

Bytes Make16BitPng(const Png16Case& c) {
  std::vector<std::vector<std::uint8_t>> rows(kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Sample s = kSamples[static_cast<std::size_t>(y * kWidth + x)];
      std::vector<std::uint8_t> channels = {s.r};
      if (!Grey(c.colour_type)) channels = {s.r, s.g, s.b};
      if (Alpha(c.colour_type)) channels.push_back(s.a);
      for (const std::uint8_t v : channels) {
        const unsigned sample = v * 257u;
        rows[static_cast<std::size_t>(y)].push_back(static_cast<std::uint8_t>(sample >> 8));
        rows[static_cast<std::size_t>(y)].push_back(static_cast<std::uint8_t>(sample & 0xFF));
      }
    }
  }
  const std::string chunk = c.chunk;
  return testing::WritePngRows(
      [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, kWidth, kHeight, 16, c.colour_type,
                     c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (chunk == "sRGB") png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
        if (chunk == "gAMA") png_set_gAMA_fixed(png, info, 45455);
      },
      rows);
}

std::vector<Png16Case> Cases() {
  std::vector<Png16Case> cases;
  static const std::pair<const char*, int> kTypes[] = {{"rgb", PNG_COLOR_TYPE_RGB},
                                                       {"rgba", PNG_COLOR_TYPE_RGB_ALPHA},
                                                       {"grey", PNG_COLOR_TYPE_GRAY},
                                                       {"grey_alpha", PNG_COLOR_TYPE_GRAY_ALPHA}};
  static const char* kChunks[] = {"", "sRGB", "gAMA"};
  static std::vector<std::string> names;
  names.reserve(64);
  for (const auto& [type_name, type] : kTypes) {
    for (const bool interlaced : {false, true}) {
      for (const char* chunk : kChunks) {
        names.push_back(std::string(type_name) + (interlaced ? "_interlaced" : "") + "_" +
                        (*chunk ? chunk : "no_chunk"));
        cases.push_back({names.back().c_str(), type, interlaced, chunk});
      }
    }
  }
  return cases;
}

class Png16 : public ::testing::TestWithParam<Png16Case> {};

TEST_P(Png16, SamplesAreTheSrgbColoursTheyStandFor) {
  const Png16Case& c = GetParam();
  const Bytes file = Make16BitPng(c);
  ASSERT_FALSE(file.empty());
  DecodeResult decoded = Decode(file);
  ASSERT_TRUE(std::holds_alternative<Picture>(decoded));
  const Picture& picture = std::get<Picture>(decoded);
  ASSERT_EQ(picture.width, kWidth);
  ASSERT_EQ(picture.bgra.size(), static_cast<std::size_t>(kWidth * kHeight * 4));

  const std::optional<testing::Image> magick =
      testing::HaveImageMagick() ? testing::ImageMagickReference(testing::TempFile("in.png", file).path())
                                 : std::nullopt;
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    SCOPED_TRACE("pixel " + std::to_string(i));
    const Sample want = Stored(kSamples[i], c.colour_type);
    const std::uint8_t* got = picture.bgra.data() + 4 * i;  // B, G, R, A
    // A gAMA of 1/2.2 is not quite sRGB's curve: a level or two apart in the darks.
    const int tolerance = std::string(c.chunk) == "gAMA" ? 3 : 1;
    EXPECT_NEAR(got[3], want.a, 1);
    EXPECT_NEAR(got[2], want.r, tolerance);
    EXPECT_NEAR(got[1], want.g, tolerance);
    EXPECT_NEAR(got[0], want.b, tolerance);
    if (magick && std::string(c.chunk) != "gAMA") {
      // ImageMagick shows a file's samples as they are stored (it does not apply gAMA).
      const std::uint8_t* im = magick->rgba.data() + 4 * i;
      EXPECT_NEAR(got[2], im[0], 1) << "ImageMagick";
      EXPECT_NEAR(got[1], im[1], 1) << "ImageMagick";
      EXPECT_NEAR(got[0], im[2], 1) << "ImageMagick";
      EXPECT_NEAR(got[3], im[3], 1) << "ImageMagick";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Png16, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veldrin::pictures
