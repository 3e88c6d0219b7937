// The three handlers driven through display-free controls, with real style frames on disk and a
// GIF sink that records in memory (the GIF file itself is checked by the command-line tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "handler_fixture.h"

namespace veldrin::testing {
namespace {

using Dialog = Controls::Dialog;

// What the recording sink notes for Begin with a canvas of size s: the declared size.
std::string BeginLine(Size s) { return "Begin " + std::to_string(s.w - 5) + " " + std::to_string(s.h - 5); }

std::string ReadFileText(const std::string& path) {
  const auto bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::function<std::uint32_t(int, int)> CanvasPixels(Canvas& canvas) {
  return [&canvas](int x, int y) { return canvas.pixel(x, y); };
}

// --- Program-wide values -------------------------------------------------------------------

TEST(SharedStateTest, StartValues) {
  // The records are released by the destructor (the sanitizer build checks that nothing leaks).
  SharedState state("/opt/veldrin/");
  EXPECT_EQ(state.program_dir, "/opt/veldrin");
  EXPECT_EQ(SharedState("/").program_dir, "");  // a program in the root directory
  EXPECT_TRUE(state.selected_style_frame.empty());
  EXPECT_TRUE(state.qr_image_path.empty());
  ASSERT_NE(state.records.gif_maker, nullptr);
  EXPECT_EQ(*state.records.gif_maker, 0u);
  std::uint8_t animation[36] = {};
  animation[8] = 1;
  std::uint8_t frame[44] = {};
  frame[0] = 60;
  EXPECT_EQ(std::memcmp(state.records.animation_info, animation, 36), 0);
  EXPECT_EQ(std::memcmp(state.records.frame_info, frame, 44), 0);
}

// --- Style choice --------------------------------------------------------------------------

using StyleChoiceTest = HandlerFixture;

TEST_F(StyleChoiceTest, PreviewsTheFirstFrameOfEachStyle) {
  for (int style = 1; style <= 3; ++style) {
    MakeStyle(style, 3);
    const int rounds = controls_.event_rounds();
    Choose(style);
    const Size size = StyleFrameSize(style);
    EXPECT_EQ(controls_.canvas().width(), size.w);
    EXPECT_EQ(controls_.canvas().height(), size.h);
    EXPECT_EQ(controls_.canvas().pixel(0, 0), FrameColour(style, 1));
    EXPECT_EQ(controls_.canvas().pixel(size.w - 3, size.h - 3), FrameColour(style, 1));
    EXPECT_EQ(state_->selected_style_frame, FramePath(style, 1));
    EXPECT_EQ(controls_.size_caption(), StyleSizeText(style));
    // One round inside the listing, at least two more in the wait.
    EXPECT_GE(controls_.event_rounds() - rounds, 3);
  }
}

TEST_F(StyleChoiceTest, PromptEntryResetsWithoutListing) {
  MakeStyle(2, 2);
  Choose(2);
  const int rounds = controls_.event_rounds();
  Choose(0);
  EXPECT_EQ(state_->selected_style_frame, "");
  EXPECT_EQ(controls_.size_caption(), "0 X 0");
  EXPECT_EQ(controls_.canvas().width(), StyleFrameSize(2).w);  // keeps its size
  EXPECT_EQ(controls_.canvas().pixel(5, 5), Canvas::kButtonFace);
  EXPECT_EQ(controls_.event_rounds(), rounds);  // no listing, no wait
}

TEST_F(StyleChoiceTest, StyleWithoutFramesKeepsCanvasSizeAndShowsSizeText) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}},
      {"empty", [](const fs::path& d) { fs::create_directories(d); }},
      {"only subdirectories", [](const fs::path& d) { fs::create_directories(d / "sub"); }},
  };
  MakeStyle(1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StyleDir(3));
    c.make(StyleDir(3));
    Choose(1);
    const int rounds = controls_.event_rounds();
    Choose(3);
    EXPECT_EQ(state_->selected_style_frame, "");
    EXPECT_EQ(controls_.size_caption(), "205 X 205");
    EXPECT_EQ(controls_.canvas().width(), StyleFrameSize(1).w);
    EXPECT_EQ(controls_.canvas().pixel(5, 5), Canvas::kButtonFace);
    EXPECT_EQ(controls_.event_rounds() - rounds, 1);  // the listing only: no wait
  }
}

TEST_F(StyleChoiceTest, UnreadableFirstFrameGivesEmptyCanvasButCountsAsChosen) {
  fs::create_directories(StyleDir(1));
  std::ofstream(StyleDir(1) / "a.txt") << "not a picture";
  MakeStyle(1, 1);
  Choose(1);
  EXPECT_EQ(controls_.canvas().width(), 0);
  EXPECT_EQ(controls_.canvas().height(), 0);
  EXPECT_EQ(state_->selected_style_frame, StyleDirectory(dir_.string(), 1) + "a.txt");
  EXPECT_EQ(controls_.size_caption(), "240 X 240");
}

// An 8-bit RLE bitmap of w x h, two colours, whose data ends after its first row without the
// end-of-bitmap mark: the decoder refuses it, its headers still state its size.
std::string RleBitmapCutShort(int w, int h) {
  const std::uint8_t data[] = {static_cast<std::uint8_t>(w), 1, 0, 0};  // w pixels of colour 1, end of row
  const std::vector<std::uint8_t> b = bmp_test::BmpFile(
      {.width = w, .height = h, .bits = 8, .compression = bmp_layout::kRle8, .colours_used = 2,
       .palette = {0x000000, 0xFFFFFF}},
      data);
  return std::string(b.begin(), b.end());
}

