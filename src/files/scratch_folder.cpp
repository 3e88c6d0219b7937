/*
 * Keeps one folder for short-lived files: a folder of its own is made on first use by Make with
 * mkdtemp and registered for removal on a signal, while an existing one is only used. Write and
 * PathFor call Make first and record every path they hand out in files_. RemoveAll unlinks those,
 * then removes an owned folder with whatever remains. Moves hand over the path, the file list, the
 * open parent descriptor and the signal slot and empty the source, so that only one object removes
 * them.
 */
#include "files/scratch_folder.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/temporary_files.h"
#include "files/writing.h"

namespace veldrin::files {
namespace {

// The same six X's are the mkdtemp template and the marker in Write's names that is replaced by
// random characters.
constexpr const char kRandomPart[] = "XXXXXX";
constexpr std::size_t kRandomLength = sizeof kRandomPart - 1;
constexpr int kNameAttempts = 100;

std::string Reason(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

ScratchFolder::ScratchFolder(std::string folder, std::string prefix, bool own) : prefix_(std::move(prefix)), own_(own) {
  (own ? parent_ : path_) = std::move(folder);
}

ScratchFolder ScratchFolder::MadeIn(std::string parent, std::string prefix) {
  return ScratchFolder(std::move(parent), std::move(prefix), true);
}

ScratchFolder ScratchFolder::Existing(std::string folder) { return ScratchFolder(std::move(folder), {}, false); }

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : parent_(std::move(other.parent_)),
      prefix_(std::move(other.prefix_)),
      path_(std::exchange(other.path_, {})),
      own_(std::exchange(other.own_, false)),
      files_(std::exchange(other.files_, {})),
      parent_fd_(std::exchange(other.parent_fd_, -1)),
      signal_slot_(std::exchange(other.signal_slot_, -1)) {}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
  if (this != &other) {
    // What this object held is removed before the other's state is taken over, so the old folder
    // is not left behind.
    RemoveAll();
    parent_ = std::move(other.parent_);
    prefix_ = std::move(other.prefix_);
    path_ = std::exchange(other.path_, {});
    own_ = std::exchange(other.own_, false);
    files_ = std::exchange(other.files_, {});
    parent_fd_ = std::exchange(other.parent_fd_, -1);
    signal_slot_ = std::exchange(other.signal_slot_, -1);
  }
  return *this;
}

ScratchFolder::~ScratchFolder() { RemoveAll(); }

void ScratchFolder::ForgetOnSignal() {
  // The slot is freed before the descriptor it refers to is closed, so the signal handler never
  // uses a closed descriptor; a slot of -1 is ignored.
  detail::UnregisterTemporary(signal_slot_);
  signal_slot_ = -1;
  if (parent_fd_ >= 0) ::close(parent_fd_);
  parent_fd_ = -1;
}

void ScratchFolder::Release() {
  ForgetOnSignal();
  files_.clear();
  path_.clear();
  own_ = false;
}

void ScratchFolder::RemoveAll() {
  // Files handed out are unlinked even in an existing folder; only an owned folder is then removed
  // whole.
  for (const std::string& file : files_) ::unlink(file.c_str());
  files_.clear();
  if (own_ && !path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }
  ForgetOnSignal();
}

bool ScratchFolder::Make(std::string* error) {
  if (!path_.empty()) return true;
  if (!own_) {
    SetError(error, "no folder");
    return false;
  }
  std::filesystem::path parent = parent_;
  if (parent.empty()) {
    std::error_code ec;
    parent = std::filesystem::temp_directory_path(ec);
    if (ec) {
      SetError(error, "no temporary folder: " + ec.message());
      return false;
    }
  }
  std::string pattern = (parent / (prefix_ + kRandomPart)).string();
  // No signal between making the folder and noting it as one to remove on a signal.
  const detail::TerminationSignalsBlocked blocked;
  if (::mkdtemp(pattern.data()) == nullptr) {
    SetError(error, Reason("cannot make a folder", errno));
    return false;
  }
  path_ = std::move(pattern);
  const std::filesystem::path made(path_);
  // The open parent lets the handler remove the folder by name. If opening or registering fails,
  // the folder is still made and used, only not removed on a signal.
  parent_fd_ = ::open(made.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd_ >= 0) {
    signal_slot_ = detail::RegisterTemporaryFolder(parent_fd_, made.filename().c_str());
    if (signal_slot_ < 0) ForgetOnSignal();
  }
  return true;
}

int ScratchFolder::RemoveStale(std::string parent, const std::string& prefix, long long max_age_seconds) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (parent.empty()) parent = fs::temp_directory_path(ec).string();
  if (ec || parent.empty()) return 0;
  const auto now = std::chrono::system_clock::now();
  int removed = 0;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only `prefix` plus exactly six letters or digits qualifies: with prefix "p-", "p-a1B2c3"
    // matches, "p-a1B2c" does not.
    if (name.size() != prefix.size() + kRandomLength || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool random = true;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
      const char c = name[i];
      random = random && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    struct stat st {};
    // lstat reports a link as a link, so the folder check below skips it instead of following it.
    if (!random || ::lstat(it->path().c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto changed = std::chrono::system_clock::from_time_t(st.st_mtime);
    // Folders changed more recently than max_age_seconds are kept; with 0 every matching folder
    // goes.
    if (now - changed < std::chrono::seconds(max_age_seconds)) continue;
    std::error_code remove_ec;
    if (fs::remove_all(it->path(), remove_ec) > 0 && !remove_ec) ++removed;
  }
  return removed;
}

std::string ScratchFolder::PathFor(const std::string& name, std::string* error) {
  if (!Make(error)) return {};
  // Only the path is recorded; no file is created and the name is not checked.
  files_.push_back(path_ + "/" + name);
  return files_.back();
}

std::string ScratchFolder::Write(const std::string& name, std::span<const std::uint8_t> bytes, std::string* error) {
  if (!Make(error)) return {};
  const std::size_t random_at = name.rfind(kRandomPart);
  std::string path;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    std::string chosen = name;
    if (random_at != std::string::npos) chosen.replace(random_at, kRandomLength, detail::RandomChars(kRandomLength));
    path = path_ + "/" + chosen;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Stops at any error other than EEXIST, or at EEXIST when the name has no random part. After
    // 100 taken names fd is still -1 and errno is EEXIST.
    if (fd < 0 && (errno != EEXIST || random_at == std::string::npos)) break;
  }
  if (fd < 0) {
    SetError(error, Reason("cannot create the file", errno));
    return {};
  }
  int failure = 0;
  detail::WriteAll(fd, bytes.data(), bytes.size(), &failure);
  // A close failure counts only when writing succeeded, so the first error is the one reported.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(path.c_str());
    SetError(error, Reason("writing failed", failure));
    return {};
  }
  files_.push_back(path);
  return path;
}

}  // namespace veldrin::files
