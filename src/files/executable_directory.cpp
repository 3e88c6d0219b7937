#include "files/executable_directory.h"

#include <filesystem>
#include <system_error>

namespace veldrin::files {

std::optional<std::string> ExecutableDirectoryFrom(const std::string& self_link) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(self_link, ec);
  if (ec || !exe.is_absolute()) return std::nullopt;
  const std::string s = exe.string();
  const auto slash = s.rfind('/');
  return slash == 0 ? std::string("/") : s.substr(0, slash);
}

std::optional<std::string> ExecutableDirectory() { return ExecutableDirectoryFrom("/proc/self/exe"); }

}  // namespace veldrin::files
