// The one file writer, on real files: what replaces what, which links are followed, the new
// file's permission bits, names near the length limit, the write in place, and temporary files
// after a signal.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "files/atomic_file.h"
#include "unprivileged.h"

// Every umask call in this program, the writer's included, comes here: the thread test below
// would otherwise catch a brief switch of the umask only by chance.
std::atomic<int> g_umask_calls{0};
extern "C" mode_t umask(mode_t mask) {
  ++g_umask_calls;
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace veldrin::testing {
namespace {

namespace fs = std::filesystem;
using files::AtomicFile;
using files::WriteFileAtomically;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool Save(const fs::path& p, const std::string& text, std::string* error = nullptr) {
  std::string ignored;
  return WriteFileAtomically(p.string(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                             error ? error : &ignored);
}

unsigned ModeOf(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xFFFFFFFFu;
}

// Sets the umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veldrin-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);  // a child that has become nobody works in here too
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir_, ec))
      if (e.is_directory(ec) && !e.is_symlink(ec)) ::chmod(e.path().c_str(), 0755);
    fs::remove_all(dir_, ec);
  }
  // Entries of `folder` whose names start with a dot: the writer's temporary files.
  std::vector<std::string> Hidden(const fs::path& folder) const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesWholeOrLeavesAsItWas) {
  const fs::path out = dir_ / "out.bin";
  ASSERT_TRUE(Save(out, "first"));
  EXPECT_EQ(ReadText(out), "first");
  ASSERT_TRUE(Save(out, "second, longer"));
  EXPECT_EQ(ReadText(out), "second, longer");
  {
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Open(out.string(), &error)) << error;
    ASSERT_TRUE(file.Write("third", 5));
    EXPECT_EQ(ReadText(out), "second, longer");  // nothing visible before Commit
    EXPECT_EQ(Hidden(dir_).size(), 1u);
  }  // abandoned
  EXPECT_EQ(ReadText(out), "second, longer");
  EXPECT_TRUE(Hidden(dir_).empty());
}

TEST_F(AtomicFileTest, RefusesWhatCannotBeAFile) {
  fs::create_directories(dir_ / "folder" / "inside");
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"empty name", ""},
      {"missing folder", (dir_ / "no" / "such" / "x").string()},
      {"a folder", (dir_ / "folder").string()},
      {"ends with a slash", (dir_ / "folder").string() + "/"},
      {"dot dot", (dir_ / "folder" / "..").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(Save(c.path, "x", &error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "folder" / "inside"));
  EXPECT_TRUE(Hidden(dir_).empty());
  EXPECT_TRUE(Hidden(dir_ / "folder").empty());
}

TEST_F(AtomicFileTest, DevicesAndPipesAreWrittenInPlace) {
  ASSERT_TRUE(Save("/dev/null", "nothing"));
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadText(fifo); });
  EXPECT_TRUE(Save(fifo, "through the pipe"));
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(AtomicFileTest, PermissionBitsOfTheReplacedFileWithoutSetId) {
  struct Case {
    unsigned before;  // 0: no file yet
    mode_t umask;
    unsigned after;
  };
  const Case cases[] = {
      {0, 022, 0644}, {0, 077, 0600}, {0, 002, 0664},        // new files follow the umask
      {0600, 022, 0600}, {0640, 077, 0640}, {0755, 022, 0755}, {0444, 022, 0444},
      {06755, 022, 0755}, {04711, 022, 0711}, {01777, 022, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "before " << c.before << " umask " << c.umask);
    const fs::path out = dir_ / "mode.bin";
    fs::remove(out);
    if (c.before) {
      WriteText(out, "old");
      ASSERT_EQ(::chmod(out.c_str(), c.before), 0);
    }
    ScopedUmask mask(c.umask);
    ASSERT_TRUE(Save(out, "new"));
    EXPECT_EQ(ModeOf(out), c.after) << std::oct << ModeOf(out);
    EXPECT_EQ(ReadText(out), "new");
  }
}

TEST_F(AtomicFileTest, AnotherUsersFileGivesNoMoreThanTheUmaskAllows) {
  const auto other = UnprivilegedUser();
  if (::geteuid() != 0 || !other) GTEST_SKIP() << "needs root to make a file of another user";
  struct Case {
    unsigned before;
    unsigned after;  // under umask 022
  };
  const Case cases[] = {{0666, 0644}, {0600, 0600}, {0777, 0755}, {06777, 0755}};
  ScopedUmask mask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.before);
    const fs::path out = dir_ / "theirs.bin";
    WriteText(out, "old");
    ASSERT_EQ(::chown(out.c_str(), other->uid, other->gid), 0);
    ASSERT_EQ(::chmod(out.c_str(), c.before), 0);
    ASSERT_TRUE(Save(out, "new"));
    EXPECT_EQ(ModeOf(out), c.after) << std::oct << ModeOf(out);
  }
}

