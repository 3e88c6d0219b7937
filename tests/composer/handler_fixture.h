// A temporary program directory with small style frames, a QR picture and a GIF component, and
// the display-free controls, for driving the three handlers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composer/handlers.h"
#include "composer/headless_controls.h"
#include "composer/pictures/pictures.h"
#include "composer/style_catalogue.h"
#include "gif/gif_component.h"

namespace veldrin::testing {

namespace fs = std::filesystem;

struct Size {
  int w, h;
};

// Frame sizes that hold each style's QR rectangle with room around it.
inline Size StyleFrameSize(int style) {
  switch (style) {
    case 1: return {262, 270};
    case 2: return {300, 385};
    default: return {240, 245};
  }
}

inline std::uint32_t FrameColour(int style, int i) {
  return 0x400000u + (static_cast<std::uint32_t>(style) << 12) + static_cast<std::uint32_t>(i) * 0x30u;
}

inline constexpr std::uint32_t kBlack = 0x000000;
inline constexpr std::uint32_t kWhite = 0xFFFFFF;

// A 24-bit BMP file; colour(x, y) gives 0x00RRGGBB.
inline void WriteBmp(const fs::path& path, int w, int h,
                     const std::function<std::uint32_t(int, int)>& colour) {
  const int stride = (w * 3 + 3) & ~3;
  const std::uint32_t image = static_cast<std::uint32_t>(stride * h);
  std::vector<std::uint8_t> b(54 + image, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, 54 + image);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  put32(34, image);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = &b[54 + static_cast<std::size_t>(h - 1 - y) * stride];
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = colour(x, y);
      row[3 * x] = static_cast<std::uint8_t>(c);
      row[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(c >> 16);
    }
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// A BMP file in the canvas picture format, read back: 24-bit, bottom row first.
struct BmpImage {
  int w = 0, h = 0;
  std::vector<std::uint8_t> bytes;
  bool Parse(std::vector<std::uint8_t> file) {
    bytes = std::move(file);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    std::memcpy(&w, &bytes[18], 4);
    std::memcpy(&h, &bytes[22], 4);
    const std::size_t stride = static_cast<std::size_t>((w * 3 + 3) & ~3);
    return w > 0 && h > 0 && bytes[28] == 24 && bytes.size() >= 54 + stride * h;
  }
  std::uint32_t pixel(int x, int y) const {
    const std::size_t stride = static_cast<std::size_t>((w * 3 + 3) & ~3);
    const std::uint8_t* p = &bytes[54 + static_cast<std::size_t>(h - 1 - y) * stride + 3 * x];
    return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
  }
};

inline std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Pictures still loaded (numbers are issued counting up from 1).
inline int LivePictures(const std::string& any_picture_file) {
  const std::int32_t probe = pictures::LoadPicture(any_picture_file);
  int live = 0;
  for (std::int32_t k = 1; k < probe; ++k) live += pictures::IsLive(k) ? 1 : 0;
  pictures::ReleasePicture(probe);
  return live;
}

class HandlerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veldrin-handlers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    set_program_directory(dir_.string());
    controls_.install_event_pump();
    // The QR picture: four quadrants, black at the top left and bottom right.
    qr_ = (dir_ / "qr.bmp").string();
    WriteBmp(qr_, 2, 2, [](int x, int y) { return x == y ? kBlack : kWhite; });
    state_.create();
  }

  void TearDown() override {
    state_.release();
    gif_.reset();
    set_event_pump(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // ImgRes/<style>/ with `count` frames named f1.bmp, f2.bmp, ... of distinct colours.
  void MakeStyle(int style, int count) {
    const fs::path d = dir_ / "ImgRes" / std::to_string(style);
    fs::create_directories(d);
    const Size s = StyleFrameSize(style);
    for (int i = 1; i <= count; ++i)
      WriteBmp(d / ("f" + std::to_string(i) + ".bmp"), s.w, s.h,
               [&](int, int) { return FrameColour(style, i); });
  }
  fs::path StyleDir(int style) const { return dir_ / "ImgRes" / std::to_string(style); }
  std::string FramePath(int style, int i) const {
    return style_directory(style) + "f" + std::to_string(i) + ".bmp";
  }

  // The recording component, installed as gif89a.fne of the program directory.
  void LoadRecorder() {
    fs::copy_file(VELDRIN_RECORDER_PATH, dir_ / "gif89a.fne");
    log_ = dir_ / "component.log";
    setenv("VELDRIN_RECORDER_LOG", log_.c_str(), 1);
    Load();
  }
  // The program's own GIF component from the build directory; false when it is not built.
  bool LoadRealComponent() {
    const char* build = std::getenv("VELDRIN_BUILD_DIR");
    if (!build || !fs::exists(fs::path(build) / "gif89a.fne")) return false;
    fs::copy_file(fs::path(build) / "gif89a.fne", dir_ / "gif89a.fne");
    Load();
    return gif_ != nullptr;
  }
  void Load() {
    GifComponent::LoadError error = GifComponent::LoadError::None;
    gif_ = GifComponent::Load(dir_.string(), &error);
    ASSERT_NE(gif_, nullptr);
  }
  // The component's log without the start-up notification.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (auto& line : ReadLines(log_))
      if (line.rfind("Notify", 0) != 0) calls.push_back(line);
    return calls;
  }
  BmpImage RecordedFrame(int k) const {
    BmpImage image;
    EXPECT_TRUE(image.Parse(ReadFile(log_.string() + "." + std::to_string(k) + ".bmp"))) << k;
    return image;
  }

  void Choose(int entry) {
    controls_.select_entry(entry);
    handle_style_chosen(state_, controls_);
  }
  void Import(const std::string& path) {
    controls_.answer_dialog(Controls::Dialog::Open, path);
    handle_import_qr(state_, controls_);
  }
  GenerationReport Generate(const std::optional<std::string>& save_as) {
    controls_.answer_dialog(Controls::Dialog::Save, save_as);
    GenerationReport report;
    handle_generate(state_, controls_, *gif_, &report);
    return report;
  }

  fs::path dir_;
  fs::path log_;
  std::string qr_;
  SharedState state_;
  HeadlessControls controls_;
  std::unique_ptr<GifComponent> gif_;
};

}  // namespace veldrin::testing
