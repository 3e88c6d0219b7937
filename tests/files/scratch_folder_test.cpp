// The scratch folder on real files: what it writes and with which modes, that a taken name is
// never written over, what it removes when it goes (and what it leaves), and failures reported
// with nothing left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/scratch_folder.h"

namespace veldrin::testing {
namespace {

namespace fs = std::filesystem;
using files::ScratchFolder;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned ModeOf(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xFFFFFFFFu;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "veldrin-scratch-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Both kinds of folder: each file holds its bytes, 0600, under the name asked for (six random
// characters where asked); at the end the files are gone, and so is a folder made here, while a
// caller's folder stays with what was in it before.
TEST_F(ScratchFolderTest, WritesNewFilesAndRemovesThemWhenItGoes) {
  struct Case {
    const char* what;
    bool own;
  };
  for (const Case& c : {Case{"a folder of its own", true}, Case{"the caller's folder", false}}) {
    SCOPED_TRACE(c.what);
    const fs::path existing = dir_ / "cache";
    fs::create_directory(existing);
    std::ofstream(existing / "someone-else.png") << "kept";
    std::string folder;
    std::vector<std::string> written;
    {
      ScratchFolder scratch = c.own ? ScratchFolder::MadeIn(dir_.string(), "veldrin-") : ScratchFolder::Existing(existing.string());
      if (c.own) {
        EXPECT_TRUE(scratch.path().empty()) << "made only when first used";
        EXPECT_EQ(Entries(dir_), std::vector<std::string>{"cache"});
      }
      std::string error;
      written.push_back(scratch.Write("pasted-XXXXXX.png", Bytes("first"), &error));
      written.push_back(scratch.Write("pasted-XXXXXX.png", Bytes("second"), &error));
      written.push_back(scratch.Write("stdin", Bytes(""), &error));
      const std::string other = scratch.PathFor("stdout.gif", &error);
      for (const std::string& path : written) ASSERT_FALSE(path.empty()) << error;
      ASSERT_FALSE(other.empty()) << error;
      std::ofstream(other) << "put there by another writer";
      folder = scratch.path();

      EXPECT_EQ(fs::path(written[0]).parent_path(), fs::path(folder));
      if (c.own) {
        EXPECT_EQ(fs::path(folder).parent_path(), dir_);
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(fs::path(folder).filename().string().size(), std::string("veldrin-XXXXXX").size());
      } else {
        EXPECT_EQ(folder, existing.string());
      }
      const std::string name = fs::path(written[0]).filename().string();
      ASSERT_EQ(name.size(), std::string("pasted-XXXXXX.png").size());
      EXPECT_EQ(name.substr(0, 7), "pasted-");
      EXPECT_EQ(name.substr(13), ".png");
      EXPECT_NE(written[0], written[1]);
      EXPECT_EQ(ReadText(written[0]), "first");
      EXPECT_EQ(ReadText(written[1]), "second");
      EXPECT_EQ(fs::file_size(written[2]), 0u);
      for (const std::string& path : written) EXPECT_EQ(ModeOf(path), 0600u) << path;
      const std::vector<std::string> files = {written[0], written[1], written[2], other};
      EXPECT_EQ(scratch.files(), files);
    }
    for (const std::string& path : written) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(fs::path(folder) / "stdout.gif"));
    EXPECT_EQ(fs::exists(folder), !c.own);
    EXPECT_EQ(ReadText(existing / "someone-else.png"), "kept");
    fs::remove_all(existing);
  }
}

// A name that is taken, by a file or by a link, is refused; neither the file nor what the link
// leads to is changed, and the refused name is not removed at the end.
TEST_F(ScratchFolderTest, ATakenNameIsNotWrittenOver) {
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "outside";
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  std::ofstream(folder / "stdin") << "there first";
  fs::create_symlink(outside, folder / "text-1.png");
  {
    ScratchFolder scratch = ScratchFolder::Existing(folder.string());
    for (const char* name : {"stdin", "text-1.png"}) {
      std::string error;
      EXPECT_EQ(scratch.Write(name, Bytes("new"), &error), "") << name;
      EXPECT_NE(error.find("File exists"), std::string::npos) << error;
    }
    EXPECT_TRUE(scratch.files().empty());
  }
  EXPECT_EQ(ReadText(folder / "stdin"), "there first");
  EXPECT_TRUE(fs::is_symlink(folder / "text-1.png"));
  EXPECT_EQ(ReadText(outside), "outside");
}

// A folder that cannot be made, or a caller's folder that is not there, is reported and nothing
// is written; a folder of its own is tried again at the next use.
TEST_F(ScratchFolderTest, NoFolderIsReported) {
  const fs::path missing = dir_ / "missing";
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own" : "existing");
    ScratchFolder scratch = own ? ScratchFolder::MadeIn(missing.string(), "veldrin-") : ScratchFolder::Existing(missing.string());
    std::string error;
    EXPECT_EQ(scratch.Write("text-XXXXXX.png", Bytes("x"), &error), "");
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_TRUE(scratch.files().empty());
    if (!own) continue;
    error.clear();
    EXPECT_EQ(scratch.PathFor("stdout.gif", &error), "");
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(scratch.files().empty());
    EXPECT_TRUE(scratch.path().empty());
    fs::create_directory(missing);
    EXPECT_TRUE(scratch.Make(&error)) << error;
    EXPECT_FALSE(scratch.Write("text-XXXXXX.png", Bytes("x"), &error).empty()) << error;
  }
  EXPECT_TRUE(Entries(missing).empty()) << "the folder made on the second try goes at the end";
}

// A write that fails half-way (here the file size limit) is reported and leaves no file. Run in
// a child process, whose limit and signal disposition die with it.
TEST_F(ScratchFolderTest, AFailedWriteLeavesNoFile) {
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    ScratchFolder scratch = ScratchFolder::Existing(folder.string());
    std::string error;
    const std::string big(10000, 'x');
    if (!scratch.Write("pasted-XXXXXX.png", Bytes(big), &error).empty()) ::_exit(4);
    if (error.find("writing failed: File too large") == std::string::npos) ::_exit(5);
    if (!scratch.files().empty()) ::_exit(6);
    if (!scratch.Write("small", Bytes("fits"), &error).empty() && scratch.files().size() == 1) ::_exit(0);
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"small"}) << "only the file that fitted (its owner went without running its end)";
}

