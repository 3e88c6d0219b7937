// Loading the component: the one full path that is ever loaded, the file checked before it is
// loaded and the record after, and the notice shown while a library without a usable entry
// point is still loaded (it is freed afterwards).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif/host/gif_component.h"

namespace {

using veldrin::GifComponent;
using LoadError = GifComponent::LoadError;
namespace fs = std::filesystem;

// Directory holding the built gif89a.fne: VELDRIN_BUILD_DIR, or "." when that variable is unset.
std::string BuildDir() {
  const char* dir = std::getenv("VELDRIN_BUILD_DIR");
  return dir ? dir : ".";
}

// A missing or unreadable file gives an empty vector, because the stream fails before the first
// byte.
std::vector<char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the bytes are flushed and the file closed before this returns; an
// existing file is truncated.
void WriteAll(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A program directory of its own, removed afterwards.
class ProgramDir {
 public:
  ProgramDir() {
    std::string pattern = (fs::temp_directory_path() / "veldrin-load-XXXXXX").string();
    // If mkdtemp fails, path_ stays empty, which the tests check through path().empty() before
    // using the directory.
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ProgramDir() {
    std::error_code ec;
    // The error_code overload keeps a failed or empty removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path library() const { return path_ / "gif89a.fne"; }

 private:
  fs::path path_;
};

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD only finds a library already in the process and never loads one, so the probe
  // cannot cause a load. A hit still takes a reference, which is dropped at once so the count is
  // left unchanged.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

// What one load attempt reports: whether a component came back, the error and its text, how many
// times the notice ran, and, when probed, whether the library was in the process during the
// notice.
struct Outcome {
  bool loaded = false;
  LoadError error = LoadError::None;
  std::string detail;
  int notices = 0;
  bool loaded_during_notice = false;
};

// Loads from `dir` the way the programs do. `probe` says whether the notice looks whether the
// library is loaded at that moment (only for files the loader may open).
Outcome TryLoad(const std::string& dir, bool probe) {
  Outcome o;
  // Computed before loading so the notice can probe exactly the path the loader uses.
  const std::string path = GifComponent::LibraryPath(dir);
  auto gif = GifComponent::Load(dir, &o.error, &o.detail, [&] {
    ++o.notices;
    // Probing dlopens the same path, so it is done only when the caller asks.
    if (probe) o.loaded_during_notice = IsLoaded(path);
  });
  o.loaded = gif != nullptr;
  return o;
}

// The file offset where the last loadable segment of an ELF file ends.
std::uint64_t EndOfLoadableSegments(const std::vector<char>& file) {
  ElfW(Ehdr) header;
  // The headers are copied out with memcpy instead of cast, so reads from the char buffer need no
  // alignment; the file must be an ELF of the running word size.
  std::memcpy(&header, file.data(), sizeof header);
  std::uint64_t end = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) ph;
    std::memcpy(&ph, file.data() + header.e_phoff + std::size_t(i) * sizeof ph, sizeof ph);
    // Only file-backed bytes count: p_memsz beyond p_filesz is not in the file. For example, loads
    // at offset 0 size 0x2000 and offset 0x3000 size 0x500 give 0x3500.
    if (ph.p_type == PT_LOAD) end = std::max<std::uint64_t>(end, ph.p_offset + ph.p_filesz);
  }
  return end;
}

TEST(ComponentLibraryPath, AlwaysAFullPathInsideTheProgramDirectory) {
  struct Case {
    const char* program_dir;
    const char* want;
  };
  // A trailing slash adds no second slash, an empty directory gives "/gif89a.fne", and any
  // relative directory gives an empty path.
  for (const Case& c : {Case{"/opt/veldrin", "/opt/veldrin/gif89a.fne"},
                        Case{"/opt/veldrin/", "/opt/veldrin/gif89a.fne"},
                        Case{"", "/gif89a.fne"},  // the program directory of a program in /
                        Case{"/", "/gif89a.fne"},
                        Case{".", ""},  // relative: nothing is loaded
                        Case{"build", ""},
                        Case{"gif89a.fne", ""}}) {
    EXPECT_EQ(GifComponent::LibraryPath(c.program_dir), c.want) << '"' << c.program_dir << '"';
  }
}

TEST(ComponentLoad, AProgramInTheRootDirectoryLooksOnlyAtSlashGif89a) {
  // A real file there would be loaded and the test would prove nothing.
  if (fs::exists("/gif89a.fne")) GTEST_SKIP() << "this machine has a /gif89a.fne";
  const Outcome o = TryLoad("", false);
  EXPECT_FALSE(o.loaded);
  EXPECT_EQ(o.error, LoadError::FileMissing);
  // rfind at position 0 is a prefix test: the detail starts with the full path and a colon.
  EXPECT_EQ(o.detail.rfind("/gif89a.fne:", 0), 0u) << o.detail;
  EXPECT_EQ(o.notices, 1);
}

TEST(ComponentLoad, ARelativeProgramDirectoryLoadsNothingFromTheCurrentOne) {
  // A real component must be in the current directory, so refusing it shows that "." was not
  // resolved against it.
  ASSERT_TRUE(fs::exists(fs::path(BuildDir()) / "gif89a.fne"));
  const fs::path saved = fs::current_path();
  // The current directory is restored before any expectation runs, so a failure leaves it
  // unchanged.
  fs::current_path(BuildDir());
  const Outcome o = TryLoad(".", false);
  fs::current_path(saved);
  EXPECT_FALSE(o.loaded);
  EXPECT_EQ(o.error, LoadError::FileMissing);
  EXPECT_EQ(o.notices, 1);
}

TEST(ComponentLoad, DamagedOrForeignFilesAreRefusedBeforeLoading) {
  const std::vector<char> good = ReadAll(fs::path(BuildDir()) / "gif89a.fne");
  ASSERT_GT(good.size(), 96u * 1024) << "gif89a.fne not built";
  // Every cut below this offset drops bytes of a mapped segment.
  const std::uint64_t end = EndOfLoadableSegments(good);
  ASSERT_GT(end, 96u * 1024);
  ASSERT_LE(end, good.size());

  enum class Kind { Bytes, Fifo, Directory };
  struct Case {
    std::string name;
    Kind kind;
    std::vector<char> bytes;
  };
  auto cut = [&](std::size_t n) { return std::vector<char>(good.begin(), good.begin() + std::ptrdiff_t(n)); };
  auto patched = [&](std::size_t offset, char value) {
    std::vector<char> copy = good;
    copy[offset] = value;
    return copy;
  };
  // Every case is refused the same way, before any load. The two patched cases keep the header
  // length and change only the class byte or the low byte of e_machine.
  std::vector<Case> cases = {
      {"empty", Kind::Bytes, {}},
      {"16 bytes", Kind::Bytes, cut(16)},
      {"1 KB", Kind::Bytes, cut(1024)},
      {"4 KB", Kind::Bytes, cut(4096)},
      {"16 KB", Kind::Bytes, cut(16384)},
      {"64 KB", Kind::Bytes, cut(65536)},
      {"96 KB", Kind::Bytes, cut(98304)},
      {"one byte short of the last segment", Kind::Bytes, cut(end - 1)},
      {"text", Kind::Bytes, {'n', 'o', 't', ' ', 'E', 'L', 'F', '\n'}},
      {"other word size", Kind::Bytes, patched(EI_CLASS, sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64)},
      {"other machine", Kind::Bytes, patched(offsetof(ElfW(Ehdr), e_machine), char(EM_SPARC))},
      {"a FIFO", Kind::Fifo, {}},
      {"a directory", Kind::Directory, {}},
  };
  for (const Case& c : cases) {
    ProgramDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Each case gets a fresh directory whose gif89a.fne is a regular file, a FIFO or a directory.
    if (c.kind == Kind::Bytes) WriteAll(dir.library(), c.bytes);
    if (c.kind == Kind::Fifo) {
      ASSERT_EQ(mkfifo(dir.library().c_str(), 0600), 0);
    }
    if (c.kind == Kind::Directory) fs::create_directory(dir.library());
    const Outcome o = TryLoad(dir.path().string(), false);
    EXPECT_FALSE(o.loaded) << c.name;
    EXPECT_EQ(o.error, LoadError::FileInvalid) << c.name << ": " << o.detail;
    EXPECT_EQ(o.notices, 1) << c.name;
    // (the loader itself would wait on the FIFO)
    if (c.kind == Kind::Bytes) {
      // Only byte files are probed, since dlopen on the FIFO would wait.
      EXPECT_FALSE(IsLoaded(dir.library().string())) << c.name;
    }
  }

  // Cut right after the last loadable segment, the copy still holds everything the loader maps.
  ProgramDir dir;
  // A copy cut exactly at the end of the last loadable segment loads with no notice, and probing
  // is allowed for it.
  WriteAll(dir.library(), cut(end));
  const Outcome o = TryLoad(dir.path().string(), true);
  EXPECT_TRUE(o.loaded) << o.detail;
  EXPECT_EQ(o.notices, 0);
}

TEST(ComponentLoad, NoUsableEntryShowsTheNoticeWhileLoadedThenFreesTheLibrary) {
  struct Case {
    const char* dir;
    const char* record;  // VELDRIN_BAD_RECORD for the test library
    LoadError want;
  };
  for (const Case& c : {Case{VELDRIN_GIF_NO_ENTRY_DIR, "", LoadError::EntryPointMissing},
                        Case{VELDRIN_GIF_BAD_RECORD_DIR, "null", LoadError::RecordInvalid},
                        Case{VELDRIN_GIF_BAD_RECORD_DIR, "no_table", LoadError::RecordInvalid},
                        Case{VELDRIN_GIF_BAD_RECORD_DIR, "no_save", LoadError::RecordInvalid}}) {
    // The test library reads this variable to choose which broken record to return; the no-entry
    // library ignores it.
    setenv("VELDRIN_BAD_RECORD", c.record, 1);
    const Outcome o = TryLoad(c.dir, true);
    EXPECT_FALSE(o.loaded) << c.dir << " " << c.record;
    EXPECT_EQ(o.error, c.want) << c.record << ": " << o.detail;
    EXPECT_EQ(o.notices, 1) << c.record;
    // The notice ran while the library was still mapped, and the next check shows it was unloaded
    // after Load returned.
    EXPECT_TRUE(o.loaded_during_notice) << c.record;
    EXPECT_FALSE(IsLoaded(GifComponent::LibraryPath(c.dir))) << c.record;
  }
  unsetenv("VELDRIN_BAD_RECORD");
}

TEST(ComponentLoad, AGoodComponentShowsNoNotice) {
  const Outcome o = TryLoad(BuildDir(), false);
  EXPECT_TRUE(o.loaded) << o.detail;
  EXPECT_EQ(o.error, LoadError::None);
  EXPECT_EQ(o.notices, 0);
}

}  // namespace
