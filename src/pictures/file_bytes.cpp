#include "pictures/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace veldrin::pictures {

#if !defined(_WIN32)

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
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileError::Unreadable;
    if (n == 0) break;
    // The file grew while it was read.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return FileError::TooLarge;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

#else

std::variant<std::vector<std::uint8_t>, FileError> ReadWholeFile(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return FileError::NoName;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return FileError::Missing;
  if (fs::is_directory(status)) return FileError::Directory;
  if (fs::exists(status) && !fs::is_regular_file(status)) return FileError::NotRegular;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return FileError::Unreadable;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    if (n > 0) {
      if (bytes.size() + n > kMaxFileBytes) return FileError::TooLarge;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (n < sizeof chunk) break;
  }
  if (std::ferror(f.get())) return FileError::Unreadable;
  return bytes;
}

#endif

}  // namespace veldrin::pictures
