// Animated GIF: the images of the file decoded by giflib record by record and composed on the
// screen as ImageMagick's -coalesce shows them (see ReadAnimation in animation.h).
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "pictures/animation_internal.h"

namespace veldrin::pictures::animation {
namespace {

enum Disposal { kKeep, kClear, kRestore };

// What a walk over the blocks of the file finds before any image is decoded: the number of
// images, their pixels and the loop count. It follows every length in the file, so that a
// file cut short inside an image, or of more images than the limit, is refused before its
// first frame is drawn.
struct Survey {
  int screen_width = 0, screen_height = 0;
  std::uint64_t images = 0;
  std::uint64_t image_pixels = 0;
  int loop_count = 0;
};

// Skips a run of data sub-blocks starting at pos; false when the file ends inside it.
bool SkipSubBlocks(std::span<const std::uint8_t> file, std::size_t& pos) {
  while (true) {
    if (pos >= file.size()) return false;
    const std::size_t n = file[pos];
    ++pos;
    if (n == 0) return true;
    if (n > file.size() - pos) return false;
    pos += n;
  }
}

AnimationError SurveyFile(std::span<const std::uint8_t> file, Survey& s) {
  if (file.size() < 13) return AnimationError::Truncated;
  s.screen_width = file[6] | (file[7] << 8);
  s.screen_height = file[8] | (file[9] << 8);
  std::size_t pos = 13;
  if (file[10] & 0x80) pos += 3u << ((file[10] & 7) + 1);
  if (pos > file.size()) return AnimationError::Truncated;
  while (pos < file.size()) {
    const std::uint8_t introducer = file[pos++];
    if (introducer == 0x3B) break;  // the trailer
    if (introducer == 0x21) {
      if (pos >= file.size()) return AnimationError::Truncated;
      const std::uint8_t label = file[pos++];
      // NETSCAPE2.0 (or ANIMEXTS1.0): 11 bytes of name, then a sub-block 1, loops (LE16).
      if (label == 0xFF && pos + 16 <= file.size() && file[pos] == 11 &&
          (std::memcmp(file.data() + pos + 1, "NETSCAPE2.0", 11) == 0 ||
           std::memcmp(file.data() + pos + 1, "ANIMEXTS1.0", 11) == 0) &&
          file[pos + 12] == 3 && file[pos + 13] == 1)
        s.loop_count = file[pos + 14] | (file[pos + 15] << 8);
      if (!SkipSubBlocks(file, pos)) return AnimationError::Truncated;
    } else if (introducer == 0x2C) {
      if (file.size() - pos < 9) return AnimationError::Truncated;
      const std::uint64_t width = file[pos + 4] | (file[pos + 5] << 8);
      const std::uint64_t height = file[pos + 6] | (file[pos + 7] << 8);
      const std::uint8_t flags = file[pos + 8];
      pos += 9;
      if (width == 0 || height == 0) return AnimationError::Corrupt;
      if (flags & 0x80) {
        const std::size_t table = 3u << ((flags & 7) + 1);
        if (table > file.size() - pos) return AnimationError::Truncated;
        pos += table;
      }
      if (pos >= file.size()) return AnimationError::Truncated;
      ++pos;  // the LZW minimum code size
      if (!SkipSubBlocks(file, pos)) return AnimationError::Truncated;
      ++s.images;
      s.image_pixels += width * height;  // at most 2^32 per image; no overflow in practice
    } else {
      return AnimationError::Corrupt;
    }
  }
  return AnimationError::None;
}

struct MemoryReader {
  std::span<const std::uint8_t> file;
  std::size_t pos = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  if (wanted <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(wanted), reader->file.size() - reader->pos);
  std::memcpy(out, reader->file.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

AnimationError FromGiflib(int error) {
  switch (error) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON: return AnimationError::Truncated;
    case D_GIF_ERR_NOT_ENOUGH_MEM: return AnimationError::OutOfMemory;
    default: return AnimationError::Corrupt;
  }
}

// What of an image's rectangle lies on the screen.
struct Clip {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

void CopyRect(const std::vector<std::uint8_t>& from, std::size_t from_stride, std::size_t from_x,
              std::vector<std::uint8_t>& to, std::size_t to_stride, std::size_t to_x, const Clip& c, bool into_canvas) {
  const std::size_t bytes = static_cast<std::size_t>(c.x1 - c.x0) * 4;
  for (int y = c.y0; y < c.y1; ++y) {
    const std::size_t from_row = into_canvas ? static_cast<std::size_t>(y - c.y0) : static_cast<std::size_t>(y);
    const std::size_t to_row = into_canvas ? static_cast<std::size_t>(y) : static_cast<std::size_t>(y - c.y0);
    std::memcpy(to.data() + to_row * to_stride + to_x * 4, from.data() + from_row * from_stride + from_x * 4, bytes);
  }
}

}  // namespace

AnimationError ReadGif(std::span<const std::uint8_t> file, const AnimationLimits& limits,
                       const FrameCallback& on_frame, AnimationInfo& info) {
  Survey survey;
  const AnimationError surveyed = SurveyFile(file, survey);
  if (file.size() >= 13) {
    if (auto e = CheckCanvas(survey.screen_width, survey.screen_height, limits, info); e != AnimationError::None) return e;
  }
  if (surveyed != AnimationError::None) return surveyed;
  info.frame_count = static_cast<int>(std::min<std::uint64_t>(survey.images, INT32_MAX));
  info.loop_count = survey.loop_count;
  const std::size_t width = static_cast<std::size_t>(survey.screen_width);
  const std::size_t height = static_cast<std::size_t>(survey.screen_height);
  if (auto e = CheckWork(survey.images, width * height, survey.image_pixels, limits); e != AnimationError::None)
    return e;

  MemoryReader reader{file, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadBytes, &error));
  if (!gif) return FromGiflib(error);

