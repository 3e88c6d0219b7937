// The reader on pictures made by other tools, decoded by our own decoders.
#include "qr/qr_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pictures/pictures.h"

namespace {

namespace fs = std::filesystem;
namespace pictures = veldrin::pictures;
namespace qr = veldrin::qr;

// Made once per test run by make_pictures.py (the qr_pictures test fixture).
const fs::path g_dir = VELDRIN_QR_PICTURES;

// Every test of this fixture is skipped when the QR reader is not built in, or when the picture
// directory has no "done" entry, which make_pictures.py leaves once the set is made.
class QrReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qr::Available()) GTEST_SKIP() << "built without the QR reader";
    if (!fs::exists(g_dir / "done")) GTEST_SKIP() << "no test pictures (qrencode, ImageMagick or PIL missing)";
  }
};

// Reads the whole file as bytes and decodes it with the program's own picture decoders. Any result
// other than a Picture gives nullopt. A picture is rendered over white (0xFFFFFF), so the reader
// gets flat pixels.
std::optional<pictures::Rendered> Load(const std::string& name) {
  std::ifstream in(g_dir / name, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pictures::DecodeResult decoded = pictures::Decode(bytes);
  if (!std::holds_alternative<pictures::Picture>(decoded)) return std::nullopt;
  return pictures::RenderPicture(std::get<pictures::Picture>(decoded), 0xFFFFFF);
}

// Version 0, an empty ec_level and side 0 each mean that field is not checked. The harder field is
// the expected harder_pass flag; only inverted.png expects true. The fields left, top and side
// give the expected top-left corner and edge length of the symbol square, in picture pixels.
struct Case {
  const char* file;
  bool found;
  const char* text;
  int version;           // 0: not checked
  const char* ec_level;  // "": not checked
  bool harder;
  double left, top, side;  // expected symbol square; side 0: not checked
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class QrReaderCases : public QrReaderTest, public ::testing::WithParamInterface<Case> {};

TEST_P(QrReaderCases, ReadsWhatTheToolsMade) {
  const Case& c = GetParam();
  const auto picture = Load(c.file);
  ASSERT_TRUE(picture.has_value()) << c.file << " did not decode";
  const qr::Reading r = qr::Read(picture->pixels.data(), picture->width, picture->height);
  // A case that expects no code stops once found matches. The version check also checks modules()
  // against 17 + 4 * version: version 2 gives 25 and version 40 gives 177.
  ASSERT_EQ(r.found, c.found);
  if (!c.found) return;
  EXPECT_EQ(r.text, c.text);
  if (c.version != 0) {
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.modules(), 17 + 4 * c.version);
  }
  if (*c.ec_level != '\0') {
    EXPECT_EQ(r.ec_level, c.ec_level);
  }
  EXPECT_EQ(r.harder_pass, c.harder);
  if (c.side > 0) {
    // The corners in the symbol's order, to within a pixel and a half.
    const double want[4][2] = {{c.left, c.top}, {c.left + c.side, c.top}, {c.left + c.side, c.top + c.side},
                               {c.left, c.top + c.side}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(r.corners[i].x, want[i][0], 1.5) << "corner " << i;
      EXPECT_NEAR(r.corners[i].y, want[i][1], 1.5) << "corner " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, QrReaderCases,
    ::testing::Values(Case{"clean.png", true, "VELDRIN-CLEAN", 2, "M", false, 16, 16, 100},
                      Case{"inverted.png", true, "VELDRIN-CLEAN", 2, "M", true, 16, 16, 100},
                      Case{"v10q.png", true, "version ten", 10, "Q", false, 12, 12, 171},
                      Case{"v40.png", true,
                           "dense dense dense dense dense dense dense dense dense dense dense dense dense "
                           "dense dense dense dense dense dense dense ",
                           40, "L", false, 12, 12, 531},
                      Case{"logo.png", true, "https://example.org/with-logo", 6, "H", false, 32, 32, 328},
                      Case{"card.png", true, "https://example.org/card", 6, "M", false, 168, 380, 205},
                      Case{"card.jpg", true, "https://example.org/card", 6, "M", false, 168, 380, 205},
                      Case{"nocode.png", false, "", 0, "", false, 0, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // Parameter names may hold only letters, digits and underscores, so "card.jpg" becomes
      // "card_jpg". The cast to unsigned char keeps isalnum away from negative char values.
      std::string name = info.param.file;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(QrReaderTest, RegionCornersAreInPictureCoordinates) {
  const auto card = Load("card.png");
  ASSERT_TRUE(card.has_value());
  // The region from (150,360), 245 pixels square, encloses the card's code. Corners come back in
  // whole-picture coordinates, not region ones. The bounds' right and bottom, 373 = 168 + 205 and
  // 585 = 380 + 205, match the card.png case.
  const qr::Reading r = qr::ReadRegion(card->pixels.data(), card->width, card->height, 150, 360, 245, 245);
  ASSERT_TRUE(r.found);
  EXPECT_NEAR(r.corners[0].x, 168, 1.5);
  EXPECT_NEAR(r.corners[0].y, 380, 1.5);
  const auto b = r.bounds();
  EXPECT_NEAR(b[2], 373, 1.5);
  EXPECT_NEAR(b[3], 585, 1.5);
  // A region that misses the code, or lies outside the picture, finds nothing.
  EXPECT_FALSE(qr::ReadRegion(card->pixels.data(), card->width, card->height, 0, 0, 160, 160).found);
  EXPECT_FALSE(qr::ReadRegion(card->pixels.data(), card->width, card->height, 600, 0, 50, 50).found);
}

TEST_F(QrReaderTest, TransparentPixelsReadAsWhite) {
  const auto clean = Load("clean.png");
  ASSERT_TRUE(clean.has_value());
  std::vector<std::uint32_t> px = clean->pixels;
  // Light modules made fully transparent (their colour black underneath): still the same code.
  for (std::uint32_t& p : px)
    if ((p & 0xFFFFFF) == 0xFFFFFF) p = 0x00000000;
  const qr::Reading r = qr::Read(px.data(), clean->width, clean->height);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.text, "VELDRIN-CLEAN");
}

TEST(QrReaderEdges, EmptyInputFindsNothing) {
  // A null pixel pointer, a zero width and a 2x2 picture each find nothing. LibraryName must give
  // a non-empty name.
  EXPECT_FALSE(qr::Read(nullptr, 10, 10).found);
  const std::uint32_t px[4] = {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF};
  EXPECT_FALSE(qr::Read(px, 0, 2).found);
  EXPECT_FALSE(qr::Read(px, 2, 2).found);
  EXPECT_FALSE(qr::LibraryName().empty());
}

}  // namespace
