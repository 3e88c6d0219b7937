#include "files/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "files/writing.h"
#include "files/temporary_files.h"

namespace veldrin::files {
namespace {

constexpr int kMaxLinks = 40;           // as the kernel allows in one path
constexpr std::size_t kRandomChars = 8;
constexpr std::size_t kNameLimit = NAME_MAX;
constexpr std::size_t kStreamBuffer = 1 << 16;
constexpr int kNameAttempts = 100;

#ifdef O_PATH
constexpr int kDirOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::string Reason(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

struct PathParts {
  std::string dir;
  std::string base;
};

PathParts SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The kernel's rule for following a link (fs.protected_symlinks): anywhere but in a sticky,
// world-writable folder; there only a link of the follower's own or of the folder's owner.
bool MayFollow(const struct stat& folder, const struct stat& link) {
  if (!(folder.st_mode & S_ISVTX) || !(folder.st_mode & S_IWOTH)) return true;
  return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

constexpr const char* kRefusedLink =
    "refusing to follow the symbolic link: it lies in a shared sticky folder and belongs to another user";

// Where the bytes for `path` end up: the folder (open) and the name in it, after following the
// links that may be followed. `st` describes what is there when `exists`.
struct Resolved {
  Fd dir;
  std::string name;
  bool exists = false;
  struct stat st = {};
};

bool Resolve(const std::string& path, Resolved* out, std::string* error, bool* refused_link) {
  if (refused_link) *refused_link = false;
  if (path.empty()) {
    SetError(error, "no file name");
    return false;
  }
  PathParts parts = SplitPath(path);
  out->dir.reset(::open(parts.dir.c_str(), kDirOpenFlags));
  if (out->dir.get() < 0) {
    SetError(error, Reason("cannot open the folder", errno));
    return false;
  }
  for (int links = 0;; ++links) {
    if (parts.base.empty() || parts.base == "." || parts.base == "..") {
      SetError(error, "the name is that of a folder");
      return false;
    }
    if (::fstatat(out->dir.get(), parts.base.c_str(), &out->st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        SetError(error, Reason("cannot look at the file", errno));
        return false;
      }
      out->exists = false;
      out->name = parts.base;
      return true;
    }
    if (!S_ISLNK(out->st.st_mode)) {
      out->exists = true;
      out->name = parts.base;
      return true;
    }
    if (links == kMaxLinks) {
      SetError(error, Reason("cannot follow the symbolic link", ELOOP));
      return false;
    }
    struct stat folder;
    if (::fstat(out->dir.get(), &folder) != 0) {
      SetError(error, Reason("cannot look at the folder", errno));
      return false;
    }
    if (!MayFollow(folder, out->st)) {
      if (refused_link) *refused_link = true;
      SetError(error, kRefusedLink);
      return false;
    }
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(out->dir.get(), parts.base.c_str(), text.data(), text.size());
    if (n < 0 || std::size_t(n) >= text.size()) {
      SetError(error, Reason("cannot read the symbolic link", n < 0 ? errno : ENAMETOOLONG));
      return false;
    }
    text.resize(std::size_t(n));
    const bool absolute = !text.empty() && text[0] == '/';
    parts = SplitPath(text);
    const int next = ::openat(absolute ? AT_FDCWD : out->dir.get(), parts.dir.c_str(), kDirOpenFlags);
    if (next < 0) {
      SetError(error, Reason("cannot open the folder the symbolic link leads to", errno));
      return false;
    }
    out->dir.reset(next);
  }
}

// The process umask, read without changing it; the strictest mask when it cannot be read.
mode_t CurrentUmask() {
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return mode_t(mask & 0777);
  }
  return 077;
}

// `name` cut to at most `limit` bytes, not inside a UTF-8 character.
std::string CutName(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) --cut;
  return name.substr(0, cut);
}

}  // namespace

AtomicFile::~AtomicFile() { Abandon(); }

void AtomicFile::Fail(int err) {
  if (error_ == 0) error_ = err != 0 ? err : EIO;
}

bool AtomicFile::Open(const std::string& target, std::string* error) {
  Abandon();
  Resolved where;
  if (!Resolve(target, &where, error, nullptr)) return false;
  if (where.exists && S_ISDIR(where.st.st_mode)) {
    SetError(error, "the name is that of a folder");
    return false;
  }
  error_ = 0;
  buffer_.clear();
  if (where.exists && !S_ISREG(where.st.st_mode)) {
    // A device or a pipe: nothing to replace, so the bytes go straight to it.
    const int fd = ::openat(where.dir.get(), where.name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      SetError(error, Reason("cannot open the file", errno));
      return false;
    }
    fd_ = fd;
    mode_ = Mode::Special;
  } else {
    // A file replaced keeps its permission bits; a new one is created as usual.
    set_mode_ = where.exists;
    if (set_mode_) {
      mode_bits_ = where.st.st_mode & 0777;
      if (where.st.st_uid != ::geteuid()) mode_bits_ &= ~unsigned(CurrentUmask());
    }
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + std::string&& when optimising.
    std::string prefix = ".";
    prefix += CutName(where.name, kNameLimit - 2 - kRandomChars);
    prefix += '.';
    int create_error = 0;
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
      std::string temp = prefix + detail::RandomChars(kRandomChars);
      detail::TerminationSignalsBlocked blocked;
      const int fd = ::openat(where.dir.get(), temp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, set_mode_ ? 0600 : 0666);
      if (fd < 0) {
        create_error = errno;
        if (create_error == EEXIST) continue;
        break;
      }
      fd_ = fd;
      temp_ = std::move(temp);
      temp_slot_ = detail::RegisterTemporary(where.dir.get(), temp_.c_str());
    }
    if (fd_ >= 0) {
      mode_ = Mode::Replace;
    } else {
      // No file can be made beside the target. A regular file that may be written is then
      // written over in place, once all its bytes are known.
      const int fd = where.exists ? ::openat(where.dir.get(), where.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (fd < 0) {
        SetError(error, Reason("cannot create a file beside the target", create_error));
        return false;
      }
      fd_ = fd;
      mode_ = Mode::InPlace;
    }
  }
  dir_fd_ = where.dir.release();
  name_ = where.name;
  if (mode_ != Mode::InPlace) buffer_.reserve(kStreamBuffer);
  return true;
}

std::string AtomicFile::temporary_path() const {
  if (mode_ != Mode::Replace || temp_.empty()) return {};
  const std::string dir = "/proc/self/fd/" + std::to_string(dir_fd_);
#ifdef __EMSCRIPTEN__
  // Emscripten's in-memory file system (the browser) gives /proc/self/fd/N as a link to the
  // folder's path but does not look up names below it: the folder's path is used instead.
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink(dir.c_str(), path.data(), path.size());
  if (n <= 0 || std::size_t(n) >= path.size()) return {};
  path.resize(std::size_t(n));
  return path + "/" + temp_;
#else
  return dir + "/" + temp_;
#endif
}

int AtomicFile::TakeWritten(std::string* error) {
  if (mode_ != Mode::Replace || temp_.empty()) {
    SetError(error, "no temporary file to take");
    return -1;
  }
  Fd written(::openat(dir_fd_, temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (written.get() < 0 || ::fstat(written.get(), &st) != 0) {
    Fail(errno);
    SetError(error, Reason("cannot open the file written", errno));
    return -1;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    Fail(EPERM);
    SetError(error, "the file written is not a regular file of this user's");
    return -1;
  }
#ifdef __EMSCRIPTEN__
  // Emscripten's node file system puts a duplicate exactly at the lowest number asked for, over
  // whatever is open there: the file is opened a second time instead, and must be the same one.
  Fd copy(::openat(dir_fd_, temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat again {};
  if (copy.get() >= 0 && (::fstat(copy.get(), &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev)) {
    Fail(EPERM);
    SetError(error, "the file written was replaced while it was opened");
    return -1;
  }
#else
  Fd copy(::fcntl(written.get(), F_DUPFD_CLOEXEC, 0));
#endif
  if (copy.get() < 0) {
    Fail(errno);
    SetError(error, Reason("cannot keep the file written open", errno));
    return -1;
  }
  // The bytes are all there: Commit gives the file its bits, syncs it and renames it.
  buffer_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = copy.release();
  if (!set_mode_) {
    set_mode_ = true;
    mode_bits_ = 0666u & ~unsigned(CurrentUmask());
  }
  return written.release();
}

bool AtomicFile::Flush() {
  if (error_ == 0 && !buffer_.empty() && !detail::WriteAll(fd_, buffer_.data(), buffer_.size(), &error_)) Fail(error_);
  buffer_.clear();
  return error_ == 0;
}

bool AtomicFile::Write(const void* data, std::size_t n) {
  if (mode_ == Mode::Closed || error_ != 0) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  try {
    if (mode_ == Mode::InPlace) {
      buffer_.insert(buffer_.end(), p, p + n);
      return true;
    }
    while (n > 0) {
      if (buffer_.size() == kStreamBuffer && !Flush()) return false;
      const std::size_t k = std::min(n, kStreamBuffer - buffer_.size());
      buffer_.insert(buffer_.end(), p, p + k);
      p += k;
      n -= k;
    }
  } catch (const std::bad_alloc&) {
    Fail(ENOMEM);
    return false;
  }
  return true;
}

bool AtomicFile::FinishReplace(std::string* error) {
  Flush();
  if (error_ == 0 && set_mode_ && ::fchmod(fd_, mode_t(mode_bits_)) != 0) Fail(errno);
  if (error_ == 0 && ::fsync(fd_) != 0) Fail(errno);
  if (::close(std::exchange(fd_, -1)) != 0) Fail(errno);
  if (error_ != 0) {
    SetError(error, Reason("writing failed", error_));
    return false;
  }
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) {
    SetError(error, Reason("cannot replace the target", errno));
    return false;
  }
  detail::UnregisterTemporary(std::exchange(temp_slot_, -1));
  temp_.clear();
  return true;
}

bool AtomicFile::FinishInPlace(std::string* error) {
  if (error_ == 0) {
#if defined(__linux__)
    // Room for every byte first, so that a full disk is found before anything is overwritten.
    if (!buffer_.empty() && ::fallocate(fd_, 0, 0, off_t(buffer_.size())) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS && errno != EINVAL)
      Fail(errno);
#endif
  }
  if (error_ == 0) {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t k = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, off_t(done));
      if (k < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
        break;
      }
      done += std::size_t(k);
    }
  }
  if (error_ == 0 && ::ftruncate(fd_, off_t(buffer_.size())) != 0) Fail(errno);
  if (error_ == 0 && ::fsync(fd_) != 0) Fail(errno);
  if (::close(std::exchange(fd_, -1)) != 0) Fail(errno);
  if (error_ != 0) {
    SetError(error, Reason("writing failed", error_));
    return false;
  }
  return true;
}

bool AtomicFile::Commit(std::string* error) {
  bool ok = false;
  switch (mode_) {
    case Mode::Closed:
      SetError(error, "no file is open");
      return false;
    case Mode::Replace:
      ok = FinishReplace(error);
      break;
    case Mode::InPlace:
      ok = FinishInPlace(error);
      break;
    case Mode::Special:
      Flush();
      if (::close(std::exchange(fd_, -1)) != 0) Fail(errno);
      ok = error_ == 0;
      if (!ok) SetError(error, Reason("writing failed", error_));
      break;
  }
  Abandon();  // closes what is left and removes a temporary file that was not renamed
  return ok;
}

void AtomicFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  temp_.clear();
  detail::UnregisterTemporary(std::exchange(temp_slot_, -1));
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
  name_.clear();
  buffer_.clear();
  buffer_.shrink_to_fit();
  mode_ = Mode::Closed;
  set_mode_ = false;
  error_ = 0;
}

bool WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error) {
  AtomicFile file;
  if (!file.Open(path, error)) return false;
  file.Write(bytes);
  return file.Commit(error);
}

bool IsRefusedLink(const std::string& path) {
  Resolved where;
  bool refused = false;
  Resolve(path, &where, nullptr, &refused);
  return refused;
}

bool NoRoomLeft(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0 || fs.f_blocks == 0) return false;
  return (::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) == 0;
}

}  // namespace veldrin::files
