// Icons and cursors from the corpora: the chosen image decodes to the reference pixels, with its
// transparency; broken files are refused.
#include <gtest/gtest.h>

#include "corpus.h"

namespace veldrin::pictures::testing {
namespace {

// Decodes an icon and compares it with a reference PNG (alpha exactly, colour where visible).
std::string DecodeAndCompare(const fs::path& file, const fs::path& reference) {
  const DecodeResult result = DecodeFile(file);
  if (!std::holds_alternative<Picture>(result)) return Outcome(result);
  const auto ref = ReadPngReference(reference);
  if (!ref) return "reference unreadable: " + reference.string();
  return Compare(ToImage(std::get<Picture>(result)), *ref);
}

TEST(IconCorpus, MozillaReftestsMatchTheirReferences) {
  REQUIRE_CORPUS(dir, "ico-cur-mozilla-reftest/mozilla");
  int matched = 0, refused = 0;
  for (const auto& path : FilesUnder(dir)) {
    if (!HasExtension(path, {".ico", ".cur"})) continue;
    SCOPED_TRACE(path.lexically_relative(dir).string());
    if (path.parent_path().filename() == "ico-bmp-corrupted") {
      // Bit count 48 and RLE/unknown compression in an icon image.
      const DecodeResult result = DecodeFile(path);
      EXPECT_TRUE(std::holds_alternative<DecodeError>(result)) << Outcome(result);
      ++refused;
      continue;
    }
    fs::path reference = path;
    reference.replace_extension(".png");
    const std::string diff = DecodeAndCompare(path, reference);
    EXPECT_EQ(diff, "");
    if (diff.empty()) ++matched;
  }
  std::printf("mozilla icons: %d matched, %d refused\n", matched, refused);
  EXPECT_EQ(refused, 4);
}

// Files with several images: the one chosen is the first 32 pixels wide with 16 or more colours,
// else the last.
TEST(IconCorpus, ImageChoiceFollowsTheDirectory) {
  REQUIRE_CORPUS(dir, "ico-cur-mozilla-reftest");
  const std::pair<const char*, const char*> kChosen[] = {
      {"order/icon.ico", "order/icon-1.png"},          // entries: icon-2, icon-1
      {"order/icon_reorder.ico", "order/icon-2.png"},  // entries: icon-1, icon-2
      {"order/icon_gap.ico", "order/icon-1.png"},      // entries: icon-2, icon-1, data apart
      {"png/2png.ico", "png/2png2.png"},               // two PNG entries
      {"mozilla/ico-mixed/mixed-bmp-png.ico", "mozilla/ico-mixed/mixed-bmp-png.png"},  // 48, 32, 24, 16: last
  };
  for (const auto& [file, reference] : kChosen) {
    SCOPED_TRACE(file);
    EXPECT_EQ(DecodeAndCompare(dir / file, dir / reference), "");
  }
}

TEST(IconCorpus, ImageRsIconsMatchTheirReferences) {
  REQUIRE_CORPUS(dir, "image-rs-image-tests");
  // Icons whose reference shows another image than the one this decoder chooses.
  const std::map<std::string, std::string> kOtherChoice = {
#include "ico_other_choice.inc"
  };
  int matched = 0, other = 0;
  for (const auto& path : FilesUnder(dir / "images" / "ico")) {
    if (!HasExtension(path, {".ico", ".cur"})) continue;
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const DecodeResult result = DecodeFile(path);
    ASSERT_TRUE(std::holds_alternative<Picture>(result)) << Outcome(result);
    const fs::path reference = dir / "reference" / "ico" / "images" / (name + ".png");
    if (!fs::exists(reference)) continue;
    if (kOtherChoice.count(name) != 0) {
      ++other;
      continue;
    }
    const std::string diff = DecodeAndCompare(path, reference);
    EXPECT_EQ(diff, "");
    if (diff.empty()) ++matched;
  }
  std::printf("image-rs icons: %d matched, %d show another image\n", matched, other);
  // bad/: a directory entry whose size is too small for its image.
  const DecodeResult bad = DecodeFile(dir / "bad" / "ico" / "Bad_smile-incorrect-image-length.ico");
  EXPECT_TRUE(std::holds_alternative<DecodeError>(bad)) << Outcome(bad);
}

}  // namespace
}  // namespace veldrin::pictures::testing