// The links the kernel's protected-symlinks rule lets a process follow, and only those.
TEST_F(AtomicFileTest, LinksAreFollowedOnlyWhereTheKernelWouldFollowThem) {
  const auto other = UnprivilegedUser();
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    unsigned folder_mode;
    bool folder_theirs;  // the folder belongs to another user (root only)
    bool link_theirs;    // the link belongs to another user (root only)
    bool followed;
  };
  const Case cases[] = {
      {"own link, plain folder", 0755, false, false, true},
      {"own link, sticky shared folder", 01777, false, false, true},
      {"their link, plain folder", 0755, false, true, true},
      {"their link, shared folder without sticky bit", 0777, false, true, true},
      {"their link, sticky folder others cannot write", 01755, false, true, true},
      {"their link, sticky shared folder of their own", 01777, true, true, true},
      {"their link, sticky shared folder of mine", 01777, false, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.folder_theirs || c.link_theirs) && (!root || !other)) continue;  // needs root
    const fs::path folder = dir_ / ("shared" + std::to_string(++n));
    const fs::path victim = dir_ / ("victim" + std::to_string(n));
    fs::create_directory(folder);
    WriteText(victim, "precious");
    const fs::path link = folder / "out.bin";
    fs::create_symlink(victim, link);
    if (c.link_theirs) {
      ASSERT_EQ(::lchown(link.c_str(), other->uid, other->gid), 0);
    }
    if (c.folder_theirs) {
      ASSERT_EQ(::chown(folder.c_str(), other->uid, other->gid), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);

    std::string error;
    EXPECT_EQ(Save(link, "written", &error), c.followed) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(victim), c.followed ? "written" : "precious");
    EXPECT_EQ(files::IsRefusedLink(link.string()), !c.followed);
    if (!c.followed) {
      EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    }
    EXPECT_TRUE(Hidden(folder).empty());
  }
}

TEST_F(AtomicFileTest, LinkChainsRelativeAndDanglingLinks) {
  fs::create_directory(dir_ / "real");
  WriteText(dir_ / "real" / "file.bin", "old");
  fs::create_symlink("real/file.bin", dir_ / "relative");          // relative to its folder
  fs::create_symlink(dir_ / "relative", dir_ / "chain");             // a link to a link
  fs::create_symlink("real/new.bin", dir_ / "dangling");             // names a file to be made
  fs::create_symlink("loop2", dir_ / "loop1");
  fs::create_symlink("loop1", dir_ / "loop2");

  ASSERT_TRUE(Save(dir_ / "chain", "via chain"));
  EXPECT_EQ(ReadText(dir_ / "real" / "file.bin"), "via chain");
  EXPECT_TRUE(fs::is_symlink(dir_ / "chain"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "relative"));

  ASSERT_TRUE(Save(dir_ / "dangling", "made"));
  EXPECT_EQ(ReadText(dir_ / "real" / "new.bin"), "made");
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));

  std::string error;
  EXPECT_FALSE(Save(dir_ / "loop1", "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(Hidden(dir_).empty());
  EXPECT_TRUE(Hidden(dir_ / "real").empty());
}

TEST_F(AtomicFileTest, NamesAtTheLengthLimit) {
  const std::string chinese = "指";  // three bytes
  std::vector<std::string> names;
  for (std::size_t n : {200u, 245u, 246u, 250u, 254u, 255u}) names.push_back(std::string(n, 'x'));
  std::string wide;
  while (wide.size() + chinese.size() <= 255) wide += chinese;  // 255 bytes of 3-byte characters
  names.push_back(wide);
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const fs::path out = dir_ / name;
    WriteText(out, "old");
    std::string error;
    ASSERT_TRUE(Save(out, "new", &error)) << error;
    EXPECT_EQ(ReadText(out), "new");
    fs::remove(out);
  }
  EXPECT_TRUE(Hidden(dir_).empty());
}

