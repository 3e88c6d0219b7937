/*
 * Keeps a user's own styles as folders on disk, each holding a style.txt (a fixed first line, then
 * name, size, square and delays lines) and one frame file per delay. ReadOwnStyle parses and
 * checks one folder, and WriteOwnStyleFile writes the same format back. LoadOwnStyles first checks
 * the root folder's owner and permissions, deletes stale incoming folders, then reads every kept
 * folder in name order and reports those that fail. CommitOwnStyle moves a finished import's
 * folder to a fresh kept name and rewrites the style's paths. RemoveOwnStyle and
 * RemoveDamagedOwnStyle delete a whole style folder.
 */
#include "composer/own_styles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <system_error>

#include "files/atomic_file.h"

#if __has_include(<unistd.h>)
#include <sys/stat.h>
#include <unistd.h>
// Defined only where the POSIX headers exist; it turns on the owner and permission checks in
// OwnStylesFolderProblem.
#define VELDRIN_HAVE_OWNERS 1
#endif

namespace veldrin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStyleFile = "style.txt";
// The first line of style.txt must equal this exactly; a line ending in "\r" does not match.
constexpr const char* kMagicLine = "veldrin-style 1";
// Only folders whose names start with this are loaded or removed as damaged styles.
constexpr const char* kKeptPrefix = "style-";
// style.txt holds a few hundred numbers: anything much longer is not one of ours.
constexpr std::uintmax_t kMaxStyleFileBytes = 64 * 1024;
// An incoming folder this old belongs to an import that never finished.
constexpr auto kIncomingLifetime = std::chrono::hours(24);

// Example: "a/b" becomes "a/b/" and "a/b/" is unchanged; an empty folder becomes "/".
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The name as shown: control characters (a line break would end the line in style.txt) are
// spaces, and it is never empty.
std::string CleanName(const std::string& name) {
  std::string out;
  // Works byte by byte, so the bytes of multi-byte UTF-8 characters (0x80 and up) pass through.
  // "a\nb" becomes "a b".
  for (char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  return out.empty() ? std::string("?") : out;
}

// Reads integers until extraction fails, and succeeds only if that failure was the end of input.
// "1 2" gives {1, 2}, "1 2x" fails, and an empty string succeeds with no values.
bool ParseInts(std::istringstream& in, std::vector<long long>& values) {
  long long v = 0;
  while (in >> v) values.push_back(v);
  return in.eof();
}

}  // namespace

// Returns "" when neither variable holds an absolute path; LoadOwnStyles then loads nothing.
std::string OwnStylesFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/veldrin/styles";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/veldrin/styles";
  return {};
}

std::string OwnFrameName(std::size_t index) {
  char name[32];
  // Numbers start at 1 with four digits: index 0 gives "frame0001.png". The width grows past 9999.
  std::snprintf(name, sizeof name, "frame%04zu.png", index + 1);
  return name;
}