TEST_F(StyleChoiceTest, CanvasTakesTheFirstFramesSizeOrWhatItsBitmapHeadersState) {
  constexpr std::uint32_t kColour = 0xA0B0C0;
  WriteBmp(dir_ / "picture.bmp", 37, 29, [](int, int) { return kColour; });
  const std::string picture = ReadFileText((dir_ / "picture.bmp").string());
  struct Case {
    const char* name;
    std::string bytes;
    int w, h;
    bool drawn;
  };
  const Case cases[] = {
      {"picture", picture, 37, 29, true},
      {"RLE data cut short", RleBitmapCutShort(50, 40), 50, 40, false},
      {"pixels cut short", picture.substr(0, picture.size() - 7), 0, 0, false},
      {"not a picture", "not a picture", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StyleDir(1));
    fs::create_directories(StyleDir(1));
    std::ofstream(StyleDir(1) / "f1.bmp", std::ios::binary) << c.bytes;
    Choose(1);
    EXPECT_EQ(controls_.canvas().width(), c.w);
    EXPECT_EQ(controls_.canvas().height(), c.h);
    EXPECT_EQ(state_->selected_style_frame, FramePath(1, 1));
    EXPECT_EQ(controls_.canvas().pixel(0, 0), c.drawn ? kColour : Canvas::kButtonFace);
  }
}

TEST_F(StyleChoiceTest, NestedChoiceDuringTheWaitWins) {
  MakeStyle(1, 2);
  MakeStyle(2, 2);
  // The first event runs inside the listing and queues the second, which runs in the wait:
  // the user picks style 2 while style 1 is being previewed.
  controls_.PostEvent([this] {
    controls_.PostEvent([this] { Choose(2); });
  });
  Choose(1);
  // The outer run stops once the later choice has run: the canvas and the remembered frame are
  // those of style 2, as the list shows.
  EXPECT_EQ(state_->selected_style_frame, FramePath(2, 1));
  EXPECT_EQ(controls_.canvas().width(), StyleFrameSize(2).w);
  EXPECT_EQ(controls_.canvas().pixel(0, 0), FrameColour(2, 1));
  EXPECT_EQ(controls_.size_caption(), "282 X 282");
}

TEST_F(StyleChoiceTest, ImportedQrIsDrawnIntoTheNewStylesRectangle) {
  for (int style = 1; style <= 3; ++style) MakeStyle(style, 2);
  Choose(2);
  Import(qr_);
  for (int style : {1, 3, 2, 2}) {  // the last one chooses the style already shown
    SCOPED_TRACE(style);
    Choose(style);
    EXPECT_EQ(state_->qr_image_path, qr_);
    ExpectQrAt(CanvasPixels(controls_.canvas()), *StyleRect(style), FrameColour(style, 1));
  }
  // The prompt entry shows nothing, and a style chosen after it shows the QR code again.
  Choose(0);
  EXPECT_EQ(controls_.canvas().pixel(20, 20), Canvas::kButtonFace);
  Choose(3);
  ExpectQrAt(CanvasPixels(controls_.canvas()), *StyleRect(3), FrameColour(3, 1));
  // A QR file deleted since the import: the bare frame, and no message while choosing.
  const std::string gone = (dir_ / "gone.bmp").string();
  fs::copy_file(qr_, gone);
  Import(gone);
  fs::remove(gone);
  const std::size_t messages = controls_.messages().size();
  Choose(1);
  EXPECT_EQ(controls_.canvas().pixel(StyleRect(1)->left, StyleRect(1)->top), FrameColour(1, 1));
  EXPECT_EQ(controls_.messages().size(), messages);
}

TEST_F(StyleChoiceTest, ClosingTheWindowDuringTheWaitEndsTheHandlerQuietly) {
  MakeStyle(2, 2);
  controls_.PostEvent([this] { controls_.PostEvent([this] { controls_.CloseWindow(); }); });
  Choose(2);  // must return normally
  EXPECT_TRUE(controls_.window_gone());
  EXPECT_EQ(controls_.size_caption(), "0 X 0");  // the label was not touched after the close
}

// --- QR code import ------------------------------------------------------------------------

using ImportTest = HandlerFixture;

TEST_F(ImportTest, RefusedWithoutAUsableStyle) {
  struct Case {
    const char* name;
    int entry;  // -1: never chose
    bool frames;
  };
  const Case cases[] = {{"never chosen", -1, true}, {"prompt entry", 0, true}, {"no frames", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "ImgRes");
    if (c.frames) MakeStyle(2, 1);
    if (c.entry >= 0) Choose(c.entry);
    const std::size_t messages = controls_.messages().size();
    Import(qr_);
    controls_.ClearDialogAnswers();
    ASSERT_EQ(controls_.messages().size(), messages + 1);
    EXPECT_EQ(controls_.messages().back(), "没有选择样式");
    EXPECT_EQ(controls_.dialogs_opened(Dialog::Open), 0);
    EXPECT_EQ(state_->qr_image_path, "");
  }
}

TEST_F(ImportTest, DrawsTheQrStretchedIntoTheStyleRectangle) {
  for (int style = 1; style <= 3; ++style) {
    SCOPED_TRACE(style);
    MakeStyle(style, 2);
    Choose(style);
    Import(qr_);
    EXPECT_EQ(state_->qr_image_path, qr_);
    ExpectQrAt(CanvasPixels(controls_.canvas()), *StyleRect(style), FrameColour(style, 1));
    EXPECT_EQ(controls_.canvas().width(), StyleFrameSize(style).w);
  }
}

TEST_F(ImportTest, CancelledDialogChangesNothing) {
  MakeStyle(1, 1);
  Choose(1);
  controls_.AnswerDialog(Dialog::Open, std::nullopt);
  handle_import_qr(*state_, controls_);
  EXPECT_EQ(state_->qr_image_path, "");
  EXPECT_EQ(controls_.canvas().pixel(20, 20), FrameColour(1, 1));

  Import(qr_);
  const auto before = controls_.canvas().GetPicture();
  controls_.AnswerDialog(Dialog::Open, std::nullopt);
  handle_import_qr(*state_, controls_);
  EXPECT_EQ(state_->qr_image_path, qr_);
  EXPECT_EQ(controls_.canvas().GetPicture(), before);
  EXPECT_EQ(controls_.dialog_file_name(Dialog::Open), qr_);  // offered again next time
}

