// A temporary program directory with small style frames and a QR picture, a GIF sink that
// records in memory (or the program's own component), and the display-free controls, for driving
// the three handlers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

#include "bmp_files.h"
#include "composer/handlers.h"
#include "test_controls.h"
#include "pictures/pictures.h"
#include "composer/style_catalogue.h"
#include "gif/host/gif_component.h"
#include "gif/host/gif_sink.h"
#include "recording_sink.h"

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

// The QR picture drawn into `rect`: corners from the stretched quadrants, the frame around it.
inline void ExpectQrAt(const std::function<std::uint32_t(int, int)>& pixel, QrRect r, std::uint32_t frame) {
  const int right = r.left + r.width - 1, bottom = r.top + r.height - 1;
  EXPECT_EQ(pixel(r.left, r.top), kBlack);
  EXPECT_EQ(pixel(right, r.top), kWhite);
  EXPECT_EQ(pixel(r.left, bottom), kWhite);
  EXPECT_EQ(pixel(right, bottom), kBlack);
  EXPECT_EQ(pixel(r.left - 1, r.top), frame);
  EXPECT_EQ(pixel(right + 1, bottom), frame);
  EXPECT_EQ(pixel(r.left, r.top - 1), frame);
  EXPECT_EQ(pixel(right, bottom + 1), frame);
}

class HandlerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veldrin-handlers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The QR picture: four quadrants, black at the top left and bottom right.
    qr_ = (dir_ / "qr.bmp").string();
    WriteBmp(qr_, 2, 2, [](int x, int y) { return x == y ? kBlack : kWhite; });
    state_.emplace(dir_.string());
  }

  void TearDown() override {
    component_sink_.reset();
    state_.reset();
    gif_.reset();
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
    return StyleDirectory(dir_.string(), style) + "f" + std::to_string(i) + ".bmp";
  }

  // What generation handed the recording sink.
  const std::vector<std::string>& Calls() const { return sink_.calls; }
  BmpImage RecordedFrame(int k) const {
    BmpImage image;
    const bool have = k >= 1 && static_cast<std::size_t>(k) <= sink_.frames.size();
    EXPECT_TRUE(have) << k;
    if (have) {
      const auto& bytes = sink_.frames[static_cast<std::size_t>(k - 1)];
      EXPECT_TRUE(image.Parse(bytes)) << k;
    }
    return image;
  }

  // The program's own GIF component from the build directory; false when it is not built.
  bool LoadRealComponent() {
    const char* env = std::getenv("VELDRIN_BUILD_DIR");
    if (!env) return false;
    const fs::path build = env;
    if (!fs::exists(build / "gif89a.fne")) return false;
    fs::copy_file(build / "gif89a.fne", dir_ / "gif89a.fne");
    Load();
    return gif_ != nullptr;
  }
  void Load() {
    GifComponent::LoadError error = GifComponent::LoadError::None;
    gif_ = GifComponent::Load(dir_.string(), &error);
    ASSERT_NE(gif_, nullptr);
    component_sink_.emplace(*gif_, state_->records);
  }
  // Where generation goes: the loaded component when there is one, else the recording sink.
  GifSink& Sink() { return component_sink_ ? static_cast<GifSink&>(*component_sink_) : sink_; }

  void Choose(int entry) {
    controls_.SelectEntry(entry);
    handle_style_chosen(*state_, controls_);
  }
  void Import(const std::string& path) {
    controls_.AnswerDialog(Controls::Dialog::Open, path);
    handle_import_qr(*state_, controls_);
    // These QR pictures are small patterns, not codes: a build with the QR reader says so at
    // import. Tests of what comes later look at the messages after the import.
    import_messages_ = controls_.messages().size();
  }
  std::vector<std::string> MessagesAfterImport() const {
    const auto& all = controls_.messages();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(import_messages_, all.size())), all.end()};
  }
  GenerationReport Generate(const std::optional<std::string>& save_as) {
    controls_.AnswerDialog(Controls::Dialog::Save, save_as);
    GenerationReport report;
    handle_generate(*state_, controls_, Sink(), &report);
    return report;
  }

  fs::path dir_;
  std::string qr_;
  std::size_t import_messages_ = 0;
  std::optional<SharedState> state_;  // made in SetUp, in the program directory made there
  TestControls controls_;
  std::unique_ptr<GifComponent> gif_;
  std::optional<ComponentSink> component_sink_;  // over gif_, when it is loaded
  RecordingSink sink_;
};

}  // namespace veldrin::testing
