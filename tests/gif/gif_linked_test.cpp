// The component linked into the program: the same operations through the same sink give the same
// file, byte for byte, as gif89a.fne loaded from the build folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gif/component/linked.h"
#include "gif/host/gif_component.h"
#include "gif/host/gif_sink.h"
#include "gif_test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrin::ComponentSink;
using veldrin::GifComponent;
using veldrin::GifRecords;

// Frames of many colours, moving, with a fixed black-and-white square: what generation sends.
std::vector<std::vector<std::uint8_t>> Frames() {
  std::vector<std::vector<std::uint8_t>> frames;
  for (int k = 0; k < 5; ++k) {
    gif_test::Picture p(123, 97);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        p.at(x, y) = (std::uint32_t((x * 7 + k * 11) & 0xFF) << 16) | (std::uint32_t((y * 5 + k * 3) & 0xFF) << 8) |
                     std::uint32_t((x + y + k * 29) & 0xFF);
    for (int y = 20; y < 70; ++y)
      for (int x = 30; x < 80; ++x) p.at(x, y) = ((x / 5 + y / 5) % 2) ? 0xFFFFFFu : 0x000000u;
    frames.push_back(gif_test::ToBmp(p));
  }
  return frames;
}

// Runs one generation through `gif` and returns the file's bytes.
std::vector<std::uint8_t> Generate(GifComponent& gif, const std::string& out) {
  GifRecords records;
  ComponentSink sink(gif, records);
  sink.PrepareA();
  sink.PrepareB();
  sink.Begin(120, 94);
  for (auto& bmp : Frames()) {
    std::vector<std::uint8_t> set(sink.frame_headroom());
    set.insert(set.end(), bmp.begin(), bmp.end());
    EXPECT_TRUE(sink.AddFrame(set, 8));
  }
  int written = -1, failure = 0;
  EXPECT_TRUE(sink.Save(out, &written, &failure)) << failure;
  if (written >= 0) ::close(written);
  return gif_test::ReadFile(out);
}

TEST(LinkedComponent, WritesTheSameBytesAsTheLoadedOne) {
  const char* build = std::getenv("VELDRIN_BUILD_DIR");
  if (!build || !fs::exists(fs::path(build) / "gif89a.fne")) GTEST_SKIP() << "gif89a.fne is not built";
  char pattern[] = "/tmp/veldrin-linked-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;

  GifComponent::LoadError error = GifComponent::LoadError::None;
  std::unique_ptr<GifComponent> loaded = GifComponent::Load(build, &error);
  ASSERT_NE(loaded, nullptr);
  std::unique_ptr<GifComponent> linked = GifComponent::Linked(&veldrin_linked_GetNewInf, &error);
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(error, GifComponent::LoadError::None);

  const std::vector<std::uint8_t> a = Generate(*loaded, (dir / "loaded.gif").string());
  const std::vector<std::uint8_t> b = Generate(*linked, (dir / "linked.gif").string());
  EXPECT_GT(a.size(), 1000u);
  EXPECT_EQ(a, b);
  const gif_test::Decoded decoded = gif_test::DecodeGif((dir / "linked.gif").string());
  EXPECT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.frames.size(), 5u);

  // Shut down, a linked component takes no more calls, as a loaded one.
  linked->ShutDown();
  EXPECT_FALSE(linked->loaded());
  GifRecords records;
  EXPECT_FALSE(linked->Save(records.gif_maker, (dir / "after.gif").string()));
  EXPECT_FALSE(fs::exists(dir / "after.gif"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(LinkedComponent, NoEntryPointIsRefused) {
  GifComponent::LoadError error = GifComponent::LoadError::None;
  EXPECT_EQ(GifComponent::Linked(nullptr, &error), nullptr);
  EXPECT_EQ(error, GifComponent::LoadError::EntryPointMissing);
}

}  // namespace