TEST_F(ImportTest, FileThatIsNotAPictureIsRememberedShowsTheBareFrameAndSaysWhy) {
  MakeStyle(3, 1);
  Choose(3);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const std::string bmp = ReadFileText(qr_);
  const Case cases[] = {
      {"text", "hello, this is not a picture", "不是能识别的图片格式"},
      {"seven bytes", "BM\x01\x02\x03\x04\x05", "文件太短，不是图片"},
      {"empty", "", "文件太短，不是图片"},
      {"cut-off BMP", bmp.substr(0, 60), "文件不完整，数据没有写完就结束了"},
      {"BMP holding a JPEG", bmp.substr(0, 30) + '\x04' + bmp.substr(31), "不支持这种格式的变体"},
  };
  const QrRect r = *StyleRect(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / (std::string(c.name) + ".qr")).string();
    std::ofstream(path, std::ios::binary) << c.bytes;
    const std::size_t messages = controls_.messages().size();
    Import(path);
    EXPECT_EQ(state_->qr_image_path, path);
    EXPECT_EQ(controls_.canvas().pixel(r.left, r.top), FrameColour(3, 1));
    ASSERT_EQ(controls_.messages().size(), messages + 1);
    EXPECT_EQ(controls_.messages().back(), std::string("无法读取这个图片：") + c.reason);
  }
  // A readable picture is not called unreadable (a picture without a code may be warned about).
  const std::size_t messages = controls_.messages().size();
  Import(qr_);
  for (std::size_t k = messages; k < controls_.messages().size(); ++k)
    EXPECT_EQ(controls_.messages()[k].rfind("无法读取这个图片", 0), std::string::npos) << controls_.messages()[k];
}

TEST_F(ImportTest, ClosingTheWindowWhileTheDialogIsOpen) {
  MakeStyle(1, 1);
  Choose(1);
  controls_.PostEvent([this] { controls_.CloseWindow(); });
  Import(qr_);
  EXPECT_EQ(state_->qr_image_path, "");
  EXPECT_EQ(controls_.canvas().pixel(20, 20), FrameColour(1, 1));
}

// --- Generation ----------------------------------------------------------------------------

class GenerateTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    // Generating without a QR picture asks first; these tests go on.
    controls_.set_default_answer(true);
  }
  std::string Out(const std::string& name) const { return (dir_ / name).string(); }

  void ExpectStoppedWithoutSaving(const GenerationReport& report) {
    EXPECT_FALSE(report.saved);
    EXPECT_FALSE(fs::exists(Out("gone.gif")));
    EXPECT_TRUE(MessagesAfterImport().empty());
    for (const auto& call : Calls()) EXPECT_NE(call.rfind("Save", 0), 0u) << call;
  }
};

TEST_F(GenerateTest, RefusedWithoutStyleCallsNothing) {
  const GenerationReport report = Generate(Out("fp"));
  EXPECT_FALSE(report.ran);
  EXPECT_FALSE(controls_.generate_disabled());
  ASSERT_EQ(controls_.messages().size(), 1u);
  EXPECT_EQ(controls_.messages()[0], "没有选择样式");
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(controls_.dialogs_opened(Dialog::Save), 0);
}

TEST_F(GenerateTest, ComposesEveryFrameAndSaves) {
  MakeStyle(2, 3);
  Choose(2);
  Import(qr_);
  bool disabled_during_listing = false;
  controls_.PostEvent([&] { disabled_during_listing = controls_.generate_disabled(); });
  const GenerationReport report = Generate(Out("fp"));

  EXPECT_TRUE(disabled_during_listing);
  EXPECT_FALSE(controls_.generate_disabled());
  EXPECT_TRUE(report.saved);
  EXPECT_EQ(report.frames, 3);
  EXPECT_EQ(report.file_name, Out("fp.gif"));
  EXPECT_EQ(ReadLines(Out("fp.gif")), std::vector<std::string>{"frames 3"});
  EXPECT_EQ(MessagesAfterImport(), std::vector<std::string>{"生成完成"});

  const Size s = StyleFrameSize(2);
  const int bmp = 54 + ((3 * (s.w - 2) + 3) & ~3) * (s.h - 2);
  const std::string add = "AddFrame 8 " + std::to_string(bmp);
  const std::vector<std::string> expected = {"PrepareA", "PrepareB", BeginLine(s), add, add, add,
                                             "Save " + Out("fp.gif")};
  EXPECT_EQ(Calls(), expected);

  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const BmpImage frame = RecordedFrame(k);
    EXPECT_EQ(frame.w, s.w - 2);
    EXPECT_EQ(frame.h, s.h - 2);
    EXPECT_EQ(frame.pixel(0, 0), FrameColour(2, k));  // listing order
    ExpectQrAt([&](int x, int y) { return frame.pixel(x, y); }, *StyleRect(2), FrameColour(2, k));
  }
  // The canvas shows the last frame with its QR code.
  ExpectQrAt(CanvasPixels(controls_.canvas()), *StyleRect(2), FrameColour(2, 3));
}

