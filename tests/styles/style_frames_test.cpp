// The committed style frames fit the program: the canvas takes the first frame's size, the GIF keeps
// the top-left (W-5) x (H-5) of it, and the QR code is stretched into the style's rectangle.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "composer/style_catalogue.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMargin = 8;           // white border kept around the QR rectangle
constexpr int kMaxWidth = 720;       // the canvas control's size on the form
constexpr int kMaxHeight = 416;
constexpr int kMinFrames = 16;
constexpr int kMaxFrames = 36;
constexpr std::uintmax_t kMaxStyleBytes = 512 * 1024;

struct Rgba {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA, 8 bits each
  const std::uint8_t* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// Decodes with libpng's simplified interface, the way the program reads PNG pictures.
bool decode(const fs::path& file, Rgba& out, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    error = image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

fs::path style_dir(int style) {
  const char* src = std::getenv("VELDRIN_SOURCE_DIR");
  return fs::path(src ? src : ".") / "ImgRes" / std::to_string(style);
}

class StyleFrames : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = style_dir(GetParam());
    ASSERT_TRUE(fs::is_directory(dir_)) << dir_ << " is missing";
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) names_.push_back(e.path().filename().string());
    std::sort(names_.begin(), names_.end());
  }
  // Every frame, decoded, in listing (animation) order.
  std::vector<Rgba> frames() const {
    std::vector<Rgba> out;
    for (const std::string& name : names_) {
      Rgba f;
      std::string error;
      EXPECT_TRUE(decode(dir_ / name, f, error)) << name << ": " << error;
      out.push_back(std::move(f));
    }
    return out;
  }
  fs::path dir_;
  std::vector<std::string> names_;
};

TEST_P(StyleFrames, EveryEntryIsANumberedFrameInAnimationOrder) {
  ASSERT_GE(names_.size(), static_cast<std::size_t>(kMinFrames));
  ASSERT_LE(names_.size(), static_cast<std::size_t>(kMaxFrames));
  for (std::size_t i = 0; i < names_.size(); ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02zu.png", i + 1);
    EXPECT_EQ(names_[i], expected);
    EXPECT_TRUE(fs::is_regular_file(dir_ / names_[i])) << names_[i];
  }
}

TEST_P(StyleFrames, OneSizeThatHoldsTheQrRectangleAndItsMargin) {
  const std::vector<Rgba> all = frames();
  ASSERT_FALSE(all.empty());
  const int w = all.front().width, h = all.front().height;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].width, w) << names_[i];
    EXPECT_EQ(all[i].height, h) << names_[i];
  }
  EXPECT_LE(w, kMaxWidth);
  EXPECT_LE(h, kMaxHeight);
  const veldrin::QrRect r = *veldrin::StyleRect(GetParam());
  // The GIF holds the top-left (W-5) x (H-5) of each frame.
  EXPECT_GE(r.left - kMargin, 0);
  EXPECT_GE(r.top - kMargin, 0);
  EXPECT_LE(r.left + r.width + kMargin, w - 5);
  EXPECT_LE(r.top + r.height + kMargin, h - 5);
}

TEST_P(StyleFrames, QrRectangleAndMarginArePlainWhiteOnEveryFrame) {
  const veldrin::QrRect r = *veldrin::StyleRect(GetParam());
  for (const Rgba& f : frames()) {
    const int x0 = std::max(0, r.left - kMargin), y0 = std::max(0, r.top - kMargin);
    const int x1 = std::min(f.width, r.left + r.width + kMargin), y1 = std::min(f.height, r.top + r.height + kMargin);
    int off_white = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* p = f.at(x, y);
        if (p[0] != 255 || p[1] != 255 || p[2] != 255 || p[3] != 255) ++off_white;
      }
    EXPECT_EQ(off_white, 0);
  }
}

// Mean absolute channel difference between two frames of one size.
double difference(const Rgba& a, const Rgba& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / static_cast<double>(a.pixels.size());
}

TEST_P(StyleFrames, AnimatesAndLoopsWithoutAJump) {
  const std::vector<Rgba> all = frames();
  ASSERT_GE(all.size(), 2u);
  for (const Rgba& f : all) ASSERT_EQ(f.pixels.size(), all.front().pixels.size());
  double largest_step = 0;
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    const double d = difference(all[i], all[i + 1]);
    EXPECT_GT(d, 0.0) << names_[i] << " and " << names_[i + 1] << " are the same picture";
    largest_step = std::max(largest_step, d);
  }
  // From the last frame back to the first is one more ordinary step.
  EXPECT_LE(difference(all.back(), all.front()), 1.25 * largest_step);
}

TEST_P(StyleFrames, CommittedFramesAreSmall) {
  std::uintmax_t bytes = 0;
  for (const std::string& name : names_) bytes += fs::file_size(dir_ / name);
  EXPECT_LE(bytes, kMaxStyleBytes);
}

INSTANTIATE_TEST_SUITE_P(AllStyles, StyleFrames, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return "Style" + std::to_string(info.param); });

}  // namespace
