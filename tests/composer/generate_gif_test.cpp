// Generations through the program's own GIF component, the files read back with giflib.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "gif_reader.h"
#include "handler_fixture.h"
#include "unprivileged.h"

namespace veldrin::testing {
namespace {

// Runs generations through the real component copied into the program directory; each test is
// skipped when VELDRIN_BUILD_DIR is unset or does not hold gif89a.fne.
class RealComponentTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    if (!LoadRealComponent()) GTEST_SKIP() << "gif89a.fne is not built";
  }
  std::string Out(const std::string& name) const { return (dir_ / name).string(); }
};

// The first generation is cancelled at the save dialog. The second file must hold only style 3's
// three frames, none of style 1's two.
TEST_F(RealComponentTest, CancelledGenerationLeavesNothingForTheNextOne) {
  MakeStyle(1, 2);
  MakeStyle(3, 3);
  Choose(1);
  Import(qr_);
  EXPECT_FALSE(Generate(std::nullopt).saved);
  Choose(3);
  Import(qr_);
  // "25" reaches the file as a delay of 25 hundredths.
  controls_.set_interval_text("25");
  const GenerationReport report = Generate(Out("second"));
  ASSERT_TRUE(report.saved);
  EXPECT_EQ(controls_.messages().back(), "生成完成");

  const GifMovie movie = ReadGif(Out("second.gif"));
  ASSERT_EQ(movie.error, "");
  const Size s = StyleFrameSize(3);
  // The screen is the canvas size less five in each direction, the same size the recording sink is
  // handed in Begin.
  EXPECT_EQ(movie.screen_w, s.w - 5);
  EXPECT_EQ(movie.screen_h, s.h - 5);
  ASSERT_EQ(movie.frames.size(), 3u);
  const QrRect r = *StyleRect(3);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const GifFrame& f = movie.frames[k];
    EXPECT_EQ(f.delay, 25);
    auto at = [&](int x, int y) { return f.rgb[static_cast<std::size_t>(y) * movie.screen_w + x]; };
    EXPECT_EQ(at(r.left, r.top), kBlack);
    EXPECT_EQ(at(r.left + r.width - 1, r.top), kWhite);
    // Frame k shows style frame k+1, in listing order.
    EXPECT_EQ(at(0, 0), FrameColour(3, static_cast<int>(k) + 1));
  }
}

TEST_F(RealComponentTest, FailedSaveIsNotReportedAsDone) {
  MakeStyle(2, 1);
  Choose(2);
  Import(qr_);
  fs::create_directories(dir_ / "taken.gif" / "inside");
  // Counted after the import, since importing these patterns may already add a warning.
  const std::size_t before = controls_.messages().size();  // what the import said
  const GenerationReport report = Generate(Out("taken"));
  EXPECT_FALSE(report.saved);
  ASSERT_EQ(controls_.messages().size(), before + 1);
  EXPECT_NE(controls_.messages().back().find(Out("taken.gif")), std::string::npos);
  EXPECT_NE(controls_.messages().back().find("同名的文件夹已存在"), std::string::npos);
  // The blocking folder and its content survive the failed save.
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.gif" / "inside"));
  EXPECT_FALSE(controls_.generate_disabled());
}

