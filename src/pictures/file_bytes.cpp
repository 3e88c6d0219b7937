#include "pictures/file_bytes.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veldrin::pictures {

std::size_t DeclaredFileBytes(std::span<const std::uint8_t> head) {
  const std::optional<Kind> kind = Sniff(head);
  if (!kind) return 0;
  if (*kind == Kind::Webp && head.size() >= 8) {
    // RIFF: the size after the first 8 bytes, padded to even.
    const std::uint64_t riff = std::uint64_t(head[4]) | std::uint64_t(head[5]) << 8 |
                               std::uint64_t(head[6]) << 16 | std::uint64_t(head[7]) << 24;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kMaxFileBytes, 8 + riff + (riff & 1)));
  }
  return kMaxFileBytes;
}

namespace {

// Why a name that open() refused cannot be read. A folder is named as such even where it may not
// be opened.
FileError OpenFailure(const std::string& path, int error) {
  if (error == ENOENT || error == ENOTDIR) return FileError::Missing;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return FileError::Directory;
    if (!S_ISREG(st.st_mode)) return FileError::NotRegular;
  }
  return FileError::Unreadable;
}

}  // namespace

std::variant<std::vector<std::uint8_t>, FileError> ReadWholeFile(const std::string& path) {
  if (path.empty()) return FileError::NoName;
  // Opened without blocking and looked at before anything is read: a FIFO would wait for a
  // writer forever and a device such as /dev/zero never ends.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenFailure(path, errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileError::Unreadable;
  if (S_ISDIR(st.st_mode)) return FileError::Directory;
  if (!S_ISREG(st.st_mode)) return FileError::NotRegular;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return FileError::TooLarge;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  // What the file may hold, once its first bytes are known: a file that says size 0 and never
  // ends (/proc/self/pagemap and its kind) is not read past what its kind allows.
  std::size_t cap = kMaxFileBytes;
  bool kind_known = false;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileError::Unreadable;
    if (n == 0) break;
    // The file grew while it was read.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return FileError::TooLarge;
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (!kind_known && bytes.size() >= kSniffBytes) {
      kind_known = true;
      cap = DeclaredFileBytes(bytes);
      // No picture of a known kind: its first bytes are all the decoder needs to say so.
      if (cap == 0) {
        bytes.resize(kSniffBytes);
        return bytes;
      }
    }
    if (bytes.size() >= cap) {
      bytes.resize(cap);
      break;
    }
  }
  return bytes;
}

}  // namespace veldrin::pictures
