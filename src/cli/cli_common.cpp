/*
 * Shared helpers for the command-line verbs: they put /dev/null on closed standard descriptors at
 * start and report a failed or closed standard output at the end, check picture inputs and output
 * names before any work, look at an existing output file as cp would, stream a descriptor into a
 * scratch file under a size limit, and parse numbers and options. When GuardStandardStreams runs
 * before other files are opened, a later open cannot be given descriptor 0, 1 or 2. Its result is
 * what FinishStdout checks later. UsageError prints the verb's message and returns the usage exit
 * status for the verb to return.
 */
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/verbs.h"
#include "files/scratch_folder.h"

namespace veldrin::cli {

StandardStreams GuardStandardStreams() {
  StandardStreams streams;
  for (int fd = 0; fd <= 2; ++fd) {
    // Only a closed descriptor makes F_GETFD fail with EBADF; an open descriptor, or any other
    // error, is left as it is.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // A closed stdout is recorded because writes to /dev/null succeed, so FinishStdout could not
    // tell otherwise.
    if (fd == 1) streams.stdout_closed = true;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open takes the lowest free descriptor, so with fd 0 closed it usually returns 0 itself and
    // no dup2 is needed; if open fails the descriptor stays closed.
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return streams;
}

bool FinishStdout(const StandardStreams& streams, std::string_view who) {
  // errno is cleared so that a flush failing without setting errno is reported as EIO (the reason
  // line), not as a stale error.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  // ferror also catches a write error from earlier output that this flush itself did not report.
  if (!streams.stdout_closed && flushed && !std::ferror(stdout)) return true;
  const char* reason = streams.stdout_closed ? "it is closed" : std::strerror(err != 0 ? err : EIO);
  std::fprintf(stderr, "%.*s: standard output: %s\n", static_cast<int>(who.size()), who.data(), reason);
  return false;
}

std::string PictureFileProblem(const std::string& path, bool allow_missing) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // ENOTDIR covers a path that passes through a regular file, such as "a.bmp/x", which is
    // treated as missing.
    if (errno == ENOENT || errno == ENOTDIR) return allow_missing ? std::string() : "no such file";
    return std::strerror(errno);
  }
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (S_ISFIFO(st.st_mode)) return "not a regular file (a FIFO)";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "not a regular file (a device)";
  if (S_ISSOCK(st.st_mode)) return "not a regular file (a socket)";
  return "not a regular file";
}

std::string OutputNameProblem(const std::string& name) {
  // A trailing slash, as in "out/", leaves an empty last part, which is refused as a folder.
  const std::string last = name.substr(name.rfind('/') + 1);  // the whole name when it has no '/'
  if (last.empty() || last == "." || last == "..") return "is a folder";
  std::error_code ec;
  // Errors go into ec and are ignored, so a name that does not exist is not a folder.
  if (std::filesystem::is_directory(name, ec)) return "is a folder";
  return {};
}

ExistingOutput LookAtOutput(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ExistingOutput::None;
  // The effective ids decide, as they do for the open that cp makes: root passes.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
    return ExistingOutput::WriteProtected;
  // Any faccessat failure other than EACCES or EPERM also counts as Replaced.
  return ExistingOutput::Replaced;
}

int RefuseWriteProtected(std::string_view who, const std::string& shown) {
  std::fprintf(stderr,
               "%.*s: %s: write-protected (this user may not write it); not replaced, as cp would not replace it: "
               "make it writable or remove it first\n",
               static_cast<int>(who.size()), who.data(), shown.c_str());
  return kExitFailure;
}

void SayReplaced(std::string_view who, const std::string& shown) {
  std::fprintf(stderr, "%.*s: replaced existing %s\n", static_cast<int>(who.size()), who.data(), shown.c_str());
}

std::string StreamToScratch(int fd, files::ScratchFolder& scratch, const std::string& name, std::size_t limit,
                            std::string* why) {
  std::string error;
  const std::string path = scratch.PathFor(name, &error);
  if (path.empty()) {
    *why = "could not be kept: no temporary folder: " + error;
    return {};
  }
  // O_EXCL and O_NOFOLLOW refuse any file or link already at the path, so each name can be used
  // only once in a scratch folder.
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    *why = std::string("could not be kept: ") + std::strerror(errno);
    return {};
  }
  std::string problem;
  std::size_t total = 0;
  char chunk[65536];
  while (problem.empty()) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = std::strerror(errno);
      break;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    // The limit is checked on the running total before the chunk is written, so an oversized
    // stream never fills the file; the message gives whole MB, rounded down.
    if (total > limit) {
      problem = "larger than " + std::to_string(limit / (1024 * 1024)) + " MB";
      break;
    }
    // write may take only part of the chunk, so the loop continues from the count written so far.
    for (ssize_t done = 0; done < got && problem.empty();) {
      const ssize_t put = write(out, chunk + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) problem = std::string("could not be kept: ") + std::strerror(errno);
      else done += put;
    }
  }
  // close can report a write error that was delayed; a problem found earlier takes precedence.
  if (close(out) != 0 && problem.empty()) problem = std::string("could not be kept: ") + std::strerror(errno);
  if (problem.empty()) return path;
  // Any problem removes the partial file, and only the path of a complete copy is returned.
  unlink(path.c_str());
  *why = problem;
  return {};
}

int UsageError(std::string_view verb, std::string_view message) {
  const int v = static_cast<int>(verb.size());
  std::fprintf(stderr, "veldrin-cli %.*s: %.*s\nsee veldrin-cli %.*s --help\n", v, verb.data(),
               static_cast<int>(message.size()), message.data(), v, verb.data());
  return kExitUsage;
}

// Accepts one optional '+' or '-' and nothing after the digits: "+7" gives 7, while "", "+",
// "++7", "7x" and values outside int's range fail. value is changed only on success.
bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;  // from_chars takes a minus sign only
  if (first == last || *first == '+') return false;
  int v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return false;
  value = v;
  return true;
}

bool ParseInterval(std::string_view text, int& value) {
  // A limit of five digits keeps v at or below 99999, so the loop cannot overflow int; signs and
  // spaces are refused.
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > kMaxInterval) return false;
  value = v;
  return true;
}

// Accepts "NAME VALUE", which moves i past the value, or "NAME=VALUE"; "--sizes" does not match
// "--size". It returns true with missing set when NAME is the last argument, so the caller can say
// what is needed.
bool TakeOption(std::string_view name, int argc, char** argv, int& i, std::string& value, bool& missing) {
  std::string_view arg = argv[i];
  missing = false;
  if (arg == name) {
    if (i + 1 >= argc) {
      missing = true;
      return true;
    }
    value = argv[++i];
    return true;
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

}  // namespace veldrin::cli
