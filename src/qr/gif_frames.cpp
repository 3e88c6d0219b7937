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
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "formats/gif_format.h"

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
  explicit OpenFile(const std::string& path) : owned_(true) {
    // Not blocking on a FIFO or a device; only a regular file is read.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    if (!IsRegular(fd_)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // A descriptor the caller keeps open (and closes).
  explicit OpenFile(int fd) : fd_(fd >= 0 && IsRegular(fd) ? fd : -1), owned_(false) {}
  ~OpenFile() {
    if (fd_ >= 0 && owned_) ::close(fd_);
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
  static bool IsRegular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  int fd_ = -1;
  bool owned_;
};

bool HasGifSignature(const OpenFile& file) {
  char head[gif_format::kSignatureSize] = {};
  if (!file.ok() || file.ReadAt(0, head, sizeof head) != sizeof head) return false;
  const std::string_view signature(head, sizeof head);
  return signature == gif_format::kSignature87a || signature == gif_format::kSignature89a;
}

// One reading position in the open file, for giflib's input function. giflib asks for a few
// bytes at a time (a record type, a block length): the file is read a buffer at a time, so a
// file of a million small frames costs a few hundred reads, not tens of millions.
struct Cursor {
  explicit Cursor(const OpenFile* f) : file(f), buffer(kBufferBytes) {}
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  const OpenFile* file;
  std::uint64_t offset = 0;        // of buffer[0] in the file
  std::vector<GifByteType> buffer;
  std::size_t used = 0, filled = 0;
};

int ReadFromCursor(GifFileType* gif, GifByteType* out, int n) {
  auto* cursor = static_cast<Cursor*>(gif->UserData);
  int got = 0;
  while (got < n) {
    if (cursor->used == cursor->filled) {
      cursor->offset += cursor->filled;
      cursor->used = 0;
      cursor->filled = cursor->file->ReadAt(cursor->offset, cursor->buffer.data(), cursor->buffer.size());
      if (cursor->filled == 0) break;
    }
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n - got), cursor->filled - cursor->used);
    std::memcpy(out + got, cursor->buffer.data() + cursor->used, take);
    cursor->used += take;
    got += static_cast<int>(take);
  }
  return got;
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

// giflib keeps a record of every image descriptor it has read (and a copy of its local palette)
// until the handle is closed: a file of a million tiny frames would cost their records. They
// are dropped after each image; nothing here uses them.
void ForgetSavedImages(GifFileType* gif) {
  GifFreeSavedImages(gif);
  gif->SavedImages = nullptr;
  gif->ImageCount = 0;
}

// Skips the rest of an image's data once some of it has been decoded: the decoder reads whole
// sub-blocks, so the next byte is the length of the next one. False on a read error.
bool SkipRestOfImage(GifFileType* gif) {
  GifByteType* block = nullptr;
  do {
    if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
  } while (block != nullptr);
  return true;
}

// How many rows of an image `height` rows high, `interlaced` or not, are to be decoded, in the
// order they are stored, so that every row above `visible` (the rows inside the screen) is.
int RowsToDecode(int height, bool interlaced, int visible) {
  if (visible <= 0) return 0;
  if (!interlaced || visible >= height) return std::min(height, visible);
  int stored = 0, needed = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kPassStart[pass]; y < height; y += kPassStep[pass]) {
      ++stored;
      if (y < visible) needed = stored;
    }
  return needed;
}

// A rectangle [left, right) x [top, bottom) of the screen; empty when right <= left.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  void Add(int l, int t, int r, int b) {
    if (empty()) {
      *this = Box{l, t, r, b};
      return;
    }
    left = std::min(left, l);
    top = std::min(top, t);
    right = std::max(right, r);
    bottom = std::max(bottom, b);
  }
};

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

// Whether an image is one the helper below may decode: large enough to be worth handing over
// (a small one costs less than the hand-over), inside the screen from top to bottom (the reader
// decodes only the rows inside the screen of the others) and no larger than the screen.
constexpr std::uint64_t kHelpedArea = 16 * 1024;
bool Helped(const GifImageDesc& d, int screen_height, std::uint64_t max_area) {
  const std::uint64_t area = static_cast<std::uint64_t>(std::max(d.Width, 0)) * static_cast<std::uint64_t>(std::max(d.Height, 0));
  return d.Width > 0 && d.Height > 0 && d.Top + d.Height <= screen_height && area >= kHelpedArea && area <= max_area;
}