// Style frames held in memory (as a program without style folders holds them) give the same
// preview and the same frames as the same files in the style folder.
TEST_F(GenerateTest, FramesFromMemoryAreTheFramesFromTheFolder) {
  MakeStyle(2, 3);
  Choose(2);
  Import(qr_);
  ASSERT_TRUE(Generate(Out("folder")).saved);
  const std::vector<std::string> folder_calls = Calls();
  const auto folder_frames = sink_.frames;
  ASSERT_EQ(folder_frames.size(), 3u);

  auto memory = std::make_shared<StylesInMemory>();
  for (int k = 1; k <= 3; ++k)
    memory->Add(2, "f" + std::to_string(k), std::make_shared<std::vector<std::uint8_t>>(ReadFile(FramePath(2, k))));
  fs::remove_all(dir_ / "ImgRes");
  state_.emplace((dir_ / "no-program-folder").string(), memory);
  sink_.calls.clear();
  Choose(2);
  EXPECT_EQ(state_->selected_style_frame, "2/f1");
  EXPECT_EQ(controls_.canvas().width(), StyleFrameSize(2).w);
  Import(qr_);
  const GenerationReport report = Generate(Out("memory"));
  ASSERT_TRUE(report.saved);
  EXPECT_EQ(report.frames, 3);
  std::vector<std::string> calls = Calls();
  calls.back() = "Save " + Out("folder.gif");
  EXPECT_EQ(calls, folder_calls);
  EXPECT_EQ(sink_.frames, folder_frames);
}

// The interval box's text reaches the sink as the number it reads as; what a component keeps
// of it (its low 16 bits) is the component sink's affair.
TEST_F(GenerateTest, FrameIntervalIsTheNumberTheTextReadsAs) {
  struct Case {
    const char* text;
    const char* delay;
  };
  const Case cases[] = {
      {"8", "8"},   {"70000", "70000"},   {"-1", "-1"},
      {"", "0"},    {"abc", "0"},     {"\xEF\xBC\x91\xEF\xBC\x95", "15"},
      {" 12xy", "12"}, {"-65536", "-65536"},
  };
  MakeStyle(1, 1);
  Choose(1);
  controls_.set_default_answer(true);  // each generation replaces the last one's x.gif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sink_.calls.clear();
    controls_.set_interval_text(c.text);
    Generate(Out("x"));
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3].substr(0, calls[3].rfind(' ')), std::string("AddFrame ") + c.delay);
  }
}

TEST_F(GenerateTest, FileNameRule) {
  struct Case {
    const char* chosen;
    const char* saved;
  };
  const Case cases[] = {
      {"fp", "fp.gif"},           {"fp.GIF", "fp.GIF.gif"}, {"a.gif.bak", "a.gif.bak"},
      {"b.gif", "b.gif"},         {"c.Gif", "c.Gif.gif"},   {"指纹", "指纹.gif"},
  };
  MakeStyle(1, 1);
  Choose(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    const GenerationReport report = Generate(Out(c.chosen));
    EXPECT_TRUE(report.saved);
    EXPECT_EQ(report.file_name, Out(c.saved));
    EXPECT_TRUE(fs::exists(Out(c.saved)));
  }
}

// The save dialog confirms replacing only the name it shows. When ".gif" is appended and a file
// is at the longer name (as after accepting the name offered again after a generation), the
// user is asked; No opens the dialog again with the name kept.
TEST_F(GenerateTest, ReplacingTheFileThatGifExtendsIsAsked) {
  MakeStyle(1, 2);
  MakeStyle(3, 3);
  Choose(1);
  Import(qr_);
  ASSERT_TRUE(Generate(Out("fp")).saved);
  EXPECT_TRUE(controls_.questions().empty());  // nothing was there
  const std::string question = "fp.gif 已存在。\n要替换它吗？";
  Choose(3);
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> dialog;  // the answers, in order
    std::vector<bool> replies;                        // to the question
    int questions;
    std::optional<std::string> saved;                 // the file written
  };
  const Case cases[] = {
      {"No, then cancel", {Out("fp"), std::nullopt}, {false}, 1, std::nullopt},
      {"No, then another name", {Out("fp"), Out("other")}, {false}, 1, Out("other.gif")},
      {"No, then the same name and Yes", {Out("fp"), Out("fp")}, {false, true}, 2, Out("fp.gif")},
      {"Yes", {Out("fp")}, {true}, 1, Out("fp.gif")},
      {"the full name, confirmed by the dialog", {Out("fp.gif")}, {}, 0, Out("fp.gif")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.calls.clear();
    fs::remove(Out("other.gif"));
    {
      std::ofstream(Out("fp.gif"), std::ios::trunc) << "frames 2\n";
    }
    const std::size_t questions = controls_.questions().size();
    const std::size_t messages = controls_.messages().size();
    const int opened = controls_.dialogs_opened(Dialog::Save);
    for (bool reply : c.replies) controls_.AnswerQuestion(reply);
    for (const auto& answer : c.dialog) controls_.AnswerDialog(Dialog::Save, answer);
    handle_generate(*state_, controls_, Sink(), nullptr);

    EXPECT_EQ(controls_.dialogs_opened(Dialog::Save) - opened, static_cast<int>(c.dialog.size()));
    ASSERT_EQ(controls_.questions().size() - questions, static_cast<std::size_t>(c.questions));
    for (std::size_t k = questions; k < controls_.questions().size(); ++k) {
      EXPECT_EQ(controls_.questions()[k], question);
      EXPECT_EQ(controls_.asked()[k], Controls::Question::ReplaceFile);
    }
    const auto calls = Calls();
    const bool saved = !calls.empty() && calls.back().rfind("Save ", 0) == 0;
    EXPECT_EQ(saved, c.saved.has_value());
    if (c.saved) {
      EXPECT_EQ(calls.back(), "Save " + *c.saved);
      EXPECT_EQ(ReadLines(*c.saved), std::vector<std::string>{"frames 3"});
      EXPECT_EQ(controls_.messages().size(), messages + 1);
    } else {
      EXPECT_EQ(controls_.messages().size(), messages);  // no message
      EXPECT_EQ(controls_.dialog_file_name(Dialog::Save), Out("fp"));  // the name kept
    }
    if (c.saved != Out("fp.gif")) {
      EXPECT_EQ(ReadLines(Out("fp.gif")), std::vector<std::string>{"frames 2"});
    }
    EXPECT_FALSE(controls_.generate_disabled());
  }
}

