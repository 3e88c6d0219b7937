// PngSuite: every valid file decodes to the RGBA values the suite's JSON lists; the x* files are
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include <zlib.h>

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

// libpng's own simplified reading into BGRA: the bytes, or nullopt when it refuses the file.
// 16-bit samples without a gAMA or sRGB chunk are sRGB, as the decoder takes them.
std::optional<Bytes> LibpngBgra(const Bytes& file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  image.format = PNG_FORMAT_BGRA;
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  Bytes out(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) return std::nullopt;
  return out;
}

// Palette files are read through libpng's row interface and a table of their colours: the
// result must be exactly what libpng's simplified reading gives, and a file it refuses must be
// refused. (Interlaced 16-bit files take a path of their own and are left out.)
void ExpectAsLibpng(const Bytes& file) {
  if (file.size() > 28 && file[24] == 16 && file[28] == 1) return;
  const DecodeResult ours = Decode(file);
  const std::optional<Bytes> theirs = LibpngBgra(file);
  if (!theirs) {
    EXPECT_TRUE(std::holds_alternative<DecodeError>(ours)) << Outcome(ours);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<Picture>(ours)) << Outcome(ours);
  EXPECT_TRUE(std::get<Picture>(ours).bgra == *theirs);
}

// Rewrites the PLTE chunk to hold only its first `entries` colours.
void ShortenPalette(Bytes& f, std::size_t entries) {
  for (std::size_t pos = 8; pos + 8 <= f.size();) {
    const std::size_t length = (std::size_t{f[pos]} << 24) | (std::size_t{f[pos + 1]} << 16) | (std::size_t{f[pos + 2]} << 8) | f[pos + 3];
    if (std::memcmp(&f[pos + 4], "PLTE", 4) == 0) {
      Bytes chunk(f.begin() + static_cast<std::ptrdiff_t>(pos + 4), f.begin() + static_cast<std::ptrdiff_t>(pos + 8 + 3 * entries));
      const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
      Bytes head = {0, 0, 0, static_cast<std::uint8_t>(3 * entries)};
      head.insert(head.end(), chunk.begin(), chunk.end());
      for (int shift : {24, 16, 8, 0}) head.push_back(static_cast<std::uint8_t>(crc >> shift));
      f.erase(f.begin() + static_cast<std::ptrdiff_t>(pos), f.begin() + static_cast<std::ptrdiff_t>(pos + 12 + length));
      f.insert(f.begin() + static_cast<std::ptrdiff_t>(pos), head.begin(), head.end());
      return;
    }
    pos += 12 + length;
  }
}

TEST(PngPalette, ReadAsLibpngReadsThem) {
  // 13 x 5 pixels over the palette, every entry used, some pixels transparent or half so.
  PalettePng base;
  base.width = 13;
  base.height = 5;
  base.palette = {0x000000, 0xFFFFFF, 0xF0F0F0, 0x336699, 0xC08040, 0x0000FF};
  for (int i = 0; i < base.width * base.height; ++i) base.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 13) % 6));
  struct Case {
    const char* name;
    std::function<void(PalettePng&)> change;
    std::function<void(Bytes&)> damage;
  };
  auto idat = [](const Bytes& f) {
    for (std::size_t pos = 8; pos + 8 <= f.size();) {
      const std::size_t length = (std::size_t{f[pos]} << 24) | (std::size_t{f[pos + 1]} << 16) | (std::size_t{f[pos + 2]} << 8) | f[pos + 3];
      if (std::memcmp(&f[pos + 4], "IDAT", 4) == 0) return std::pair{pos, length};
      pos += 12 + length;
    }
    return std::pair{std::size_t{0}, std::size_t{0}};
  };
  const Case cases[] = {
      {"opaque, 8-bit", {}, {}},
      {"tRNS shorter than the palette", [](PalettePng& p) { p.alpha = {0, 128, 255, 7}; }, {}},
      {"4-bit, odd width", [](PalettePng& p) { p.bits = 4; }, {}},
      {"1-bit", [](PalettePng& p) { p.bits = 1; p.palette.resize(2); for (auto& i : p.indices) i &= 1; }, {}},
      // libpng writes no such file: the palette is cut down afterwards.
      {"index beyond the palette", [](PalettePng& p) { p.indices[17] = 9; p.palette.resize(10, 0x808080); },
       [](Bytes& f) { ShortenPalette(f, 6); }},
      {"gAMA 1.0 (colours converted)", [](PalettePng& p) { p.gamma = 1.0; }, {}},
      {"interlaced", [](PalettePng& p) { p.interlaced = true; p.alpha = {200}; }, {}},
      {"cut inside the image data", {}, [&](Bytes& f) { f.resize(idat(f).first + 8 + idat(f).second / 2); }},
      {"cut after the image data", {}, [&](Bytes& f) { f.resize(idat(f).first + 12 + idat(f).second); }},
      {"image data CRC wrong", {}, [&](Bytes& f) { f[idat(f).first + 8 + idat(f).second] ^= 0x55; }},
      {"image data damaged", {}, [&](Bytes& f) { f[idat(f).first + 10] ^= 0xFF; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PalettePng p = base;
    if (c.change) c.change(p);
    Bytes file = MakePalettePng(p);
    ASSERT_FALSE(file.empty());
    if (c.damage) c.damage(file);
    ExpectAsLibpng(file);
  }
}

TEST(PngPalette, CorporaAndStyleFramesReadAsLibpngReadsThem) {
  REQUIRE_CORPUS(dir, ".");
  std::vector<fs::path> files = FilesUnder(dir);
  if (const char* src = std::getenv("VELDRIN_SOURCE_DIR")) {
    const std::vector<fs::path> frames = FilesUnder(fs::path(src) / "ImgRes");
    files.insert(files.end(), frames.begin(), frames.end());
  }
  int palette_files = 0;
  for (const fs::path& path : files) {
    if (!HasExtension(path, {".png"})) continue;
    const Bytes file = ReadFileBytes(path);
    SCOPED_TRACE(path.string());
    if (file.size() > 25 && file[25] == 3) ++palette_files;
    ExpectAsLibpng(file);
  }
  EXPECT_GT(palette_files, 0);
}

}  // namespace
}  // namespace veldrin::pictures::testing
