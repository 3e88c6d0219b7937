// Files that once decoded wrongly or not at all, kept in tests/pictures/regressions/. Each is
// named after what it caught.
#include <gtest/gtest.h>

#include "corpus.h"

namespace veldrin::pictures::testing {
namespace {

std::optional<fs::path> RegressionsDir() {
  const char* src = std::getenv("VELDRIN_SOURCE_DIR");
  if (src == nullptr || *src == '\0') return std::nullopt;
  const fs::path dir = fs::path(src) / "tests" / "pictures" / "regressions";
  if (!fs::is_directory(dir)) return std::nullopt;
  return dir;
}

std::uint32_t PixelAt(const Rendered& r, int x, int y) {
  return r.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(x)];
}

TEST(Regressions, EachFixtureDecodesAsItShould) {
  const auto dir = RegressionsDir();
  if (!dir) GTEST_SKIP() << "VELDRIN_SOURCE_DIR not set";
  // What each fixture must give: a check on the rendered picture.
  const std::map<std::string, std::function<void(const Rendered&)>> kChecks = {
      // LZW minimum code size 1: the code width grows right after the first code.
      {"gif-lzw-minimum-code-size-1.gif", [](const Rendered& r) { EXPECT_EQ(PixelAt(r, 0, 0), 0xFFFF0000u); }},
      // The directory gives the PNG image fewer bytes than it has; it is read to the end of the file.
      {"ico-png-entry-size-too-small.ico",
       [](const Rendered& r) {
         EXPECT_EQ(PixelAt(r, 0, 0), 0xFFFF0000u);
         EXPECT_EQ(PixelAt(r, 1, 1), 0x800000FFu);
       }},
      // libpng's simplified interface scales Adam7 16-bit images to 8 bits with rows mixed up.
      {"png-adam7-16bit-libpng-scaling.png", [](const Rendered&) {}},
      {"png-adam7-16bit-libpng-scaling.plain.png", [](const Rendered&) {}},
  };
  // Fixtures that must be refused, and how.
  const std::map<std::string, DecodeError> kRefused = {
      // A tEXt chunk declaring 2,046,820,389 bytes in a 442-byte file (found by fuzz_ico): libpng
      // allocated the declared length before finding the file too short.
      {"png-text-chunk-length-beyond-the-file.png", DecodeError::Truncated},
  };
  for (const auto& path : FilesUnder(*dir)) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    if (const auto refused = kRefused.find(name); refused != kRefused.end()) {
      const DecodeResult result = DecodeFile(path);
      ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << Outcome(result);
      EXPECT_EQ(std::get<DecodeError>(result), refused->second) << Outcome(result);
      continue;
    }
    auto check = kChecks.find(name);
    ASSERT_NE(check, kChecks.end()) << "fixture without an expectation";
    const DecodeResult result = DecodeFile(path);
    ASSERT_TRUE(std::holds_alternative<Picture>(result)) << Outcome(result);
    const auto rendered = RenderPicture(std::get<Picture>(result), 0xFFFFFF);
    ASSERT_TRUE(rendered);
    check->second(*rendered);
  }
  // The interlaced file and its plain twin hold the same picture.
  const DecodeResult a = DecodeFile(*dir / "png-adam7-16bit-libpng-scaling.png");
  const DecodeResult b = DecodeFile(*dir / "png-adam7-16bit-libpng-scaling.plain.png");
  ASSERT_TRUE(std::holds_alternative<Picture>(a) && std::holds_alternative<Picture>(b));
  EXPECT_EQ(Compare(ToImage(std::get<Picture>(a)), ToImage(std::get<Picture>(b)), false, 1), "");
}

}  // namespace
}  // namespace veldrin::pictures::testing
