// Reads an animated GIF with giflib, independently of the program's encoder, and composes each
// frame as a viewer shows it (disposal methods and transparency applied).
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veldrin::testing {

// One frame as a viewer shows it while its delay runs: the whole logical screen after this image
// is drawn over what earlier frames left, and before this frame's disposal is applied.
struct GifFrame {
  int delay = 0;                     // hundredths of a second, as stored
  std::vector<std::uint32_t> rgb;    // screen_w * screen_h pixels, 0x00RRGGBB
};

// On success `error` is empty and `frames` holds one entry per stored image; on any failure
// `error` says which step failed and the sizes stay zero with no frames.
struct GifMovie {
  int screen_w = 0, screen_h = 0;
  std::vector<GifFrame> frames;
  std::string error;
};

inline GifMovie ReadGif(const std::string& path) {
  GifMovie movie;
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
  if (!gif) {
    movie.error = std::string("open: ") + GifErrorString(err);
    return movie;
  }
  // DGifSlurp decodes every image into SavedImages; the file is closed on this failure path as
  // well as at the end.
  if (DGifSlurp(gif) != GIF_OK) {
    movie.error = std::string("read: ") + GifErrorString(gif->Error);
    DGifCloseFile(gif, &err);
    return movie;
  }
  movie.screen_w = gif->SWidth;
  movie.screen_h = gif->SHeight;
  const std::size_t area = static_cast<std::size_t>(movie.screen_w) * movie.screen_h;
  // The screen starts all zero (black), not the file's background colour; `saved` is filled only
  // for frames that restore the previous picture.
  std::vector<std::uint32_t> screen(area, 0), saved;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    // These values stand when the image has no graphics control block: no disposal, no delay, no
    // transparency.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    DGifSavedExtensionToGCB(gif, i, &gcb);
    // A local colour table wins over the global one; with neither, every pixel of the image is
    // skipped.
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    // Snapshot before drawing so that, after this frame is recorded, the screen can go back to
    // exactly this state.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = screen;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int sx = d.Left + x, sy = d.Top + y;
        // Parts of the image that run past the right or bottom screen edge are clipped.
        if (sx >= movie.screen_w || sy >= movie.screen_h) continue;
        const int index = image.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
        // Transparent, out-of-table or unmapped pixels leave what earlier frames put there.
        // NO_TRANSPARENT_COLOR is -1, which no raster byte can equal.
        if (index == gcb.TransparentColor || !map || index >= map->ColorCount) continue;
        const GifColorType c = map->Colors[index];
        // Packed as 0x00RRGGBB, so red 0x12, green 0x34, blue 0x56 gives 0x123456.
        screen[static_cast<std::size_t>(sy) * movie.screen_w + sx] =
            (std::uint32_t(c.Red) << 16) | (std::uint32_t(c.Green) << 8) | c.Blue;
      }
    }
    // Recorded before disposal, so disposal changes only what the next frame is drawn over.
    movie.frames.push_back({gcb.DelayTime, screen});
    // Background disposal clears just this image's rectangle (clipped to the screen) back to
    // black, not the whole screen.
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = d.Top; y < d.Top + d.Height && y < movie.screen_h; ++y)
        for (int x = d.Left; x < d.Left + d.Width && x < movie.screen_w; ++x)
          screen[static_cast<std::size_t>(y) * movie.screen_w + x] = 0;
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      screen = saved;
    }
  }
  DGifCloseFile(gif, &err);
  return movie;
}

}  // namespace veldrin::testing
