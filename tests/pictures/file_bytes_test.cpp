// Reading picture files: only regular files are read; a FIFO, a device or a directory is refused
// at once, without blocking and without reading (the window's import goes through here).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pictures/file_bytes.h"
#include "pictures/pictures.h"

namespace {

namespace fs = std::filesystem;
using namespace veldrin::pictures;

// A 2 x 1 24-bit BMP.
const unsigned char kBmp[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0,
                              1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0};

TEST(ReadWholeFile, OnlyRegularFilesAreRead) {
  std::string pattern = (fs::temp_directory_path() / "veldrin-files-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path bmp = dir / "two.bmp";
  std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(kBmp), sizeof kBmp);
  ASSERT_EQ(mkfifo((dir / "fifo.bmp").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.bmp");
  fs::create_symlink(bmp, dir / "link.bmp");
  fs::create_symlink(dir / "fifo.bmp", dir / "link-to-fifo.bmp");

  struct Case {
    fs::path path;
    bool read;
  };
  for (const Case& c : {Case{bmp, true}, Case{dir / "link.bmp", true}, Case{dir / "fifo.bmp", false},
                        Case{dir / "link-to-fifo.bmp", false}, Case{"/dev/zero", false},
                        Case{dir / "folder.bmp", false}, Case{dir / "missing.bmp", false}}) {
    const auto bytes = ReadWholeFile(c.path.string());
    EXPECT_EQ(bytes.has_value(), c.read) << c.path;
    if (bytes) {
      EXPECT_EQ(bytes->size(), sizeof kBmp) << c.path;
    }
    // Loading and measuring go through the same reader.
    const std::int32_t picture = LoadPicture(c.path.string());
    EXPECT_EQ(picture != 0, c.read) << c.path;
    ReleasePicture(picture);
    EXPECT_EQ(PictureWidth(c.path.string()), c.read ? 2 : 0) << c.path;
  }
  fs::remove_all(dir);
}

}  // namespace
