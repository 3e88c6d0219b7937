/*
 * Buffers writes in a 64 KiB array and flushes them to a temporary file that mkstemp creates
 * beside the target; Commit flushes, fsyncs, closes and renames it over the target, while Abandon
 * (also run by the destructor and by a failing Commit) closes and unlinks it. Calls go Open, any
 * number of Write, then Commit or Abandon. Once `failed_` is set, every later Write and Commit
 * fails.
 */
#include "gif/component/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veldrin::gif {

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& target, std::string* error) {
  // Reopening first drops any earlier uncommitted temporary file.
  Abandon();
  target_ = target;
  failed_ = false;
  used_ = 0;
  const std::size_t slash = target.rfind('/');
  // `dir` keeps its slash, so "out/a.gif" gives the pattern "out/.a.gif.XXXXXX", and a bare
  // "a.gif" gives ".a.gif.XXXXXX" in the current directory.
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) {
    if (error) *error = "no file name";
    return false;
  }
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (error) *error = "the target is a directory";
    return false;
  }
  // The temporary name stays within the usual 255-byte name limit whatever the target's length.
  std::string pattern = dir + "." + base.substr(0, 200) + ".XXXXXX";
  // mkstemp fills in the XXXXXX in place, so `pattern` now holds the real name.
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) {
    if (error) *error = std::string("cannot create a file beside the target: ") + std::strerror(errno);
    return false;
  }
  temp_ = pattern;
  // The temporary file is private until complete; give it the usual permissions then, or
  // those of the file it replaces.
  mode_t mode;
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is put back at once; with 022 the mode is
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // A failed fchmod does not fail Open; `failed_` makes Commit refuse later.
  if (fchmod(fd_, mode) != 0) failed_ = true;
  return true;
}

bool OutputFile::Flush() {
  std::size_t done = 0;
  while (done < used_) {
    // Loops over partial writes and retries on EINTR.
    const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      break;
    }
    done += std::size_t(n);
  }
  // The buffer is emptied even after a failure.
  used_ = 0;
  return !failed_;
}

bool OutputFile::Write(const void* data, std::size_t n) {
  if (fd_ < 0 || failed_) return false;
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    // The buffer is flushed only when full, so small writes reach the file in 65536-byte batches.
    if (used_ == sizeof buffer_ && !Flush()) return false;
    const std::size_t k = std::min(n, sizeof buffer_ - used_);
    std::memcpy(buffer_ + used_, p, k);
    used_ += k;
    p += k;
    n -= k;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) {
    if (error) *error = "not open";
    return false;
  }
  // Flush's result lands in `failed_`, which is checked below.
  Flush();
  if (!failed_ && fsync(fd_) != 0) failed_ = true;
  if (::close(fd_) != 0) failed_ = true;
  // Cleared before Abandon so the descriptor is not closed twice.
  fd_ = -1;
  if (failed_) {
    if (error) *error = "writing failed";
    Abandon();
    return false;
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    if (error) *error = std::string("cannot replace the target: ") + std::strerror(errno);
    Abandon();
    return false;
  }
  // Keeps the destructor's Abandon from unlinking the committed file's old name.
  temp_.clear();
  return true;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace veldrin::gif
