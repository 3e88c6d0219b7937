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

// Reading stops where the rest cannot matter: a file of no known kind after its first bytes
// (a /proc file that says size 0 and never ends would otherwise be read up to kMaxFileBytes),
// and a WebP at the end its RIFF header declares.
TEST(ReadWholeFile, StopsAtTheFirstBytesOfAnUnknownKindAndAtTheDeclaredEnd) {
  std::string pattern = (fs::temp_directory_path() / "veldrin-files-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  auto write = [&](const char* name, std::vector<std::uint8_t> bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    return dir / name;
  };
  std::vector<std::uint8_t> junk(3u << 20, 0x41);
  std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'P'};
  webp.resize(28 + 100000, 0);  // 100000 bytes after the 28 the header declares
  std::vector<std::uint8_t> bmp(kBmp, kBmp + sizeof kBmp);
  bmp.resize(2u << 20, 0);      // a BMP's trailing bytes are kept: its size field is not trusted

  struct Case {
    fs::path path;
    std::size_t read;
  };
  const fs::path pagemap = "/proc/self/pagemap";
  std::vector<Case> cases = {{write("junk.bmp", junk), kSniffBytes},
                             {write("long.webp", webp), 28},
                             {write("padded.bmp", bmp), bmp.size()}};
  if (fs::exists(pagemap) && ::access(pagemap.c_str(), R_OK) == 0) cases.push_back({pagemap, kSniffBytes});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto bytes = ReadWholeFile(c.path.string());
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(bytes));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes).size(), c.read);
  }
  // The window and the command line load through it: the unknown kind is said as such.
  const LoadedPicture junk_picture = LoadPicture((dir / "junk.bmp").string());
  EXPECT_FALSE(junk_picture);
  EXPECT_EQ(junk_picture.error(), LoadError(DecodeError::Unrecognised));
  fs::remove_all(dir);
}

}  // namespace
