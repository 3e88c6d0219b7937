// Generations through the program's own GIF component, the files read back with giflib.
#include <gtest/gtest.h>

#include "gif_reader.h"
#include "handler_fixture.h"

namespace veldrin::testing {
namespace {

class RealComponentTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    if (!LoadRealComponent()) GTEST_SKIP() << "gif89a.fne is not built";
  }
  std::string Out(const std::string& name) const { return (dir_ / name).string(); }
};

TEST_F(RealComponentTest, CancelledGenerationLeavesNothingForTheNextOne) {
  MakeStyle(1, 2);
  MakeStyle(3, 3);
  Choose(1);
  Import(qr_);
  EXPECT_FALSE(Generate(std::nullopt).saved);
  Choose(3);
  Import(qr_);
  controls_.set_interval_text("25");
  const GenerationReport report = Generate(Out("second"));
  ASSERT_TRUE(report.saved);
  EXPECT_EQ(controls_.messages().back(), "生成完成");

  const GifMovie movie = ReadGif(Out("second.gif"));
  ASSERT_EQ(movie.error, "");
  const Size s = StyleFrameSize(3);
  EXPECT_EQ(movie.screen_w, s.w - 5);
  EXPECT_EQ(movie.screen_h, s.h - 5);
  ASSERT_EQ(movie.frames.size(), 3u);
  const QrRect r = *style_rect(3);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const GifFrame& f = movie.frames[k];
    EXPECT_EQ(f.delay, 25);
    auto at = [&](int x, int y) { return f.rgb[static_cast<std::size_t>(y) * movie.screen_w + x]; };
    EXPECT_EQ(at(r.left, r.top), kBlack);
    EXPECT_EQ(at(r.left + r.width - 1, r.top), kWhite);
    EXPECT_EQ(at(0, 0), FrameColour(3, static_cast<int>(k) + 1));
  }
}

TEST_F(RealComponentTest, FailedSaveIsNotReportedAsDone) {
  MakeStyle(2, 1);
  Choose(2);
  Import(qr_);
  fs::create_directories(dir_ / "taken.gif" / "inside");
  const GenerationReport report = Generate(Out("taken"));
  EXPECT_FALSE(report.saved);
  ASSERT_EQ(controls_.messages().size(), 1u);
  EXPECT_NE(controls_.messages()[0].find(Out("taken.gif")), std::string::npos);
  EXPECT_NE(controls_.messages()[0].find("同名的文件夹已存在"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.gif" / "inside"));
  EXPECT_FALSE(controls_.generate_disabled());
}

}  // namespace
}  // namespace veldrin::testing
