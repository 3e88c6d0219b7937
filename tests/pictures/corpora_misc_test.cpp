// PCX, JPEG and the remaining icon and bitmap files of the corpora; and a sweep over every corpus
// file that checks each is decoded or refused cleanly.
#include <gtest/gtest.h>

#include "pictures/decoders.h"
#include "corpus.h"

namespace veldrin::pictures::testing {
namespace {

const Picture* AsPicture(const DecodeResult& r) { return std::get_if<Picture>(&r); }

struct Expected {
  const char* file;
  std::optional<DecodeError> error;  // nullopt: decodes
  const char* why;
};

void CheckOutcomes(const fs::path& dir, std::span<const Expected> table) {
  for (const auto& e : table) {
    SCOPED_TRACE(e.file);
    const DecodeResult r = DecodeFile(dir / e.file);
    if (e.error) {
      ASSERT_TRUE(std::holds_alternative<DecodeError>(r)) << Outcome(r) << " (" << e.why << ")";
      EXPECT_EQ(std::get<DecodeError>(r), *e.error) << Outcome(r) << " (" << e.why << ")";
    } else {
      ASSERT_NE(AsPicture(r), nullptr) << Outcome(r);
      EXPECT_TRUE(RenderPicture(*AsPicture(r), 0xFFFFFF).has_value());
    }
  }
}

// Every PCX file of the corpora. 1-bit PCX files of every version are read; of several planes
// only 8-bit red, green and blue ones.
TEST(PcxCorpus, EachFileDecodesOrIsRefusedForItsReason) {
  REQUIRE_CORPUS(root, ".");
  const Expected kPillow[] = {
      {"odd_stride.pcx", std::nullopt, "8-bit, bytes per line 371 = width"},
      {"01r_00.pcx", DecodeError::Corrupt, "8-bit with bytes per line 12 for a width of 88"},
      {"ossfuzz-4836216264589312.pcx", DecodeError::Unrecognised, "encoding byte 32"},
      {"p_4_planes.pcx", DecodeError::Unsupported, "1-bit with 4 planes"},
      {"pil184.pcx", std::nullopt, "1-bit version 5"},
      {"pcx_overrun.bin", DecodeError::Corrupt, "1-bit version 5, 52 bytes per line for a width of 447"},
      {"pcx_overrun2.bin", DecodeError::Unsupported, "1-bit version 2 with 2 planes"},
  };
  const Expected kTwelveMonkeys[] = {
      {"no-palette-monochrome.pcx", std::nullopt, "1-bit version 3"},
      {"GMARBLES.PCX", DecodeError::Truncated,
       "the window says 1001 rows, the data holds 1000: decoding runs through the colour table and off the end"},
      {"MARBLES.PCX", std::nullopt, "8-bit with 3 planes"},
      {"input.pcx", std::nullopt, "8-bit with 3 planes"},
      {"animals.pcx", DecodeError::Unsupported, "1-bit with 3 planes"},
      {"rose.pcx", DecodeError::Unsupported, "1-bit version 5 with 4 planes"},
      {"DARKSTAR.PCX", std::nullopt, "1-bit version 5"},
      {"CGA_BW.PCX", std::nullopt, "1-bit version 5"},
      {"CGA_FSD.PCX", DecodeError::Unrecognised, "2-bit"},
      {"CGA_RGBI.PCX", DecodeError::Unrecognised, "2-bit"},
      {"CGA_TST1.PCX", DecodeError::Unrecognised, "2-bit"},
  };
  if (fs::is_directory(root / "pillow-tests")) CheckOutcomes(root / "pillow-tests", kPillow);
  if (fs::is_directory(root / "twelvemonkeys-tests/pcx")) CheckOutcomes(root / "twelvemonkeys-tests/pcx", kTwelveMonkeys);
}

TEST(PcxCorpus, EightBitMatchesImageMagick) {
  REQUIRE_CORPUS(dir, "pillow-tests");
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  const DecodeResult r = DecodeFile(dir / "odd_stride.pcx");
  ASSERT_NE(AsPicture(r), nullptr) << Outcome(r);
  const auto ref = ImageMagickReference(dir / "odd_stride.pcx");
  ASSERT_TRUE(ref);
  EXPECT_EQ(Compare(ToImage(*AsPicture(r)), *ref), "");
}

// Three-plane 24-bit files look as ImageMagick and Pillow show them; 1-bit files of version 5 as
// Pillow shows them (value 0 black, 1 white). ImageMagick takes 1-bit colours from the header's
// 16-colour table, which these files fill in differently.
TEST(PcxCorpus, ThreePlaneAndVersion5OneBitFilesMatchTheirReferences) {
  REQUIRE_CORPUS(root, ".");
  struct Case {
    const char* file;
    bool imagemagick;
  };
  const Case kCases[] = {
      {"twelvemonkeys-tests/pcx/MARBLES.PCX", true}, {"twelvemonkeys-tests/pcx/input.pcx", true},
      {"twelvemonkeys-tests/pcx/MARBLES.PCX", false}, {"twelvemonkeys-tests/pcx/input.pcx", false},
      {"twelvemonkeys-tests/pcx/DARKSTAR.PCX", false}, {"twelvemonkeys-tests/pcx/CGA_BW.PCX", false},
      {"pillow-tests/pil184.pcx", false},
  };
  const bool have_im = HaveImageMagick(), have_pil = HavePillow();
  if (!have_im && !have_pil) GTEST_SKIP() << "neither ImageMagick nor Pillow is installed";
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + (c.imagemagick ? " (ImageMagick)" : " (Pillow)"));
    if (!fs::exists(root / c.file) || (c.imagemagick ? !have_im : !have_pil)) continue;
    const DecodeResult r = DecodeFile(root / c.file);
    ASSERT_NE(AsPicture(r), nullptr) << Outcome(r);
    const auto ref = c.imagemagick ? ImageMagickReference(root / c.file) : PillowReference(root / c.file);
    ASSERT_TRUE(ref);
    EXPECT_EQ(Compare(ToImage(*AsPicture(r)), *ref), "");
  }
}

