// The check of a library file before it is mapped, on copies of a real shared library (the C
// library this test runs with): what each extent accepts, and files that are not libraries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elf_layout.h"
#include "files/library_file.h"

namespace veldrin::testing {
namespace {

namespace fs = std::filesystem;
using files::CheckLibraryFile;
using files::LibraryExtent;

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates on open, so each case fully replaces the bytes left at the same path by the case
// before.
void WriteAll(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Holds one copy of the running C library's bytes, from which every case is cut or patched, and a
// fresh temporary folder that TearDown removes.
class LibraryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dl_info info{};
    // dladdr on fputs names the file of the loaded object that holds it, the C library, so the
    // copy has this process's word size and machine type.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::fputs), &info), 0);
    library_ = ReadAll(info.dli_fname);
    // The copy must be longer than an ELF header, so that the header cut and the patched header
    // fields fall inside it.
    ASSERT_GT(library_.size(), sizeof(ElfW(Ehdr)));
    char name[] = "/tmp/library_file_test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<char> library_;
  fs::path dir_;
};

TEST_F(LibraryFileTest, EachExtentAcceptsWhatItNeedsAndRefusesTheRest) {
  // The offset at which elf_layout finds the loadable segments ending; the Mapped extent is
  // checked against cuts at this offset and one byte before it.
  const std::uint64_t mapped_end = EndOfLoadableSegments(library_);
  ASSERT_LT(mapped_end, library_.size());  // the section header table comes after the segments
  auto cut = [&](std::uint64_t n) {
    return std::vector<char>(library_.begin(), library_.begin() + std::ptrdiff_t(n));
  };
  // Changes one byte of a fresh copy; for e_machine and e_type only the field's first byte is
  // written.
  auto patched = [&](std::size_t offset, char value) {
    std::vector<char> copy = library_;
    copy[offset] = value;
    return copy;
  };
  struct Case {
    const char* name;
    std::vector<char> bytes;
    bool mapped_ok;  // accepted with LibraryExtent::Mapped
    bool whole_ok;   // accepted with LibraryExtent::Whole
  };
  // Mapped needs the bytes up to the end of the last segment, and Whole needs every byte: a
  // library one byte short of its end passes Mapped but fails Whole.
  const Case cases[] = {
      {"the whole library", library_, true, true},
      {"cut right after its last segment", cut(mapped_end), true, false},
      {"cut one byte short of its last segment", cut(mapped_end - 1), false, false},
      {"cut one byte short of its end", cut(library_.size() - 1), true, false},
      {"cut after the ELF header", cut(sizeof(ElfW(Ehdr))), false, false},
      {"empty", {}, false, false},
      {"text", {'n', 'o', 't', ' ', 'E', 'L', 'F', '\n'}, false, false},
      {"other word size", patched(EI_CLASS, sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64), false, false},
      {"other machine", patched(offsetof(ElfW(Ehdr), e_machine), char(EM_SPARC)), false, false},
      {"a program, not a library", patched(offsetof(ElfW(Ehdr), e_type), char(ET_EXEC)), false, false},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / "lib.so";
    WriteAll(path, c.bytes);
    for (const auto& [extent, ok] : {std::pair{LibraryExtent::Mapped, c.mapped_ok},
                                    std::pair{LibraryExtent::Whole, c.whole_ok}}) {
      // Starts true so that the check must clear it for a file that exists.
      bool missing = true;
      const std::string why = CheckLibraryFile(path.string(), extent, &missing);
      EXPECT_EQ(why.empty(), ok)
          << c.name << (extent == LibraryExtent::Mapped ? " (mapped)" : " (whole)") << ": " << why;
      EXPECT_FALSE(missing) << c.name;
    }
  }
}

TEST_F(LibraryFileTest, NoFileIsMissingAndOtherKindsOfFileAreRefusedWithoutWaiting) {
  // Starts false so that the check must set it; a missing file and a file in a missing folder both
  // count as missing.
  bool missing = false;
  for (const fs::path& path : {dir_ / "none.so", dir_ / "none" / "lib.so"}) {
    EXPECT_FALSE(CheckLibraryFile(path.string(), LibraryExtent::Whole, &missing).empty()) << path;
    EXPECT_TRUE(missing) << path;
  }

  // A named pipe nobody writes to (opened without blocking, refused at once) and a folder.
  ASSERT_EQ(mkfifo((dir_ / "pipe.so").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.so");
  for (const fs::path& path : {dir_ / "pipe.so", dir_ / "folder.so"}) {
    // The exact text is compared, so a change to this message must be made here as well.
    EXPECT_EQ(CheckLibraryFile(path.string(), LibraryExtent::Mapped, &missing), "not a regular file");
    EXPECT_FALSE(missing) << path;
  }
}

}  // namespace
}  // namespace veldrin::testing
