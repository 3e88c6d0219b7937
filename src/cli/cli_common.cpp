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
#include "composer/printable_text.h"

namespace veldrin::cli {

StandardStreams GuardStandardStreams() {
  StandardStreams streams;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) streams.stdout_closed = true;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return streams;
}

bool FinishStdout(const StandardStreams& streams, std::string_view who) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (!streams.stdout_closed && flushed && !std::ferror(stdout)) return true;
  const char* reason = streams.stdout_closed ? "it is closed" : std::strerror(err != 0 ? err : EIO);
  std::fprintf(stderr, "%.*s: standard output: %s\n", static_cast<int>(who.size()), who.data(), reason);
  return false;
}

std::string PictureFileProblem(const std::string& path, bool allow_missing) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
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

int UsageError(std::string_view verb, std::string_view message) {
  const int v = static_cast<int>(verb.size());
  // The message may quote an argument: a file name or a value with control characters in it.
  const std::string shown = EscapeControls(message);
  std::fprintf(stderr, "veldrin-cli %.*s: %s\nsee veldrin-cli %.*s --help\n", v, verb.data(), shown.c_str(), v,
               verb.data());
  return kExitUsage;
}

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
