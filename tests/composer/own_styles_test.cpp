// A user's own animation as a style: the suggested square, bringing frames in, keeping and
// reloading the style, and generation from it through the handlers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <climits>
#include <fstream>

#include "composer/animation_import.h"
#include "composer/own_styles.h"
#include "composer/style_library.h"
#include "handler_fixture.h"

namespace veldrin::testing {
namespace {

// A frame of w x h pixels 0xAARRGGBB.
std::vector<std::uint32_t> Frame(int w, int h, const std::function<std::uint32_t(int, int)>& pixel) {
  // Rows are filled top to bottom with x running fastest, so pixel (x, y) lands at index y * w +
  // x, the layout handed on with w and h to ChangeMap::Add and AnimationImport::Add.
  std::vector<std::uint32_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(pixel(x, y));
  return out;
}

// --- The suggested square --------------------------------------------------------------------

TEST(SuggestSquare, LargestStillSquareNearestTheCentreElseTheCentredSixtyPercent) {
  struct Case {
    const char* name;
    int w, h;
    // Whether (x, y) changes between the two frames, and by how much.
    std::function<int(int, int)> change;
    // Only left, top and width are checked. For "nothing moves", the full height of 200 centred in
    // a width of 300 would start at 50, and the 4-pixel grid brings it down to 48. For "everything
    // moves", 60 percent of 200 is 120, centred at (300 - 120) / 2 = 90 and (200 - 120) / 2 = 40.
    QrRect want;
  };
  // Squares start on the 4-pixel block grid.
  const Case cases[] = {
      {"nothing moves: the full height, centred", 300, 200, [](int, int) { return 0; }, {48, 0, 200, 200}},
      {"everything moves", 300, 200, [](int, int) { return 80; }, {90, 40, 120, 120}},
      {"a moving band on the left", 300, 200, [](int x, int) { return x < 100 ? 80 : 0; }, {100, 0, 200, 200}},
      {"a still patch under a third", 300, 200,
       [](int x, int y) { return x >= 10 && x < 70 && y >= 10 && y < 70 ? 0 : 80; }, {90, 40, 120, 120}},
      {"a still patch of a third", 300, 210,
       [](int x, int y) { return x >= 200 && x < 272 && y >= 100 && y < 172 ? 0 : 80; }, {200, 100, 72, 72}},
      {"a square reaching the edge is cut to what fits", 90, 90, [](int x, int) { return x < 10 ? 80 : 0; },
       {12, 4, 78, 78}},
      // A palette's dithering or a lossy encoding changes single pixels from frame to frame.
      {"noise in single pixels is still", 120, 90,
       [](int x, int y) { return (x + y) % 2 ? 2 * ChangeMap::kStillTolerance : 0; }, {16, 0, 90, 90}},
      {"dither spikes are still", 120, 90, [](int x, int y) { return x % 7 == 3 && y % 5 == 1 ? 35 : 0; },
       {16, 0, 90, 90}},
      // Of the squares of side 48 beside the moving block, the first of those nearest the centre.
      {"a moving block breaks the still area", 100, 100,
       [](int x, int y) { return x >= 48 && x < 56 && y >= 48 && y < 56 ? 40 : 0; }, {24, 0, 48, 48}},
  };
  // Each case compares a uniform grey frame with a second frame whose pixels are raised by
  // change(x, y), so only the pixels the case names differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeMap map;
    const auto a = Frame(c.w, c.h, [](int, int) { return 0xFF808080u; });
    // The change is added to the whole word but lands in the blue byte. With 80, 0x80 becomes
    // 0xD0, which has no carry into green, so a change of n is a difference of exactly n in one
    // channel.
    const auto b = Frame(c.w, c.h, [&](int x, int y) { return 0xFF808080u + static_cast<std::uint32_t>(c.change(x, y)); });
    map.Add(a.data(), c.w, c.h);
    map.Add(b.data(), c.w, c.h);
    const QrRect r = map.SuggestSquare();
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.width, c.want.width);
    // Only squareness is asked of the height; its value follows from the width.
    EXPECT_EQ(r.height, r.width);
  }
}

