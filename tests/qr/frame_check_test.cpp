// Reading a saved GIF back: which frames hold the code, in the rectangle asked for.
#include "qr/frame_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "composer/qr_import.h"
#include "pictures/pictures.h"
#include "gif_writer.h"

namespace {

namespace fs = std::filesystem;
namespace qr = veldrin::qr;

const fs::path g_dir = VELDRIN_QR_PICTURES;

class FrameCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qr::Available()) GTEST_SKIP() << "built without the QR reader";
    if (!fs::exists(g_dir / "done")) GTEST_SKIP() << "no test pictures";
    out_ = fs::temp_directory_path() / ("veldrin-framecheck-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(::getpid()));
    fs::create_directories(out_);
  }
  void TearDown() override {
    if (!out_.empty()) fs::remove_all(out_);
  }

  // Six frames of 300 x 260: the clean code (132 x 132) at (100, 60) on a background whose colour
  // changes from frame to frame (each frame has a local palette); frame `spoiled` (1-based) has a
  // black bar across the code; frames after the first are drawn as the changed part only on some
  // frames, over the previous one, with transparency.
  std::string MakeGif(int spoiled) {
    std::ifstream in(g_dir / "clean.png", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = veldrin::pictures::Decode(bytes);
    EXPECT_TRUE(std::holds_alternative<veldrin::pictures::Picture>(decoded));
    const auto code = veldrin::pictures::RenderPicture(std::get<veldrin::pictures::Picture>(decoded), 0xFFFFFF);
    const int w = 300, h = 260, cx = 100, cy = 60;
    std::vector<qr_test::GifImage> images;
    for (int f = 1; f <= 6; ++f) {
      qr_test::GifImage im;
      im.width = w;
      im.height = h;
      im.delay = 8;
      im.local = {0x000000, 0xFFFFFF, 0x101010u * static_cast<std::uint32_t>(f) + 0x400000u, 0x00FF00};
      im.indexes.assign(std::size_t(w) * h, 2);
      for (int y = 0; y < code->height; ++y)
        for (int x = 0; x < code->width; ++x)
          im.indexes[std::size_t(cy + y) * w + cx + x] = (code->pixels[std::size_t(y) * code->width + x] & 0xFF) > 127 ? 1 : 0;
      if (f == spoiled) {
        for (int y = cy + 50; y < cy + 80; ++y)
          for (int x = cx; x < cx + code->width; ++x) im.indexes[std::size_t(y) * w + x] = 0;
      }
      if (f % 2 == 0) {
        // Only a small green square changes; everything else is transparent over the last frame.
        for (std::uint8_t& i : im.indexes) i = 3;
        im.transparent = 3;
        for (int y = 0; y < 10; ++y)
          for (int x = 0; x < 10; ++x) im.indexes[std::size_t(y) * w + x] = 2;
        if (f == spoiled) {
          for (int y = cy + 50; y < cy + 80; ++y)
            for (int x = cx; x < cx + code->width; ++x) im.indexes[std::size_t(y) * w + x] = 0;
        }
      }
      images.push_back(im);
    }
    const std::string path = (out_ / "check.gif").string();
    EXPECT_TRUE(qr_test::WriteGif(path, w, h, {0, 0xFFFFFF}, images));
    return path;
  }

  fs::path out_;
};

TEST_F(FrameCheckTest, NamesTheSpoiledFrame) {
  // A whole frame spoiled also spoils the partial frame drawn over it; a partial frame spoiled
  // spoils only itself (the next whole frame covers it).
  const std::vector<std::pair<int, std::vector<int>>> cases = {{3, {3, 4}}, {4, {4}}};
  for (const auto& [spoiled, failed] : cases) {
    SCOPED_TRACE(spoiled);
    const std::string gif = MakeGif(spoiled);
    const qr::GifCheck all = qr::CheckGif(gif, std::nullopt, std::string("VELDRIN-CLEAN"));
    ASSERT_EQ(all.frames.size(), 6u);
    EXPECT_EQ(all.failed_frames(), failed);
    EXPECT_EQ(all.ok_frames(), 6 - static_cast<int>(failed.size()));
    EXPECT_FALSE(all.AllOk());
    for (const qr::FrameCheck& f : all.frames) {
      if (!f.ok) continue;
      EXPECT_NEAR(f.reading.corners[0].x, 116, 1.5);
      EXPECT_NEAR(f.reading.corners[0].y, 76, 1.5);
    }
  }
}

TEST_F(FrameCheckTest, RegionAndExpectedText) {
  const std::string gif = MakeGif(0);
  EXPECT_TRUE(qr::CheckGif(gif).AllOk());
  // Only the code's rectangle plus a margin is read; corners still in frame coordinates.
  const qr::GifCheck region = qr::CheckGif(gif, qr::Region{90, 50, 152, 152}, std::string("VELDRIN-CLEAN"));
  ASSERT_TRUE(region.AllOk());
  EXPECT_NEAR(region.frames[5].reading.corners[2].x, 216, 1.5);
  EXPECT_NEAR(region.frames[5].reading.corners[2].y, 176, 1.5);
  // A rectangle beside the code, or another text, fails every frame.
  EXPECT_EQ(qr::CheckGif(gif, qr::Region{0, 0, 90, 90}).ok_frames(), 0);
  EXPECT_EQ(qr::CheckGif(gif, std::nullopt, std::string("other")).ok_frames(), 0);
}