TEST(PcxCorpus, OneBitValueZeroIsBlackAndOneIsWhite) {
  REQUIRE_CORPUS(dir, "twelvemonkeys-tests/pcx");
  // Its 16-colour header palette is all zeros; the picture is black on white.
  const DecodeResult r = DecodeFile(dir / "no-palette-monochrome.pcx");
  ASSERT_NE(AsPicture(r), nullptr) << Outcome(r);
  const auto rendered = RenderPicture(*AsPicture(r), 0xFFFFFF);
  ASSERT_TRUE(rendered);
  ASSERT_EQ(rendered->width, 128);
  ASSERT_EQ(rendered->height, 152);
  EXPECT_EQ(rendered->pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(rendered->pixels[10 * 128 + 64], 0xFF000000u);
}

TEST(JpegCorpus, FilesMatchImageMagickOrAreRefused) {
  REQUIRE_CORPUS(dir, "gif-wuffs-testdata");
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  // djpeg shows what it can of a cut-off file; a file that ends early fails to load here.
  const std::map<std::string, DecodeError> kRefused = {
      {"peacock.default.truncated.jpeg", DecodeError::Truncated},
      {"peacock.progressive.truncated.jpeg", DecodeError::Truncated},
  };
  int matched = 0;
  std::vector<fs::path> files;
  for (const auto& p : FilesUnder(dir))
    if (HasExtension(p, {".jpeg", ".jpg"})) files.push_back(p);
  if (const auto root = CorporaRoot(); root && fs::exists(*root / "bmpsuite/html/rgb24.jpg"))
    files.push_back(*root / "bmpsuite/html/rgb24.jpg");
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const DecodeResult r = DecodeFile(path);
    if (auto it = kRefused.find(name); it != kRefused.end()) {
      ASSERT_TRUE(std::holds_alternative<DecodeError>(r)) << Outcome(r);
      EXPECT_EQ(std::get<DecodeError>(r), it->second);
      continue;
    }
    ASSERT_NE(AsPicture(r), nullptr) << Outcome(r);
    const auto ref = ImageMagickReference(path);
    ASSERT_TRUE(ref);
    const std::string diff = Compare(ToImage(*AsPicture(r)), *ref);
    EXPECT_EQ(diff, "");
    if (diff.empty()) ++matched;
  }
  std::printf("jpeg: %d matched ImageMagick, %zu refused\n", matched, kRefused.size());
}