std::optional<OwnStyle> ReadOwnStyle(const std::string& folder, std::string* failure) {
  const auto fail = [&](const std::string& why) -> std::optional<OwnStyle> {
    if (failure) *failure = why;
    return std::nullopt;
  };
  OwnStyle style;
  style.folder = WithSlash(folder);
  const std::string file = style.folder + kStyleFile;
  std::error_code ec;
  // The style's files are its folder's own: a link to a file elsewhere is not followed.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return fail("缺少 style.txt");
  const std::uintmax_t bytes = fs::file_size(file, ec);
  if (ec) return fail("缺少 style.txt");
  // Files over 64 KiB are refused before any line is read.
  if (bytes > kMaxStyleFileBytes) return fail("style.txt 过大");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("无法读取 style.txt");

  std::string line;
  if (!std::getline(in, line) || line != kMagicLine) return fail("style.txt 的格式不对");
  bool have_name = false, have_size = false, have_square = false, have_delays = false;
  // Every later line is a key, then a space, then values. An unknown key, or a known key with the
  // wrong count of integers, falls to the last branch and refuses the whole file.
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::istringstream values_in(rest);
    std::vector<long long> v;
    if (key == "name") {
      style.name = CleanName(rest);
      have_name = true;
    } else if (key == "size" && ParseInts(values_in, v) && v.size() == 2) {
      if (v[0] < 1 || v[1] < 1 || v[0] > kOwnStyleMaxSide || v[1] > kOwnStyleMaxSide)
        return fail("动图尺寸不对");
      style.width = static_cast<int>(v[0]);
      style.height = static_cast<int>(v[1]);
      have_size = true;
    } else if (key == "square" && ParseInts(values_in, v) && v.size() == 3) {
      if (v[0] < 0 || v[1] < 0 || v[2] < 1 || v[0] > kOwnStyleMaxSide || v[1] > kOwnStyleMaxSide ||
          v[2] > kOwnStyleMaxSide)
        return fail("二维码区域不对");
      // The square's one side gives both its width and its height.
      style.square = QrRect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                            static_cast<int>(v[2])};
      have_square = true;
    } else if (key == "delays" && ParseInts(values_in, v)) {
      if (v.empty() || v.size() > static_cast<std::size_t>(kOwnStyleMaxFrames)) return fail("帧数不对");
      for (long long d : v) {
        // Each delay must fit in 16 bits, 0 to 65535.
        if (d < 0 || d > 0xFFFF) return fail("帧间隔不对");
        style.delays.push_back(static_cast<std::int32_t>(d));
      }
      have_delays = true;
    } else {
      return fail("style.txt 的格式不对");
    }
  }
  // All four keys must have appeared.
  if (!have_name || !have_size || !have_square || !have_delays) return fail("style.txt 不完整");
  // Example: with size 100 100, the square 10 10 90 reaches exactly 100 and is accepted; side 91
  // is refused.
  if (style.square.left + style.square.width > style.width || style.square.top + style.square.height > style.height)
    return fail("二维码区域超出了动图");
  // There is one frame per delay, named by OwnFrameName. A frame that is a link gets its own
  // message.
  for (std::size_t i = 0; i < style.delays.size(); ++i) {
    std::string frame = style.folder + OwnFrameName(i);
    if (!fs::is_regular_file(fs::symlink_status(frame, ec))) {
      return fail(fs::is_symlink(fs::symlink_status(frame, ec)) ? "第 " + std::to_string(i + 1) + " 帧是符号链接"
                                                                : "缺少第 " + std::to_string(i + 1) + " 帧");
    }
    style.frames.push_back(std::move(frame));
  }
  return style;
}

bool WriteOwnStyleFile(const OwnStyle& style, std::string* failure) {
  // Appended piece by piece: GCC 12 warns (-Wrestrict, a known false report of that compiler)
  // on "literal" + std::to_string(...) chains at -O2.
  std::string text = std::string(kMagicLine) + "\n";
  const auto line = [&text](const char* key, std::initializer_list<long long> values) {
    text += key;
    for (long long v : values) text.append(" ").append(std::to_string(v));
    text += '\n';
  };
  // Cleaned so that a line break in the name cannot end the name line early.
  text.append("name ").append(CleanName(style.name)).append("\n");
  line("size", {style.width, style.height});
  line("square", {style.square.left, style.square.top, style.square.width});
  text += "delays";
  for (std::int32_t d : style.delays) text.append(" ").append(std::to_string(d));
  text += "\n";
  const std::string path = WithSlash(style.folder) + kStyleFile;
  files::AtomicFile file;
  std::string error;
  // When Open or Commit fails, its error text is put in brackets after the path in the message.
  if (file.Open(path, &error)) {
    file.Write(text.data(), text.size());  // a failure is Commit's to report
    if (file.Commit(&error)) return true;
  }
  if (failure) *failure = "无法写入 " + path + "（" + error + "）";
  return false;
}

std::string OwnStylesFolderProblem(const std::string& root) {
#if defined(VELDRIN_HAVE_OWNERS) && !defined(__EMSCRIPTEN__)
  // (The browser's file system is the page's own: it has no other users.)
  struct stat st {};
  // An empty or missing root is not a problem here; LoadOwnStyles then lists nothing from it.
  if (root.empty() || ::lstat(root.c_str(), &st) != 0) return {};
  const std::string where = "：" + root;
  if (S_ISLNK(st.st_mode)) return "保存自定义样式的文件夹是一个符号链接，不会使用它" + where;
  if (!S_ISDIR(st.st_mode)) return "保存自定义样式的位置不是文件夹" + where;
  // The folder must belong to the effective user, and neither its group nor others may write to
  // it.
  if (st.st_uid != ::geteuid()) return "保存自定义样式的文件夹属于别的用户，不会使用它" + where;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "保存自定义样式的文件夹别的用户也能写入，不会使用它（可用 chmod go-w 改正）" + where;
#else
  (void)root;
#endif
  return {};
}

