// Reading picture files: only regular files are read; a FIFO, a device or a directory is refused
// at once, without blocking and without reading (the window's import goes through here).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pictures/file_bytes.h"
#include "pictures/pictures.h"

namespace {

namespace fs = std::filesystem;
using namespace veldrin::pictures;

// A 2 x 1 24-bit BMP.
const unsigned char kBmp[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0,
                              1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0};

TEST(ReadWholeFile, OnlyRegularFilesAreReadAndEveryRefusalSaysWhy) {
  std::string pattern = (fs::temp_directory_path() / "veldrin-files-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path bmp = dir / "two.bmp";
  std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(kBmp), sizeof kBmp);
  ASSERT_EQ(mkfifo((dir / "fifo.bmp").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.bmp");
  fs::create_symlink(bmp, dir / "link.bmp");
  fs::create_symlink(dir / "fifo.bmp", dir / "link-to-fifo.bmp");
  fs::create_symlink(dir / "missing.bmp", dir / "dangling.bmp");
  // Larger than any picture file; sparse, so it takes no room on the disk.
  std::ofstream(dir / "huge.bmp", std::ios::binary).write(reinterpret_cast<const char*>(kBmp), sizeof kBmp);
  fs::resize_file(dir / "huge.bmp", kMaxFileBytes + 1);

  struct Case {
    fs::path path;
    std::optional<FileError> refused;  // nullopt: read
  };
  for (const Case& c : {Case{bmp, {}}, Case{dir / "link.bmp", {}},
                        Case{dir / "fifo.bmp", FileError::NotRegular},
                        Case{dir / "link-to-fifo.bmp", FileError::NotRegular},
                        Case{"/dev/zero", FileError::NotRegular},
                        Case{dir / "folder.bmp", FileError::Directory},
                        Case{dir / "missing.bmp", FileError::Missing},
                        Case{dir / "dangling.bmp", FileError::Missing},
                        Case{dir / "two.bmp" / "inside", FileError::Missing},
                        Case{dir / "huge.bmp", FileError::TooLarge},
                        Case{"", FileError::NoName}}) {
    SCOPED_TRACE(c.path);
    const auto bytes = ReadWholeFile(c.path.string());
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<FileError>(bytes));
      EXPECT_EQ(std::get<FileError>(bytes), *c.refused);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(bytes));
      EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes).size(), sizeof kBmp);
    }
    // Loading and measuring go through the same reader and keep its reason.
    const LoadedPicture picture = LoadPicture(c.path.string());
    EXPECT_EQ(static_cast<bool>(picture), !c.refused);
    if (c.refused) {
      EXPECT_EQ(picture.error(), LoadError(*c.refused));
    }
    EXPECT_EQ(PictureWidth(c.path.string()), c.refused ? 0 : 2);
  }
  fs::remove_all(dir);
}

}  // namespace