// Saving never replaces a file the user was not asked about, and writes what the name names.
TEST_F(RealComponentTest, SaveCases) {
  MakeStyle(1, 1);
  Choose(1);
  Import(qr_);
  const auto user = UnprivilegedUser();
  const bool root = ::geteuid() == 0;
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; };
  auto text = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Style 1 has a single frame, so a real generation reads back as exactly one frame.
  auto is_gif = [](const fs::path& p) {
    const GifMovie movie = ReadGif(p.string());
    return movie.error.empty() && movie.frames.size() == 1;
  };
  struct Case {
    const char* name;
    // Cases that need root or an unprivileged user return false when these are not available.
    std::function<bool()> prepare;                    // false: the case cannot run here
    std::vector<std::optional<std::string>> dialog;  // the save dialog's answers, in order
    std::vector<bool> replies;                        // to the replace question
    std::vector<std::string> questions;
    bool unprivileged;                                // as a user without root's rights
    bool saved;
    std::function<void()> check;
  };
  // The replace question is asked only when ".gif" is appended and a file is at the longer name.
  const std::string ask_x = "X.gif 已存在。\n要替换它吗？";
  const Case cases[] = {
      {"X typed, X.gif there, No: kept, dialog again",
       [&] { write(dir_ / "X.gif", "old"); return true; }, {Out("X"), std::nullopt}, {false}, {ask_x}, false, false,
       [&] {
         EXPECT_EQ(text(dir_ / "X.gif"), "old");
         // After No, the dialog opens again offering the typed name without ".gif"; the second
         // answer cancels.
         EXPECT_EQ(controls_.dialog_file_name(Controls::Dialog::Save), Out("X"));
       }},
      {"X typed, X.gif there, Yes: replaced",
       [&] { write(dir_ / "X.gif", "old"); return true; }, {Out("X")}, {true}, {ask_x}, false, true,
       [&] { EXPECT_TRUE(is_gif(dir_ / "X.gif")); }},
      {"fp.GIF typed, fp.GIF.gif there",
       [&] {
         write(dir_ / "fp.GIF", "other");
         write(dir_ / "fp.GIF.gif", "old");
         // "fp.GIF" has no lower-case ".gif", so the write goes to fp.GIF.gif and the file
         // literally named fp.GIF is left alone.
         return true;
       },
       {Out("fp.GIF")}, {true}, {"fp.GIF.gif 已存在。\n要替换它吗？"}, false, true,
       [&] {
         EXPECT_TRUE(is_gif(dir_ / "fp.GIF.gif"));
         EXPECT_EQ(text(dir_ / "fp.GIF"), "other");
       }},
      {"a folder whose name holds .gif",
       [&] { return fs::create_directory(dir_ / "my.gifs"); }, {Out("my.gifs/fp")}, {}, {}, false, true,
       [&] {
         EXPECT_TRUE(is_gif(dir_ / "my.gifs" / "fp.gif"));
         EXPECT_FALSE(fs::exists(dir_ / "my.gifs" / "fp"));
       }},
      {"a symbolic link: its file is written, the link stays",
       [&] {
         write(dir_ / "real.gif", "old");
         // The full name was typed, so the dialog's own confirmation counts and nothing more is
         // asked. The link's target gets the GIF and the link itself remains.
         fs::create_symlink("real.gif", dir_ / "link.gif");
         return true;
       },
       {Out("link.gif")}, {}, {}, false, true,
       [&] {
         EXPECT_TRUE(fs::is_symlink(dir_ / "link.gif"));
         EXPECT_TRUE(is_gif(dir_ / "real.gif"));
       }},
      {"another user's link in a shared sticky folder: refused",
       [&] {
         if (!root || !user) return false;
         fs::create_directory(dir_ / "shared");
         write(dir_ / "victim", "precious");
         fs::create_symlink(dir_ / "victim", dir_ / "shared" / "fp.gif");
         // The link belongs to another user inside a world-writable sticky folder. The save must
         // refuse it, leave the target unchanged, and put the name and the reason in the message.
         return ::lchown((dir_ / "shared" / "fp.gif").c_str(), user->uid, user->gid) == 0 &&
                ::chmod((dir_ / "shared").c_str(), 01777) == 0;
       },
       {Out("shared/fp.gif")}, {}, {}, false, false,
       [&] {
         EXPECT_EQ(text(dir_ / "victim"), "precious");
         const std::string& message = controls_.messages().back();
         EXPECT_EQ(message.rfind("GIF文件未能保存：" + Out("shared/fp.gif"), 0), 0u) << message;
         EXPECT_NE(message.find("符号链接"), std::string::npos) << message;
       }},
      {"a writable file in a folder that is not writable",
       [&] {
         if (!user) return false;
         fs::create_directory(dir_ / "locked");
         write(dir_ / "locked" / "fp.gif", std::string(100000, 'o'));
         // The existing file belongs to the unprivileged user, but its folder is read-only and
         // dir_ must stay reachable for that user. The save can only succeed by writing the
         // existing file in place.
         return ::chown((dir_ / "locked" / "fp.gif").c_str(), user->uid, user->gid) == 0 &&
                ::chmod((dir_ / "locked").c_str(), 0555) == 0 && ::chmod(dir_.c_str(), 0755) == 0;
       },
       {Out("locked/fp")}, {true}, {"fp.gif 已存在。\n要替换它吗？"}, true, true,
       [&] {
         EXPECT_TRUE(is_gif(dir_ / "locked" / "fp.gif"));
         ::chmod((dir_ / "locked").c_str(), 0755);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.prepare()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root and a user \"nobody\"\n";
      continue;
    }
    const std::size_t questions = controls_.questions().size();
    const int opened = controls_.dialogs_opened(Controls::Dialog::Save);
    // Answers are queued before the handler runs and are used in order.
    for (bool reply : c.replies) controls_.AnswerQuestion(reply);
    for (const auto& answer : c.dialog) controls_.AnswerDialog(Controls::Dialog::Save, answer);
    bool saved = false;
    if (c.unprivileged) {
      // Runs in a child process as the unprivileged user; the exit status carries whether the save
      // succeeded. An empty result means the switch was not possible.
      const auto rc = RunUnprivileged([&] {
        GenerationReport report;
        handle_generate(*state_, controls_, Sink(), &report);
        return report.saved ? 0 : 1;
      });
      if (!rc) {
        std::cout << "[ SKIPPED  ] " << c.name << ": cannot run as an unprivileged user\n";
        continue;
      }
      saved = *rc == 0;
    } else {
      GenerationReport report;
      handle_generate(*state_, controls_, Sink(), &report);
      saved = report.saved;
    }
    EXPECT_EQ(saved, c.saved);
    c.check();
    // Dialogs and questions used inside the child are not seen in this process's controls, so the
    // counts are not checked. The answers the child used remain queued here and are cleared.
    if (c.unprivileged && root) {
      controls_.ClearDialogAnswers();  // a child process used them (this case comes last)
      continue;
    }
    // Each queued dialog answer is used by exactly one opening of the save dialog.
    EXPECT_EQ(controls_.dialogs_opened(Controls::Dialog::Save) - opened, static_cast<int>(c.dialog.size()));
    // Only the questions asked during this case.
    const std::vector<std::string> asked(controls_.questions().begin() + static_cast<std::ptrdiff_t>(questions),
                                         controls_.questions().end());
    EXPECT_EQ(asked, c.questions);
  }
}

}  // namespace
}  // namespace veldrin::testing