TEST_F(GenerateTest, CancelledSaveSavesNothingAndEnablesTheButton) {
  MakeStyle(1, 2);
  Choose(1);
  ASSERT_TRUE(Generate(Out("first")).saved);
  const auto first = ReadFile(Out("first.gif"));
  sink_.calls.clear();
  const GenerationReport report = Generate(std::nullopt);
  EXPECT_TRUE(report.ran);
  EXPECT_FALSE(report.saved);
  EXPECT_EQ(report.file_name, "");
  EXPECT_EQ(report.frames, 2);
  EXPECT_EQ(Calls().size(), 5u);  // PrepareA, PrepareB, Begin, two frames: no Save
  EXPECT_EQ(controls_.messages().size(), 1u);  // only the first "生成完成"
  EXPECT_FALSE(controls_.generate_disabled());
  EXPECT_EQ(ReadFile(Out("first.gif")), first);
  // The save dialog offers the last confirmed name.
  EXPECT_EQ(controls_.dialog_file_name(Dialog::Save), Out("first"));
}

// The three ways to be without a usable QR picture.
struct NoQrCase {
  const char* name;
  std::function<void()> prepare;
};

std::vector<NoQrCase> NoQrCases(const fs::path& dir,
                                const std::function<void(const std::string&)>& import,
                                const std::string& qr) {
  const std::string text = (dir / "notes.txt").string();
  const std::string gone = (dir / "gone.bmp").string();
  return {
      {"nothing imported", [] {}},
      {"not a picture", [=] {
         std::ofstream(text) << "hello";
         import(text);
       }},
      {"deleted since the import", [=] {
         fs::copy_file(qr, gone, fs::copy_options::overwrite_existing);
         import(gone);
         fs::remove(gone);
       }},
  };
}

constexpr const char* kNoQrQuestion = "还没有导入二维码图片，仍要生成吗？";

TEST_F(GenerateTest, WithoutAReadableQrAsksAndYesGivesBareStyleFrames) {
  MakeStyle(3, 2);
  Choose(3);
  const QrRect r = *StyleRect(3);
  // Each case saves under its own name: a second save to one name would ask to replace it.
  for (const NoQrCase& c : NoQrCases(dir_, [this](const std::string& p) { Import(p); }, qr_)) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const std::size_t questions = controls_.questions().size();
    controls_.AnswerQuestion(true);
    ASSERT_TRUE(Generate(Out("bare-" + std::string(c.name))).saved);
    ASSERT_EQ(controls_.questions().size(), questions + 1);
    EXPECT_EQ(controls_.questions().back(), kNoQrQuestion);
    EXPECT_EQ(controls_.asked().back(), Controls::Question::NoQrPicture);
    for (int k = 1; k <= 2; ++k)
      EXPECT_EQ(RecordedFrame(k).pixel(r.left, r.top), FrameColour(3, k)) << k;
  }
  // With a readable QR picture nothing is asked.
  Import(qr_);
  const std::size_t questions = controls_.questions().size();
  ASSERT_TRUE(Generate(Out("with-qr")).saved);
  EXPECT_EQ(controls_.questions().size(), questions);
}

TEST_F(GenerateTest, WithoutAReadableQrNoStopsWithNothingWritten) {
  MakeStyle(2, 2);
  Choose(2);
  for (const NoQrCase& c : NoQrCases(dir_, [this](const std::string& p) { Import(p); }, qr_)) {
    SCOPED_TRACE(c.name);
    c.prepare();
    sink_.calls.clear();
    const std::size_t messages = controls_.messages().size();
    const int dialogs = controls_.dialogs_opened(Dialog::Save);
    bool disabled_while_asked = false;
    bool busy_while_asked = true;
    // The box lets queued events run: look at the button and the cursor while it is open.
    controls_.PostEvent([&] {
      controls_.PostEvent([&] {
        disabled_while_asked = controls_.generate_disabled();
        busy_while_asked = controls_.busy();
      });
    });
    controls_.AnswerQuestion(false);
    const GenerationReport report = Generate(Out("declined"));
    EXPECT_TRUE(report.declined);
    EXPECT_FALSE(report.saved);
    EXPECT_EQ(report.frames, 0);
    EXPECT_EQ(controls_.questions().back(), kNoQrQuestion);
    EXPECT_TRUE(disabled_while_asked);
    EXPECT_FALSE(busy_while_asked);
    EXPECT_TRUE(Calls().empty());  // not one GIF operation
    EXPECT_EQ(controls_.dialogs_opened(Dialog::Save), dialogs);
    EXPECT_EQ(controls_.messages().size(), messages);
    EXPECT_FALSE(controls_.generate_disabled());
    EXPECT_FALSE(controls_.busy());
    EXPECT_FALSE(fs::exists(Out("declined.gif")));
  }
  // No is also the answer when the box is closed without one.
  controls_.set_default_answer(false);
  EXPECT_TRUE(Generate(Out("declined")).declined);
}

