#include "qr/gif_frames.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace veldrin::gifread {
namespace {

struct Closer {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "unknown GIF error " + std::to_string(code);
}

bool HasGifSignature(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char head[6] = {};
  const bool ok = std::fread(head, 1, 6, f) == 6 &&
                  (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
  std::fclose(f);
  return ok;
}

// The graphic control extension that applies to the next image.
struct Control {
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
  int delay = 0;
};

}  // namespace

Result ReadFrames(const std::string& path, const std::function<bool(const Frame&)>& on_frame,
                  const Limits& limits) {
  Result result;
  if (!HasGifSignature(path)) {
    result.status = Status::NotGif;
    result.error = "not a GIF file";
    return result;
  }
  int err = 0;
  std::unique_ptr<GifFileType, Closer> gif(DGifOpenFileName(path.c_str(), &err));
  if (!gif) {
    result.status = err == D_GIF_ERR_NOT_GIF_FILE ? Status::NotGif : Status::Corrupt;
    result.error = GifError(err);
    return result;
  }
  const int sw = gif->SWidth, sh = gif->SHeight;
  if (sw <= 0 || sh <= 0 || sw > limits.max_side || sh > limits.max_side ||
      static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh) > limits.max_pixels) {
    result.status = Status::TooLarge;
    result.error = "logical screen " + std::to_string(sw) + "x" + std::to_string(sh) + " is too large";
    return result;
  }
  const std::size_t area = static_cast<std::size_t>(sw) * sh;
  std::vector<std::uint32_t> screen(area, 0), saved;
  std::vector<GifPixelType> line;
  Control next;

  auto fail = [&](const std::string& what) {
    result.status = Status::Corrupt;
    result.error = what + ": " + GifError(gif->Error);
    return result;
  };

  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return fail("reading a record");
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return fail("reading an extension");
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
          next.disposal = gcb.DisposalMode;
          next.transparent = gcb.TransparentColor;
          next.delay = gcb.DelayTime;
        }
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return fail("reading an extension");
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return fail("reading an image descriptor");
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0 || d.Width > 65535 || d.Height > 65535)
      return fail("image size");
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (next.disposal == DISPOSE_PREVIOUS) saved = screen;
    line.resize(static_cast<std::size_t>(d.Width));
    // Each index's pixel; 0 (never a drawn pixel, whose alpha is 255) where the index leaves
    // what is below: the transparent index, indices beyond the palette, or no palette at all.
    std::uint32_t colours[256] = {};
    if (map != nullptr) {
      for (int i = 0; i < map->ColorCount && i < 256; ++i) {
        const GifColorType c = map->Colors[i];
        colours[i] = 0xFF000000u | (std::uint32_t(c.Red) << 16) | (std::uint32_t(c.Green) << 8) | c.Blue;
      }
    }
    if (next.transparent >= 0 && next.transparent < 256) colours[next.transparent] = 0;
    // The columns of the image that fall on the screen.
    const int columns = std::max(0, std::min(d.Width, sw - d.Left));
    // Interlaced images store rows 0, 8, 16 ... then 4, 12 ... then 2, 6 ... then 1, 3 ...
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
      for (int y = start; y < d.Height; y += step) {
        if (DGifGetLine(gif.get(), line.data(), d.Width) != GIF_OK) return fail("reading image data");
        const int sy = d.Top + y;
        if (sy >= sh) continue;
        std::uint32_t* row = screen.data() + static_cast<std::size_t>(sy) * sw;
        for (int x = 0; x < columns; ++x) {
          const std::uint32_t colour = colours[line[x]];
          if (colour != 0) row[d.Left + x] = colour;
        }
      }
    }
    const Frame frame{result.frames, next.delay, sw, sh, screen.data()};
    ++result.frames;
    if (!on_frame(frame)) {
      result.status = Status::Stopped;
      return result;
    }
    if (next.disposal == DISPOSE_BACKGROUND) {
      for (int y = d.Top; y < d.Top + d.Height && y < sh; ++y)
        for (int x = d.Left; x < d.Left + d.Width && x < sw; ++x)
          screen[static_cast<std::size_t>(y) * sw + x] = 0;
    } else if (next.disposal == DISPOSE_PREVIOUS) {
      screen.swap(saved);
    }
    next = Control{};
  }
  if (result.frames == 0) {
    result.status = Status::Corrupt;
    result.error = "the file holds no image";
  }
  return result;
}

}  // namespace veldrin::gifread
