// The import reads its QR picture and the generation reads its GIF back: the window's handlers
// with headless controls, the real GIF component and style frames of the build directory, and
// pictures made by qrencode, ImageMagick and PIL.
#include "composer/qr_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "composer/handlers.h"
#include "composer/session.h"
#include "test_controls.h"
#include "composer/style_catalogue.h"
#include "gif/host/gif_component.h"
#include "qr/gif_frames.h"
#include "qr/qr_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace veldrin;

const fs::path g_pictures = VELDRIN_QR_PICTURES;
const std::string kDone = "生成完成";

// The program started from the build directory, driven without a display.
struct Program {
  std::unique_ptr<veldrin::Session> session;
  veldrin::testing::TestControls controls;
  GenerationReport report;

  explicit Program(const std::string& program_dir) : session(veldrin::Session::Start(program_dir, {})) {}
  SharedState& state() { return session->state(); }
  void Style(int style) {
    controls.SelectEntry(style);
    handle_style_chosen(state(), controls);
  }
  void Import(const std::string& picture) {
    controls.ClearDialogAnswers();
    controls.AnswerDialog(Controls::Dialog::Open, (g_pictures / picture).string());
    handle_import_qr(state(), controls);
  }
  void Generate(const std::string& out) {
    controls.AnswerDialog(Controls::Dialog::Save, out);
    handle_generate(state(), controls, session->gif_sink(), &report);
  }
};

class QrImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qr::Available()) GTEST_SKIP() << "built without the QR reader";
    if (!fs::exists(g_pictures / "done")) GTEST_SKIP() << "no test pictures";
    const char* build = std::getenv("VELDRIN_BUILD_DIR");
    if (build == nullptr || !fs::exists(fs::path(build) / "gif89a.fne") || !fs::exists(fs::path(build) / "ImgRes" / "3"))
      GTEST_SKIP() << "gif89a.fne or ImgRes is not built";
    session_ = std::make_unique<Program>(build);
    ASSERT_NE(session_->session, nullptr);
    out_ = fs::temp_directory_path() /
           ("veldrin-qrimport-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(::getpid()));
    fs::create_directories(out_);
  }
  void TearDown() override {
    session_.reset();
    if (!out_.empty()) fs::remove_all(out_);
  }
  std::string Out(const std::string& name) const { return (out_ / name).string(); }

  std::unique_ptr<Program> session_;
  fs::path out_;
};

// The code as found in a saved frame's QR rectangle: its bounding box, or nothing.
std::vector<std::array<int, 4>> CodesInFrames(const std::string& gif, const QrRect& rect) {
  std::vector<std::array<int, 4>> boxes;
  gifread::ReadFrames(gif, [&](const gifread::Frame& f) {
    const qr::Reading r = qr::ReadRegion(f.pixels, f.width, f.height, rect.left, rect.top, rect.width, rect.height);
    boxes.push_back(r.found ? r.bounds() : std::array<int, 4>{0, 0, 0, 0});
    return true;
  });
  return boxes;
}