TEST_F(FrameCheckTest, SameReadingsAsEachFrameReadAlone) {
  // Frames are read on several threads and a rectangle seen before is not read again (with the
  // region, frames 2, 4 and 6 repeat 1, 3 and 5 unless spoiled): the readings must still be
  // those of every frame read on its own, in frame order.
  for (const int spoiled : {0, 4}) {
    for (const std::optional<qr::Region>& region : {std::optional<qr::Region>{}, std::optional<qr::Region>{{90, 50, 152, 152}}}) {
      SCOPED_TRACE(std::to_string(spoiled) + (region ? " region" : " whole"));
      const std::string gif = MakeGif(spoiled);
      std::vector<qr::Reading> alone;
      veldrin::gifread::ReadFrames(gif, [&](const veldrin::gifread::Frame& f) {
        const qr::Region r = region.value_or(qr::Region{0, 0, f.width, f.height});
        alone.push_back(qr::ReadRegion(f.pixels, f.width, f.height, r.left, r.top, r.width, r.height));
        return true;
      });
      const qr::GifCheck check = qr::CheckGif(gif, region);
      ASSERT_EQ(check.frames.size(), alone.size());
      for (std::size_t i = 0; i < alone.size(); ++i) {
        SCOPED_TRACE(i);
        const qr::Reading& got = check.frames[i].reading;
        EXPECT_EQ(check.frames[i].index, static_cast<int>(i));
        EXPECT_EQ(got.found, alone[i].found);
        EXPECT_EQ(got.text, alone[i].text);
        EXPECT_EQ(got.version, alone[i].version);
        EXPECT_EQ(got.harder_pass, alone[i].harder_pass);
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(got.corners[k].x, alone[i].corners[k].x);
          EXPECT_EQ(got.corners[k].y, alone[i].corners[k].y);
        }
      }
      EXPECT_EQ(check.failed_frames(), spoiled ? std::vector<int>{spoiled} : std::vector<int>{});
    }
  }
}

TEST_F(FrameCheckTest, DamagedFileIsNotAllOk) {
  const std::string gif = MakeGif(0);
  fs::resize_file(gif, fs::file_size(gif) - 200);
  const qr::GifCheck check = qr::CheckGif(gif);
  EXPECT_EQ(check.file.status, veldrin::gifread::Status::Corrupt);
  EXPECT_EQ(check.frames.size(), 5u);
  EXPECT_FALSE(check.AllOk());
}

TEST_F(FrameCheckTest, ABudgetLeavesFramesUncheckedNotFailed) {
  // Frame 3 is spoiled, and frame 4 is drawn over it: checked whole, frames 3 and 4 fail. Every
  // frame is read whole (300 x 260) and differs from the one before.
  const std::string gif = MakeGif(3);
  const std::uint64_t frame = 300 * 260;
  const qr::GifCheck whole = qr::CheckGif(gif, std::nullopt, std::string("VELDRIN-CLEAN"));
  EXPECT_EQ(whole.failed_frames(), (std::vector<int>{3, 4}));
  EXPECT_EQ(whole.unchecked_from, 0);
  EXPECT_EQ(veldrin::UncheckedNote(whole), "");

  struct Case {
    qr::CheckBudget budget;
    int unchecked_from;
    qr::GifCheck::Budget by;
    std::vector<int> failed;
    std::string note;
  };
  const std::vector<Case> cases = {
      // Two frames' pixels to search: frame 3 would go over; nothing checked failed.
      {{2 * frame, qr::kMaxReadPixelsLargeScreen, qr::kMaxComparedPixels}, 3, qr::GifCheck::Budget::Read, {},
       "第 3 帧起未检查：要识别的像素超过上限。"},
      // Three frames' pixels to compare: frame 3 is checked and fails, frame 4 is not checked.
      {{qr::kMaxReadPixels, qr::kMaxReadPixelsLargeScreen, 3 * frame}, 4, qr::GifCheck::Budget::Compared, {3},
       "第 4 帧起未检查：要比较的像素超过上限。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    for (const bool all_readers : {true, false}) {
      std::vector<int> seen;
      const qr::GifCheck check = qr::CheckGif(
          gif, std::nullopt, std::string("VELDRIN-CLEAN"), [&](const qr::FrameCheck& f) { seen.push_back(f.index + 1); },
          all_readers, c.budget);
      EXPECT_EQ(check.checked, c.unchecked_from - 1);
      EXPECT_EQ(static_cast<int>(seen.size()), c.unchecked_from - 1);
      EXPECT_EQ(check.ok_frames(), c.unchecked_from - 1 - static_cast<int>(c.failed.size()));
      EXPECT_EQ(check.failed_frames(), c.failed);
      EXPECT_EQ(check.unchecked_from, c.unchecked_from);
      EXPECT_EQ(check.unchecked_by, c.by);
      EXPECT_EQ(check.file.status, veldrin::gifread::Status::OverBudget);
      EXPECT_FALSE(check.AllOk());
      EXPECT_EQ(veldrin::UncheckedNote(check), c.note);
    }
  }
}

}  // namespace
