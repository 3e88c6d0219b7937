// Small BMP files for tests: writing frames and reading back canvas pictures.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_writer.h"

namespace veldrin::testing {

namespace fs = std::filesystem;

// A 24-bit BMP file; colour(x, y) gives 0x00RRGGBB.
inline void WriteBmp(const fs::path& path, int w, int h,
                     const std::function<std::uint32_t(int, int)>& colour) {
  // The whole file is built in memory, then written in one call.
  const std::vector<std::uint8_t> b =
      bmp_test::BmpFile({.width = w, .height = h}, bmp_test::BmpRows(w, h, 24, false, colour));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// A BMP file in the canvas picture format, read back: 24-bit, bottom row first.
struct BmpImage {
  int w = 0, h = 0;
  // The complete file, headers included, so pixel offsets count from the start of the file.
  std::vector<std::uint8_t> bytes;
  // Succeeds only for the "BM" signature, positive width and height, 24 bits per pixel, and enough
  // bytes for h padded rows. A negative (top-down) height is refused. The size check is done in 64
  // bits so that large headers cannot overflow it.
  bool Parse(std::vector<std::uint8_t> file) {
    bytes = std::move(file);
    using namespace bmp_layout;
    if (bytes.size() < kHeadersSize || bytes[kFileType] != kMagic0 || bytes[kFileType + 1] != kMagic1) return false;
    const std::uint8_t* info = &bytes[kFileHeaderSize];
    w = static_cast<std::int32_t>(LoadLe32(info + kInfoWidth));
    h = static_cast<std::int32_t>(LoadLe32(info + kInfoHeight));
    return w > 0 && h > 0 && LoadLe16(info + kInfoBitCount) == 24 &&
           bytes.size() >= kHeadersSize + RowStride(static_cast<std::uint64_t>(w), 24) * static_cast<std::uint64_t>(h);
  }
  // Rows are stored bottom first, so y maps to row h-1-y. Each row is padded to a multiple of four
  // bytes (37 pixels take 111 bytes, stored as 112). Pixels are blue, green, red, so p[2] is red.
  // x and y must lie inside the image.
  std::uint32_t pixel(int x, int y) const {
    const std::size_t stride = bmp_layout::RowStride(static_cast<std::uint64_t>(w), 24);
    const std::uint8_t* p = &bytes[bmp_layout::kHeadersSize + static_cast<std::size_t>(h - 1 - y) * stride + 3 * x];
    return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
  }
};

// A file that cannot be opened yields an empty vector.
inline std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Text mode; getline drops each newline, and a last line without one is still returned.
inline std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace veldrin::testing