std::vector<OwnStyle> LoadOwnStyles(const std::string& root, std::vector<std::string>* skipped,
                                    std::string* refused, std::vector<std::string>* damaged_folders) {
  std::vector<OwnStyle> styles;
  if (root.empty()) return styles;
  if (std::string problem = OwnStylesFolderProblem(root); !problem.empty()) {
    if (refused) *refused = std::move(problem);
    return styles;
  }
  std::vector<std::string> names;
  std::error_code ec;
  // Listing stops at the first error and keeps the names found so far.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // is_directory follows links, so folders reached through a link are skipped by the second
    // test.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    // An incoming folder is never loaded; once it is older than a day it is deleted.
    if (name.rfind(kIncomingPrefix, 0) == 0) {
      const auto written = fs::last_write_time(it->path(), type_ec);
      if (!type_ec && fs::file_time_type::clock::now() - written > kIncomingLifetime)
        fs::remove_all(it->path(), type_ec);
      continue;
    }
    if (name.rfind(kKeptPrefix, 0) == 0) names.push_back(name);
  }
  // Kept names carry a zero-padded 17-digit number, so sorting the text also sorts by that number.
  std::sort(names.begin(), names.end());  // the kept names carry the time they were kept
  for (const std::string& name : names) {
    std::string why;
    if (std::optional<OwnStyle> style = ReadOwnStyle(WithSlash(root) + name, &why))
      styles.push_back(std::move(*style));
    else {
      if (skipped) skipped->push_back(name + "：" + why);
      // The full path is given so that RemoveDamagedOwnStyle can be called with it.
      if (damaged_folders) damaged_folders->push_back(WithSlash(root) + name);
    }
  }
  return styles;
}

bool RemoveDamagedOwnStyle(const std::string& folder, std::string* failure) {
  const fs::path path(folder);
  std::error_code ec;
  // Looked at again now: the name may have been given to something else since it was listed.
  const fs::file_status status = fs::symlink_status(path, ec);
  // Deletes only a real directory (not a link) whose name still has the kept prefix.
  if (ec || !fs::is_directory(status) || path.filename().string().rfind(kKeptPrefix, 0) != 0) {
    if (failure) *failure = path.filename().string() + "：不是自定义样式的文件夹";
    return false;
  }
  fs::remove_all(path, ec);
  if (ec) {
    if (failure) *failure = path.filename().string() + "：" + ec.message();
    return false;
  }
  return true;
}

bool CommitOwnStyle(OwnStyle& style, std::string* failure) {
  // The parent path of "root/x/" is "root/x", so incoming is the style's own folder and parent is
  // the folder holding it.
  const fs::path incoming = fs::path(WithSlash(style.folder)).parent_path();
  const fs::path parent = incoming.parent_path();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Tries the current microsecond count first, then counts up past names already taken. If
  // style-00000000000000042 exists, style-00000000000000043 is tried next.
  for (long long n = micros;; ++n) {
    char name[48];
    std::snprintf(name, sizeof name, "%s%017lld", kKeptPrefix, n);
    const fs::path target = parent / name;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    // rename(2) onto a missing name: never over another style.
    fs::rename(incoming, target, ec);
    if (ec) {
      if (failure) *failure = "无法保存样式：" + ec.message();
      return false;
    }
    // After the move, the folder and every frame path point into the new name.
    style.folder = WithSlash(target.string());
    for (std::size_t i = 0; i < style.frames.size(); ++i) style.frames[i] = style.folder + OwnFrameName(i);
    return true;
  }
}

bool RemoveOwnStyle(const OwnStyle& style, std::string* failure) {
  std::error_code ec;
  // The parent path of the slashed folder is the folder itself, so the whole style folder is
  // deleted.
  fs::remove_all(fs::path(WithSlash(style.folder)).parent_path(), ec);
  if (ec) {
    if (failure) *failure = "无法删除样式：" + ec.message();
    return false;
  }
  return true;
}

}  // namespace veldrin