// The same picture as BMP and as PNG.
TEST(BmpCorpus, BitmapTwinsOfPngs) {
  REQUIRE_CORPUS(dir, "gif-wuffs-testdata");
  const std::pair<const char*, const char*> kTwins[] = {
      {"hippopotamus.bmp", "hippopotamus.regular.png"}, {"hat.bmp", "hat.png"},
      {"harvesters.bmp", "harvesters.png"}, {"pjw-thumbnail.bmp", "pjw-thumbnail.png"},
      {"bricks-color.bmp", "bricks-color.png"},
      {"hibiscus.regular.bmp", "hibiscus.regular.png"},
      // RLE8 and bit fields
      {"bricks-dither.bmp", "bricks-dither.png"},
      {"bricks-nodither.bmp", "bricks-nodither.png"}, {"hibiscus.primitive.bmp", "hibiscus.primitive.png"},
  };
  for (const auto& [bmp, png] : kTwins) {
    SCOPED_TRACE(bmp);
    const DecodeResult r = DecodeFile(dir / bmp);
    ASSERT_NE(AsPicture(r), nullptr) << Outcome(r);
    const auto ref = ReadPngReference(dir / png);
    ASSERT_TRUE(ref);
    EXPECT_EQ(Compare(ToImage(*AsPicture(r)), *ref, /*opaque_only=*/true), "");
  }
  // bricks-gray.png says gamma 1.0, which libpng and ImageMagick both convert: the RLE8 bitmap is
  // compared with its GIF twin instead (whose indexes the GIF tests check).
  const DecodeResult gray = DecodeFile(dir / "bricks-gray.bmp");
  const DecodeResult gray_gif = DecodeFile(dir / "bricks-gray.gif");
  ASSERT_NE(AsPicture(gray), nullptr) << Outcome(gray);
  ASSERT_NE(AsPicture(gray_gif), nullptr) << Outcome(gray_gif);
  EXPECT_EQ(Compare(ToImage(*AsPicture(gray)), ToImage(*AsPicture(gray_gif))), "");
  // An embedded PNG is a variant that is not decoded.
  const DecodeResult embedded = DecodeFile(dir / "rgb24png.bmp");
  ASSERT_TRUE(std::holds_alternative<DecodeError>(embedded));
  EXPECT_EQ(std::get<DecodeError>(embedded), DecodeError::Unsupported);
}

