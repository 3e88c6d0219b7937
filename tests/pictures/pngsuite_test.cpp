// PngSuite: every valid file decodes to the RGBA values the suite's JSON lists; the x* files are
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "corpus.h"

namespace veldrin::pictures::testing {
namespace {

// A flat JSON array of RGBA samples, 8-bit, or 16-bit for some 16-bit files (brought to 8 bits).
std::vector<std::uint8_t> ReadJsonSamples(const fs::path& path) {
  std::ifstream in(path);
  std::vector<unsigned> values;
  unsigned value = 0;
  bool in_number = false;
  char c;
  while (in.get(c)) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
      in_number = true;
    } else if (in_number) {
      values.push_back(value);
      value = 0;
      in_number = false;
    }
  }
  const bool wide = std::any_of(values.begin(), values.end(), [](unsigned v) { return v > 255; });
  std::vector<std::uint8_t> out;
  out.reserve(values.size());
  for (unsigned v : values) out.push_back(static_cast<std::uint8_t>(wide ? (v * 255 + 32767) / 65535 : v));
  return out;
}

// The file gamma from a gAMA chunk (100000 = linear), or 0 when the file has none, or has an
// sRGB or iCCP chunk that takes precedence.
std::uint32_t FileGamma(const Bytes& png) {
  std::uint32_t gamma = 0;
  for (std::size_t pos = 8; pos + 8 <= png.size();) {
    const std::uint32_t length = (std::uint32_t{png[pos]} << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
    const std::string type(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    if (type == "IDAT" || type == "IEND") break;
    if (type == "sRGB" || type == "iCCP") return 0;
    if (type == "gAMA" && length == 4 && pos + 12 <= png.size())
      gamma = (std::uint32_t{png[pos + 8]} << 24) | (png[pos + 9] << 16) | (png[pos + 10] << 8) | png[pos + 11];
    pos += 12 + std::size_t{length};
  }
  return gamma;
}

// libpng's simplified interface hands out sRGB: samples of a file with another gamma are
// converted. The suite's values are the samples as stored, so they get the same conversion here.
void ToSrgb(Image& ref, std::uint32_t file_gamma) {
  // libpng leaves gammas within 5% of sRGB's 1/2.2 alone.
  if (file_gamma == 0 || std::abs(static_cast<double>(file_gamma) / 45455.0 - 1.0) < 0.05) return;
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    // libpng takes sRGB as a plain power of 1/2.2 here.
    const double light = std::pow(v / 255.0, 100000.0 / file_gamma);
    table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::lround(std::pow(light, 1 / 2.2) * 255.0));
  }
  for (std::size_t i = 0; i < ref.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) ref.rgba[i + c] = table[ref.rgba[i + c]];
}

// Files whose decoded values differ from the JSON for a known reason, with the largest channel
// difference allowed.
struct Tolerated {
  const char* stem;
  int tolerance;
  const char* reason;
};
const Tolerated kTolerated[] = {
#include "pngsuite_tolerated.inc"
};

TEST(PngSuite, ValidFilesMatchTheirValuesAndCorruptOnesAreRefused) {
  REQUIRE_CORPUS(dir, "pngsuite");
  int decoded = 0, matched = 0, refused = 0, tolerated = 0;
  for (const auto& path : FilesUnder(dir / "png")) {
    if (!HasExtension(path, {".png"})) continue;
    const std::string stem = path.stem().string();
    SCOPED_TRACE(stem);
    const DecodeResult result = DecodeFile(path);
    if (stem[0] == 'x') {
      EXPECT_TRUE(std::holds_alternative<DecodeError>(result)) << Outcome(result);
      ++refused;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Picture>(result)) << Outcome(result);
    ++decoded;
    const fs::path json = dir / "json" / (stem + ".json");
    if (!fs::exists(json)) continue;
    const Picture& picture = std::get<Picture>(result);
    Image ref{picture.width, picture.height, ReadJsonSamples(json)};
    ToSrgb(ref, FileGamma(ReadFileBytes(path)));
    int tolerance = 1;  // rounding in libpng's gamma conversion
    for (const auto& t : kTolerated)
      if (stem == t.stem) tolerance = t.tolerance;
    const std::string diff = Compare(ToImage(picture), ref, false, tolerance);
    EXPECT_EQ(diff, "");
    if (diff.empty()) (tolerance <= 1 ? matched : tolerated)++;
  }
  std::printf("pngsuite: %d decoded, %d matched (within 1), %d within tolerance, %d corrupt refused\n", decoded,
              matched, tolerated, refused);
  EXPECT_EQ(refused, 14);
}

}  // namespace
}  // namespace veldrin::pictures::testing
