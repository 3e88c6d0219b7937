// BMP Suite: the good and questionable files decode to their reference renderings, or are refused
// for the reasons listed; the bad files are refused or decoded without harm.
#include <gtest/gtest.h>

#include "corpus.h"

namespace veldrin::pictures::testing {
namespace {

// One row per g/ or q/ file that must be refused: the error to expect, and the header size that
// measuring must still report even though decoding fails.
struct Refused {
  const char* file;
  // Compared with EXPECT_EQ against the DecodeError that DecodeFile returns, so refusing for a
  // different reason also fails.
  DecodeError error;
  // Printed only in the message of the assertion that fails when the listed file decodes instead
  // of being refused.
  const char* reason;
  // The size PictureWidth/PictureHeight still give from the headers, 0 x 0 when none.
  int measured_width;
  // Only q/pal8os2sp.bmp has a nonzero size here, 127 x 64: its header can be measured, although
  // its pixel data starts inside the colour table.
  int measured_height;
};

// Files of g/ and q/ that are deliberately not decoded: 2- and 64-bit pixels, embedded JPEG and
// PNG, the OS/2 compressions and the 16-byte OS/2 header.
const Refused kRefused[] = {
    {"q/pal1huffmsb.bmp", DecodeError::Unsupported, "OS/2 Huffman compression", 0, 0},
    {"q/pal2.bmp", DecodeError::Unsupported, "2-bit", 0, 0},
    {"q/pal2color.bmp", DecodeError::Unsupported, "2-bit", 0, 0},
    {"q/pal8os2sp.bmp", DecodeError::Corrupt,
     "OS/2 core header: the table has 2^bits entries, and this file's pixel data starts inside them", 127, 64},
    {"q/pal8os2v2-16.bmp", DecodeError::Unsupported, "16-byte OS/2 2.x header", 0, 0},
    {"q/rgb24jpeg.bmp", DecodeError::Unsupported, "embedded JPEG", 0, 0},
    {"q/rgb24png.bmp", DecodeError::Unsupported, "embedded PNG", 0, 0},
    {"q/rgb24rle24.bmp", DecodeError::Unsupported, "OS/2 RLE24", 0, 0},
    {"q/rgba64.bmp", DecodeError::Unsupported, "64-bit", 0, 0},
};

// Decoded files whose rendering is not the first reference the suite lists.
const std::map<std::string, std::string> kOtherReference = {
    {"g/pal8nonsquare.bmp", "pal8nonsquare-e.png"},  // pixel density is ignored
    // Pixels an RLE bitmap leaves unwritten are black.
    {"q/pal4rletrns.bmp", "pal4rletrns-b.png"},
    {"q/pal4rlecut.bmp", "pal4rlecut-b.png"},
    {"q/pal8rletrns.bmp", "pal8rletrns-b.png"},
    {"q/pal8rlecut.bmp", "pal8rlecut-b.png"},
};

// Decoded files that are not compared: the reference shows an effect the decoder does not have.
const std::map<std::string, std::string> kNotCompared = {
    {"q/rgb24prof2.bmp", "red and green are swapped back only by its colour profile, which is ignored"},
};

// Decoded files compared with a tolerance, and why.
const std::map<std::string, std::pair<int, const char*>> kTolerance = {
    {"q/rgb32-111110.bmp", {1, "11- and 10-bit channels made from the 8-bit picture: rounding them back "
                               "to 8 bits cannot give every original value"}},
};

// Looks for an exact match on the path relative to the corpus, such as "q/pal2.bmp". A null result
// means the file is not listed and must decode.
const Refused* FindRefused(const std::string& name) {
  for (const auto& r : kRefused)
    if (name == r.file) return &r;
  return nullptr;
}

// Walks REFERENCE_MAP.tsv row by row. Each g/ or q/ file is either refused as kRefused lists, or
// decoded and compared with a reference image from html/.
TEST(BmpSuite, GoodAndQuestionableFilesMatchTheirReferencesOrAreRefusedAsListed) {
  REQUIRE_CORPUS(dir, "bmpsuite");
  int decoded = 0, matched = 0, refused = 0;
  // Column 0 holds the file path. Column 1, when present, begins with the name of the reference
  // image.
  for (const auto& row : ReadTsv(dir / "REFERENCE_MAP.tsv")) {
    const std::string& name = row[0];
    // rfind(prefix, 0) == 0 is a starts-with test. Rows outside g/ and q/ are skipped; the b/
    // files are covered by the next test.
    if (name.rfind("g/", 0) != 0 && name.rfind("q/", 0) != 0) continue;
    SCOPED_TRACE(name);
    // DecodeFile's result holds either a Picture or a DecodeError, and every branch below tests
    // which one it is.
    const DecodeResult result = DecodeFile(dir / name);
    if (const Refused* r = FindRefused(name)) {
      // ASSERT returns from the whole test, so the first listed file that decodes stops the walk
      // over the remaining rows.
      ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << Outcome(result) << " (listed as: " << r->reason << ")";
      EXPECT_EQ(std::get<DecodeError>(result), r->error) << Outcome(result);
      // The header size is checked on refused files too: measuring must not depend on decoding
      // succeeding.
      const std::string path = (dir / name).string();
      EXPECT_EQ(PictureWidth(path), r->measured_width);
      EXPECT_EQ(PictureHeight(path), r->measured_height);
      ++refused;
      continue;
    }
    // Any file missing from kRefused must decode. As with the refused files, the first failure
    // ends the loop.
    ASSERT_TRUE(std::holds_alternative<Picture>(result)) << Outcome(result);
    ++decoded;
    // These files count as decoded but never as matched, so matched can be lower than decoded.
    if (kNotCompared.count(name) != 0) continue;
    // The name is the text before the first space: "pal8.png extra" gives "pal8.png". With no
    // second column the name stays empty.
    std::string ref_name = row.size() > 1 ? row[1].substr(0, row[1].find(' ')) : "";
    // A kOtherReference entry replaces the name taken from the map.
    if (auto it = kOtherReference.find(name); it != kOtherReference.end()) ref_name = it->second;
    const auto ref = ReadPngReference(dir / "html" / ref_name);
    ASSERT_TRUE(ref) << ref_name;
    // The tolerance is 0 unless the file is listed in kTolerance; for example, q/rgb32-111110.bmp
    // allows a difference of 1.
    const auto tolerance = kTolerance.find(name);
    // opaque_only is set for every file compared here.
    const std::string diff = Compare(ToImage(std::get<Picture>(result)), *ref, /*opaque_only=*/true,
                                     tolerance == kTolerance.end() ? 0 : tolerance->second.first);
    EXPECT_EQ(diff, "") << "against " << ref_name;
    // An empty diff string means the images agree, and only then is the file counted as matched.
    if (diff.empty()) ++matched;
    const std::string path = (dir / name).string();
    // Measuring the header must give the same size as the reference image, which is a second path
    // to the size besides decoding.
    EXPECT_EQ(PictureWidth(path), ref->width);
    EXPECT_EQ(PictureHeight(path), ref->height);
  }
  // These counts are recorded as test properties as well as printed.
  RecordProperty("decoded", decoded);
  RecordProperty("matched", matched);
  RecordProperty("refused", refused);
  std::printf("bmpsuite g/ q/: %d decoded, %d matched, %d refused as listed\n", decoded, matched, refused);
  // Guards against the test passing with nothing checked, for example when no row starts with g/
  // or q/.
  EXPECT_GT(decoded, 0);
}

// Every file in b/ must either be refused with the listed error or decode and render. The table
// and the folder must agree in both directions.
TEST(BmpSuite, BadFilesAreRefusedOrDecodedWithoutHarm) {
  REQUIRE_CORPUS(dir, "bmpsuite/b");
  // What each bad file gives. Decoded ones carry the reason they are acceptable.
  struct Expect {
    const char* file;
    // The note is printed only when a file expected to decode is refused instead.
    std::optional<DecodeError> error;  // nullopt: decodes
    const char* note;
  };
  const Expect kExpected[] = {
      {"badbitcount.bmp", DecodeError::Corrupt, "bit count 30000"},
      {"badbitssize.bmp", std::nullopt, "the image size field is not used"},
      {"baddens1.bmp", std::nullopt, "pixel density is not used"},
      {"baddens2.bmp", std::nullopt, "pixel density is not used"},
      {"badfilesize.bmp", std::nullopt, "the file size field is not used"},
      {"badheadersize.bmp", DecodeError::Unsupported, "unknown information header size"},
      {"badpalettesize.bmp", DecodeError::Truncated, "colours-used 305402420: the table cannot fit"},
      {"badplanes.bmp", std::nullopt, "the planes field is not used"},
      {"badrle.bmp", std::nullopt, "RLE runs and moves past the edges are cut off there"},
      {"badrle4.bmp", std::nullopt, "RLE runs and moves past the edges are cut off there"},
      {"badrle4bis.bmp", std::nullopt, "RLE runs and moves past the edges are cut off there"},
      {"badrle4ter.bmp", std::nullopt, "RLE runs and moves past the edges are cut off there"},
      {"badrlebis.bmp", std::nullopt, "RLE runs and moves past the edges are cut off there"},
      {"badrleter.bmp", std::nullopt, "RLE runs and moves past the edges are cut off there"},
      {"badwidth.bmp", std::nullopt, "width -127: the size is the absolute value of the width"},
      {"pal8badindex.bmp", std::nullopt, "indexes beyond the table come out black"},
      {"reallybig.bmp", DecodeError::TooLarge, "3000000 x 2000000 refused before allocating"},
      {"rgb16-880.bmp", std::nullopt, "a channel whose mask is empty is 0"},
      {"rletopdown.bmp", DecodeError::Corrupt, "RLE bitmaps are bottom-up only"},
      {"shortfile.bmp", DecodeError::Truncated, "file ends inside the pixel data"},
  };
  std::size_t seen = 0;
  for (const auto& e : kExpected) {
    SCOPED_TRACE(e.file);
    // Missing files are skipped here, but the count of seen files makes the check after the loop
    // fail for them.
    if (!fs::exists(dir / e.file)) continue;
    ++seen;
    const DecodeResult result = DecodeFile(dir / e.file);
    if (e.error) {
      ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << Outcome(result);
      EXPECT_EQ(std::get<DecodeError>(result), *e.error) << Outcome(result);
    } else {
      ASSERT_TRUE(std::holds_alternative<Picture>(result)) << Outcome(result) << " (" << e.note << ")";
      // Checks only that rendering gives a value. The pixels of rgb16-880.bmp and pal8badindex.bmp
      // are checked in their own tests below.
      EXPECT_TRUE(RenderPicture(std::get<Picture>(result), 0xFFFFFF).has_value());
    }
  }
  // Catches listed files that are absent from the corpus folder.
  EXPECT_EQ(seen, std::size(kExpected));
  // Nothing in b/ is missing from the table.
  for (const auto& p : FilesUnder(dir)) {
    bool listed = false;
    for (const auto& e : kExpected) listed = listed || p.filename() == e.file;
    EXPECT_TRUE(listed) << p.filename() << " is not in the table";
  }
}

// The b/ test above only checks that this file renders; here its pixels must equal the reference
// exactly.
TEST(BmpSuite, EmptyBlueMaskMatchesItsReference) {
  REQUIRE_CORPUS(dir, "bmpsuite");
  const DecodeResult result = DecodeFile(dir / "b/rgb16-880.bmp");
  ASSERT_TRUE(std::holds_alternative<Picture>(result)) << Outcome(result);
  const auto ref = ReadPngReference(dir / "html" / "rgb16-880.png");
  ASSERT_TRUE(ref);
  EXPECT_EQ(Compare(ToImage(std::get<Picture>(result)), *ref, /*opaque_only=*/true), "");
}

// dir is bmpsuite/b, so parent_path() reaches bmpsuite/html, where pal8.png shows the picture as
// intended.
TEST(BmpSuite, PaletteIndexBeyondTheTableIsBlack) {
  REQUIRE_CORPUS(dir, "bmpsuite/b");
  const DecodeResult result = DecodeFile(dir / "pal8badindex.bmp");
  ASSERT_TRUE(std::holds_alternative<Picture>(result));
  const Image img = ToImage(std::get<Picture>(result));
  const auto ref = ReadPngReference(dir.parent_path() / "html" / "pal8.png");
  ASSERT_TRUE(ref);
  // Where ours differs from the intended picture, the pixel is black (an index beyond the table).
  std::size_t black = 0;
  // Steps over the image 4 bytes at a time and compares only red, green and blue, ignoring alpha.
  // Pixels that agree with the reference are skipped.
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    if (img.rgba[i] == ref->rgba[i] && img.rgba[i + 1] == ref->rgba[i + 1] && img.rgba[i + 2] == ref->rgba[i + 2])
      continue;
    // The OR of the three channels is 0 only when all three are 0, that is, when the pixel is
    // black.
    EXPECT_EQ(img.rgba[i] | img.rgba[i + 1] | img.rgba[i + 2], 0) << "pixel " << i / 4;
    ++black;
  }
  // At least one pixel must differ, which shows that the file really contains indexes past the end
  // of the table.
  EXPECT_GT(black, 0u);
}

// Only this error value passes: refusing the file as Corrupt or Truncated fails the test.
TEST(BmpSuite, NotABitmapIsUnrecognised) {
  REQUIRE_CORPUS(dir, "bmpsuite/x");
  const DecodeResult result = DecodeFile(dir / "ba-bm.bmp");
  ASSERT_TRUE(std::holds_alternative<DecodeError>(result));
  EXPECT_EQ(std::get<DecodeError>(result), DecodeError::Unrecognised);
}

}  // namespace
}  // namespace veldrin::pictures::testing
