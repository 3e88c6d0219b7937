#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "files/executable_directory.h"

// The program directory comes from the link to the executable only: without it (no /proc)
// there is no program directory, never the current directory.
TEST(ExecutableDirectory, OnlyFromTheLinkToTheExecutable) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "veldrin-exe-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  struct Case {
    const char* name;
    const char* target;  // nullptr: no link at all; "": a plain file instead of a link
    std::optional<std::string> want;
  };
  for (const Case& c : {Case{"in-opt", "/opt/veldrin/veldrin", "/opt/veldrin"},
                        Case{"in-root", "/veldrin-cli", "/"},
                        Case{"deleted", "/opt/veldrin/veldrin (deleted)", "/opt/veldrin"},
                        Case{"relative", "veldrin", std::nullopt},
                        Case{"missing", nullptr, std::nullopt},
                        Case{"plain-file", "", std::nullopt}}) {
    const fs::path link = dir / c.name;
    if (c.target && *c.target) fs::create_symlink(c.target, link);
    if (c.target && !*c.target) std::ofstream(link) << "x";
    EXPECT_EQ(veldrin::files::ExecutableDirectoryFrom(link.string()), c.want) << c.name;
  }
  fs::remove_all(dir);
  // The real one is the directory of this test program.
  const auto self = veldrin::files::ExecutableDirectory();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(fs::exists(fs::path(*self) / "files_test")) << *self;
}
