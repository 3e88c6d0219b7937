#include "files/executable_directory.h"

#include <filesystem>
#include <system_error>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

// Under node the program is the script: its folder is the program directory. Elsewhere (a web
// worker) the script has no folder on the file system and the length is -1.
EM_JS(int, veldrin_script_directory, (char* out, int size), {
  if (typeof process !== 'object' || typeof __dirname !== 'string') return -1;
  var dir = require('path').resolve(__dirname);
  var n = lengthBytesUTF8(dir);
  if (n + 1 > size) return -1;
  stringToUTF8(dir, out, size);
  return n;
});
#endif

namespace veldrin::files {

std::optional<std::string> ExecutableDirectoryFrom(const std::string& self_link) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(self_link, ec);
  if (ec || !exe.is_absolute()) return std::nullopt;
  const std::string s = exe.string();
  const auto slash = s.rfind('/');
  return slash == 0 ? std::string("/") : s.substr(0, slash);
}

std::optional<std::string> ExecutableDirectory() {
#ifdef __EMSCRIPTEN__
  char dir[4096];
  const int n = veldrin_script_directory(dir, sizeof dir);
  if (n <= 0 || dir[0] != '/') return std::nullopt;
  return std::string(dir, static_cast<std::size_t>(n));
#else
  return ExecutableDirectoryFrom("/proc/self/exe");
#endif
}

}  // namespace veldrin::files
