// The GIF read-back over arbitrary files: every frame is composed and touched; nothing may crash,
// leak or read outside its buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "qr/gif_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz_gif_frames-" + std::to_string(getpid()) + ".gif";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;
  veldrin::gifread::Limits limits;
  limits.max_pixels = 4u * 1024 * 1024;
  std::uint32_t sum = 0;
  veldrin::gifread::ReadFrames(
      path,
      [&](const veldrin::gifread::Frame& frame) {
        sum += frame.pixels[0] + frame.pixels[static_cast<std::size_t>(frame.width) * frame.height - 1];
        return frame.index < 64;
      },
      limits);
  return static_cast<int>(sum & 0);
}
