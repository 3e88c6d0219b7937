// Test helpers: frame pictures in the canvas's BMP format, and GIF files read back with giflib
// into the pictures a viewer shows.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bmp_writer.h"

namespace gif_test {

// A picture: w x h pixels 0x00RRGGBB, top row first.
struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  Picture() = default;
  Picture(int w_, int h_, std::uint32_t fill = 0) : w(w_), h(h_), px(std::size_t(w_) * std::size_t(h_), fill) {}
  std::uint32_t& at(int x, int y) { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
  std::uint32_t at(int x, int y) const { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
  Picture Crop(int cw, int ch) const {
    Picture out(cw, ch);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) out.at(x, y) = at(x, y);
    return out;
  }
  void FillRect(int x0, int y0, int rw, int rh, std::uint32_t c) {
    for (int y = y0; y < y0 + rh; ++y)
      for (int x = x0; x < x0 + rw; ++x) at(x, y) = c;
  }
};

// The canvas picture format: a complete 24-bit BMP, bottom row first, rows padded to 4 bytes.
// Also as 32 bits (`fourth` in every fourth byte) and top row first (a negative height).
inline std::vector<std::uint8_t> ToBmp(const Picture& p, int bits = 24, bool top_down = false,
                                       std::uint8_t fourth = 0) {
  const auto rows = bmp_test::BmpRows(
      p.w, p.h, unsigned(bits), top_down, [&](int x, int y) { return p.at(x, y); }, fourth);
  return bmp_test::BmpFile({.width = p.w, .height = top_down ? -p.h : p.h, .bits = unsigned(bits)}, rows);
}

struct Decoded {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  int loop = -1;  // NETSCAPE loop count, -1 when absent
  std::vector<Picture> frames;   // what is on screen after each frame
  std::vector<int> delays;       // hundredths of a second
  int colour_count = 0;
  std::vector<std::uint32_t> palette;
};

// Reads a GIF with giflib and composes the frames the way a viewer shows them.
inline Decoded DecodeGif(const std::string& path) {
  Decoded d;
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
  if (!gif) {
    d.error = GifErrorString(err);
    return d;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    d.error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &err);
    return d;
  }
  d.width = gif->SWidth;
  d.height = gif->SHeight;
  if (gif->SColorMap) {
    d.colour_count = gif->SColorMap->ColorCount;
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      d.palette.push_back((std::uint32_t(c.Red) << 16) | (std::uint32_t(c.Green) << 8) | c.Blue);
    }
  }
  // giflib keeps the extensions that precede an image with that image.
  auto find_loop = [&](const ExtensionBlock* blocks, int count) {
    for (int e = 0; e + 1 < count; ++e)
      if (blocks[e].Function == APPLICATION_EXT_FUNC_CODE && blocks[e].ByteCount == 11 &&
          std::memcmp(blocks[e].Bytes, "NETSCAPE2.0", 11) == 0 && blocks[e + 1].ByteCount >= 3)
        d.loop = blocks[e + 1].Bytes[1] | (blocks[e + 1].Bytes[2] << 8);
  };
  find_loop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  for (int i = 0; i < gif->ImageCount; ++i)
    find_loop(gif->SavedImages[i].ExtensionBlocks, gif->SavedImages[i].ExtensionBlockCount);
  Picture screen(d.width, d.height, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    Picture before = screen;
    const GifImageDesc& r = im.ImageDesc;
    for (int y = 0; y < r.Height; ++y)
      for (int x = 0; x < r.Width; ++x) {
        const int idx = im.RasterBits[std::size_t(y) * std::size_t(r.Width) + std::size_t(x)];
        if (idx == gcb.TransparentColor) continue;
        const int sx = r.Left + x, sy = r.Top + y;
        if (sx >= d.width || sy >= d.height || !map || idx >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[idx];
        screen.at(sx, sy) = (std::uint32_t(c.Red) << 16) | (std::uint32_t(c.Green) << 8) | c.Blue;
      }
    d.frames.push_back(screen);
    d.delays.push_back(gcb.DelayTime);
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = 0; y < r.Height; ++y)
        for (int x = 0; x < r.Width; ++x)
          if (r.Left + x < d.width && r.Top + y < d.height) screen.at(r.Left + x, r.Top + y) = 0;
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      screen = before;
    }
  }
  DGifCloseFile(gif, &err);
  d.ok = true;
  return d;
}

// A scratch directory removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veldrin-gif-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace gif_test