// Decodes every second helped image (the 2nd, 4th, ... of those Helped) on a thread of its own, through a handle of its
// own on the same file, a little ahead of the reader, which decodes the others and lays them all
// onto the screen in order. The thread only ever helps: an image it did not decode (too large,
// damaged, or the thread gave up) the reader decodes itself, and so meets any damage where it
// would have anyway.
class EverySecondImage {
 public:
  EverySecondImage(const OpenFile& file, std::uint64_t max_area, int screen_height)
      : max_area_(max_area), screen_height_(screen_height), cursor_(&file) {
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
      ForgetSavedImages(gif);
      const GifImageDesc d = gif->Image;
      if (!Helped(d, screen_height_, max_area_)) {
        if (!SkipImage(gif)) return;
        continue;
      }
      if (ordinal++ % 2 == 0) {
        if (!SkipImage(gif)) return;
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
  const int screen_height_;
  Cursor cursor_;
  std::unique_ptr<GifFileType, Closer> gif_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Decoded> ready_;
  bool finished_ = false, stop_ = false;
  std::thread thread_;
};

Result ReadOpenFile(const OpenFile& file, const std::function<bool(const Frame&)>& on_frame,
                    const Limits& limits) {
  Result result;
  if (!HasGifSignature(file)) {
    result.status = Status::NotGif;
    result.error = "not a GIF file";
    return result;
  }
  int err = 0;
  Cursor cursor(&file);
  std::unique_ptr<GifFileType, Closer> gif(OpenGif(&cursor, &err));
  if (!gif) {
    result.status = err == D_GIF_ERR_NOT_GIF_FILE ? Status::NotGif : Status::Corrupt;
    result.error = GifError(err);
    return result;
  }
  const int sw = gif->SWidth, sh = gif->SHeight;
  const std::string screen_size = std::to_string(sw) + "x" + std::to_string(sh);
  if (sw <= 0 || sh <= 0 || sw > limits.max_side || sh > limits.max_side ||
      static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh) > limits.max_pixels) {
    result.status = Status::TooLarge;
    result.error = "logical screen " + screen_size + " is too large";
    return result;
  }
  const std::size_t area = static_cast<std::size_t>(sw) * sh;
  // The screen is made at the first image, once the screen-to-image rule has passed.
  std::vector<std::uint32_t> screen, saved;
  std::vector<GifPixelType> line;
  Control next;
  std::uint64_t work = 0;
  // Where the last frame's disposal changed the screen (nothing before the first frame).
  Box cleared;
  // Helped images are counted from 0; every second one may come decoded from the helper.
  int ordinal = 0;
  std::optional<EverySecondImage> helper;

  auto fail = [&](const std::string& what) {
    result.status = Status::Corrupt;
    result.error = what + ": " + GifError(gif->Error);
    return result;
  };
  // Counts work; false (the result says why) once the file's budget is spent.
  auto spend = [&](std::uint64_t pixels) {
    work += pixels;
    if (work <= limits.max_work) return true;
    result.status = Status::OverBudget;
    result.error = "reading it would take more work than its " + std::to_string(result.frames) +
                   " frames so far warrant (over " + std::to_string(limits.max_work) + " pixels of work)";
    return false;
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
    ForgetSavedImages(gif.get());
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0 || d.Width > 65535 || d.Height > 65535)
      return fail("image size");
    if (screen.empty()) {
      const std::uint64_t image = static_cast<std::uint64_t>(d.Width) * static_cast<std::uint64_t>(d.Height);
      if (area > limits.free_screen_pixels && area / limits.screen_per_image_pixel > image) {
        result.status = Status::TooLarge;
        result.error = "logical screen " + screen_size + " is too large for its first image of " +
                       std::to_string(d.Width) + "x" + std::to_string(d.Height);
        return result;
      }
      screen.assign(area, 0);
      if (!VELDRIN_NO_THREADS && std::thread::hardware_concurrency() >= 2) helper.emplace(file, static_cast<std::uint64_t>(area), sh);
    }
    // The image's part on the screen.
    const int left = std::min<int>(d.Left, sw), top = std::min<int>(d.Top, sh);
    const int right = std::min(d.Left + d.Width, sw), bottom = std::min(d.Top + d.Height, sh);
    const int columns = right - left;
    const int decode_rows = RowsToDecode(d.Height, d.Interlace, sh - d.Top);
    if (!spend(kFrameWork + static_cast<std::uint64_t>(decode_rows) * static_cast<std::uint64_t>(d.Width)))
      return result;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (next.disposal == DISPOSE_PREVIOUS) {
      // Only what the image covers can change before it is restored.
      if (!spend(2 * static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(bottom - top))) return result;
      saved.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(bottom - top));
      for (int y = top; y < bottom; ++y)
        std::copy_n(screen.data() + static_cast<std::size_t>(y) * sw + left, columns,
                    saved.data() + static_cast<std::size_t>(y - top) * columns);
    }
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
    // The bounds of the pixels that changed since the last frame: what its disposal changed,
    // widened by every pixel this image changes.
    Box changed = cleared;
    auto lay = [&](int y, const GifPixelType* pixels) {
      const int sy = d.Top + y;
      if (sy >= sh) return;
      std::uint32_t* row = screen.data() + static_cast<std::size_t>(sy) * sw;
      int first = columns, last = -1;
      for (int x = 0; x < columns; ++x) {
        const std::uint32_t colour = colours[pixels[x]];
        if (colour != 0 && row[d.Left + x] != colour) {
          row[d.Left + x] = colour;
          first = std::min(first, x);
          last = x;
        }
      }
      if (last >= 0) changed.Add(d.Left + first, sy, d.Left + last + 1, sy + 1);
    };
    std::optional<std::vector<GifPixelType>> decoded;
    if (Helped(d, sh, static_cast<std::uint64_t>(area))) {
      if (ordinal % 2 == 1 && helper) decoded = helper->Take(ordinal);
      ++ordinal;
    }
    if (decoded) {
      if (!SkipImage(gif.get())) return fail("reading image data");
      for (int y = 0; y < d.Height; ++y) lay(y, decoded->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width));
    } else if (decode_rows == 0) {
      if (!SkipImage(gif.get())) return fail("reading image data");
    } else {
      line.resize(static_cast<std::size_t>(d.Width));
      int stored = 0;
      const int passes = d.Interlace ? 4 : 1;
      for (int pass = 0; pass < passes && stored < decode_rows; ++pass) {
        const int start = d.Interlace ? kPassStart[pass] : 0, step = d.Interlace ? kPassStep[pass] : 1;
        for (int y = start; y < d.Height && stored < decode_rows; y += step, ++stored) {
          if (DGifGetLine(gif.get(), line.data(), d.Width) != GIF_OK) return fail("reading image data");
          lay(y, line.data());
        }
      }
      // Rows below the screen are skipped undecoded.
      if (decode_rows < d.Height && !SkipRestOfImage(gif.get())) return fail("reading image data");
    }
    Frame frame{result.frames, next.delay, sw, sh, screen.data()};
    if (result.frames == 0) changed = Box{0, 0, sw, sh};
    if (!changed.empty()) {
      frame.changed_left = changed.left;
      frame.changed_top = changed.top;
      frame.changed_width = changed.right - changed.left;
      frame.changed_height = changed.bottom - changed.top;
    }
    ++result.frames;
    if (!on_frame(frame)) {
      result.status = Status::Stopped;
      return result;
    }
    cleared = Box{};
    if (next.disposal == DISPOSE_BACKGROUND || next.disposal == DISPOSE_PREVIOUS) {
      if (!spend(static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(bottom - top))) return result;
      for (int y = top; y < bottom; ++y) {
        std::uint32_t* row = screen.data() + static_cast<std::size_t>(y) * sw + left;
        const std::uint32_t* to = next.disposal == DISPOSE_PREVIOUS ? saved.data() + static_cast<std::size_t>(y - top) * columns : nullptr;
        int first = columns, last = -1;
        for (int x = 0; x < columns; ++x) {
          const std::uint32_t value = to != nullptr ? to[x] : 0u;
          if (row[x] != value) {
            row[x] = value;
            first = std::min(first, x);
            last = x;
          }
        }
        if (last >= 0) cleared.Add(left + first, y, left + last + 1, y + 1);
      }
    }
    next = Control{};
  }
  if (result.frames == 0) {
    result.status = Status::Corrupt;
    result.error = "the file holds no image";
  }
  return result;
}

}  // namespace

Result ReadFrames(const std::string& path, const std::function<bool(const Frame&)>& on_frame,
                  const Limits& limits) {
  const OpenFile file(path);
  return ReadOpenFile(file, on_frame, limits);
}

Result ReadFrames(int fd, const std::function<bool(const Frame&)>& on_frame, const Limits& limits) {
  const OpenFile file(fd);
  return ReadOpenFile(file, on_frame, limits);
}

}  // namespace veldrin::gifread
