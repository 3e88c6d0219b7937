// What the component writes reads back the same in independent decoders: Pillow, ImageMagick
// and FFmpeg. Each check is skipped when its decoder is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "gif/host/gif_component.h"
#include "gif_test_support.h"

namespace {

using namespace gif_test;

// Runs the command through popen and returns its standard output; stderr is captured only where
// the command redirects it. status gets pclose's wait status, or -1 when popen fails.
std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// A status of 0 means command -v exited 0, that is, the program is on PATH.
bool Have(const std::string& program) {
  int status = 0;
  Shell("command -v " + program + " >/dev/null 2>&1", &status);
  return status == 0;
}

// Frames are flattened to R, G, B bytes per pixel, top row first, the layout of rgb24 raw video
// and ImageMagick's rgb: output. Whole files can then be compared byte for byte; for example,
// 0xC03020 becomes C0 30 20.
std::vector<std::uint8_t> Rgb24(const std::vector<Picture>& frames) {
  std::vector<std::uint8_t> out;
  for (const Picture& p : frames)
    for (std::uint32_t c : p.px) {
      out.push_back(std::uint8_t(c >> 16));
      out.push_back(std::uint8_t(c >> 8));
      out.push_back(std::uint8_t(c));
    }
  return out;
}

class RoundTrip : public ::testing::Test {
 protected:
  // Writes a single GIF that every test in the suite reads; a failing ASSERT here only returns
  // early from this function.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    veldrin::GifComponent::LoadError error;
    const char* build = std::getenv("VELDRIN_BUILD_DIR");
    auto gif = veldrin::GifComponent::Load(build ? build : ".", &error);
    ASSERT_TRUE(gif);
    veldrin::GifRecords records;
    gif->PrepareA(records.gif_maker);
    gif->PrepareB(records.gif_maker);
    // Canvas 205 x 155: frame pictures 203 x 153, animation 200 x 150.
    const std::uint16_t w = 200, h = 150;
    // Width goes at byte 0 and height at byte 4 of animation_info, each as a 16-bit value in host
    // byte order.
    std::memcpy(records.animation_info, &w, 2);
    std::memcpy(records.animation_info + 4, &h, 2);
    gif->Begin(records.gif_maker, records.animation_info);
    // A still background with a moving block, a fixed QR-like block, a repeated frame, and a
    // noisy area (new noise in the third frame) large enough to fill the LZW dictionary.
    Picture base(203, 153, 0xF0F0F0);
    for (int y = 0; y < 153; ++y)
      for (int x = 0; x < 203; ++x) base.at(x, y) = ((x + y) / 6 % 3 == 0) ? 0x2060A0 : 0xF0F0F0;
    base.FillRect(140, 5, 40, 40, 0x000000);
    base.FillRect(150, 15, 20, 20, 0xFFFFFF);
    // A fixed seed makes the noise, and so the file and the expected frames, the same on every
    // run.
    std::mt19937 rng(1);
    auto noise = [&](Picture& p) {
      for (int y = 60; y < 150; ++y)
        for (int x = 80; x < 200; ++x) p.at(x, y) = 0x101010 * (rng() % 12);
    };
    noise(base);
    const int delays[] = {8, 8, 12, 8, 30};
    // The red block's x is 2 + place*5: 2, 7, 12, 12, 22.
    const int place[] = {0, 1, 2, 2, 4};  // the fourth frame repeats the third
    for (int i = 0; i < 5; ++i) {
      // The noise is redrawn into base itself, so the third, fourth and fifth frames share it.
      if (i == 2) noise(base);
      Picture p = base;
      p.FillRect(2 + place[i] * 5, 20, 10, 10, 0xC03020);
      // The low two bytes of the delay, in hundredths of a second, go to offset 0 of frame_info.
      std::memcpy(records.frame_info, &delays[i], 2);
      ASSERT_TRUE(gif->AddFrame(records.gif_maker, records.frame_info, ToBmp(p)));
      // The expected picture is the top-left 200 x 150, the animation's size, not the 203 x 153
      // frame.
      frames_.push_back(p.Crop(200, 150));
      delays_.push_back(delays[i]);
    }
    path_ = *dir_ / "roundtrip.gif";
    ASSERT_TRUE(gif->Save(records.gif_maker, path_));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
  static std::string path_;
  static std::vector<Picture> frames_;
  static std::vector<int> delays_;
};
TempDir* RoundTrip::dir_ = nullptr;
std::string RoundTrip::path_;
std::vector<Picture> RoundTrip::frames_;
std::vector<int> RoundTrip::delays_;

TEST_F(RoundTrip, Giflib) {
  const Decoded d = DecodeGif(path_);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.loop, 0);
  EXPECT_EQ(d.delays, delays_);
  EXPECT_EQ(Rgb24(d.frames), Rgb24(frames_));
}

TEST_F(RoundTrip, Pillow) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  int status = 0;
  Shell("/usr/bin/python3 -c 'import PIL' 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "Pillow not installed";
  const std::string raw = *dir_ / "pillow.raw";
  const std::string out = Shell(std::string("/usr/bin/python3 ") + VELDRIN_GIF_TEST_SCRIPTS + "/pillow_frames.py " +
                              path_ + " " + raw, &status);
  ASSERT_EQ(status, 0) << out;
  std::ostringstream want;
  want << "loop 0\ndurations ";
  // Pillow reports milliseconds, so the expected durations are the delays times 10:
  // 80,80,120,80,300.
  for (std::size_t i = 0; i < delays_.size(); ++i) want << (i ? "," : "") << delays_[i] * 10;
  want << "\n";
  EXPECT_EQ(out, want.str());
  EXPECT_EQ(ReadFile(raw), Rgb24(frames_));
}

TEST_F(RoundTrip, ImageMagick) {
  if (!Have("convert") || !Have("identify")) GTEST_SKIP() << "ImageMagick not installed";
  int status = 0;
  const std::string raw = *dir_ / "magick.rgb";
  // -coalesce writes each frame fully composed, as DecodeGif composes them.
  Shell("convert " + path_ + " -coalesce rgb:" + raw + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(raw), Rgb24(frames_));
  std::string delays = Shell("identify -format '%T,' " + path_, &status);
  std::ostringstream want;
  for (int d : delays_) want << d << ",";
  EXPECT_EQ(delays, want.str());
  // grep -c counts matching lines; identify prints one block per frame, so one match per frame is
  // expected.
  const std::string verbose = Shell("identify -verbose " + path_ + " | grep -c 'Iterations: 0'", &status);
  EXPECT_EQ(std::stoi(verbose), int(frames_.size()));
}

TEST_F(RoundTrip, FFmpeg) {
  if (!Have("ffmpeg") || !Have("ffprobe")) GTEST_SKIP() << "FFmpeg not installed";
  int status = 0;
  const std::string raw = *dir_ / "ffmpeg.rgb";
  // passthrough keeps each decoded frame as is, including the repeated fourth, instead of dropping
  // or duplicating frames for a constant rate.
  const std::string log = Shell("ffmpeg -v error -y -i " + path_ + " -f rawvideo -pix_fmt rgb24 -fps_mode passthrough " +
                              raw + " 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(ReadFile(raw), Rgb24(frames_));
  // The expected durations are the delays themselves, in the GIF's hundredth-of-second units.
  const std::string durations =
      Shell("ffprobe -v error -show_entries frame=pkt_duration -of csv=p=0 " + path_, &status);
  std::ostringstream want;
  for (int d : delays_) want << d << "\n";
  EXPECT_EQ(durations, want.str());
}

}  // namespace