// A folder moved into another object is removed once, by the object that has it last.
TEST_F(ScratchFolderTest, AMovedFolderGoesWithItsLastOwner) {
  std::optional<ScratchFolder> kept;
  std::string file;
  {
    ScratchFolder first = ScratchFolder::MadeIn(dir_.string(), "veldrin-");
    std::string error;
    file = first.Write("text-XXXXXX.png", Bytes("code"), &error);
    ASSERT_FALSE(file.empty()) << error;
    kept.emplace(std::move(first));
  }
  EXPECT_EQ(ReadText(file), "code");
  kept.reset();
  EXPECT_FALSE(fs::exists(fs::path(file).parent_path()));
}

// A folder of its own goes, with the files and folders in it, when a signal ends the process; the
// signal still ends it. An existing folder given to it is not removed (only its own files would
// be, at the end). Each case in a child process, which the signal ends.
TEST_F(ScratchFolderTest, ItsOwnFolderGoesWhenASignalEndsTheProcess) {
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1}) {
    const fs::path parent = dir_ / ("signal-" + std::to_string(sig));
    fs::create_directory(parent);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ScratchFolder scratch = ScratchFolder::MadeIn(parent.string(), "veldrin-cli-");
      std::string error;
      if (scratch.Write("stdin", Bytes("picture"), &error).empty()) ::_exit(3);
      // What another writer puts there: a folder of frames, as an animation brought in makes.
      const fs::path frames = fs::path(scratch.path()) / ".incoming-abc" / "deeper";
      fs::create_directories(frames);
      for (int i = 0; i < 200; ++i) std::ofstream(frames / ("frame" + std::to_string(i) + ".png")) << "frame";
      std::ofstream(frames.parent_path() / "style.txt") << "style";
      fs::create_directory_symlink(outside, fs::path(scratch.path()) / "outside-link");  // not followed
      if (::write(ready[1], "r", 1) != 1) ::_exit(4);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not make its folder";
    ::close(ready[0]);
    ASSERT_EQ(Entries(parent).size(), 1u);
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
    EXPECT_TRUE(Entries(parent).empty()) << "signal " << sig << " left " << Entries(parent).front();
  }
  EXPECT_EQ(ReadText(outside / "keep.txt"), "keep") << "a link in the folder was followed";
}

// Folders of the naming left behind go when they are a day old and this user's own; nothing else
// is touched: a younger one (another run may be using it), another naming, a file or a link of
// that naming.
TEST_F(ScratchFolderTest, StaleFoldersOfItsNamingGo) {
  const auto age = [](const fs::path& p, long long seconds) {
    const timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  const fs::path old = dir_ / "veldrin-cli-Ab3dE9", young = dir_ / "veldrin-cli-aaaaaa";
  const fs::path other_naming = dir_ / "veldrin-cli-abcdefg", other_prefix = dir_ / "veldrin-abcdef";
  const fs::path file = dir_ / "veldrin-cli-bbbbbb", link = dir_ / "veldrin-cli-cccccc", target = dir_ / "target";
  for (const fs::path& folder : {old, young, other_naming, other_prefix, target}) fs::create_directory(folder);
  fs::create_directories(old / ".incoming-x");
  std::ofstream(old / ".incoming-x" / "frame0001.png") << "frame";
  std::ofstream(file) << "file";
  fs::create_directory_symlink(target, link);
  for (const fs::path& p : {old / ".incoming-x", old, other_naming, other_prefix, file, link, target})
    age(p, 25 * 3600);
  age(young, 23 * 3600);

  EXPECT_EQ(ScratchFolder::RemoveStale(dir_.string(), "veldrin-cli-", 24 * 3600), 1);
  EXPECT_FALSE(fs::exists(old));
  for (const fs::path& kept : {young, other_naming, other_prefix, file, target})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace veldrin::testing