TEST(BmpCorpus, ImageRsBitmapsMatchTheirReferences) {
  REQUIRE_CORPUS(dir, "image-rs-image-tests");
  // Refusals other than "a variant that is not handled" (2-bit, 64-bit, embedded JPEG/PNG ...).
  const std::map<std::string, DecodeError> kOtherRefusal = {
      {"rletopdown.bmp", DecodeError::Corrupt},        // RLE stored top-down
      {"pal8os2sp.bmp", DecodeError::Corrupt},         // pixel data inside the 256-entry OS/2 table
      {"badpalettesize.bmp", DecodeError::Truncated},  // colours-used beyond the file
  };
  const std::map<std::string, const char*> kNotCompared = {
      {"rgb24prof2.bmp", "red and green are swapped back only by its colour profile"},
  };
  // image-rs narrows channels wider than 8 bits by cutting off their low bits; they are rounded
  // here, as BMP Suite's references do (they match exactly in the BMP Suite test).
  const std::map<std::string, int> kTolerance = {{"rgb32-111110.bmp", 1}, {"rgba32-61754.bmp", 1}};
  int matched = 0, refused = 0;
  for (const auto& path : FilesUnder(dir / "images" / "bmp")) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const DecodeResult r = DecodeFile(path);
    if (const auto* e = std::get_if<DecodeError>(&r)) {
      auto it = kOtherRefusal.find(name);
      EXPECT_EQ(*e, it == kOtherRefusal.end() ? DecodeError::Unsupported : it->second) << Outcome(r);
      ++refused;
      continue;
    }
    const fs::path ref_path = dir / "reference" / "bmp" / "images" / (name + ".png");
    if (!fs::exists(ref_path) || kNotCompared.count(name) != 0) continue;
    const auto ref = ReadPngReference(ref_path);
    ASSERT_TRUE(ref);
    const auto tolerance = kTolerance.find(name);
    const std::string diff = Compare(ToImage(std::get<Picture>(r)), *ref, /*opaque_only=*/true,
                                     tolerance == kTolerance.end() ? 0 : tolerance->second);
    EXPECT_EQ(diff, "");
    if (diff.empty()) ++matched;
  }
  std::printf("image-rs bmp: %d matched, %d refused\n", matched, refused);
  for (const auto& path : FilesUnder(dir / "bad" / "bmp")) {
    const DecodeResult r = DecodeFile(path);
    EXPECT_TRUE(std::holds_alternative<DecodeError>(r)) << path.filename() << ": " << Outcome(r);
  }
}

TEST(BmpCorpus, OtherBitmapsMatchImageMagick) {
  REQUIRE_CORPUS(root, ".");
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  // Decoded here, but not read by ImageMagick.
  const std::map<std::string, const char*> kNoReference = {
      {"24bitpalette.bmp", "colours-used 16777216 on a 24-bit bitmap: ImageMagick looks for that table"},
  };
  // ImageMagick widens 4- and 5-bit channels by shifting them up (with or without repeating their
  // top bits); they are scaled here (v x 255 / max, rounded), as BMP Suite's references do.
  const std::map<std::string, int> kTolerance = {
      {"blauesglas_16.bmp", 1}, {"blauesglas_16_bitmask555.bmp", 1}, {"blauesglas_16_bitmask565.bmp", 1},
      {"blauesglas_16_bitmask444.bmp", 17},  // 4 bits shifted by 4: 15 becomes 240, not 255
  };
  int matched = 0;
  for (const char* sub : {"twelvemonkeys-tests/bmp", "twelvemonkeys-tests/os2", "pillow-tests"}) {
    if (!fs::is_directory(root / sub)) continue;
    for (const auto& path : FilesUnder(root / sub)) {
      if (!HasExtension(path, {".bmp"})) continue;
      SCOPED_TRACE(path.lexically_relative(root).string());
      const DecodeResult r = DecodeFile(path);
      if (!AsPicture(r)) continue;  // refusals are covered by the sweep below
      if (kNoReference.count(path.filename().string()) != 0) continue;
      const auto ref = ImageMagickReference(path);
      ASSERT_TRUE(ref);
      const auto tolerance = kTolerance.find(path.filename().string());
      const std::string diff = Compare(ToImage(*AsPicture(r)), *ref, /*opaque_only=*/true,
                                       tolerance == kTolerance.end() ? 0 : tolerance->second);
      EXPECT_EQ(diff, "");
      if (diff.empty()) ++matched;
    }
  }
  std::printf("other bitmaps: %d matched ImageMagick\n", matched);
  const DecodeResult broken = DecodeFile(root / "twelvemonkeys-tests/broken-bmp/corrupted-bmp.bmp");
  EXPECT_TRUE(std::holds_alternative<DecodeError>(broken)) << Outcome(broken);
}

