// Codes made from text: they read back as the same text at every level, are drawn at whole
// module sizes with their quiet zone, and too long or too dense texts are refused.
#include <gtest/gtest.h>

#include <string>

#include "pictures/pictures.h"
#include "composer/style_catalogue.h"
#include "qr/qr_reader.h"
#include "qr/qr_writer.h"

namespace veldrin::qr {
namespace {

class QrWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WriterAvailable()) GTEST_SKIP() << "built without ZXing-C++";
  }
};

TEST_F(QrWriterTest, TextsReadBackAtEveryLevel) {
  const char* texts[] = {
      "https://veldrin.example/",
      "https://example.org/新年",
      "新年",  // short Chinese: the case a reader guessing the character set gets wrong
      "第一行\n第二行 😀",
      "HELLO 123",  // alphanumeric mode
  };
  for (const char* text : texts) {
    for (EcLevel level : {EcLevel::L, EcLevel::M, EcLevel::Q, EcLevel::H}) {
      SCOPED_TRACE(std::string(text) + " at " + EcLevelName(level));
      const CodeResult made = MakeCode(text, level, 282, 282);
      ASSERT_EQ(made.error, CodeError::None);
      const CodePicture& p = *made.picture;
      const Reading r = Read(p.pixels.data(), p.width, p.height);
      ASSERT_TRUE(r.found);
      EXPECT_EQ(r.text, text);
      EXPECT_EQ(r.ec_level, EcLevelName(level));
      EXPECT_EQ(r.modules(), p.symbol.modules);
    }
  }
}

// The example of the window: a 33-module code in 282 x 282 is 6 pixels per module, centred,
// every pixel black or white, each module one solid block, and at least four white modules
// around it. The same for every style's rectangle.
TEST_F(QrWriterTest, DrawnAtWholeModuleSizesInEveryStyle) {
  const CodeResult v4 = MakeCode("https://example.org/新年", EcLevel::H, 282, 282);
  ASSERT_EQ(v4.error, CodeError::None);
  EXPECT_EQ(v4.picture->symbol.modules, 33);
  EXPECT_EQ(v4.picture->module_px, 6);
  EXPECT_EQ(v4.picture->left, 42);
  EXPECT_EQ(v4.picture->top, 42);

  for (int style = 1; style <= 3; ++style) {
    const QrRect rect = *StyleRect(style);
    SCOPED_TRACE("style " + std::to_string(style));
    const CodeResult made = MakeCode("https://example.org/新年", EcLevel::H, rect.width, rect.height);
    ASSERT_EQ(made.error, CodeError::None);
    const CodePicture& p = *made.picture;
    ASSERT_EQ(p.width, rect.width);
    ASSERT_EQ(p.height, rect.height);
    const int n = p.symbol.modules, px = p.module_px;
    EXPECT_EQ(px, rect.width / (n + 8));
    EXPECT_LE(std::abs((p.width - n * px) - 2 * p.left), 1);
    EXPECT_GE(p.left, 4 * px);
    EXPECT_GE(p.top, 4 * px);
    int wrong = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const int mx = (x - p.left) >= 0 ? (x - p.left) / px : -1;
        const int my = (y - p.top) >= 0 ? (y - p.top) / px : -1;
        const bool inside = mx >= 0 && my >= 0 && mx < n && my < n;
        const std::uint32_t want = inside && p.symbol.at(mx, my) ? 0xFF000000u : 0xFFFFFFFFu;
        wrong += p.pixels[static_cast<std::size_t>(y) * p.width + x] != want;
      }
    }
    EXPECT_EQ(wrong, 0);
    const Reading r = Read(p.pixels.data(), p.width, p.height);
    EXPECT_EQ(r.text, "https://example.org/新年");
  }
}

// Plain ASCII goes without the ECI marker: this address fits version 3 at H only without it.
TEST_F(QrWriterTest, AsciiTakesNoEciMarker) {
  CodeError error;
  const auto symbol = Encode("https://veldrin.example/", EcLevel::H, &error);
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->version(), 3);
}

