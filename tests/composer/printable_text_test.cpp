// A code's text as it is shown: control characters escaped, a long text cut by characters.
#include "composer/printable_text.h"
#include "composer/unreadable_picture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using veldrin::EscapeControls;
using veldrin::ShortDisplayText;

TEST(PrintableText, EscapesWhatWouldWorkTheTerminal) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"https://example.org/新年", "https://example.org/新年"},
      {"line\nbreak\ttab\rret", "line\\nbreak\\ttab\\rret"},
      {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},              // retitles an xterm
      {"\x1b[2J", "\\x1B[2J"},                                 // clears the screen
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f", "\\x7F"},
      {"\xc2\x9b" "2J", "\\u{9B}2J"},                          // the one-character CSI (U+009B)
      {"back\\slash", "back\\\\slash"},                        // an escape can't be faked
      {"\xff\xfe", "\\xFF\\xFE"},                              // not UTF-8
      {"\xe6\x96", "\\xE6\\x96"},                              // a character cut short
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                     // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.out;
}

TEST(PrintableText, MessagesKeepTheirLinesButNotEscapeSequences) {
  EXPECT_EQ(veldrin::EscapeControlsInMessage("无法保存文件：\n/tmp/a\x1b[2Jb.gif\n原因：磁盘已满。"),
            "无法保存文件：\n/tmp/a\\x1B[2Jb.gif\n原因：磁盘已满。");
  EXPECT_EQ(veldrin::EscapeControlsInMessage("C:\\dir\r"), "C:\\dir\\r");
}

TEST(PrintableText, CutsByCharactersNotBytes) {
  EXPECT_EQ(ShortDisplayText("新年快乐", 4), "新年快乐");
  EXPECT_EQ(ShortDisplayText("新年快乐!", 4), "新年快乐…");
  EXPECT_EQ(ShortDisplayText("a\nb", 2), "a\\n…");
  EXPECT_EQ(ShortDisplayText("", 3), "");
}

// A QR picture refused as too large says its size and, where its limits are a square's, that
// square; other refusals keep their reason.
TEST(UnreadablePicture, ATooLargePictureSaysItsSize) {
  using veldrin::pictures::DecodeError;
  using veldrin::pictures::LoadedPicture;
  EXPECT_EQ(veldrin::UnreadablePictureMessage(LoadedPicture(DecodeError::TooLarge, 8192, 8192)),
            "无法读取这个图片：图片太大（8192 × 8192 像素）");
  EXPECT_EQ(veldrin::UnreadablePictureMessage(LoadedPicture(DecodeError::TooLarge, 8193, 600, 8192)),
            "无法读取这个图片：图片太大（8193 × 600 像素，最大 8192 × 8192）");
  EXPECT_EQ(veldrin::UnreadablePictureMessage(LoadedPicture(DecodeError::Corrupt)),
            veldrin::UnreadablePictureMessage(DecodeError::Corrupt));
}

}  // namespace