TEST_F(AtomicFileTest, PreCreatedTemporaryNamesDoNotBlockOrGetUsed) {
  const fs::path out = dir_ / "out.bin";
  WriteText(out, "old");
  // The names an earlier scheme derived from the target and the process number, taken by
  // someone else in advance.
  std::vector<fs::path> planted;
  for (int i = 0; i < 100; ++i)
    planted.push_back(dir_ / ("out.bin.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(i)));
  for (const fs::path& p : planted) WriteText(p, "someone else's");
  ASSERT_TRUE(Save(out, "new"));
  EXPECT_EQ(ReadText(out), "new");
  for (const fs::path& p : planted) EXPECT_EQ(ReadText(p), "someone else's");

  // Two writers of one target at the same time get temporary files of their own.
  AtomicFile a, b;
  std::string error;
  ASSERT_TRUE(a.Open(out.string(), &error)) << error;
  ASSERT_TRUE(b.Open(out.string(), &error)) << error;
  const std::vector<std::string> temps = Hidden(dir_);
  ASSERT_EQ(temps.size(), 2u);
  EXPECT_NE(temps[0], temps[1]);
  a.Write("a", 1);
  b.Write("b", 1);
  EXPECT_TRUE(a.Commit(&error)) << error;
  EXPECT_TRUE(b.Commit(&error)) << error;
  EXPECT_EQ(ReadText(out), "b");
  EXPECT_TRUE(Hidden(dir_).empty());
}

// Where no temporary file can be made beside it, a file that may be written is written in
// place; one that may not stays as it was. As root this runs as nobody.
TEST_F(AtomicFileTest, WritableFileInAFolderThatIsNotWritable) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "no unprivileged user to run as";
  const fs::path folder = dir_ / "locked";
  fs::create_directory(folder);
  struct Case {
    const char* name;
    std::string before;
    unsigned mode;
    bool written;
  };
  const Case cases[] = {
      {"shrinks.bin", std::string(5000, 'o'), 0644, true},
      {"grows.bin", "old", 0600, true},
      {"readonly.bin", "old", 0444, false},
      {"new.bin", "", 0, false},
  };
  for (const Case& c : cases) {
    if (!c.mode) continue;
    WriteText(folder / c.name, c.before);
    ASSERT_EQ(::chown((folder / c.name).c_str(), user->uid, user->gid), 0);
    ASSERT_EQ(::chmod((folder / c.name).c_str(), c.mode), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const std::string content(3000, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = folder / c.name;
    const auto rc = RunUnprivileged([&] { return Save(out, content) ? 0 : 1; });
    if (!rc) GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(*rc, c.written ? 0 : 1);
    EXPECT_EQ(ReadText(out), c.written ? content : c.before);
    if (c.mode) {
      EXPECT_EQ(ModeOf(out), c.mode) << std::oct << ModeOf(out);
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
  }
  EXPECT_TRUE(Hidden(folder).empty());
}

// The process umask is never switched: files that another thread creates meanwhile get the
// mode the umask gives.
TEST_F(AtomicFileTest, AnotherThreadsFilesKeepTheUmaskDuringSaves) {
  ScopedUmask mask(022);
  // Saves in memory-backed folder where there is one, so that many fit in a short time.
  fs::path saves = dir_;
  char pattern[] = "/dev/shm/veldrin-files-XXXXXX";
  if (fs::is_directory("/dev/shm") && ::mkdtemp(pattern)) saves = pattern;
  std::atomic<bool> done{false};
  std::atomic<int> created{0};
  std::set<unsigned> modes;
  std::thread other([&] {
    const fs::path p = dir_ / "other";
    while (!done.load()) {
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      struct stat st;
      if (::fstat(fd, &st) == 0) modes.insert(unsigned(st.st_mode & 0777));
      ::close(fd);
      ::unlink(p.c_str());
      ++created;
    }
  });
  bool saved = true;
  const int umask_calls = g_umask_calls.load();
  for (int i = 0; saved && (i < 3000 || created.load() < 100); ++i)
    saved = Save(saves / ("saved" + std::to_string(i % 4)), "x");
  done = true;
  other.join();
  EXPECT_TRUE(saved);
  EXPECT_EQ(g_umask_calls.load(), umask_calls);
  EXPECT_EQ(modes, std::set<unsigned>{0644});
  EXPECT_EQ(ModeOf(saves / "saved0"), 0644u);
  if (saves != dir_) fs::remove_all(saves);
}

// A process ended by a signal in the middle of a save leaves no temporary file, and still ends
// by that signal: an interrupt, a kill, a closed terminal or dropped ssh session (SIGHUP), a quit
// key, a reader of a pipe gone away, a timer or a user signal.
TEST_F(AtomicFileTest, TerminationSignalDuringASaveLeavesNoTemporaryFile) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGXFSZ}) {
    SCOPED_TRACE(sig);
    const fs::path out = dir_ / "big.bin";
    WriteText(out, "old");
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      AtomicFile file;
      std::string error;
      if (!file.Open(out.string(), &error)) ::_exit(2);
      const std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
      for (int i = 0; i < 16; ++i) file.Write(chunk);  // 16 MB on their way
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
      char wait_forever;
      while (::read(hold[0], &wait_forever, 1) != 0) {
      }
      ::_exit(4);  // the parent never lets go of `hold`
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(Hidden(dir_).size(), 1u);  // the temporary file is there
    ASSERT_EQ(::kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(hold[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(Hidden(dir_).empty());
    EXPECT_EQ(ReadText(out), "old");
  }
}

}  // namespace
}  // namespace veldrin::testing