struct Case {
  const char* name;
  const char* picture;
  int style;
  bool answer;                     // to the crop question
  bool asked;                      // the crop question was asked
  std::vector<std::string> before; // messages at import (the density message by its start)
  bool checked;                    // the saved GIF was read back
  bool all_read;                   // and every frame read
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class QrImportCases : public QrImportTest, public ::testing::WithParamInterface<Case> {};

TEST_P(QrImportCases, ImportGenerateAndReadBack) {
  const Case& c = GetParam();
  Program& s = *session_;
  s.Style(c.style);
  s.controls.set_default_answer(c.answer);
  s.Import(c.picture);
  EXPECT_EQ(s.controls.questions().size(), c.asked ? 1u : 0u);
  if (c.asked) {
    EXPECT_EQ(s.controls.questions()[0], kCropQuestion);
    EXPECT_EQ(s.controls.asked()[0], Controls::Question::CropToCode);
  }
  const std::vector<std::string> at_import = s.controls.messages();
  ASSERT_EQ(at_import.size(), c.before.size());
  for (std::size_t i = 0; i < c.before.size(); ++i)
    EXPECT_EQ(at_import[i].rfind(c.before[i], 0), 0u) << at_import[i];

  const std::string out = Out("out.gif");
  s.Generate(out);
  ASSERT_TRUE(s.report.saved);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(s.report.check.ran, c.checked);
  const std::string last = s.controls.messages().back();
  if (!c.checked || c.all_read) {
    // Exactly as without the check.
    EXPECT_EQ(last, kDone);
  } else {
    EXPECT_EQ(last.rfind(kDone + "\n\n注意：第 1、2、3", 0), 0u) << last;
  }
  if (c.checked) {
    EXPECT_EQ(s.report.check.frames, s.report.frames);
    EXPECT_EQ(s.report.check.read == s.report.frames, c.all_read);
  }
}

const std::string kUnreadable = std::string(kUnreadableInStyleWarning) + "\n";

INSTANTIATE_TEST_SUITE_P(
    Pictures, QrImportCases,
    ::testing::Values(Case{"clean", "clean.png", 2, false, false, {}, true, true},
                      Case{"logo_in_the_centre", "logo.png", 1, false, false, {}, true, true},
                      Case{"card_yes", "card.png", 2, true, true, {}, true, true},
                      // The whole card squeezed into 282 x 282: its modules get narrow; the code
                      // still reads in the frame, but not in a half-size thumbnail of it.
                      Case{"card_no", "card.jpg", 2, false, true, {kShrinkWarning}, true, true},
                      Case{"no_code", "nocode.png", 3, true, false, {kNoCodeWarning}, false, false},
                      Case{"version_40_in_style_3", "v40.png", 3, true, false,
                           {kUnreadable + "二维码有 177×177 个模块，放入 205×205 区域后每个模块约 1.1 像素。"},
                           true, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(QrImportTest, CroppedCodeFillsTheStyleSquareInEveryFrame) {
  Program& s = *session_;
  s.Style(2);
  const QrRect rect = *StyleRect(2);
  const std::string whole = Out("whole.gif"), cropped = Out("cropped.gif");
  s.controls.set_default_answer(false);
  s.Import("card.png");
  s.Generate(whole);
  s.controls.set_default_answer(true);
  s.Import("card.png");
  EXPECT_TRUE(s.state().qr_info.cropped);
  s.Generate(cropped);

  // The card's code: 41 modules of 5 pixels; with the quiet zone the crop is 49 modules wide.
  const double code = rect.width * 41.0 / 49.0;
  const auto boxes = CodesInFrames(cropped, rect);
  ASSERT_EQ(static_cast<int>(boxes.size()), s.report.frames);
  for (const auto& b : boxes) {
    EXPECT_NEAR(b[2] - b[0], code, 3);
    EXPECT_NEAR(b[3] - b[1], code, 3);
    EXPECT_NEAR(b[0], rect.left + (rect.width - code) / 2, 3);
  }
  // Without the crop the card is squashed: the code comes out wider than high.
  for (const auto& b : CodesInFrames(whole, rect)) {
    ASSERT_GT(b[3] - b[1], 0);
    EXPECT_GT(static_cast<double>(b[2] - b[0]) / (b[3] - b[1]), 1.5);
  }
}

TEST_F(QrImportTest, CropStaysUntilTheNextImportAndCancelKeepsIt) {
  Program& s = *session_;
  s.Style(2);
  s.controls.set_default_answer(true);
  s.Import("card.png");
  ASSERT_TRUE(s.state().qr_info.cropped);
  // A cancelled dialog changes nothing.
  s.controls.ClearDialogAnswers();
  s.controls.AnswerDialog(Controls::Dialog::Open, std::nullopt);
  handle_import_qr(s.state(), s.controls);
  EXPECT_TRUE(s.state().qr_info.cropped);
  // A clean code afterwards: drawn whole again, no question.
  s.Import("clean.png");
  EXPECT_FALSE(s.state().qr_info.cropped);
  EXPECT_EQ(s.controls.questions().size(), 1u);
}

// The canvas's tooltip tells what was read: escaped, cut when long, gone with an import that
// read nothing.
TEST_F(QrImportTest, TooltipShowsTheTextThatWasRead) {
  Program& s = *session_;
  s.Style(2);
  s.Import("clean.png");
  EXPECT_EQ(s.controls.canvas_tooltip(), "二维码内容：VELDRIN-CLEAN");
  s.Import("nocode.png");
  EXPECT_EQ(s.controls.canvas_tooltip(), "");
  QrImportInfo info;
  info.found = true;
  info.text = "https://example.org/\n" + std::string(300, 'x');
  const std::string tip = CodeContentToolTip(info);
  EXPECT_EQ(tip.rfind("二维码内容：https://example.org/\\nxxx", 0), 0u) << tip;
  EXPECT_EQ(tip.substr(tip.size() - 3), "…");
  // 180 characters of the text (the line break shown as two), then "…", in lines of 60 (a
  // tooltip does not wrap).
  EXPECT_EQ(std::count(tip.begin(), tip.end(), '\n'), 3) << tip;
  EXPECT_EQ(tip.size(), std::string("二维码内容：").size() + 181 + 3 + std::string("…").size()) << tip;
}

TEST_F(QrImportTest, ChoosingAnotherStyleChecksDensityForItsRectangle) {
  Program& s = *session_;
  s.Style(3);
  s.Import("v40.png");
  ASSERT_EQ(s.controls.messages().size(), 1u);
  s.Style(1);
  ASSERT_EQ(s.controls.messages().size(), 2u);
  EXPECT_EQ(s.controls.messages()[1].rfind(kUnreadable, 0), 0u) << s.controls.messages()[1];
  EXPECT_NE(s.controls.messages()[1].find("放入 240×240 区域后每个模块约 1.3 像素"), std::string::npos)
      << s.controls.messages()[1];
  // A code that fits says nothing when the style changes.
  s.Import("clean.png");
  s.Style(3);
  EXPECT_EQ(s.controls.messages().size(), 2u);
}

// A file that is not a picture is not read for a code: the import says why it cannot be read,
// asks nothing, and the saved GIF (the user answers Yes to going on without a QR picture) is not
// read back.
TEST_F(QrImportTest, PictureThatIsNotAPictureIsNotReadForACode) {
  Program& s = *session_;
  s.Style(1);
  const std::string junk = Out("junk.png");
  { std::ofstream(junk) << "not a picture"; }
  s.controls.ClearDialogAnswers();
  s.controls.AnswerDialog(Controls::Dialog::Open, junk);
  handle_import_qr(s.state(), s.controls);
  ASSERT_EQ(s.controls.messages().size(), 1u);
  EXPECT_EQ(s.controls.messages()[0].rfind("无法读取这个图片：", 0), 0u) << s.controls.messages()[0];
  EXPECT_TRUE(s.controls.questions().empty());
  EXPECT_EQ(s.state().qr_image_path, junk);
  s.controls.AnswerQuestion(true);
  s.Generate(Out("junk.gif"));
  EXPECT_FALSE(s.report.check.ran);
  EXPECT_EQ(s.controls.messages().back(), kDone);
}

}  // namespace
