// Codes made from text into a scratch folder: the file reads back as the text at the size asked
// for, the held bytes are the file's, and a text that makes no code says why and writes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "composer/text_code.h"
#include "files/scratch_folder.h"
#include "pictures/pictures.h"
#include "qr/qr_reader.h"
#include "qr/qr_writer.h"

namespace veldrin {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class TextCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qr::WriterAvailable()) GTEST_SKIP() << "built without ZXing-C++";
    std::string pattern = (fs::temp_directory_path() / "veldrin-text-code-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Each made code is a PNG file of the rectangle's size in the folder, whose bytes are the held
// ones, whose facts are the picture's, and which reads back as the text.
TEST_F(TextCodeTest, MadeCodeReadsBackFromItsFile) {
  struct Case {
    std::string text;
    qr::EcLevel level;
    QrRect rect;
    int version, module_px;
  };
  const Case cases[] = {
      {"https://example.org/新年", qr::EcLevel::H, {0, 0, 282, 282}, 4, 6},
      {"新年快乐", qr::EcLevel::L, {10, 20, 240, 240}, 1, 8},
  };
  files::ScratchFolder scratch = files::ScratchFolder::Existing(dir_.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MadeCode made = MakeTextCode(c.text, c.level, c.rect, scratch, "text-XXXXXX.png");
    ASSERT_EQ(made.failure, MadeCode::Failure::None) << made.message;
    EXPECT_EQ(fs::path(made.path).parent_path(), dir_);
    ASSERT_TRUE(made.held);
    EXPECT_EQ(ReadBytes(made.path), *made.held);
    EXPECT_EQ(made.width, c.rect.width);
    EXPECT_EQ(made.height, c.rect.height);
    EXPECT_EQ(made.version, c.version);
    EXPECT_EQ(made.module_px, c.module_px);

    const pictures::LoadedPicture loaded = pictures::LoadPicture(made.path);
    ASSERT_TRUE(loaded);
    const auto rendered = pictures::RenderPicture(*loaded.get(), 0xFFFFFF);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->width, c.rect.width);
    EXPECT_EQ(rendered->height, c.rect.height);
    if (!qr::Available()) continue;
    const qr::Reading reading = qr::Read(rendered->pixels.data(), rendered->width, rendered->height);
    EXPECT_TRUE(reading.found);
    EXPECT_EQ(reading.text, c.text);
  }
  EXPECT_EQ(scratch.files().size(), 2u);
}

// A text too long for the level, or too dense for the rectangle, gets the user's message and no
// file; the folder is not even asked for.
TEST_F(TextCodeTest, TextThatMakesNoCodeWritesNothing) {
  struct Case {
    std::string text;
    QrRect rect;
    const char* said;
  };
  const Case cases[] = {
      {std::string(1300, 'a'), {0, 0, 282, 282}, "文字太长"},
      {std::string(400, 'x'), {0, 0, 205, 205}, "每个模块不足 2 像素"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    bool asked = false;
    files::ScratchFolder scratch = files::ScratchFolder::MadeIn(dir_.string(), "veldrin-");
    const MadeCode made = MakeTextCode(c.text, qr::EcLevel::H, c.rect, [&]() -> files::ScratchFolder& {
      asked = true;
      return scratch;
    }, "text-XXXXXX.png");
    EXPECT_EQ(made.failure, MadeCode::Failure::Code);
    EXPECT_NE(made.message.find(c.said), std::string::npos) << made.message;
    EXPECT_TRUE(made.path.empty());
    EXPECT_FALSE(made.held);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(fs::is_empty(dir_));
  }
}

// A folder that cannot be made and a file that cannot be written are told apart, with the reason.
TEST_F(TextCodeTest, FolderAndFileFailuresAreReported) {
  files::ScratchFolder no_folder = files::ScratchFolder::MadeIn((dir_ / "missing").string(), "veldrin-");
  const MadeCode without = MakeTextCode("x", qr::EcLevel::H, {0, 0, 282, 282}, no_folder, "text-1.png");
  EXPECT_EQ(without.failure, MadeCode::Failure::Folder);
  EXPECT_NE(without.message.find("No such file or directory"), std::string::npos) << without.message;

  std::ofstream(dir_ / "text-1.png") << "there first";
  files::ScratchFolder folder = files::ScratchFolder::Existing(dir_.string());
  const MadeCode taken = MakeTextCode("x", qr::EcLevel::H, {0, 0, 282, 282}, folder, "text-1.png");
  EXPECT_EQ(taken.failure, MadeCode::Failure::File);
  EXPECT_NE(taken.message.find("File exists"), std::string::npos) << taken.message;
  EXPECT_FALSE(taken.held);
  const std::vector<std::uint8_t> kept = ReadBytes(dir_ / "text-1.png");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "there first");
}

}  // namespace
}  // namespace veldrin