// 1273 bytes is the most a version 40 code holds at H.
TEST_F(QrWriterTest, TooLongAtTheLevelIsRefused) {
  CodeError error;
  const auto fits = Encode(std::string(1273, 'a'), EcLevel::H, &error);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->modules, 177);
  EXPECT_FALSE(Encode(std::string(1274, 'a'), EcLevel::H, &error));
  EXPECT_EQ(error, CodeError::TooLong);
  EXPECT_TRUE(Encode(std::string(1274, 'a'), EcLevel::L, &error));

  const std::string text(1274, 'a');
  const CodeResult made = MakeCode(text, EcLevel::H, 282, 282);
  EXPECT_EQ(made.error, CodeError::TooLong);
  EXPECT_EQ(CodeErrorMessage(made, text, EcLevel::H, 282, 282),
            "文字太长，纠错等级 H 的二维码放不下：这段文字有 1274 字节（UTF-8），最多约 1273 字节。"
            "请缩短文字或选用较低的纠错等级。");
}

// Modules of one pixel are refused; two pixels are the least that is drawn.
TEST_F(QrWriterTest, TooDenseForTheRectangleIsRefused) {
  CodeError error;
  const auto symbol = Encode(std::string(300, 'x'), EcLevel::H, &error);
  ASSERT_TRUE(symbol);
  const int boxed = symbol->modules + 8;
  const CodeResult dense = DrawCode(*symbol, 2 * boxed - 1, 2 * boxed - 1);
  EXPECT_EQ(dense.error, CodeError::TooDense);
  EXPECT_FALSE(dense.picture);
  EXPECT_NE(CodeErrorMessage(dense, "", EcLevel::H, 2 * boxed - 1, 2 * boxed - 1).find("不足 2 像素"),
            std::string::npos);
  const CodeResult fits = DrawCode(*symbol, 2 * boxed, 2 * boxed);
  ASSERT_EQ(fits.error, CodeError::None);
  EXPECT_EQ(fits.picture->module_px, 2);
}

TEST_F(QrWriterTest, EmptyAndMalformedTextsAreRefused) {
  EXPECT_EQ(MakeCode("", EcLevel::H, 282, 282).error, CodeError::Empty);
  EXPECT_EQ(MakeCode("ab\xFF", EcLevel::H, 282, 282).error, CodeError::NotUtf8);
  EXPECT_EQ(MakeCode("\xC0\xAF", EcLevel::H, 282, 282).error, CodeError::NotUtf8);  // overlong '/'
  EXPECT_EQ(MakeCode("\xED\xA0\x80", EcLevel::H, 282, 282).error, CodeError::NotUtf8);  // surrogate
}

// The PNG file holds exactly the drawn pixels.
TEST_F(QrWriterTest, PngHoldsThePicture) {
  const CodeResult made = MakeCode("https://veldrin.example/", EcLevel::M, 240, 200);
  ASSERT_EQ(made.error, CodeError::None);
  const std::vector<std::uint8_t> png = EncodePng(*made.picture);
  ASSERT_FALSE(png.empty());
  const pictures::LoadedPicture loaded = pictures::LoadPicture(png);
  ASSERT_NE(loaded.get(), nullptr);
  const auto rendered = pictures::RenderPicture(*loaded.get(), 0xFFFFFF);
  ASSERT_TRUE(rendered);
  ASSERT_EQ(rendered->width, 240);
  ASSERT_EQ(rendered->height, 200);
  for (std::size_t i = 0; i < rendered->pixels.size(); ++i)
    ASSERT_EQ(rendered->pixels[i] | 0xFF000000u, made.picture->pixels[i]) << "pixel " << i;
}

TEST(QrWriterLevels, NamesParseBack) {
  for (EcLevel level : {EcLevel::L, EcLevel::M, EcLevel::Q, EcLevel::H})
    EXPECT_EQ(ParseEcLevel(EcLevelName(level)), level);
  EXPECT_EQ(ParseEcLevel("q"), EcLevel::Q);
  EXPECT_FALSE(ParseEcLevel("X"));
  EXPECT_FALSE(ParseEcLevel("HH"));
  EXPECT_FALSE(ParseEcLevel(""));
}

}  // namespace
}  // namespace veldrin::qr
