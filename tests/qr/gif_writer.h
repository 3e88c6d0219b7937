// Writes small GIF files with giflib's encoder, image by image, so that a test controls every
// field the reader has to honour: disposal, transparency, local palettes, offsets, interlacing.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qr_test {

struct GifImage {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indexes;       // width * height, top row first
  std::vector<std::uint32_t> local;        // local palette 0xRRGGBB (empty: the global one)
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
  int delay = 0;
  bool interlace = false;
};

inline ColorMapObject* MakeMap(const std::vector<std::uint32_t>& colours) {
  int size = 2;
  while (size < static_cast<int>(colours.size())) size *= 2;
  std::vector<GifColorType> c(size, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < colours.size(); ++i)
    c[i] = {std::uint8_t(colours[i] >> 16), std::uint8_t(colours[i] >> 8), std::uint8_t(colours[i])};
  return GifMakeMapObject(size, c.data());
}

// Returns false when giflib refuses something.
inline bool WriteGif(const std::string& path, int screen_w, int screen_h,
                     const std::vector<std::uint32_t>& global, const std::vector<GifImage>& images) {
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  if (gif == nullptr) return false;
  EGifSetGifVersion(gif, true);
  ColorMapObject* gmap = MakeMap(global);
  bool ok = EGifPutScreenDesc(gif, screen_w, screen_h, 8, 0, gmap) == GIF_OK;
  GifFreeMapObject(gmap);
  for (const GifImage& im : images) {
    if (!ok) break;
    GraphicsControlBlock gcb{im.disposal, false, im.delay, im.transparent};
    GifByteType ext[4];
    const std::size_t len = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_OK;
    ColorMapObject* lmap = im.local.empty() ? nullptr : MakeMap(im.local);
    ok = ok && EGifPutImageDesc(gif, im.left, im.top, im.width, im.height, im.interlace, lmap) == GIF_OK;
    if (lmap != nullptr) GifFreeMapObject(lmap);
    // Interlaced images are stored in pass order.
    std::vector<int> rows;
    if (im.interlace) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < im.height; y += step[p]) rows.push_back(y);
    } else {
      for (int y = 0; y < im.height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      if (!ok) break;
      std::vector<GifPixelType> line(im.indexes.begin() + std::size_t(y) * im.width,
                                     im.indexes.begin() + std::size_t(y + 1) * im.width);
      ok = EGifPutLine(gif, line.data(), im.width) == GIF_OK;
    }
    // giflib 5.2 drops (without freeing) an image's local palette when the next image has none.
    if (gif->Image.ColorMap != nullptr) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
  }
  return EGifCloseFile(gif, &err) == GIF_OK && ok;
}

}  // namespace qr_test
