// A GIF sink for tests that writes down what generation hands it, in memory: one line per
// operation, and every frame's bitmap file. Save writes a small text file "frames N" (N: frames
// since Begin) at the name it is given and reports whether that worked.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gif/host/gif_sink.h"

namespace veldrin::testing {

class RecordingSink final : public GifSink {
 public:
  // Headroom as a component might ask: generation must leave exactly this much free.
  static constexpr std::size_t kHeadroom = 8;

  void PrepareA() override { calls.push_back("PrepareA"); }
  void PrepareB() override { calls.push_back("PrepareB"); }
  void Begin(std::int32_t width, std::int32_t height) override {
    frames.clear();
    calls.push_back("Begin " + std::to_string(width) + " " + std::to_string(height));
  }
  std::size_t frame_headroom() const override { return kHeadroom; }
  bool AddFrame(std::vector<std::uint8_t>& set, std::int32_t delay) override {
    const bool room = set.size() >= kHeadroom;
    frames.emplace_back(room ? set.begin() + kHeadroom : set.end(), set.end());
    calls.push_back("AddFrame " + std::to_string(delay) + " " +
                    (room ? std::to_string(set.size() - kHeadroom) : std::string("no-headroom")));
    return static_cast<int>(frames.size()) != refuse_frame;
  }
  bool Save(const std::string& file_name, int* written, int* failure) override {
    calls.push_back("Save " + file_name);
    *written = -1;
    *failure = 0;
    std::FILE* f = std::fopen(file_name.c_str(), "wb");
    if (!f) {
      *failure = errno;
      return false;
    }
    bool ok = std::fprintf(f, "frames %zu\n", frames.size()) > 0;
    ok = std::fclose(f) == 0 && ok;
    return ok;
  }

  std::vector<std::string> calls;
  std::vector<std::vector<std::uint8_t>> frames;  // since the last Begin
  int refuse_frame = 0;                           // the k-th frame since Begin is refused (from 1)
};

}  // namespace veldrin::testing