TEST_F(GenerateTest, BusyCursorWhileComposingNotInTheDialogs) {
  MakeStyle(1, 3);
  Choose(1);
  Import(qr_);
  bool busy_in_listing = false, busy_in_save_dialog = true;
  controls_.PostEvent([&] {
    busy_in_listing = controls_.busy();
    controls_.PostEvent([&] { busy_in_save_dialog = controls_.busy(); });
  });
  ASSERT_TRUE(Generate(Out("busy")).saved);
  EXPECT_TRUE(busy_in_listing);
  EXPECT_FALSE(busy_in_save_dialog);
  EXPECT_FALSE(controls_.busy());
  EXPECT_EQ(controls_.busy_changes(), (std::vector<bool>{true, false}));

  // Cancelled save, a window closed during the listing, a refusal: the cursor ends normal.
  ASSERT_FALSE(Generate(std::nullopt).saved);
  EXPECT_FALSE(controls_.busy());
  controls_.PostEvent([this] { controls_.CloseWindow(); });
  EXPECT_TRUE(Generate(Out("gone")).window_gone);
  EXPECT_FALSE(controls_.busy());
}

TEST_F(GenerateTest, LargeQrPictureGivesTheSameFramesAsStretchingEachTime) {
  MakeStyle(2, 3);
  Choose(2);
  // Larger than the rectangle in both directions, with detail that averaging must keep.
  const std::string big = (dir_ / "big.bmp").string();
  WriteBmp(big, 1001, 877, [](int x, int y) {
    return static_cast<std::uint32_t>((x * 2654435761u) ^ (y * 40503u)) & 0xFFFFFF;
  });
  Import(big);
  ASSERT_TRUE(Generate(Out("big")).saved);
  // Each frame as DrawPicture stretches it on a canvas of the same size.
  const QrRect r = *StyleRect(2);
  const pictures::LoadedPicture qr = pictures::LoadPicture(big);
  ASSERT_TRUE(qr);
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    Canvas expected(controls_.canvas().width(), controls_.canvas().height());
    expected.DrawPicture(pictures::LoadPicture(FramePath(2, k)).get(), 0, 0);
    expected.DrawPicture(qr.get(), r.left, r.top, r.width, r.height);
    const auto& frame = sink_.frames.at(static_cast<std::size_t>(k - 1));
    EXPECT_EQ(frame, expected.GetPicture());
  }
}

TEST_F(GenerateTest, UnreadableFrameIsTheClearedCanvasWithTheQr) {
  MakeStyle(1, 3);
  std::ofstream(StyleDir(1) / "f2.bmp", std::ios::trunc) << "broken";
  Choose(1);
  Import(qr_);
  const GenerationReport report = Generate(Out("broken"));
  EXPECT_EQ(report.frames, 3);
  const BmpImage second = RecordedFrame(2);
  EXPECT_EQ(second.pixel(0, 0), Canvas::kButtonFace);
  ExpectQrAt([&](int x, int y) { return second.pixel(x, y); }, *StyleRect(1), Canvas::kButtonFace);
  EXPECT_EQ(RecordedFrame(3).pixel(0, 0), FrameColour(1, 3));
}

// A frame the component refuses is not counted: the report (and the read-back's expectation)
// holds the frames the GIF can have.
TEST_F(GenerateTest, OnlyFramesTheComponentTookAreCounted) {
  MakeStyle(2, 3);
  Choose(2);
  Import(qr_);
  const struct {
    int refuse;
    int counted;
  } cases[] = {{0, 3}, {1, 2}, {3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refuse);
    sink_.refuse_frame = c.refuse;
    const GenerationReport report = Generate(Out("refused-" + std::to_string(c.refuse)));
    EXPECT_EQ(report.frames, c.counted);
    EXPECT_EQ(sink_.frames.size(), 3u);  // every frame was offered
  }
}

TEST_F(GenerateTest, StyleDirectoryEmptiedSinceChoiceSavesAnAnimationWithoutFrames) {
  MakeStyle(2, 2);
  Choose(2);
  for (int i = 1; i <= 2; ++i) fs::remove(FramePath(2, i));
  const GenerationReport report = Generate(Out("none"));
  EXPECT_EQ(report.frames, 0);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3], "Save " + Out("none.gif"));
  EXPECT_EQ(controls_.messages().back(), "生成完成");
}

// A style folder that cannot be read since the style was chosen is said, with its reason; no
// animation is begun and nothing is saved.
TEST_F(GenerateTest, StyleFolderGoneSinceChoiceIsSaidAndNothingIsSaved) {
  MakeStyle(2, 2);
  Choose(2);
  fs::remove_all(StyleDir(2));
  const std::size_t messages = controls_.messages().size();
  const GenerationReport report = Generate(Out("none"));
  EXPECT_TRUE(report.unlisted);
  EXPECT_FALSE(report.saved);
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(fs::exists(Out("none.gif")));
  EXPECT_EQ(controls_.dialogs_opened(Dialog::Save), 0);
  ASSERT_EQ(controls_.messages().size(), messages + 1);
  EXPECT_EQ(controls_.messages().back(),
            "无法读取样式的帧：" + StyleDirectory(dir_.string(), 2) + "\n原因：文件夹不存在。");
  EXPECT_FALSE(controls_.generate_disabled());
  EXPECT_FALSE(controls_.busy());
}

TEST_F(GenerateTest, CanvasWithoutPictureGivesEmptyFramesAndTruncatedSize) {
  fs::create_directories(StyleDir(1));
  std::ofstream(StyleDir(1) / "a.txt") << "not a picture";
  Choose(1);  // canvas 0 x 0
  Generate(Out("empty"));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2], "Begin -5 -5");
  EXPECT_EQ(calls[3], "AddFrame 8 0");
}

TEST_F(GenerateTest, TwoGenerationsInARowEachStartANewAnimation) {
  MakeStyle(1, 2);
  MakeStyle(3, 3);
  Choose(1);
  ASSERT_TRUE(Generate(Out("one")).saved);
  Choose(3);
  ASSERT_TRUE(Generate(Out("two")).saved);
  EXPECT_EQ(ReadLines(Out("one.gif")), std::vector<std::string>{"frames 2"});
  EXPECT_EQ(ReadLines(Out("two.gif")), std::vector<std::string>{"frames 3"});
  const auto calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), BeginLine(StyleFrameSize(1))), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), BeginLine(StyleFrameSize(3))), 1);
}