  const std::size_t stride = width * 4;
  std::vector<std::uint8_t> canvas, saved, row;
  if (!Resize(canvas, stride * height) || !Resize(row, 65535)) return AnimationError::OutOfMemory;

  // The graphic control extension in force for the next image.
  int delay = 0, transparent = -1;
  Disposal disposal = kKeep;
  std::uint64_t done = 0;
  while (done < survey.images) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return FromGiflib(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return FromGiflib(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        const int method = (block[1] >> 2) & 7;
        disposal = method == 2 ? kClear : method == 3 ? kRestore : kKeep;
        delay = block[2] | (block[3] << 8);
        transparent = (block[1] & 1) ? block[4] : -1;
      }
      while (block != nullptr)
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return FromGiflib(gif->Error);
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return FromGiflib(gif->Error);
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > 65535 || desc.Height > 65535)
      return AnimationError::Corrupt;

    // The colour table: the image's own, else the file's. An index beyond it takes its first
    // colour, as ImageMagick does; without any table every pixel is black.
    std::uint8_t colours[256][3] = {};
    if (const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap) {
      const int count = std::min(map->ColorCount, 256);
      for (int i = 0; i < 256; ++i) {
        const GifColorType& c = map->Colors[i < count ? i : 0];
        if (count <= 0) break;
        colours[i][0] = c.Red;
        colours[i][1] = c.Green;
        colours[i][2] = c.Blue;
      }
    }

    Clip clip{std::clamp(desc.Left, 0, survey.screen_width), std::clamp(desc.Top, 0, survey.screen_height),
              static_cast<int>(std::clamp<long>(static_cast<long>(desc.Left) + desc.Width, 0, survey.screen_width)),
              static_cast<int>(std::clamp<long>(static_cast<long>(desc.Top) + desc.Height, 0, survey.screen_height))};
    const std::size_t clip_stride = clip.empty() ? 0 : static_cast<std::size_t>(clip.x1 - clip.x0) * 4;
    if (disposal == kRestore && !clip.empty()) {
      if (!Resize(saved, clip_stride * static_cast<std::size_t>(clip.y1 - clip.y0))) return AnimationError::OutOfMemory;
      CopyRect(canvas, stride, static_cast<std::size_t>(clip.x0), saved, clip_stride, 0, clip, false);
    }

    // Rows in stored order; an interlaced image stores every 8th row from 0, every 8th from 4,
    // every 4th from 2, then every 2nd from 1.
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
      for (int r = start; r < desc.Height; r += step) {
        if (DGifGetLine(gif.get(), row.data(), desc.Width) == GIF_ERROR) return FromGiflib(gif->Error);
        const int y = desc.Top + r;
        if (y < clip.y0 || y >= clip.y1) continue;
        std::uint8_t* out = canvas.data() + static_cast<std::size_t>(y) * stride;
        for (int x = clip.x0; x < clip.x1; ++x) {
          const std::uint8_t index = row[static_cast<std::size_t>(x - desc.Left)];
          if (index == transparent) continue;
          std::uint8_t* p = out + static_cast<std::size_t>(x) * 4;
          p[0] = colours[index][0];
          p[1] = colours[index][1];
          p[2] = colours[index][2];
          p[3] = 255;
        }
      }
    }

    const AnimationFrame frame =
        Frame(survey.screen_width, survey.screen_height, canvas, done, static_cast<std::uint32_t>(delay), 100);
    ++done;
    info.frames_read = static_cast<int>(done);
    if (!on_frame(frame)) return AnimationError::None;

    if (!clip.empty()) {
      if (disposal == kClear) {
        for (int y = clip.y0; y < clip.y1; ++y)
          std::memset(canvas.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(clip.x0) * 4, 0,
                      clip_stride);
      } else if (disposal == kRestore) {
        CopyRect(saved, clip_stride, 0, canvas, stride, static_cast<std::size_t>(clip.x0), clip, true);
      }
    }
    delay = 0;
    transparent = -1;
    disposal = kKeep;
  }
  return done == 0 ? AnimationError::NoFrames : AnimationError::None;
}

}  // namespace veldrin::pictures::animation
