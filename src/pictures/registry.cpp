// Recognition, the decode dispatch and the picture registry.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pictures/decoders.h"
#include "pictures/file_bytes.h"
#include "pictures/pictures.h"

namespace veldrin::pictures {

// Tests run in order and the first match wins, so a file opening with 'B','M' is a Bmp whatever
// follows. Fewer than 8 bytes is never recognised, which lets every test up to the WebP one read
// the first eight bytes without its own size check.
std::optional<Kind> Sniff(std::span<const std::uint8_t> head) {
  using detail::U16;
  if (head.size() < 8) return std::nullopt;
  if (head[0] == 'B' && head[1] == 'M') return Kind::Bmp;
  if (head[0] == 0xFF && head[1] == 0xD8) return Kind::Jpeg;
  if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') return Kind::Png;
  // Icon and cursor headers differ only in the second 16-bit value (1 or 2). The third must be
  // nonzero, so a header of six zero bytes matches neither.
  if (U16(head, 0) == 0 && U16(head, 2) == 1 && U16(head, 4) > 0) return Kind::Icon;
  if (U16(head, 0) == 0 && U16(head, 2) == 2 && U16(head, 4) > 0) return Kind::Cursor;
  if (std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0)
    return Kind::Gif;
  // The PCX tests differ only in the fourth byte: 8 gives Pcx8 and 1 gives Pcx1. Any other value
  // there is not recognised, and Sniff never returns Pcx24.
  if (head[0] == 10 && head[1] <= 5 && head[2] == 1 && head[3] == 8) return Kind::Pcx8;
  if (head[0] == 10 && head[1] <= 5 && head[2] == 1 && head[3] == 1) return Kind::Pcx1;
  // The WEBP tag sits at bytes 8 to 11, past the guaranteed eight, hence the separate 12-byte
  // check.
  if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0)
    return Kind::Webp;
  return std::nullopt;
}

// Returns string literals and never null. A value outside the listed enumerators falls through to
// "unknown error".
const char* DescribeError(DecodeError e) {
  switch (e) {
    case DecodeError::Truncated: return "the file ends before the data it announces";
    case DecodeError::Corrupt: return "the file is corrupt";
    case DecodeError::Unsupported: return "a variant of the format that is not supported";
    case DecodeError::TooLarge: return "the picture is larger than the limits allow";
    case DecodeError::Unrecognised: return "not a recognised picture file";
    case DecodeError::OutOfMemory: return "out of memory";
    case DecodeError::OverBudget: return "decoding it would take more work or memory than its size warrants";
  }
  return "unknown error";
}

namespace detail {
// One record per thread, so LastDecodeCost reports the most recent Decode made on the calling
// thread only.
DecodeCost& CurrentCost() {
  thread_local DecodeCost cost;
  return cost;
}
}  // namespace detail

DecodeCost LastDecodeCost() { return detail::CurrentCost(); }

DecodeResult Decode(std::span<const std::uint8_t> file, const Limits& limits) {
  // Reset before sniffing, so a file rejected here reports zero cost rather than the previous
  // decode's.
  detail::CurrentCost() = DecodeCost{};
  const std::optional<Kind> kind = Sniff(file);
  // A short input counts as Truncated, not Unrecognised. For example, 5 bytes of a real PNG give
  // Truncated.
  if (!kind) return file.size() < 8 ? DecodeError::Truncated : DecodeError::Unrecognised;
  // Only std::bad_alloc from a decoder is turned into OutOfMemory; any other exception propagates
  // to the caller.
  try {
    switch (*kind) {
      case Kind::Bmp: return DecodeBmp(file, limits);
      case Kind::Jpeg: return DecodeJpeg(file, limits);
      case Kind::Png: return DecodePng(file, limits);
      case Kind::Icon:
      case Kind::Cursor: return DecodeIco(file, limits, *kind);
      case Kind::Gif: return DecodeGif(file, limits);
      case Kind::Pcx8:
      case Kind::Pcx24:
      case Kind::Pcx1: return DecodePcx(file, limits);
      case Kind::Webp: return DecodeWebp(file, limits);
    }
  } catch (const std::bad_alloc&) {
    return DecodeError::OutOfMemory;
  }
  return DecodeError::Unrecognised;
}

// Gives nullopt for an empty path, any open, stat or read error, and anything larger than
// kMaxFileBytes. On POSIX it also gives nullopt for anything that is not a regular file.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
#if !defined(_WIN32)
  // Opened without blocking and looked at before anything is read: a FIFO would wait for a
  // writer forever and a device such as /dev/zero never ends.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  // Directories, FIFOs and devices are refused here, before the first read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Checked before reserve, so the reservation never exceeds the cap.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried rather than treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // Checked again per chunk because the file can grow after fstat; the total kept never passes
    // kMaxFileBytes.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return std::nullopt;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
#else
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    if (n > 0) {
      if (bytes.size() + n > kMaxFileBytes) return std::nullopt;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // A short fread means end of file or an error; ferror below tells them apart.
    if (n < sizeof chunk) break;
  }
  if (std::ferror(f.get())) return std::nullopt;
  return bytes;
#endif
}

namespace {

struct Registry {
  std::unordered_map<std::int32_t, std::unique_ptr<Picture>> live;
  std::int32_t last = 0;

  // Worked case: with last == INT32_MAX and 1 still live, the loop tries 1, then 2, and returns 2
  // if that is free.
  std::int32_t Add(std::unique_ptr<Picture> picture) {
    // Numbers count up from 1, skip 0 and any number still live, and wrap after the largest.
    std::int32_t n = last;
    do {
      n = (n == INT32_MAX) ? 1 : n + 1;
    } while (live.count(n) != 0);
    // The counter keeps moving after releases, so a released number is not handed out again until
    // the count wraps round.
    last = n;
    live.emplace(n, std::move(picture));
    return n;
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

// Zero means failure; it can never be a registered number, since Add skips 0.
std::int32_t LoadPicture(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return 0;
  try {
    // Decode is called with no Limits argument here.
    DecodeResult result = Decode(bytes);
    auto* picture = std::get_if<Picture>(&result);
    if (!picture) return 0;
    // The registry owns the heap copy until ReleasePicture erases it.
    return TheRegistry().Add(std::make_unique<Picture>(std::move(*picture)));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

std::int32_t LoadPicture(const std::string& path) {
  try {
    const auto bytes = ReadWholeFile(path);
    if (!bytes) return 0;
    return LoadPicture(std::span<const std::uint8_t>(*bytes));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Releasing 0 or an unknown number does nothing. Erasing destroys the Picture, so any pointer
// Lookup gave for this number must not be used afterwards.
void ReleasePicture(std::int32_t number) {
  if (number == 0) return;
  TheRegistry().live.erase(number);
}

bool IsLive(std::int32_t number) {
  return number != 0 && TheRegistry().live.count(number) != 0;
}

// The pointer stays valid only until ReleasePicture is called with this number.
const Picture* Lookup(std::int32_t number) {
  if (number == 0) return nullptr;
  auto& live = TheRegistry().live;
  auto it = live.find(number);
  return it == live.end() ? nullptr : it->second.get();
}

}  // namespace veldrin::pictures