TEST_F(GenerateTest, NestedEventsDuringTheListing) {
  MakeStyle(1, 2);
  MakeStyle(3, 1);
  Choose(1);
  Import(qr_);
  // While the frames are listed the user clicks generate again (the button is disabled, so the
  // click raises nothing) and picks style 3: the frames already listed are composed with the
  // rectangle of the style shown at each frame.
  int nested_generations = 0;
  controls_.PostEvent([&] {
    if (!controls_.generate_disabled()) {
      ++nested_generations;
      Generate(Out("nested"));
    }
    Choose(3);
  });
  const GenerationReport report = Generate(Out("outer"));
  EXPECT_EQ(nested_generations, 0);
  EXPECT_EQ(report.frames, 2);
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    const BmpImage frame = RecordedFrame(k);
    EXPECT_EQ(frame.pixel(0, 0), FrameColour(1, k));
    ExpectQrAt([&](int x, int y) { return frame.pixel(x, y); }, *StyleRect(3), FrameColour(1, k));
  }
}

TEST_F(GenerateTest, ClosingTheWindowDuringTheListingStopsTheGeneration) {
  MakeStyle(2, 2);
  Choose(2);
  Import(qr_);
  controls_.PostEvent([this] { controls_.CloseWindow(); });
  const GenerationReport report = Generate(Out("gone"));
  EXPECT_TRUE(report.window_gone);
  EXPECT_EQ(report.frames, 0);
  ExpectStoppedWithoutSaving(report);
}

TEST_F(GenerateTest, EachFrameIsShownOnceItsQrIsOnIt) {
  MakeStyle(2, 4);
  Choose(2);
  Import(qr_);
  std::vector<std::uint32_t> shown;
  controls_.on_frame_composed = [&] {
    const QrRect r = *StyleRect(2);
    shown.push_back(controls_.canvas().pixel(0, 0));
    EXPECT_NE(controls_.canvas().pixel(r.left + r.width / 2, r.top + r.height / 2),
              controls_.canvas().pixel(0, 0));  // the QR code is drawn
  };
  const GenerationReport report = Generate(Out("all"));
  EXPECT_TRUE(report.saved);
  EXPECT_EQ(shown, (std::vector<std::uint32_t>{FrameColour(2, 1), FrameColour(2, 2),
                                                FrameColour(2, 3), FrameColour(2, 4)}));
}

TEST_F(GenerateTest, ClosingTheWindowWhileFramesAreComposedStopsTheGeneration) {
  MakeStyle(2, 4);
  Choose(2);
  Import(qr_);
  // The user closes the window while the second frame is composed.
  controls_.on_frame_composed = [&] {
    if (controls_.frames_shown() == 2) controls_.CloseWindow();
  };
  const GenerationReport report = Generate(Out("gone"));
  EXPECT_TRUE(report.window_gone);
  EXPECT_EQ(report.frames, 1);
  EXPECT_EQ(controls_.frames_shown(), 2);
  ExpectStoppedWithoutSaving(report);
}

TEST_F(GenerateTest, ClosingTheWindowDuringTheSaveDialogStopsTheGeneration) {
  MakeStyle(2, 2);
  Choose(2);
  Import(qr_);
  // The listing's round passes the event on; the dialog's round closes the window.
  controls_.PostEvent([this] { controls_.PostEvent([this] { controls_.CloseWindow(); }); });
  const GenerationReport report = Generate(Out("gone"));
  EXPECT_TRUE(report.window_gone);
  EXPECT_EQ(report.frames, 2);
  ExpectStoppedWithoutSaving(report);
}