// The longer side is brought to 1000 and the other side scaled by the same ratio. 2000 x 1000
// gives 1000 x 500, 1001 x 3 keeps a height of 3 (about 2.997), and 3 x 5000 keeps a width of 1
// (0.6). Sizes within the limit are untouched.
TEST(KeptSize, LargerAnimationsAreScaledToTheLimitKeepingTheirShape) {
  const struct {
    int w, h, kw, kh;
  } cases[] = {{1000, 1000, 1000, 1000}, {640, 480, 640, 480}, {2000, 1000, 1000, 500},
               {1001, 3, 1000, 3},       {3, 5000, 1, 1000}};
  for (const auto& c : cases) {
    int kw = 0, kh = 0;
    KeptSize(c.w, c.h, &kw, &kh);
    EXPECT_EQ(kw, c.kw) << c.w << "x" << c.h;
    EXPECT_EQ(kh, c.kh) << c.w << "x" << c.h;
  }
  // The delay is divided by ten with halves going up, so 35 gives 4 and 33 gives 3. A negative
  // delay gives 0, and a result past 65535 is held at 0xFFFF.
  EXPECT_EQ(DelayHundredths(100), 10);
  EXPECT_EQ(DelayHundredths(33), 3);
  EXPECT_EQ(DelayHundredths(35), 4);
  EXPECT_EQ(DelayHundredths(-7), 0);
  EXPECT_EQ(DelayHundredths(10'000'000), 0xFFFF);
}

// --- Keeping and reloading -------------------------------------------------------------------

class OwnStylesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place and creates that folder. root_ points one level below
    // it, at a folder nothing here creates, so each test starts with no styles folder at all.
    char pattern[] = "/tmp/veldrin-own-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::string(pattern) + "/styles";
  }
  void TearDown() override {
    // The error_code overload keeps a missing or half-removed folder from throwing during
    // teardown.
    std::error_code ec;
    // Removing the parent takes the mkdtemp folder as well as everything the import left under
    // root_.
    fs::remove_all(fs::path(root_).parent_path(), ec);
  }
  // Brings in `count` frames of w x h, frame k with colour `colour(k)` left of `split` and a
  // half-transparent blue right of it.
  std::optional<OwnStyle> Bring(const std::string& name, int w, int h, int count, QrRect square,
                                std::string* failure = nullptr) {
    AnimationImport import(root_, name);
    for (int k = 0; k < count; ++k) {
      // The left half is opaque with a blue byte of 0x10 * k, so each frame can be told apart. The
      // right half is blue at alpha 0x80, which shows how transparency is laid down.
      const auto pixels = Frame(w, h, [&](int x, int) { return x < w / 2 ? 0xFF000000u + 0x10u * k : 0x800000FFu; });
      // Delays 40, 50 and 60 for frames 0 to 2 come back as 4, 5 and 6 through DelayHundredths.
      if (!import.Add({pixels.data(), w, h, 40 + 10 * k})) {
        // The first refused Add returns at once, so Keep is never reached and the failure is the
        // one Add gave.
        if (failure) *failure = import.failure();
        return std::nullopt;
      }
    }
    // Keep takes the square and returns nothing when it refuses; failure() then holds its reason.
    std::optional<OwnStyle> kept = import.Keep(square);
    if (!kept && failure) *failure = import.failure();
    return kept;
  }
  std::vector<std::string> Folders() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form of the iterator stops quietly when root_ does not exist, so a missing
    // styles folder lists as empty rather than throwing.
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    return names;
  }
  std::string root_;
};

TEST_F(OwnStylesTest, AKeptStyleReloadsAsItWasKept) {
  const std::optional<OwnStyle> kept = Bring("春节.gif", 60, 40, 3, {10, 5, 30, 30});
  ASSERT_TRUE(kept);
  // The kept style holds delays already converted, not the 40, 50 and 60 given to Add.
  EXPECT_EQ(kept->delays, (std::vector<std::int32_t>{4, 5, 6}));
  std::vector<std::string> skipped;
  const std::vector<OwnStyle> loaded = LoadOwnStyles(root_, &skipped);
  EXPECT_TRUE(skipped.empty());
  ASSERT_EQ(loaded.size(), 1u);
  const OwnStyle& s = loaded[0];
  EXPECT_EQ(s.name, "春节.gif");
  EXPECT_EQ(s.folder, kept->folder);
  EXPECT_EQ(s.width, 60);
  EXPECT_EQ(s.height, 40);
  EXPECT_EQ(s.square.left, 10);
  EXPECT_EQ(s.square.top, 5);
  EXPECT_EQ(s.square.width, 30);
  EXPECT_EQ(s.delays, kept->delays);
  ASSERT_EQ(s.frames.size(), 3u);
  // Frames on white: the half-transparent blue is laid onto white.
  const pictures::LoadedPicture second = pictures::LoadPicture(s.frames[1]);
  ASSERT_TRUE(second);
  // Frame 1 has k = 1, so its left pixel 0xFF000010 is opaque and keeps 0x000010. Pixel 59 is the
  // last of the top row, in the blue half. Alpha 0x80 over white gives red and green of 255 * 127
  // / 255 = 127 = 0x7F, and blue stays 0xFF.
  const auto rendered = pictures::RenderPicture(*second.get(), 0xFFFFFF);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->pixels[0] & 0xFFFFFF, 0x000010u);
  EXPECT_EQ(rendered->pixels[59] & 0xFFFFFF, 0x7F7FFFu);
  // Nothing is left of the incoming folder.
  EXPECT_EQ(Folders().size(), 1u);
}

