// The animation preview plays exactly the frames a generation hands the GIF component, at the
// frame interval, round again after the last; stopping puts the still preview back, and a
// generation afterwards hands the component the same calls and pixels as one without it.
#include <gtest/gtest.h>

#include "composer/animation_preview.h"
#include "handler_fixture.h"

namespace veldrin::testing {
namespace {

class AnimationPreviewTest : public HandlerFixture {
 protected:
  // The canvas's drawing area, as the recorder stores a frame.
  std::vector<std::uint32_t> Surface() {
    const Canvas& c = controls_.canvas();
    std::vector<std::uint32_t> out;
    for (int y = 0; y < c.area_height(); ++y)
      for (int x = 0; x < c.area_width(); ++x) out.push_back(c.pixel(x, y));
    return out;
  }
  std::vector<std::uint32_t> Recorded(int k) {
    const BmpImage frame = RecordedFrame(k);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < frame.h; ++y)
      for (int x = 0; x < frame.w; ++x) out.push_back(frame.pixel(x, y));
    return out;
  }
  std::vector<std::uint8_t> RecordedBytes(int k) { return sink_.frames.at(std::size_t(k - 1)); }
  std::string Out(const std::string& name) const { return (dir_ / name).string(); }
};

TEST_F(AnimationPreviewTest, PlaysTheFramesGenerationAdds) {
  for (int style : {1, 2, 3}) {
    SCOPED_TRACE(style);
    TearDown();
    SetUp();
    MakeStyle(style, 3);
    Choose(style);
    Import(qr_);
    ASSERT_TRUE(Generate(Out("fp.gif")).saved);
    std::vector<std::vector<std::uint32_t>> added;
    for (int k = 1; k <= 3; ++k) added.push_back(Recorded(k));

    Choose(style);  // the still preview again
    const std::vector<std::uint32_t> still = Surface();
    std::unique_ptr<AnimationPreview> preview = AnimationPreview::Start(*state_, controls_);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->frame_count(), 3u);
    for (int shown = 0; shown < 7; ++shown) {
      SCOPED_TRACE(shown);
      EXPECT_EQ(preview->ShowNext(controls_), 80);  // the interval box's 8 hundredths
      EXPECT_EQ(Surface(), added[std::size_t(shown % 3)]);
    }
    preview->Stop(controls_);
    EXPECT_EQ(Surface(), still);
  }
}

TEST_F(AnimationPreviewTest, GenerationAfterwardsIsTheSame) {
  MakeStyle(2, 3);
  Choose(2);
  Import(qr_);
  ASSERT_TRUE(Generate(Out("a.gif")).saved);
  const std::vector<std::string> calls = Calls();
  std::vector<std::vector<std::uint8_t>> first;
  for (int k = 1; k <= 3; ++k) first.push_back(RecordedBytes(k));

  Choose(2);
  std::unique_ptr<AnimationPreview> preview = AnimationPreview::Start(*state_, controls_);
  ASSERT_NE(preview, nullptr);
  for (int i = 0; i < 4; ++i) preview->ShowNext(controls_);  // stopped in the middle
  preview->Stop(controls_);
  preview.reset();
  ASSERT_TRUE(Generate(Out("a.gif")).saved);
  std::vector<std::string> again = Calls();
  ASSERT_EQ(again.size(), 2 * calls.size());
  again.erase(again.begin(), again.begin() + std::ptrdiff_t(calls.size()));
  EXPECT_EQ(again, calls);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(RecordedBytes(k), first[std::size_t(k - 1)]) << k;
}

// The interval as the GIF stores it, in milliseconds; 0 and 1 hundredth show as a tenth of a
// second, as viewers show them.
TEST_F(AnimationPreviewTest, ShowsEachFrameForTheInterval) {
  MakeStyle(3, 2);
  Choose(3);
  const struct {
    const char* text;
    int ms;
  } cases[] = {{"8", 80}, {"2", 20}, {"1", 100}, {"0", 100}, {"", 100}, {"abc", 100}, {"２５", 250}, {"65536", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    controls_.set_interval_text(c.text);
    std::unique_ptr<AnimationPreview> preview = AnimationPreview::Start(*state_, controls_);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->ShowNext(controls_), c.ms);
  }
}

TEST_F(AnimationPreviewTest, WithoutAStyleItSaysSo) {
  MakeStyle(2, 2);
  EXPECT_EQ(AnimationPreview::Start(*state_, controls_), nullptr);
  EXPECT_EQ(controls_.messages(), std::vector<std::string>{"没有选择样式"});
}

}  // namespace
}  // namespace veldrin::testing
