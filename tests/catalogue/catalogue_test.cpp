/*
 * Checks how style frames are found on disk: list_style_frames reads the files of <program
 * dir>/ImgRes/<style>/ into a FrameList, while StyleDirectory, StyleSizeText and StyleRect give a
 * style's path, size text and code rectangle. A fixture builds a temporary program directory and a
 * TestControls whose posted events run when a listing lets events run. The tests expect each
 * listing to run one round of events before reading the folder, and to replace any old contents of
 * the list, also when it fails.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "composer/style_catalogue.h"
#include "test_controls.h"

namespace fs = std::filesystem;
using veldrin::FrameList;

namespace {

// A throw-away program directory with an ImgRes folder, and controls to let events run.
class Catalogue : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a mutable
  // std::string passed through data().
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "veldrin-catalogue-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    // root_ keeps the created folder for TearDown; program_dir_ is the text given to
    // list_style_frames, and some tests point it elsewhere.
    root_ = templ;
    program_dir_ = root_.string();
  }
  void TearDown() override {
    std::error_code ec;
    // ImgRes gets owner rights back so remove_all can enter it; the error_code overloads keep a
    // failed cleanup from throwing.
    fs::permissions(root_ / "ImgRes", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  fs::path StyleDir(int style) {
    // create_directories also makes ImgRes and does nothing if the folder already exists.
    fs::path d = root_ / "ImgRes" / std::to_string(style);
    fs::create_directories(d);
    return d;
  }
  static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
  // Frames come back as full path strings, so expected names are built from this text prefix with
  // "/" separators.
  std::string Prefix(int style) { return root_.string() + "/ImgRes/" + std::to_string(style) + "/"; }

  bool List(int style, FrameList& frames) {
    return veldrin::list_style_frames(controls_, program_dir_, style, frames);
  }

  fs::path root_;
  std::string program_dir_;
  veldrin::testing::TestControls controls_;
};

TEST_F(Catalogue, ListsEveryFileAscendingByNameBytesAndSkipsDirectories) {
  fs::path d = StyleDir(2);
  // Hidden files, names without extension, upper case and non-ASCII names are frames like any other.
  for (const char* name : {"b", "a.png", ".hidden", "noext", "Z.gif", "10.png", "2.png", "\xe4\xb8\xad.png"})
    Touch(d / name);
  fs::create_directories(d / "sub");
  Touch(d / "sub" / "inner.png");
  // A symlink to a folder counts as a folder and is skipped; a symlink to a file is listed; the
  // file inside sub is never reached, since listing does not descend.
  fs::create_directory_symlink(d / "sub", d / "link-to-dir");
  fs::create_symlink(d / "b", d / "link-to-file");

  // The stale entry must be gone afterwards, because the listing replaces the list's contents.
  FrameList frames{"stale entry"};
  EXPECT_TRUE(List(2, frames));
  std::vector<std::string> want;
  // Order is by byte value: '.' (0x2E) before digits, "10.png" before "2.png" since '1' < '2',
  // upper-case "Z" before lower-case "a", and the non-ASCII name, whose first byte is 0xE4, last.
  for (const char* name : {".hidden", "10.png", "2.png", "Z.gif", "a.png", "b", "link-to-file", "noext",
                           "\xe4\xb8\xad.png"})
    want.push_back(Prefix(2) + name);
  EXPECT_EQ(frames, want);
}

TEST_F(Catalogue, FileLessDirectoriesGiveEmptyListMissingOnesAreSaid) {
  FrameList frames{"old 1", "old 2"};
  std::string failure;
  // ImgRes/1 does not exist, so the call fails, clears both old entries and sets a failure text
  // naming the folder.
  EXPECT_FALSE(veldrin::list_style_frames(controls_, program_dir_, 1, frames, &failure));  // no ImgRes/1
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(failure, "无法读取样式的帧：" + Prefix(1) + "\n原因：文件夹不存在。");

  // A folder holding only subfolders is a success with an empty list.
  fs::path d = StyleDir(3);
  fs::create_directories(d / "a");
  fs::create_directories(d / "b");
  frames = {"old"};
  EXPECT_TRUE(List(3, frames));
  EXPECT_TRUE(frames.empty());

  frames = {"old"};
  // Style 3 exists, but not under this program directory, so the lookup fails there.
  program_dir_ = (root_ / "no-such-program-dir").string();
  EXPECT_FALSE(List(3, frames));
  EXPECT_TRUE(frames.empty());

  // A file where the folder should be.
  fs::create_directories(root_ / "p" / "ImgRes");
  // ImgRes/2 is made a plain file, so the path to the style folder runs through a non-folder.
  Touch(root_ / "p" / "ImgRes" / "2");
  program_dir_ = (root_ / "p").string();
  frames = {"old"};
  EXPECT_FALSE(veldrin::list_style_frames(controls_, program_dir_, 2, frames, &failure));
  EXPECT_TRUE(frames.empty());
  EXPECT_NE(failure.find("路径中有一部分不是文件夹"), std::string::npos) << failure;
}

TEST_F(Catalogue, UnreadableDirectoryGivesEmptyListAndItsReason) {
  // root bypasses permission bits, so the unreadable case cannot occur there.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  fs::path d = StyleDir(1);
  Touch(d / "f.png");
  fs::permissions(d, fs::perms::none);
  FrameList frames{"old"};
  std::string failure;
  EXPECT_FALSE(veldrin::list_style_frames(controls_, program_dir_, 1, frames, &failure));
  // Permissions go back right after the call so cleanup can delete the file even if a check below
  // fails; TearDown only restores ImgRes itself.
  fs::permissions(d, fs::perms::owner_all);
  EXPECT_TRUE(frames.empty());
  EXPECT_NE(failure.find("没有读取该文件夹的权限"), std::string::npos) << failure;
}

TEST_F(Catalogue, NumbersOutsideTheTableListTheirOwnDirectory) {
  // 0, -1 and 4 lie outside the style table's rows 1 to 3, yet each is listed from a folder named
  // by the number.
  for (int style : {0, -1, 4}) {
    SCOPED_TRACE(style);
    FrameList frames{"old"};
    EXPECT_FALSE(List(style, frames));  // no such folder
    EXPECT_TRUE(frames.empty());

    Touch(StyleDir(style) / "frame.png");
    EXPECT_TRUE(List(style, frames));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Prefix(style) + "frame.png");
  }
  // A negative number enters the path as its decimal text, minus sign included.
  EXPECT_EQ(veldrin::StyleDirectory(program_dir_, -1), root_.string() + "/ImgRes/-1/");
}

TEST_F(Catalogue, EveryCallReadsTheDirectoryAfresh) {
  fs::path d = StyleDir(1);
  Touch(d / "1.png");
  FrameList frames;
  List(1, frames);
  EXPECT_EQ(frames, (FrameList{Prefix(1) + "1.png"}));

  Touch(d / "0.png");
  fs::remove(d / "1.png");
  // The same list is reused; the second listing holds only the current files, nothing from the
  // first.
  List(1, frames);
  EXPECT_EQ(frames, (FrameList{Prefix(1) + "0.png"}));
}

TEST_F(Catalogue, LetsEventsRunOnceBeforeListing) {
  fs::path d = StyleDir(1);
  Touch(d / "a.png");
  // What an event handler does while the listing waits is seen by the listing that follows.
  controls_.PostEvent([&] { Touch(d / "from-event.png"); });
  FrameList frames;
  List(1, frames);
  // TestControls counts one round of events before the folder is read, so the file the event made
  // is in this listing.
  EXPECT_EQ(controls_.event_rounds(), 1);
  EXPECT_EQ(frames, (FrameList{Prefix(1) + "a.png", Prefix(1) + "from-event.png"}));

  // Style 7 has no folder, yet its round of events still happens.
  List(7, frames);  // also for a directory that does not exist
  EXPECT_EQ(controls_.event_rounds(), 2);
}

TEST_F(Catalogue, NestedListingInsideTheEventsKeepsBothListsApart) {
  Touch(StyleDir(1) / "one.png");
  Touch(StyleDir(2) / "two.png");
  FrameList inner{"inner old"};
  // The inner listing runs during the outer one's event round; each list must receive only its own
  // style's frames.
  controls_.PostEvent([&] { List(2, inner); });  // a second style choice runs here
  FrameList outer{"outer old"};
  List(1, outer);
  EXPECT_EQ(outer, (FrameList{Prefix(1) + "one.png"}));
  EXPECT_EQ(inner, (FrameList{Prefix(2) + "two.png"}));
}

TEST(StyleDirectory, HasExactlyOneSeparatorBetweenTheParts) {
  struct Case {
    const char* program_dir;
    int style;
    const char* want;
  };
  for (const Case& c : {Case{"/opt/veldrin", 2, "/opt/veldrin/ImgRes/2/"},
                        Case{"/opt/veldrin/", 1, "/opt/veldrin/ImgRes/1/"},
                        Case{"/", 1, "/ImgRes/1/"},
                        Case{"", 3, "/ImgRes/3/"}}) {
    // ProgramDirectoryText turns the raw text into the program directory; a trailing slash is not
    // doubled, and an empty directory yields a path from the root.
    EXPECT_EQ(veldrin::StyleDirectory(veldrin::ProgramDirectoryText(c.program_dir), c.style), c.want)
        << c.program_dir;
  }
}

TEST(StyleTable, RowsAndTheTextForNoStyle) {
  struct Case {
    int style;
    const char* text;
    std::optional<veldrin::QrRect> rect;
  };
  // Rows 1 to 3 have a size text and a code rectangle; any other number gives "0 X 0" and no
  // rectangle.
  const Case cases[] = {
      {1, "240 X 240", veldrin::QrRect{10, 15, 240, 240}},
      {2, "282 X 282", veldrin::QrRect{10, 95, 282, 282}},
      {3, "205 X 205", veldrin::QrRect{23, 30, 205, 205}},
      {0, "0 X 0", std::nullopt},
      {-1, "0 X 0", std::nullopt},
      {4, "0 X 0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_STREQ(veldrin::StyleSizeText(c.style), c.text);
    auto r = veldrin::StyleRect(c.style);
    // has_value is compared first so the field checks run only when both sides hold a rectangle.
    ASSERT_EQ(r.has_value(), c.rect.has_value());
    if (r) {
      EXPECT_EQ(r->left, c.rect->left);
      EXPECT_EQ(r->top, c.rect->top);
      EXPECT_EQ(r->width, c.rect->width);
      EXPECT_EQ(r->height, c.rect->height);
    }
  }
}

}  // namespace