TEST_F(OwnStylesTest, ALargeAnimationIsScaledDownAndItsSquareSuggestedOnTheKeptSize) {
  AnimationImport import(root_, "big.webp");
  // Where (x / 100 + y / 100) is even the pixel is white, so the top-left square is white and the
  // one starting at x = 100 is black. Halved to the kept width of 1000, that black square starts
  // at x = 50.
  const auto pixels = Frame(2000, 1200, [](int x, int y) { return (x / 100 + y / 100) % 2 ? 0xFF000000u : 0xFFFFFFFFu; });
  ASSERT_TRUE(import.Add({pixels.data(), 2000, 1200, 100}));
  EXPECT_TRUE(import.scaled());
  EXPECT_EQ(import.width(), 1000);
  EXPECT_EQ(import.height(), 600);
  // Squares of 100 become squares of 50, averaged by the canvas's stretch.
  EXPECT_EQ(import.first_frame()[0] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(import.first_frame()[50] & 0xFFFFFF, 0x000000u);
  const QrRect square = import.changes().SuggestSquare();
  // 1200 halves to 600, and with a single frame there is nothing to compare, so the full height
  // becomes the square.
  EXPECT_EQ(square.width, 600);  // one frame: nothing moves
  EXPECT_TRUE(import.Keep(square));
}

TEST_F(OwnStylesTest, WhatCannotBeKeptIsRefusedAndLeavesNothing) {
  std::string failure;
  // One frame past kOwnStyleMaxFrames is enough to be refused.
  EXPECT_FALSE(Bring("many.gif", 8, 8, kOwnStyleMaxFrames + 1, {0, 0, 4, 4}, &failure));
  EXPECT_EQ(failure, "帧数超过 300");
  // 5 + 4 = 9 passes the right and bottom edges of an 8 x 8 frame.
  EXPECT_FALSE(Bring("outside.gif", 8, 8, 2, {5, 5, 4, 4}, &failure));
  EXPECT_EQ(failure, "二维码区域不在动图之内");
  // A 4 x 3 area is refused as not square; its message is not checked.
  EXPECT_FALSE(Bring("oblong.gif", 8, 8, 2, {0, 0, 4, 3}, &failure));
  // Squares whose edges lie past int's range are outside, never summed into a wrapped value.
  for (const QrRect square : {QrRect{INT_MAX, 0, 1, 1}, QrRect{0, INT_MAX, 4, 4}, QrRect{2, 2, INT_MAX, INT_MAX}}) {
    // The failure is cleared so that each square's message is shown to come from its own refusal.
    failure.clear();
    EXPECT_FALSE(Bring("overflow.gif", 8, 8, 2, square, &failure));
    EXPECT_EQ(failure, "二维码区域不在动图之内");
  }
  {
    AnimationImport import(root_, "sizes.gif");
    const auto a = Frame(8, 8, [](int, int) { return 0xFF000000u; });
    const auto b = Frame(9, 8, [](int, int) { return 0xFF000000u; });
    EXPECT_TRUE(import.Add({a.data(), 8, 8, 10}));
    // The second frame is one pixel wider than the first, and Add refuses it by number.
    EXPECT_FALSE(import.Add({b.data(), 9, 8, 10}));
    EXPECT_EQ(import.failure(), "第 2 帧的尺寸与第一帧不同");
  }
  {
    AnimationImport import(root_, "cancelled.gif");
    const auto a = Frame(8, 8, [](int, int) { return 0xFF000000u; });
    // This import goes out of scope without Keep.
    EXPECT_TRUE(import.Add({a.data(), 8, 8, 10}));
  }  // never kept
  // Neither the refused imports nor the dropped one may leave a folder behind. This also holds if
  // root_ was never created.
  EXPECT_TRUE(Folders().empty());
}

TEST_F(OwnStylesTest, DamagedStylesAreSkippedAndNamed) {
  // good.gif stays through every case and must be the one style that loads.
  ASSERT_TRUE(Bring("good.gif", 20, 20, 2, {0, 0, 10, 10}));
  const struct {
    const char* name;
    std::function<void(const OwnStyle&)> damage;
    const char* why;
  } cases[] = {
      {"no style file", [](const OwnStyle& s) { fs::remove(s.folder + "style.txt"); }, "缺少 style.txt"},
      {"a frame gone", [](const OwnStyle& s) { fs::remove(s.frames[1]); }, "缺少第 2 帧"},
      {"garbage", [](const OwnStyle& s) { std::ofstream(s.folder + "style.txt") << "\x89PNG junk"; },
       "style.txt 的格式不对"},
      {"square outside",
       [](const OwnStyle& s) {
         // 15 + 10 = 25 passes the 20-pixel width given on the size line.
         std::ofstream(s.folder + "style.txt") << "veldrin-style 1\nname x\nsize 20 20\nsquare 15 0 10\ndelays 1 1\n";
       },
       "二维码区域超出了动图"},
      {"size over the limit",
       [](const OwnStyle& s) {
         // A width of 5000 is over the 1000 that KeptSize allows.
         std::ofstream(s.folder + "style.txt") << "veldrin-style 1\nname x\nsize 5000 20\nsquare 0 0 10\ndelays 1 1\n";
       },
       "动图尺寸不对"},
      {"cut short", [](const OwnStyle& s) { std::ofstream(s.folder + "style.txt") << "veldrin-style 1\nname x\n"; },
       "style.txt 不完整"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bad.gif is brought in for each case and removed at the end, so each load sees one
    // good style and one with a single kind of damage.
    const std::optional<OwnStyle> bad = Bring("bad.gif", 20, 20, 2, {0, 0, 10, 10});
    ASSERT_TRUE(bad);
    c.damage(*bad);
    StyleLibrary library(std::make_shared<StylesInMemory>());
    // LoadOwn returns a message naming what it skipped and why, and keeps only the styles that
    // loaded.
    const std::string message = library.LoadOwn(root_);
    ASSERT_EQ(library.own().size(), 1u);
    EXPECT_EQ(library.own()[0].name, "good.gif");
    EXPECT_NE(message.find("已跳过"), std::string::npos) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    std::error_code ec;
    fs::remove_all(bad->folder, ec);
  }
}

TEST_F(OwnStylesTest, AnUnfinishedImportIsRemovedOnlyOnceItIsOld) {
  ASSERT_TRUE(Bring("good.gif", 20, 20, 1, {0, 0, 10, 10}));
  const std::string fresh = root_ + "/" + kIncomingPrefix + "fresh1";
  const std::string stale = root_ + "/" + kIncomingPrefix + "stale1";
  fs::create_directories(fresh);
  fs::create_directories(stale);
  // The stale folder's times are set two days back; the fresh folder keeps the time it was just
  // made.
  const struct utimbuf two_days_ago{time(nullptr) - 2 * 86400, time(nullptr) - 2 * 86400};
  ASSERT_EQ(utime(stale.c_str(), &two_days_ago), 0);
  std::vector<std::string> skipped;
  // Folders whose names start with kIncomingPrefix are neither counted as styles nor listed as
  // skipped. Only the old one is deleted.
  EXPECT_EQ(LoadOwnStyles(root_, &skipped).size(), 1u);
  EXPECT_TRUE(skipped.empty());
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(OwnStylesTest, RemovingAStyleTakesItsFolderAndItsEntry) {
  ASSERT_TRUE(Bring("one.gif", 20, 20, 1, {0, 0, 10, 10}));
  ASSERT_TRUE(Bring("two.gif", 20, 20, 1, {0, 0, 10, 10}));
  StyleLibrary library(std::make_shared<StylesInMemory>());
  EXPECT_EQ(library.LoadOwn(root_), "");
  ASSERT_EQ(library.own().size(), 2u);
  // Styles are listed in the order they were kept, so one.gif comes first.
  EXPECT_EQ(StyleLibrary::EntryText(library.own()[0]), "自定义：one.gif");  // the order kept
  const std::string folder = library.own()[0].folder;
  std::string failure;
  // kFirstOwnStyle is the library entry of the first own style; removing it must delete its folder
  // as well as its place in own().
  ASSERT_TRUE(library.RemoveOwn(kFirstOwnStyle, &failure)) << failure;
  EXPECT_FALSE(fs::exists(folder));
  ASSERT_EQ(library.own().size(), 1u);
  EXPECT_EQ(library.own()[0].name, "two.gif");
  // With one own style left, kFirstOwnStyle + 1 is past the end, and removal fails.
  EXPECT_FALSE(library.RemoveOwn(kFirstOwnStyle + 1, &failure));  // no such entry
}

// --- Generation from an own style -----------------------------------------------------------

class OwnStyleGenerationTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    controls_.set_default_answer(true);
    root_ = (dir_ / "data" / "styles").string();
    AnimationImport import(root_, "shop.gif");
    for (int k = 0; k < 3; ++k) {
      // Each frame is one flat colour whose blue byte is the frame's index 0, 1 or 2, so every
      // recorded frame can be matched to its source.
      const auto pixels = Frame(90, 70, [k](int, int) { return 0xFF204000u + static_cast<std::uint32_t>(k); });
      // Delays 70, 100 and 130 are kept as 7, 10 and 13, the values the empty interval cases
      // expect.
      ASSERT_TRUE(import.Add({pixels.data(), 90, 70, 70 + 30 * k}));
    }
    ASSERT_TRUE(import.Keep({40, 20, 30, 30}));
    ASSERT_EQ(state_->styles->LoadOwn(root_), "");
  }
  std::string root_;
};

TEST_F(OwnStyleGenerationTest, TheAnimationKeepsItsSizeItsDelaysAndGetsTheCodeInItsSquare) {
  MakeStyle(1, 1);
  Choose(kFirstOwnStyle);
  // The caption shows the kept square's side, not the animation's 90 x 70.
  EXPECT_EQ(controls_.size_caption(), "30 X 30");
  EXPECT_EQ(controls_.canvas().area_width(), 90);
  EXPECT_EQ(controls_.canvas().area_height(), 70);
  Import(qr_);
  // The background colour given is frame 0's, since the canvas shows the first frame.
  ExpectQrAt([&](int x, int y) { return controls_.canvas().pixel(x, y); }, {40, 20, 30, 30}, 0x204000);

  const struct {
    const char* interval;
    std::vector<std::string> adds;
  } cases[] = {
      {"", {"AddFrame 7 ", "AddFrame 10 ", "AddFrame 13 "}},      // the animation's own delays
      {" \xE3\x80\x80", {"AddFrame 7 ", "AddFrame 10 ", "AddFrame 13 "}},  // spaces, a full-width one too
      {"25", {"AddFrame 25 ", "AddFrame 25 ", "AddFrame 25 "}},  // typed: for every frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    sink_.calls.clear();
    controls_.set_interval_text(c.interval);
    const GenerationReport report = Generate((dir_ / "own").string());
    ASSERT_TRUE(report.saved);
    EXPECT_EQ(report.frames, 3);
    const auto calls = Calls();
    // calls[2] is Begin and calls[3] to calls[5] are the three AddFrame calls; the other calls are
    // only counted.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[2], "Begin 90 70");
    // A 24-bit row of 90 pixels is 270 bytes, padded to 272. With 70 rows and a 54-byte header,
    // that is 54 + 272 * 70 = 19094 bytes per frame.
    const std::string bmp = std::to_string(54 + ((3 * 90 + 3) & ~3) * 70);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(calls[3 + k], c.adds[k] + bmp);
    // Recorded frames count from 1, so frame k must carry the colour of source frame k - 1.
    for (int k = 1; k <= 3; ++k) {
      const BmpImage frame = RecordedFrame(k);
      EXPECT_EQ(frame.w, 90);
      EXPECT_EQ(frame.h, 70);
      ExpectQrAt([&](int x, int y) { return frame.pixel(x, y); }, {40, 20, 30, 30}, 0x204000u + k - 1);
    }
  }
}

// An own style loaded in SetUp must leave built-in style 2's caption, canvas width and output size
// as StyleFrameSize gives them.
TEST_F(OwnStyleGenerationTest, BuiltInStylesAreUnchangedBesideIt) {
  MakeStyle(2, 2);
  Choose(2);
  EXPECT_EQ(controls_.size_caption(), "282 X 282");
  EXPECT_EQ(controls_.canvas().width(), StyleFrameSize(2).w);
  ASSERT_TRUE(Generate((dir_ / "builtin").string()).saved);
  EXPECT_EQ(Calls()[2], "Begin " + std::to_string(StyleFrameSize(2).w - 5) + " " + std::to_string(StyleFrameSize(2).h - 5));
}

}  // namespace
}  // namespace veldrin::testing
