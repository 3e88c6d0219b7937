#include "qr/gif_frames.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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

// The file, opened once: every reading of it (the signature, the reader, the helper thread) goes
// through this one descriptor, each at an offset of its own, so the bytes read are those of the
// file that was opened even if its name is given to another file meanwhile.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) {
    // Not blocking on a FIFO or a device; only a regular file is read.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  bool ok() const { return fd_ >= 0; }

  // Up to n bytes at `offset`; fewer at the end of the file or on an error.
  std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, static_cast<char*>(out) + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

 private:
  int fd_ = -1;
};

bool HasGifSignature(const OpenFile& file) {
  char head[6] = {};
  return file.ok() && file.ReadAt(0, head, 6) == 6 &&
         (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

// One reading position in the open file, for giflib's input function.
struct Cursor {
  const OpenFile* file;
  std::uint64_t offset = 0;
};

int ReadFromCursor(GifFileType* gif, GifByteType* out, int n) {
  auto* cursor = static_cast<Cursor*>(gif->UserData);
  if (n <= 0) return 0;
  const std::size_t got = cursor->file->ReadAt(cursor->offset, out, static_cast<std::size_t>(n));
  cursor->offset += got;
  return static_cast<int>(got);
}

// A giflib handle reading the open file from its start through `cursor`.
GifFileType* OpenGif(Cursor* cursor, int* err) { return DGifOpen(cursor, ReadFromCursor, err); }

// The graphic control extension that applies to the next image.
struct Control {
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
  int delay = 0;
};

// Interlaced images store rows 0, 8, 16 ... then 4, 12 ... then 2, 6 ... then 1, 3 ...
constexpr int kPassStart[4] = {0, 4, 2, 1}, kPassStep[4] = {8, 8, 4, 2};

// Skips an extension's blocks. False on a read error.
bool SkipExtension(GifFileType* gif, GifByteType* block) {
  while (block != nullptr)
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  return true;
}

// Skips an image's data without decoding it. False on a read error.
bool SkipImage(GifFileType* gif) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) != GIF_OK) return false;
  while (block != nullptr)
    if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
  return true;
}

// Decodes every second image (the 2nd, 4th, ...) on a thread of its own, through a handle of its
// own on the same file, a little ahead of the reader, which decodes the others and lays them all
// onto the screen in order. The thread only ever helps: an image it did not decode (too large,
// damaged, or the thread gave up) the reader decodes itself, and so meets any damage where it
// would have anyway.
class EverySecondImage {
 public:
  EverySecondImage(const OpenFile& file, std::uint64_t max_area) : max_area_(max_area), cursor_{&file} {
    int err = 0;
    gif_.reset(OpenGif(&cursor_, &err));
    if (!gif_) return;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      gif_.reset();
    }
  }
  ~EverySecondImage() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  EverySecondImage(const EverySecondImage&) = delete;
  EverySecondImage& operator=(const EverySecondImage&) = delete;

  // The rows (top first) of image `ordinal` (0-based; odd), or nothing: the reader decodes it.
  // Called for every odd ordinal in turn.
  std::optional<std::vector<GifPixelType>> Take(int ordinal) {
    if (!thread_.joinable()) return std::nullopt;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
    if (ready_.empty() || ready_.front().ordinal != ordinal) return std::nullopt;
    std::optional<std::vector<GifPixelType>> rows = std::move(ready_.front().rows);
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return rows;
  }

 private:
  struct Decoded {
    int ordinal;
    std::optional<std::vector<GifPixelType>> rows;
  };
  static constexpr std::size_t kAhead = 2;

  void Run() {
    try {
      Walk();
    } catch (...) {
      // Out of memory: the reader decodes what is left itself.
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  void Walk() {
    GifFileType* gif = gif_.get();
    for (int ordinal = 0;; ) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) return;
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK || !SkipExtension(gif, block)) return;
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif) != GIF_OK) return;
      const GifImageDesc d = gif->Image;
      const bool mine = ordinal++ % 2 == 1;
      if (!mine || d.Width <= 0 || d.Height <= 0 ||
          static_cast<std::uint64_t>(d.Width) * static_cast<std::uint64_t>(d.Height) > max_area_) {
        if (!SkipImage(gif)) return;
        if (mine && !Hand({ordinal - 1, std::nullopt})) return;
        continue;
      }
      std::vector<GifPixelType> rows(static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(d.Height));
      const int passes = d.Interlace ? 4 : 1;
      for (int pass = 0; pass < passes; ++pass) {
        const int start = d.Interlace ? kPassStart[pass] : 0, step = d.Interlace ? kPassStep[pass] : 1;
        for (int y = start; y < d.Height; y += step)
          if (DGifGetLine(gif, rows.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width), d.Width) != GIF_OK)
            return;  // damaged: the reader meets it itself
      }
      if (!Hand({ordinal - 1, std::move(rows)})) return;
    }
  }

  // Queues a decoded image once there is room; false when the reader has gone.
  bool Hand(Decoded decoded) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_.size() < kAhead || stop_; });
    if (stop_) return false;
    ready_.push_back(std::move(decoded));
    changed_.notify_all();
    return true;
  }

  const std::uint64_t max_area_;
  Cursor cursor_;
  std::unique_ptr<GifFileType, Closer> gif_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Decoded> ready_;
  bool finished_ = false, stop_ = false;
  std::thread thread_;
};

}  // namespace

Result ReadFrames(const std::string& path, const std::function<bool(const Frame&)>& on_frame,
                  const Limits& limits) {
  Result result;
  const OpenFile file(path);
  if (!HasGifSignature(file)) {
    result.status = Status::NotGif;
    result.error = "not a GIF file";
    return result;
  }
  int err = 0;
  Cursor cursor{&file};
  std::unique_ptr<GifFileType, Closer> gif(OpenGif(&cursor, &err));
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
  // Images are counted from 0; every second one may come decoded from the helper.
  int ordinal = 0;
  std::optional<EverySecondImage> helper;
  if (std::thread::hardware_concurrency() >= 2) helper.emplace(file, static_cast<std::uint64_t>(area));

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
      if (!SkipExtension(gif.get(), block)) return fail("reading an extension");
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return fail("reading an image descriptor");
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0 || d.Width > 65535 || d.Height > 65535)
      return fail("image size");
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (next.disposal == DISPOSE_PREVIOUS) saved = screen;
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
    auto lay = [&](int y, const GifPixelType* pixels) {
      const int sy = d.Top + y;
      if (sy >= sh) return;
      std::uint32_t* row = screen.data() + static_cast<std::size_t>(sy) * sw;
      for (int x = 0; x < columns; ++x) {
        const std::uint32_t colour = colours[pixels[x]];
        if (colour != 0) row[d.Left + x] = colour;
      }
    };
    std::optional<std::vector<GifPixelType>> decoded;
    if (ordinal % 2 == 1 && helper) decoded = helper->Take(ordinal);
    ++ordinal;
    if (decoded) {
      if (!SkipImage(gif.get())) return fail("reading image data");
      for (int y = 0; y < d.Height; ++y) lay(y, decoded->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width));
    } else {
      line.resize(static_cast<std::size_t>(d.Width));
      const int passes = d.Interlace ? 4 : 1;
      for (int pass = 0; pass < passes; ++pass) {
        const int start = d.Interlace ? kPassStart[pass] : 0, step = d.Interlace ? kPassStep[pass] : 1;
        for (int y = start; y < d.Height; y += step) {
          if (DGifGetLine(gif.get(), line.data(), d.Width) != GIF_OK) return fail("reading image data");
          lay(y, line.data());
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
