// The browser core over the real style frames and the sample code (VELDRIN_SOURCE_DIR): a
// question the page has not answered stops the call and leaves everything as it was, and the call
// made again with the answer ends as the window's handler ends with that answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "browser/core.h"
#include "browser/json.h"
#include "composer/handlers.h"
#include "composer/headless_controls.h"
#include "pictures/pictures.h"
#include "qr/qr_reader.h"

namespace veldrin::browser {
namespace {

namespace fs = std::filesystem;

std::string SourceDir() {
  const char* dir = std::getenv("VELDRIN_SOURCE_DIR");
  return dir ? dir : "";
}

// The member `key` of a flat answer, as written ("" when absent): enough to tell values apart.
std::string Member(const std::string& json, const std::string& key) {
  // Member finds the first `"key":` anywhere in the text, nested objects included, which is how
  // Member(Member(asked, "question"), "id") reaches into the question. It then scans the value
  // until a comma or a closing bracket at depth zero, skipping quoted text. It returns the raw
  // value, so strings keep their quotes. For example, {"a":"x,y","b":1} with key a gives "x,y"
  // with its quotes, because the comma inside the string is skipped. A space after the colon is
  // not matched.
  const std::string at = "\"" + key + "\":";
  const std::size_t start = json.find(at);
  if (start == std::string::npos) return "";
  std::size_t end = start + at.size();
  int depth = 0;
  bool quoted = false;
  for (; end < json.size(); ++end) {
    const char c = json[end];
    if (quoted) {
      // A backslash skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\') ++end;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      // A closing bracket at depth zero belongs to the enclosing object, so the value ends there.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) break;
  }
  return json.substr(start + at.size(), end - start - at.size());
}

// The bytes CanvasPixels hands out, copied.
std::vector<std::uint8_t> Pixels(Core& core, int which) {
  const std::string json = core.CanvasPixels(which);
  // CanvasPixels reports an address in this process as a decimal "ptr" and a byte count as
  // "length". The bytes are copied so that later calls cannot change what the test compares. If
  // either member is absent, std::stoull gets "" and throws.
  const auto* at = reinterpret_cast<const std::uint8_t*>(std::stoull(Member(json, "ptr")));
  return std::vector<std::uint8_t>(at, at + std::stoull(Member(json, "length")));
}

class BrowserCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test in the fixture is skipped unless the source directory is set and holds ImgRes/2.
    if (SourceDir().empty() || !fs::exists(SourceDir() + "/ImgRes/2")) GTEST_SKIP() << "no VELDRIN_SOURCE_DIR";
    std::string error;
    core_ = Core::Start(SourceDir(), &error);
    ASSERT_NE(core_, nullptr) << error;
    // The process id keeps the scratch folders of concurrent runs apart. TearDown removes the
    // folder.
    dir_ = fs::temp_directory_path() / ("browser-core-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  std::string Sample() const { return SourceDir() + "/samples/qr.png"; }

  // The sample code in the top left part of a larger white card: the code is only part of it.
  std::string Card() const {
    // The sample is rendered on white and copied to offset (30, 40) of a white canvas that is
    // twice its size plus 60 columns. A 100 × 100 render gives a 260 × 200 card with the code in
    // columns 30 to 129 and rows 40 to 139. The load and render results are used without checking.
    const pictures::LoadedPicture sample = pictures::LoadPicture(Sample(), pictures::QrPictureLimits());
    const std::optional<pictures::Rendered> r = pictures::RenderPicture(*sample.get(), 0xFFFFFF);
    const int w = r->width * 2 + 60, h = r->height * 2;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 0xFF);
    for (int y = 0; y < r->height; ++y)
      for (int x = 0; x < r->width; ++x) {
        const std::uint32_t p = r->pixels[static_cast<std::size_t>(y) * r->width + x];
        std::uint8_t* out = &rgb[(static_cast<std::size_t>(y + 40) * w + x + 30) * 3];
        // Each rendered pixel is packed as 0xRRGGBB and is split here into three bytes.
        out[0] = static_cast<std::uint8_t>(p >> 16), out[1] = static_cast<std::uint8_t>(p >> 8), out[2] = static_cast<std::uint8_t>(p);
      }
    const std::string path = (dir_ / "card.png").string();
    const std::vector<std::uint8_t> png = pictures::EncodePngRgb(w, h, rgb);
    // Every call writes to the same card.png, replacing the previous one.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return path;
  }

  std::unique_ptr<Core> core_;
  fs::path dir_;
};

TEST_F(BrowserCoreTest, CropQuestionLeavesEverythingAsItWasUntilAnswered) {
  if (!qr::Available()) GTEST_SKIP() << "built without QR readers";
  core_->ChooseStyle(2);
  const std::string before = core_->Import(Sample(), false, "");
  ASSERT_EQ(Member(before, "question"), "") << before;
  // Canvas 0 is the preview. It is captured after a plain import that asked nothing.
  const std::vector<std::uint8_t> preview = Pixels(*core_, 0);
  const std::string card = Card();

  const std::string asked = core_->Import(card, false, "");
  EXPECT_EQ(Member(Member(asked, "question"), "id"), "\"CropToCode\"") << asked;
  EXPECT_EQ(Member(Member(asked, "question"), "yes_by_default"), "true") << asked;
  // qr_path and tooltip still match the earlier import, so the card has not been taken in yet.
  EXPECT_EQ(Member(asked, "qr_path"), Member(before, "qr_path"));
  EXPECT_EQ(Member(asked, "tooltip"), Member(before, "tooltip"));
  EXPECT_EQ(Member(asked, "messages"), "[]");
  EXPECT_EQ(Pixels(*core_, 0), preview) << "the preview changed before the question was answered";
  // Canvas 1 is the question's canvas, and it must differ from the unchanged preview.
  EXPECT_NE(Pixels(*core_, 1), preview) << "the question's canvas shows the whole card";

  // Answered, the call ends as the handler ends with that answer given in a box.
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    // The answer is written both with and without a space after the colon, and ReadFlags accepts
    // both forms.
    const std::string done = core_->Import(card, false, yes ? R"({"CropToCode": true})" : R"({"CropToCode":false})");
    EXPECT_EQ(Member(done, "question"), "") << done;

    // This is the reference run: a fresh SharedState driven by headless controls, with style 2
    // chosen and the answer queued before the handler imports the same card.
    SharedState state(SourceDir());
    HeadlessControls controls;
    controls.SelectEntry(2);
    handle_style_chosen(state, controls);
    controls.AnswerQuestion(yes);
    ImportQrFile(state, controls, card);
    EXPECT_EQ(state.qr_info.cropped, yes);
    EXPECT_EQ(Member(done, "qr_path"), "\"" + card + "\"");
    EXPECT_EQ(Member(done, "tooltip"), JsonString(controls.canvas_tooltip()));
    const Canvas& expected = controls.canvas();
    const std::vector<std::uint8_t> got = Pixels(*core_, 0);
    // Each stored pixel is four bytes in the handed-out buffer.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(expected.stored_width()) * expected.stored_height() * 4);
    bool same = true;
    for (std::size_t i = 0; same && i < got.size() / 4; ++i)
      same = (expected.pixels()[i] & 0xFFFFFFu) ==
             ((std::uint32_t{got[4 * i]} << 16) | (std::uint32_t{got[4 * i + 1]} << 8) | got[4 * i + 2]);
    EXPECT_TRUE(same) << "the preview differs from the handler's";
  }
}

TEST_F(BrowserCoreTest, GenerationWithoutPictureAsksFirst) {
  core_->ChooseStyle(1);
  // With no answers, generation stops at the NoQrPicture question and reports no "saved" member.
  const std::string asked = core_->Generate("");
  EXPECT_EQ(Member(Member(asked, "question"), "id"), "\"NoQrPicture\"") << asked;
  EXPECT_EQ(Member(asked, "saved"), "");

  const std::string declined = core_->Generate(R"({"NoQrPicture": false})");
  EXPECT_EQ(Member(declined, "declined"), "true") << declined;
  EXPECT_EQ(Member(declined, "saved"), "false");
  EXPECT_EQ(Member(declined, "messages"), "[]");

  int frames_seen = 0;
  core_->on_frame = [&](int done, int total, const std::vector<std::uint8_t>& rgba, int w, int h) {
    // Frames must arrive numbered 1, 2, 3 and so on in order, each with a full RGBA buffer.
    EXPECT_EQ(done, ++frames_seen);
    EXPECT_GE(total, done);
    EXPECT_EQ(rgba.size(), static_cast<std::size_t>(w) * h * 4);
  };
  const std::string made = core_->Generate(R"({"NoQrPicture": true})");
  EXPECT_EQ(Member(made, "saved"), "true") << made;
  EXPECT_EQ(Member(made, "frames"), std::to_string(frames_seen));
  EXPECT_GT(frames_seen, 0);
  const std::string file = Member(made, "file");
  ASSERT_GT(file.size(), 2u);
  // The quotes of the JSON string are stripped. This assumes the path needs no escapes.
  const std::string path = file.substr(1, file.size() - 2);
  EXPECT_EQ(fs::path(path).filename().string(), kDownloadName);
  EXPECT_TRUE(fs::exists(path));
  // The download's whole parent folder is removed, not just the file.
  fs::remove_all(fs::path(path).parent_path());
}

// A folder of two still pictures, 60 x 50, that differ on the right only: an animation of two
// frames whose still part is on the left.
std::string TwoFrames(const fs::path& dir) {
  // Each frame is white except a 10 × 10 patch in columns 48 to 57. The patch sits in rows 10 to
  // 19 for the first frame and rows 30 to 39 for the second.
  fs::create_directories(dir);
  for (int n = 0; n < 2; ++n) {
    std::vector<std::uint8_t> rgb(60 * 50 * 3, 0xFF);
    for (int y = 10 + 20 * n; y < 20 + 20 * n; ++y)
      for (int x = 48; x < 58; ++x) rgb[(static_cast<std::size_t>(y) * 60 + x) * 3] = 0;
    const std::vector<std::uint8_t> png = pictures::EncodePngRgb(60, 50, rgb);
    std::ofstream(dir / ("frame" + std::to_string(n + 1) + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  return dir.string();
}

TEST_F(BrowserCoreTest, OwnAnimationIsPlacedKeptListedAgainAndRemovedAfterTheQuestion) {
  const std::string root = (dir_ / "own").string();
  fs::create_directories(root);
  // The kept-styles folder starts empty, so no own styles are listed.
  ASSERT_EQ(Member(core_->LoadKeptStyles(root), "own_styles"), "[]");
  const Core::IntervalBox program_text{"8", false};

  // The frame folder is read as one animation named "frames".
  const std::string read = core_->ReadAnimation(TwoFrames(dir_ / "frames"), "frames", true);
  ASSERT_NE(Member(read, "placing"), "") << read;
  EXPECT_EQ(Member(read, "messages"), "[]");
  EXPECT_EQ(Member(read, "width"), "60");
  EXPECT_EQ(Member(read, "frames"), "2");
  // The first frame is handed out as it was read: white where nothing moves.
  const std::vector<std::uint8_t> first = Pixels(*core_, 2);
  ASSERT_EQ(first.size(), 60u * 50u * 4u);
  EXPECT_EQ(first[0], 0xFF);
  // The offset is pixel (50, 15), which lies inside the first frame's patch.
  EXPECT_EQ(first[(15 * 60 + 50) * 4], 0);  // the moving patch (cyan): no red

  // Moved a pixel right, then a pixel smaller by the keyboard's resize.
  const std::string square = Member(read, "square");
  const std::string moved = core_->Place("move", 1, 0);
  EXPECT_NE(Member(moved, "square"), square) << moved;
  // The caption after the resize must differ from the caption after the move, so the resize
  // changed the size.
  const std::string smaller = core_->Place("resize", 0, -1);
  const std::string side = Member(smaller, "caption");
  ASSERT_NE(side, Member(moved, "caption")) << smaller;

  // Confirming keeps the style, lists it among own styles, chooses style 4, and keeps the resized
  // caption.
  const std::string kept = core_->PlaceConfirm(&program_text);
  EXPECT_EQ(Member(kept, "own_styles"), R"(["自定义：frames"])") << kept;
  EXPECT_EQ(Member(kept, "style"), "4");
  EXPECT_EQ(Member(kept, "interval"), R"("")");  // the animation's own delays take over
  EXPECT_EQ(Member(kept, "caption"), side);

  // A page loaded later lists it again from the same folder.
  std::string error;
  // A second Core started from the same source reads the same folder independently.
  std::unique_ptr<Core> later = Core::Start(SourceDir(), &error);
  ASSERT_NE(later, nullptr) << error;
  EXPECT_EQ(Member(later->LoadKeptStyles(root), "own_styles"), R"(["自定义：frames"])");

  // Removing asks first and changes nothing until answered; No keeps it, Yes removes it.
  const Core::IntervalBox emptied{"", false};
  // With no answer given, removal asks a question that names the style, and style 4 stays chosen.
  const std::string asked = core_->RemoveChosenStyle("", &emptied);
  EXPECT_NE(Member(asked, "question").find("要删除自定义样式“frames”吗？"), std::string::npos) << asked;
  EXPECT_EQ(Member(asked, "style"), "4");
  EXPECT_EQ(Member(core_->RemoveChosenStyle(R"({"RemoveOwnStyle":false})", &emptied), "own_styles"),
            R"(["自定义：frames"])");
  const std::string removed = core_->RemoveChosenStyle(R"({"RemoveOwnStyle":true})", &emptied);
  EXPECT_EQ(Member(removed, "own_styles"), "[]") << removed;
  // After removal the choice returns to style 0. The interval returns to "8", the box given at
  // confirm, even though the box passed now is empty.
  EXPECT_EQ(Member(removed, "style"), "0");
  EXPECT_EQ(Member(removed, "interval"), R"("8")");
  // The second Core also sees the style gone from the folder.
  EXPECT_EQ(Member(later->LoadKeptStyles(root), "own_styles"), "[]");
}

TEST_F(BrowserCoreTest, AnAnimationThatCannotBeReadSaysWhyAndPlacesNothing) {
  const std::string root = (dir_ / "own").string();
  fs::create_directories(root);
  core_->LoadKeptStyles(root);
  const std::string path = (dir_ / "broken.gif").string();
  // The file holds a GIF header followed by plain text and no image data.
  std::ofstream(path, std::ios::binary) << "GIF89a and nothing more";
  const std::string answer = core_->ReadAnimation(path, "broken.gif", true);
  EXPECT_EQ(Member(answer, "placing"), "");
  // rfind(prefix, 0) == 0 is a starts-with check on the first message.
  EXPECT_EQ(Member(answer, "messages").rfind("[\"无法使用这个动图作为样式：", 0), 0u) << answer;
  // With nothing being placed, a later Place call reports an error.
  EXPECT_NE(Member(core_->Place("move", 1, 0), "error"), "");
  // Nothing was left in the folder.
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(BrowserCoreTest, ALargerAnimationIsScaledDownAndSaysSo) {
  const std::string root = (dir_ / "own").string();
  fs::create_directories(root);
  core_->LoadKeptStyles(root);
  // The picture is a uniform grey 1200 × 100 image, wider than the 1000 pixel bound.
  const std::vector<std::uint8_t> png = pictures::EncodePngRgb(1200, 100, std::vector<std::uint8_t>(1200 * 100 * 3, 0x80));
  const std::string path = (dir_ / "wide.png").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const std::string answer = core_->ReadAnimation(path, "wide.png", true);
  // The expected prefix stops before the scaled height, so only the width is fixed by this check.
  EXPECT_EQ(Member(answer, "messages").rfind("[\"动图大于 1000 × 1000 像素，已从 1200 × 100 缩小为 1000 × ", 0), 0u) << answer;
  EXPECT_EQ(Member(answer, "width"), "1000");
  EXPECT_NE(Member(answer, "placing"), "");
}

TEST(BrowserJsonTest, StringsAreAlwaysValidJson) {
  const struct {
    std::string text, json;
  } cases[] = {
      {"生成完成", "\"生成完成\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab", R"("line\nnext\ttab")"},
      {std::string("\x1b[2J\x7f", 5), R"("\u001b[2J\u007f")"},
      {"a\xc2\x85" "b\xc2\x9b", R"("a\u0085b\u009b")"},  // C1 controls (NEL, CSI)
      {"\xff\xc3", R"("\ufffd\ufffd")"},       // not UTF-8
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate's encoding
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(BrowserJsonTest, AnswersAreAFlatObjectOfTrueAndFalse) {
  // Empty text and an empty object both give an empty map. Only malformed input gives no value.
  EXPECT_EQ(ReadFlags(""), (std::map<std::string, bool>{}));
  EXPECT_EQ(ReadFlags(" {} "), (std::map<std::string, bool>{}));
  EXPECT_EQ(ReadFlags(R"({"CropToCode": true, "NoQrPicture":false})"),
            (std::map<std::string, bool>{{"CropToCode", true}, {"NoQrPicture", false}}));
  // Rejected forms are an unclosed brace, an array, a number value, a trailing comma, text after
  // the object, an escaped quote in a key, and a bare literal.
  for (const char* bad : {"{", "[]", R"({"a":1})", R"({"a":true,})", R"({"a":true} x)", R"({"a\"":true})", "true"})
    EXPECT_FALSE(ReadFlags(bad).has_value()) << bad;
}

}  // namespace
}  // namespace veldrin::browser