TEST_F(GenerateTest, FailedSaveIsReportedWithNameAndReason) {
  MakeStyle(1, 1);
  Choose(1);
  struct Case {
    const char* name;
    std::string chosen;
    std::string saved;
    const char* reason;
  };
  fs::create_directories(dir_ / "taken.gif" / "inside");
  const Case cases[] = {
      {"missing folder", Out("no/such/dir/fp"), Out("no/such/dir/fp.gif"), "文件夹不存在"},
      {"folder of that name", Out("taken"), Out("taken.gif"), "同名的文件夹已存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GenerationReport report = Generate(c.chosen);
    EXPECT_FALSE(report.saved);
    EXPECT_EQ(report.file_name, c.saved);
    const std::string& message = controls_.messages().back();
    EXPECT_EQ(message.find("生成完成"), std::string::npos);
    EXPECT_NE(message.find(c.saved), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_FALSE(controls_.generate_disabled());
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.gif" / "inside"));
}

// --- Quick changes of style ----------------------------------------------------------------

// Keys and wheel steps of the closed list move the selection one entry, and never past either
// end. Each step that moves it queues a run of the selection handler.
class QuickChoiceTest : public GenerateTest {
 protected:
  // Sends the steps back to back: each one arrives while the handler run of the one before is
  // under way, as keys pressed quickly arrive during the listing and the 100 ms wait. Returns
  // once every event has run.
  void Send(const std::vector<int>& steps) {
    pending_.assign(steps.begin(), steps.end());
    SendNext();
    while (controls_.pending_events() > 0) controls_.ProcessPendingEvents();
  }

 private:
  void SendNext() {
    if (pending_.empty()) return;
    const int step = pending_.front();
    pending_.pop_front();
    controls_.PostEvent([this, step] {
      const int to = controls_.selection() + step;
      if (to < 0 || to > 3) {  // the list does not move and raises nothing
        SendNext();
        return;
      }
      controls_.SelectEntry(to);
      controls_.PostEvent([this] {
        SendNext();
        handle_style_chosen(*state_, controls_);
      });
    });
  }

  std::deque<int> pending_;
};

TEST_F(QuickChoiceTest, TheCanvasEndsShowingWhatTheListShows) {
  for (int style = 1; style <= 3; ++style) MakeStyle(style, 2);
  struct Steps {
    const char* name;
    std::vector<int> steps;
  };
  const Steps inputs[] = {
      {"Up Up", {-1, -1}},
      {"Down Down", {+1, +1}},
      {"wheel up x3", {-1, -1, -1}},
      {"wheel down x3", {+1, +1, +1}},
  };
  const char* names[] = {"prompt", "样式一", "样式二"};
  for (int start = 0; start <= 2; ++start) {
    for (const Steps& input : inputs) {
      SCOPED_TRACE(::testing::Message() << "from " << names[start] << ", " << input.name);
      state_.emplace(dir_.string());
      controls_.SelectEntry(start);
      handle_style_chosen(*state_, controls_);
      const bool with_qr = start > 0;  // a QR picture can only be imported with a style
      if (with_qr) Import(qr_);

      Send(input.steps);
      int shown = start;
      for (int step : input.steps) shown = std::clamp(shown + step, 0, 3);
      ASSERT_EQ(controls_.selection(), shown);

      Canvas& canvas = controls_.canvas();
      if (shown == 0) {
        EXPECT_EQ(state_->selected_style_frame, "");
        EXPECT_EQ(controls_.size_caption(), "0 X 0");
        EXPECT_EQ(canvas.pixel(20, 20), Canvas::kButtonFace);
        sink_.calls.clear();
        const std::size_t messages = controls_.messages().size();
        EXPECT_FALSE(Generate(Out("prompt")).ran);
        ASSERT_EQ(controls_.messages().size(), messages + 1);
        EXPECT_EQ(controls_.messages().back(), "没有选择样式");
        EXPECT_TRUE(Calls().empty());
      } else {
        EXPECT_EQ(state_->selected_style_frame, FramePath(shown, 1));
        EXPECT_EQ(controls_.size_caption(), StyleSizeText(shown));
        EXPECT_EQ(canvas.width(), StyleFrameSize(shown).w);
        EXPECT_EQ(canvas.height(), StyleFrameSize(shown).h);
        EXPECT_EQ(canvas.pixel(0, 0), FrameColour(shown, 1));
        const QrRect r = *StyleRect(shown);
        if (with_qr)
          ExpectQrAt(CanvasPixels(canvas), r, FrameColour(shown, 1));
        else
          EXPECT_EQ(canvas.pixel(r.left, r.top), FrameColour(shown, 1));
        // An import now lands on the shown style's frame, in its rectangle.
        Import(qr_);
        ExpectQrAt(CanvasPixels(canvas), r, FrameColour(shown, 1));
        const GenerationReport report = Generate(Out("quick"));
        ASSERT_TRUE(report.saved);
        EXPECT_EQ(report.frames, 2);
        for (int k = 1; k <= 2; ++k) {
          const BmpImage frame = RecordedFrame(k);
          EXPECT_EQ(frame.pixel(0, 0), FrameColour(shown, k));
          ExpectQrAt([&](int x, int y) { return frame.pixel(x, y); }, r, FrameColour(shown, k));
        }
      }
    }
  }
}

// --- Helpers with their own rules ----------------------------------------------------------

TEST(FrameIntervalTest, Conversion) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"8", 8},
      {"  12", 12},
      {"\t\n\v\f\r7", 7},
      {"\xEF\xBC\x91\xEF\xBC\x95", 15},         // full-width 1 5
      {"\xE3\x80\x80\xEF\xBC\x8D\xEF\xBC\x93", -3},  // ideographic space, full-width - 3
      {"\xEF\xBC\x8B\xEF\xBC\x99", 9},          // full-width + 9
      {"8.9", 8},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-3", -3},
      {"+4", 4},
      {"+-4", 0},
      {"- 4", 0},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},                // wraps
      {"4294967297", 1},
      {"-2147483648", INT32_MIN},
      {"\xEF\xBD\x9E" "5", 0},                  // full-width tilde becomes "~"
      {"\xE2\x98\x85" "5", 0},                  // black star becomes "*"
      {"\xF0\x8F\xBC\x90", 0},                  // overlong form of a full-width digit
      {"\xEF\xBC", 0},                          // cut-off character
      {"３\xFF", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFrameInterval(c.text), c.value) << c.text;
}

TEST(FileNameRuleTest, AppendsOnlyWithoutLowerCaseGif) {
  const std::pair<const char*, const char*> cases[] = {
      {"fp", "fp.gif"},       {"fp.GIF", "fp.GIF.gif"}, {"a.gif.bak", "a.gif.bak"},
      {"x.gif", "x.gif"},     {".gif", ".gif"},         {"gif", "gif.gif"},
      {"", ".gif"},           {"图.gi", "图.gi.gif"},
      // Only the file-name part counts.
      {"dir.gif/fp", "dir.gif/fp.gif"}, {"my.gifs/fp", "my.gifs/fp.gif"}, {"a.gif/b.gif", "a.gif/b.gif"},
      {"/x/fp.GIF", "/x/fp.GIF.gif"},   {"d/a.gif.bak", "d/a.gif.bak"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(WithGifExtension(in), out) << in;
}

TEST(TimedWaitTest, ProcessesEventsUntilTheTimeIsUpAndNotForZero) {
  TestControls controls;
  TimedWait(controls, 0);
  TimedWait(controls, -5);
  EXPECT_EQ(controls.event_rounds(), 0);
  int ran = 0;
  controls.PostEvent([&] { ++ran; });
  TimedWait(controls, 1);
  EXPECT_EQ(ran, 1);
  EXPECT_GE(controls.event_rounds(), 2);
}

}  // namespace
}  // namespace veldrin::testing