TEST(IconCorpus, PillowAndTwelveMonkeysIcons) {
  REQUIRE_CORPUS(root, ".");
  auto rgba_at = [](const Picture& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) * 4;
    return std::array<int, 4>{p.bgra[i + 2], p.bgra[i + 1], p.bgra[i], p.bgra[i + 3]};
  };
  if (fs::is_directory(root / "pillow-tests")) {
    const fs::path dir = root / "pillow-tests";
    const DecodeResult hopper = DecodeFile(dir / "hopper.ico");
    ASSERT_NE(AsPicture(hopper), nullptr);
    EXPECT_EQ(rgba_at(*AsPicture(hopper), 0, 0), (std::array<int, 4>{1, 1, 9, 255}));
    const DecodeResult deer = DecodeFile(dir / "deerstalker.cur");
    ASSERT_NE(AsPicture(deer), nullptr);
    EXPECT_EQ(AsPicture(deer)->kind, Kind::Cursor);
    EXPECT_EQ(rgba_at(*AsPicture(deer), 10, 1)[3], 0);
    EXPECT_EQ(rgba_at(*AsPicture(deer), 11, 1), (std::array<int, 4>{253, 254, 254, 1}));
    EXPECT_EQ(rgba_at(*AsPicture(deer), 16, 16), (std::array<int, 4>{84, 87, 86, 255}));
    const DecodeResult mask = DecodeFile(dir / "hopper_mask.ico");
    ASSERT_NE(AsPicture(mask), nullptr);
    const auto mask_ref = ReadPngReference(dir / "hopper_mask.png");
    ASSERT_TRUE(mask_ref);
    EXPECT_EQ(Compare(ToImage(*AsPicture(mask)), *mask_ref), "");
    const DecodeResult unexpected = DecodeFile(dir / "hopper_unexpected.ico");  // directory 16x32, image 16x16
    ASSERT_NE(AsPicture(unexpected), nullptr);
    EXPECT_EQ(AsPicture(unexpected)->width, 16);
    EXPECT_EQ(AsPicture(unexpected)->height, 16);
    const Expected kRefused[] = {
        {"mask_1.cur", DecodeError::Truncated, "the directory gives the image 8 bytes"},
        {"mask_L.cur", DecodeError::Truncated, "the directory gives the image 8 bytes"},
        {"no_cursors.cur", DecodeError::Truncated, "no images (6 bytes, not even recognised)"},
        {"decompression_bomb.ico", DecodeError::TooLarge, "image header says 65535 x 65535"},
        {"black_and_white.ico", std::nullopt, ""},
        {"hopper_256x256.ico", std::nullopt, ""},
        {"hopper_draw.ico", std::nullopt, "PNG entry"},
        {"pillow.ico", std::nullopt, ""},
        {"python.ico", std::nullopt, ""},
    };
    CheckOutcomes(dir, kRefused);
  }
  if (fs::is_directory(root / "twelvemonkeys-tests")) {
    for (const char* sub : {"twelvemonkeys-tests/ico", "twelvemonkeys-tests/cur"}) {
      for (const auto& path : FilesUnder(root / sub)) {
        const DecodeResult r = DecodeFile(path);
        EXPECT_NE(AsPicture(r), nullptr) << path.filename() << ": " << Outcome(r);
      }
    }
  }
}

// Every file of every corpus: decoded and rendered, or refused; measured without harm. Under the
// sanitizers this is the must-not-crash check for the bad, crash, stall and fuzz folders.
TEST(AllCorpora, EveryFileIsDecodedOrRefusedCleanly) {
  REQUIRE_CORPUS(root, ".");
  std::map<std::string, int> outcomes;
  for (const auto& path : FilesUnder(root)) {
    const Bytes bytes = ReadFileBytes(path);
    const DecodeResult r = Decode(bytes);
    if (const auto* p = AsPicture(r)) {
      const auto rendered = RenderPicture(*p, 0xFFFFFF);
      ASSERT_TRUE(rendered) << path;
      ASSERT_EQ(rendered->pixels.size(), static_cast<std::size_t>(p->width) * static_cast<std::size_t>(p->height)) << path;
      ++outcomes["decoded"];
    } else {
      ++outcomes[DescribeError(std::get<DecodeError>(r))];
    }
    (void)MeasureBmpHeader(bytes, Limits{});
  }
  for (const auto& [what, n] : outcomes) std::printf("  %5d %s\n", n, what.c_str());
  EXPECT_GT(outcomes["decoded"], 0);
}

}  // namespace
}  // namespace veldrin::pictures::testing
