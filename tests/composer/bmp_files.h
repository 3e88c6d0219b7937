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

namespace veldrin::testing {

namespace fs = std::filesystem;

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

}  // namespace veldrin::testing
