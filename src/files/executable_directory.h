// Where the running program's file is: the program directory, which holds gif89a.fne, ImgRes/
// and the banner.
#pragma once

#include <optional>
#include <string>

namespace veldrin::files {

// The directory of the running executable, from /proc/self/exe: an absolute path, "/" for a
// program in the root directory. nullopt when the executable's path cannot be read (no /proc,
// as in many chroots and sandboxes); never the current directory.
std::optional<std::string> ExecutableDirectory();
// The same, read from the given link to the executable instead of /proc/self/exe.
std::optional<std::string> ExecutableDirectoryFrom(const std::string& self_link);

}  // namespace veldrin::files
