// veldrin-cli generate as a user runs it: real program directories, the real GIF component, the
// GIFs read back with giflib and the QR codes read with zbarimg.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_files.h"
#include "pictures/pictures.h"
#include "composer/animation_import.h"
#include "composer/own_styles.h"
#include "composer/style_catalogue.h"
#include "gif_reader.h"
#include "qr/qr_reader.h"

namespace veldrin::testing {
namespace {

// The exit code, -1 when the process did not exit normally, and everything it wrote to stdout and
// stderr.
struct RunResult {
  int code = -1;
  std::string out, err;
};

// Single-quotes text for /bin/sh; an embedded quote becomes '\'' (close, escaped quote, reopen),
// so a'b is passed as 'a'\''b' and paths with spaces or quotes arrive intact.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The line before each generation: what was read in samples/qr.png.
std::string ReadLine() {
  // Empty when no QR reader is built in: the tool then prints no read line.
  return veldrin::qr::Available() ? "read: https://veldrin.example/\n" : "";
}

// The line that follows each saved GIF: every frame of samples/qr.png's code read back.
std::string Checked(std::size_t frames) {
  // The frame count appears on both sides of the slash: 3 gives "checked: 3/3 frames read as ...".
  if (!veldrin::qr::Available()) return "checked: unavailable (built without ZXing-C++ and zbar)\n";
  const std::string n = std::to_string(frames);
  return "checked: " + n + "/" + n + " frames read as https://veldrin.example/\n";
}

// An unset variable reads as empty, which SetUp treats as not built.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The text zbarimg reads from a picture file, "" when it finds no code; its output goes to `out`.
std::string ZbarText(const fs::path& picture, const fs::path& out) {
  // -q and --raw make zbarimg print only the decoded text; its stderr is discarded.
  const std::string cmd = "zbarimg -q --raw " + Quote(picture.string()) + " > " + Quote(out.string()) + " 2>/dev/null";
  // A nonzero status, whether no code was found or zbarimg could not run, counts as no text.
  if (std::system(cmd.c_str()) != 0) return "";
  // Trailing newlines and carriage returns are stripped so the text compares equal between
  // pictures.
  std::string text = Slurp(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void WritePpm(const fs::path& path, int w, int h, const std::vector<std::uint32_t>& rgb) {
  std::ofstream out(path, std::ios::binary);
  // Binary PPM header, then 3 bytes a pixel, red first, shifted out of 0x00RRGGBB; the cast to
  // char keeps only the low byte.
  out << "P6\n" << w << " " << h << "\n255\n";
  for (std::uint32_t c : rgb) {
    const char px[3] = {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
    out.write(px, 3);
  }
}

// A PNG read with libpng into grey levels.
bool ReadPngGrey(const fs::path& path, int* w, int* h, std::vector<std::uint8_t>* grey) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Simplified libpng API: begin reads the header, then GRAY asks finish_read to convert any
  // colour type to one byte a pixel.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_GRAY;
  grey->resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 means rows packed back to back, width bytes each, matching PNG_IMAGE_SIZE, so
  // callers index y * w + x.
  if (!png_image_finish_read(&image, nullptr, grey->data(), 0, nullptr)) return false;
  *w = static_cast<int>(image.width);
  *h = static_cast<int>(image.height);
  return true;
}

int Grey(std::uint32_t rgb) {
  // Integer luma with weights 299, 587 and 114 out of 1000: pure red 0xFF0000 gives 255 * 299 /
  // 1000 = 76, dark; white gives 255.
  return static_cast<int>((((rgb >> 16) & 0xFF) * 299 + ((rgb >> 8) & 0xFF) * 587 + (rgb & 0xFF) * 114) / 1000);
}

class CliGenerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = Env("VELDRIN_BUILD_DIR");
    source_ = Env("VELDRIN_SOURCE_DIR");
    // Skips unless VELDRIN_BUILD_DIR names a folder holding the built tool.
    if (build_.empty() || !fs::exists(build_ / "veldrin-cli")) GTEST_SKIP() << "veldrin-cli is not built";
    // tmp_ stays empty when the test skips before this point, which TearDown checks.
    char pattern[] = "/tmp/veldrin-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    // samples/qr.png in the source tree is the QR picture that the generations read.
    qr_ = (source_ / "samples" / "qr.png").string();
  }
  void TearDown() override {
    std::error_code ec;
    if (!tmp_.empty()) fs::remove_all(tmp_, ec);
  }

  RunResult Run(const fs::path& cli, const std::vector<std::string>& args) {
    std::string cmd = Quote(cli.string());
    for (const auto& a : args) cmd += " " + Quote(a);
    const fs::path out = tmp_ / "stdout", err = tmp_ / "stderr";
    // Each run overwrites the same two files in tmp_, so a run's output is read back before the
    // next run.
    cmd += " > " + Quote(out.string()) + " 2> " + Quote(err.string());
    RunResult r;
    const int status = std::system(cmd.c_str());
    // A process killed by a signal has no exit status, reported as -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }
  RunResult RunBuilt(const std::vector<std::string>& args) { return Run(build_ / "veldrin-cli", args); }

  // The GIF component is looked for next to the built tool; tests that need it skip when it is
  // absent.
  bool HaveComponent() const { return fs::exists(build_ / "gif89a.fne"); }

  // A program directory of its own: the tool, optionally the GIF component, and style 1 with
  // `frames` small frames.
  fs::path MakeProgram(bool component, int frames) {
    // The program directory is always tmp_/program and copy_file fails on an existing target, so
    // this may be called at most once per test.
    const fs::path dir = tmp_ / "program";
    fs::create_directories(dir / "ImgRes" / "1");
    // The tool is copied so it runs from a directory holding only what the test put there: the
    // component only when asked, and only style 1.
    fs::copy_file(build_ / "veldrin-cli", dir / "veldrin-cli");
    if (component) fs::copy_file(build_ / "gif89a.fne", dir / "gif89a.fne");
    // Frames are 262 x 270, left half one colour and right half another, each shifted by the frame
    // number so no two frames are equal.
    for (int i = 1; i <= frames; ++i)
      WriteBmp(dir / "ImgRes" / "1" / ("f" + std::to_string(i) + ".bmp"), 262, 270,
               [i](int x, int) { return x < 131 ? 0x2040A0u + i : 0xA04020u + i; });
    return dir / "veldrin-cli";
  }

  // Out only joins the name to tmp_; it does not add ".gif".
  std::string Out(const std::string& name) const { return (tmp_ / name).string(); }

  fs::path build_, source_, tmp_;
  std::string qr_;
};

TEST_F(CliGenerateTest, BadArgumentsAreUsageErrors) {
  // Each case must exit with 2 and write nothing: no style, style outside 1 to 3 or not a number,
  // --qr or -o missing, a missing QR file, unequal counts of --qr and -o, an unknown option, style
  // twice, -o without a value, -o naming a folder, and an unknown verb.
  const std::vector<std::vector<std::string>> cases = {
      {"generate"},
      {"generate", "--qr", qr_, "-o", Out("x")},
      {"generate", "--style", "0", "--qr", qr_, "-o", Out("x")},
      {"generate", "--style", "4", "--qr", qr_, "-o", Out("x")},
      {"generate", "--style", "-1", "--qr", qr_, "-o", Out("x")},
      {"generate", "--style", "二", "--qr", qr_, "-o", Out("x")},
      {"generate", "--style", "2"},
      {"generate", "--style", "2", "--qr", qr_},
      {"generate", "--style", "2", "-o", Out("x")},
      {"generate", "--style", "2", "--qr", Out("missing.png"), "-o", Out("x")},
      {"generate", "--style", "2", "--qr", qr_, "--qr", qr_, "-o", Out("x")},
      {"generate", "--style", "2", "--qr", qr_, "-o", Out("x"), "--frames", "3"},
      {"generate", "--style", "2", "--style", "1", "--qr", qr_, "-o", Out("x")},
      {"generate", "--style", "2", "--qr", qr_, "-o"},
      // -o naming a folder: the ".gif" rule would make a hidden ".gif" in it.
      {"generate", "--style", "2", "--qr", qr_, "-o", tmp_.string() + "/"},
      {"generate", "--style", "2", "--qr", qr_, "-o", tmp_.string()},
      {"generate", "--style", "2", "--qr", qr_, "-o", Out(".")},
      {"generate", "--style", "2", "--qr", qr_, "-o", Out("..")},
      {"frobnicate"},
  };
  for (const auto& args : cases) {
    // The arguments are joined into the trace so a failure names its case.
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const RunResult r = RunBuilt(args);
    EXPECT_EQ(r.code, 2);
    // A bad argument to the verb gets one line and the way to its help; an unknown verb the
    // list of verbs.
    const bool verb = args[0] == "generate";
    EXPECT_NE(r.err.find(verb ? "see veldrin-cli generate --help" : "usage"), std::string::npos) << r.err;
    if (verb) {
      // Exactly two newlines: the one-line error and the pointer to help.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
    EXPECT_FALSE(fs::exists(Out("x.gif")));
    EXPECT_FALSE(fs::exists(Out(".gif")));
    // Out("..") names tmp_'s parent, so a hidden .gif there is checked too.
    EXPECT_FALSE(fs::exists(tmp_.parent_path() / ".gif"));
  }
}

TEST_F(CliGenerateTest, WithoutTheComponentItSaysSoAndFails) {
  // A private program directory without gif89a.fne; the tool must exit 1 with the text below and
  // write no GIF.
  const fs::path cli = MakeProgram(false, 1);
  const RunResult r = Run(cli, {"generate", "--style", "1", "--qr", qr_, "-o", Out("fp")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "请把原版gif89a.fne放在运行程序目录下。\n");
  EXPECT_FALSE(fs::exists(Out("fp.gif")));
}

TEST_F(CliGenerateTest, StyleWithoutFramesIsRefused) {
  if (!HaveComponent()) GTEST_SKIP() << "gif89a.fne is not built";
  // Zero frames: ImgRes/1 exists but is empty, and ImgRes/2 is never made.
  const fs::path cli = MakeProgram(true, 0);
  // Style 1's folder is empty; style 2 has none, which is said with its reason.
  for (const char* style : {"1", "2"}) {
    SCOPED_TRACE(style);
    const RunResult r = Run(cli, {"generate", "--style", style, "--qr", qr_, "-o", Out("fp")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("没有选择样式"), std::string::npos) << r.err;
    // The missing-folder reason must appear only for style 2, since style 1's folder exists.
    EXPECT_EQ(r.err.find("/ImgRes/2/\n原因：文件夹不存在。") != std::string::npos, style[0] == '2') << r.err;
    // The style is refused before the QR picture is read: no picture message and nothing on
    // stdout.
    EXPECT_EQ(r.err.find("not a readable picture"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(Out("fp.gif")));
  }
}

// A QR file that is not a picture makes no GIF (a script could not tell a code-less GIF from
// success) and leaves an existing file alone, with or without --allow-no-code, which is for
// pictures whose code cannot be read: the refusal suggests nothing, and no question is printed.
TEST_F(CliGenerateTest, QrFileThatIsNotAPictureMakesNoGifEvenWhenAllowed) {
  if (!HaveComponent()) GTEST_SKIP() << "gif89a.fne is not built";
  const fs::path cli = MakeProgram(true, 2);
  const std::string text = Out("notes.txt");
  // A text file is passed as --qr; bare.gif already holds "kept" and must still hold it after both
  // runs.
  std::ofstream(text) << "not a picture, only words";
  std::ofstream(Out("bare.gif")) << "kept";
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "--allow-no-code" : "without --allow-no-code");
    std::vector<std::string> args = {"generate", "--style", "1", "--qr", text, "-o", Out("bare")};
    if (allowed) args.push_back("--allow-no-code");
    const RunResult r = Run(cli, args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "无法读取这个图片：不是能识别的图片格式\n"
                     "veldrin-cli generate: " + text + ": not a readable picture (not a recognised picture file); " +
                         Out("bare.gif") + " not written\n");
    EXPECT_EQ(Slurp(Out("bare.gif")), "kept");
  }
}

TEST_F(CliGenerateTest, ManyPairsMakeOneGifEachInOrder) {
  if (!HaveComponent()) GTEST_SKIP() << "gif89a.fne is not built";
  const fs::path cli = MakeProgram(true, 3);
  // Two --qr/-o pairs in one run; the style's 3 frames are used for each GIF.
  const RunResult r = Run(cli, {"generate", "--style", "1", "--interval", "12", "--qr", qr_, "-o",
                                Out("a"), "--qr", qr_, "-o", Out("b.GIF")});
  EXPECT_EQ(r.code, 0) << r.err;
  // ".gif" is appended to "a" and also to "b.GIF", giving b.GIF.gif: only a lower-case ".gif"
  // ending counts as already having the extension.
  EXPECT_EQ(r.out, ReadLine() + Out("a.gif") + "\t3 frames\n" + Checked(3) + ReadLine() + Out("b.GIF.gif") +
                       "\t3 frames\n" + Checked(3));
  for (const std::string name : {"a.gif", "b.GIF.gif"}) {
    SCOPED_TRACE(name);
    const GifMovie movie = ReadGif(Out(name));
    ASSERT_EQ(movie.error, "");
    // The GIF is 5 pixels narrower and shorter than the 262 x 270 frames: 257 x 265.
    EXPECT_EQ(movie.screen_w, 262 - 5);
    EXPECT_EQ(movie.screen_h, 270 - 5);
    ASSERT_EQ(movie.frames.size(), 3u);  // the second GIF holds only its own frames
    // --interval 12 becomes each frame's delay.
    for (const GifFrame& f : movie.frames) EXPECT_EQ(f.delay, 12);
  }
}

// -o replaces an existing file without asking, as cp does, also where the window would ask
// (".gif" appended): the window's question is never printed, the tool says what it did, and
// --help says so. A new file is only made.
TEST_F(CliGenerateTest, OutputIsReplacedWithoutAsking) {
  if (!HaveComponent()) GTEST_SKIP() << "gif89a.fne is not built";
  const fs::path cli = MakeProgram(true, 2);
  // The help text must state that outputs are replaced.
  const RunResult help = Run(cli, {"generate", "--help"});
  EXPECT_NE(help.out.find("replaced without asking"), std::string::npos) << help.out;
  // "fp" and "fp.gif" both write fp.gif, reset to "old" before each run; "new" makes a file that
  // did not exist.
  for (const std::string name : {"fp", "fp.gif", "new"}) {
    SCOPED_TRACE(name);
    const bool existed = name != "new";
    if (existed) std::ofstream(Out("fp.gif"), std::ios::trunc) << "old";
    const RunResult r = Run(cli, {"generate", "--style", "1", "--qr", qr_, "-o", Out(name)});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string written = existed ? Out("fp.gif") : Out("new.gif");
    EXPECT_EQ(r.err, std::string("生成完成\n") +
                         (existed ? "veldrin-cli generate: replaced existing " + written + "\n" : ""));
    // rfind from position 0 returns 0 only when stdout begins with these lines, so this is a
    // starts-with test.
    EXPECT_EQ(r.out.rfind(ReadLine() + written + "\t2 frames\n", 0), 0u) << r.out;  // the checked line follows
    if (!existed) continue;
    // The "old" bytes are gone: fp.gif must now read as a 2-frame GIF.
    const GifMovie movie = ReadGif(Out("fp.gif"));
    ASSERT_EQ(movie.error, "");
    EXPECT_EQ(movie.frames.size(), 2u);
  }
}

TEST_F(CliGenerateTest, FailedSaveIsReportedAndLeavesTheOthers) {
  if (!HaveComponent()) GTEST_SKIP() << "gif89a.fne is not built";
  const fs::path cli = MakeProgram(true, 2);
  // A folder named taken.gif blocks the third output.
  fs::create_directories(tmp_ / "taken.gif");
  const RunResult r = Run(cli, {"generate", "--style", "1", "--qr", qr_, "-o", Out("ok"), "--qr", qr_,
                                "-o", Out("no/such/dir/fp"), "--qr", qr_, "-o", Out("taken")});
  EXPECT_EQ(r.code, 1);
  // Each pair's QR is still read, so three read lines appear, but only the saved GIF gets its path
  // and checked lines.
  EXPECT_EQ(r.out, ReadLine() + Out("ok.gif") + "\t2 frames\n" + Checked(2) + ReadLine() + ReadLine());
  EXPECT_TRUE(fs::exists(Out("ok.gif")));
  EXPECT_NE(r.err.find(Out("no/such/dir/fp.gif")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("文件夹不存在"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(Out("taken.gif")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("同名的文件夹已存在"), std::string::npos) << r.err;
  // "生成完成" only for the one that was saved.
  std::size_t done = 0;
  // Counts each occurrence of the text by searching again one byte past each hit.
  for (std::size_t at = r.err.find("生成完成"); at != std::string::npos; at = r.err.find("生成完成", at + 1))
    ++done;
  EXPECT_EQ(done, 1u);
  // The blocking folder is left as it was, still empty.
  EXPECT_TRUE(fs::is_directory(tmp_ / "taken.gif"));
  EXPECT_TRUE(fs::is_empty(tmp_ / "taken.gif"));
}

TEST_F(CliGenerateTest, SampleQrOnStyleTwo) {
  if (!HaveComponent()) GTEST_SKIP() << "gif89a.fne is not built";
  // Uses the build folder's own style 2 frames through the built tool rather than a private
  // program directory.
  const fs::path style_dir = build_ / "ImgRes" / "2";
  std::vector<std::string> frames;
  std::error_code ec;
  // The error_code overload yields no entries for a missing folder, and the test then skips.
  for (const auto& e : fs::directory_iterator(style_dir, ec))
    if (!e.is_directory()) frames.push_back(e.path().string());
  if (frames.empty()) GTEST_SKIP() << "no frames in " << style_dir;
  // Sorted by name; the first frame gives the expected GIF size.
  std::sort(frames.begin(), frames.end());
  const int frame_w = pictures::PictureWidth(frames.front());
  const int frame_h = pictures::PictureHeight(frames.front());
  ASSERT_GT(frame_w, 0);

  // zbarimg must read the sample itself, or nothing below can be judged.
  const std::string sample_text = ZbarText(qr_, tmp_ / "zbar.txt");
  ASSERT_FALSE(sample_text.empty()) << "zbarimg cannot read " << qr_;
  int qr_w = 0, qr_h = 0;
  std::vector<std::uint8_t> qr_grey;
  ASSERT_TRUE(ReadPngGrey(qr_, &qr_w, &qr_h, &qr_grey));

  // The output goes to a fixed /tmp/fp, removed first so a GIF left from an earlier run cannot
  // pass the checks.
  const std::string out = "/tmp/fp";
  fs::remove("/tmp/fp.gif", ec);
  const RunResult r = RunBuilt({"generate", "--style", "2", "--qr", qr_, "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, ReadLine() + "/tmp/fp.gif\t" + std::to_string(frames.size()) + " frames\n" + Checked(frames.size()));
  EXPECT_EQ(r.err, "生成完成\n");

  const GifMovie movie = ReadGif("/tmp/fp.gif");
  ASSERT_EQ(movie.error, "");
  EXPECT_EQ(movie.screen_w, frame_w - 5);
  EXPECT_EQ(movie.screen_h, frame_h - 5);
  ASSERT_EQ(movie.frames.size(), frames.size());

  // The code rectangle for style 2, from the style table.
  const QrRect rect = *StyleRect(2);
  for (std::size_t k = 0; k < movie.frames.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k + 1));
    const GifFrame& f = movie.frames[k];
    // With no --interval, each frame's delay is expected to be 8.
    EXPECT_EQ(f.delay, 8);
    // Every pixel of the rectangle whose source block is all black or all white shows that
    // colour: the QR code stretched to exactly the rectangle.
    int mismatches = 0, checked = 0;
    for (int y = 0; y < rect.height; ++y) {
      for (int x = 0; x < rect.width; ++x) {
        // The source block of rect pixel x spans columns x * qr_w / width through ((x + 1) * qr_w
        // - 1) / width; with width 282 and a qr_w of 564, x = 0 covers 0 to 1 and x = 1 covers 2
        // to 3.
        const int sx0 = x * qr_w / rect.width, sx1 = ((x + 1) * qr_w - 1) / rect.width;
        const int sy0 = y * qr_h / rect.height, sy1 = ((y + 1) * qr_h - 1) / rect.height;
        int dark = 0, light = 0;
        for (int sy = sy0; sy <= sy1; ++sy)
          for (int sx = sx0; sx <= sx1; ++sx) (qr_grey[sy * qr_w + sx] < 128 ? dark : light)++;
        // Blocks mixing dark and light lie on a module edge, where either colour is acceptable, so
        // they are skipped.
        if (dark && light) continue;
        const int gx = rect.left + x, gy = rect.top + y;
        // Rect pixels past the GIF's screen, which is 5 pixels smaller than the frames, are
        // skipped.
        if (gx >= movie.screen_w || gy >= movie.screen_h) continue;
        ++checked;
        const bool shown_dark = Grey(f.rgb[static_cast<std::size_t>(gy) * movie.screen_w + gx]) < 128;
        mismatches += shown_dark != (dark > 0);
      }
    }
    // More than half the rectangle must have been judged, so skipping cannot hide a misplaced
    // code.
    EXPECT_GT(checked, rect.width * rect.height / 2);
    EXPECT_EQ(mismatches, 0);
    const fs::path ppm = tmp_ / ("frame" + std::to_string(k + 1) + ".ppm");
    WritePpm(ppm, movie.screen_w, movie.screen_h, f.rgb);
    // Each frame, saved as PPM, must scan to the same text as the sample.
    EXPECT_EQ(ZbarText(ppm, tmp_ / "zbar.txt"), sample_text);
  }
}

// --- A user's own animation as the style ---------------------------------------------------------

class CliOwnStyleTest : public CliGenerateTest {
 protected:
  void SetUp() override {
    CliGenerateTest::SetUp();
    // When the base SetUp skipped, tmp_ is empty and nothing more is set up.
    if (IsSkipped()) return;
    data_ = tmp_ / "data";
    // XDG_DATA_HOME points into tmp_, so Keep and the tool both use data_/veldrin/styles rather
    // than the user's own kept styles.
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }
  void TearDown() override {
    // Unset so later tests in the same process see no leftover.
    unsetenv("XDG_DATA_HOME");
    CliGenerateTest::TearDown();
  }
  // A PNG of w x h pixels of one colour.
  std::string StillPng(const std::string& name, int w, int h, std::uint8_t grey) {
    // Every byte is the same grey, so all three channels are equal.
    const std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, grey);
    const std::vector<std::uint8_t> png = pictures::EncodePngRgb(w, h, rgb);
    const fs::path path = tmp_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return path.string();
  }
  // A kept style named `name`, as the window keeps one.
  OwnStyle Keep(const std::string& name, int frames) {
    AnimationImport import((data_ / "veldrin" / "styles").string(), name);
    for (int k = 0; k < frames; ++k) {
      // Each frame is 300 x 240 of one colour, lowered by k so the frames differ.
      const std::vector<std::uint32_t> pixels(300 * 240, 0xFFC0D0E0u - static_cast<std::uint32_t>(k));
      // The 150 comes back as a delay of 15 in GIFs made from this style, as the kept-styles test
      // checks.
      EXPECT_TRUE(import.Add({pixels.data(), 300, 240, 150}));
    }
    // A square at x 60, y 30 with side 180, inside the 300 x 240 frames.
    std::optional<OwnStyle> kept = import.Keep({60, 30, 180, 180});
    EXPECT_TRUE(kept) << import.failure();
    // A failure is already reported by the EXPECT; an empty OwnStyle lets the test continue.
    return kept.value_or(OwnStyle{});
  }
  fs::path data_;
};

TEST_F(CliOwnStyleTest, BadArgumentsAreUsageErrors) {
  const std::string still = StillPng("still.png", 300, 240, 200);
  constexpr const char* kOutside = "the square must lie inside the frames (300x240) with a side of at least 21 pixels";
  // 2147483648 does not fit an int and is a format error; values that fit but leave the frames are
  // refused, e.g. 280,219,21 ends at 301, one past the 300-pixel width, and 0,0,20 is one below
  // the smallest side.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--style", "1", "--style-file", still}, "--style and --style-file cannot be used together"},
      {{"--style-file", still, "--style", "1"}, "--style and --style-file cannot be used together"},
      {{"--style-file", still, "--style-file", still}, "--style-file given twice"},
      {{"--style", "1", "--square", "0,0,10"}, "--square goes with --style-file"},
      {{"--style-file", still, "--square", "1,2"}, "--square must be X,Y,SIDE"},
      {{"--style-file", still, "--square", "1,2,3,4"}, "--square must be X,Y,SIDE"},
      {{"--style-file", still, "--square", "1,2,2147483648"}, "--square must be X,Y,SIDE"},
      // Only the squares the window's placing allows: inside the frames, a side of at least 21.
      {{"--style-file", still, "--square", "1,2,0"}, kOutside},
      {{"--style-file", still, "--square", "-1,2,30"}, kOutside},
      {{"--style-file", still, "--square", "250,0,100"}, kOutside},
      {{"--style-file", still, "--square", "280,219,21"}, kOutside},
      {{"--style-file", still, "--square", "10,10,10"}, kOutside},
      {{"--style-file", still, "--square", "0,0,20"}, kOutside},
      {{"--style-file", still, "--square", "2147483647,0,1"}, kOutside},
      {{"--style-file", still, "--square", "0,2147483647,30"}, kOutside},
      {{"--style-file", still, "--square", "0,0,2147483647"}, kOutside},
      {{"--style-file", "no such style"}, "no such file, folder or kept style"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"generate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each case gets a valid --qr/-o pair, so only the style options can be at fault.
    args.insert(args.end(), {"--qr", qr_, "-o", Out("x")});
    const RunResult r = RunBuilt(args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos);
    EXPECT_FALSE(fs::exists(Out("x.gif")));
  }
  // The largest square, touching the right edge, is taken.
  if (!HaveComponent()) return;
  // 60 + 240 = 300 and 0 + 240 = 240: the square meets the right and bottom edges exactly.
  const RunResult edge =
      RunBuilt({"generate", "--style-file", still, "--square", "60,0,240", "--qr", qr_, "-o", Out("edge")});
  EXPECT_EQ(edge.code, 0) << edge.err;
  EXPECT_NE(edge.out.find("square 60,0,240\n"), std::string::npos) << edge.out;
}

// An animation made by another tool, from each kind a user brings: the GIF keeps its size and its
// delays, and the code made for the square is there pixel for pixel on every frame.
TEST_F(CliOwnStyleTest, AnimationsOfEveryKindBecomeTheStyle) {
  if (!HaveComponent()) GTEST_SKIP() << "gif89a.fne is not built";
  // Both tools must be on PATH.
  if (std::system("command -v convert >/dev/null && command -v ffmpeg >/dev/null") != 0)
    GTEST_SKIP() << "ImageMagick and FFmpeg make the animations";
  const std::string d = Quote(tmp_.string());
  // Expected delays are in hundredths: the GIF's own 20, 5 frames a second as 20, 4 a second as
  // 25, and 8 for a folder of stills; frame1, frame2 and frame10 give 3 frames.
  const struct {
    const char* name;
    std::string make;  // a shell command writing `name` into the test folder
    int width, height, frames, delay;
  } cases[] = {
      {"im.gif", "convert -size 300x240 -delay 20 xc:'#c04040' xc:'#40c040' xc:'#4040c0' -loop 0 " + d + "/im.gif",
       300, 240, 3, 20},
      {"ff.apng", "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=5 -frames:v 6 -plays 0 -f apng " + d +
       "/ff.apng", 320, 240, 6, 20},
      {"ff.webp", "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=4 -frames:v 5 -loop 0 -c:v libwebp_anim "
       "-lossless 1 " + d + "/ff.webp", 320, 240, 5, 25},
      {"frames", "mkdir -p " + d + "/frames && for i in 1 2 10; do convert -size 260x200 xc:\"rgb($((i*20)),90,90)\" " +
       d + "/frames/frame$i.png; done", 260, 200, 3, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(c.make.c_str()), 0);
    // --text rather than --qr, so the tool makes the code itself.
    const std::string text = std::string("https://veldrin.example/") + c.name;
    const RunResult r = RunBuilt({"generate", "--style-file", (tmp_ / c.name).string(), "--text", text, "-o",
                                  Out(std::string(c.name) + "-out.gif")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("checked: " + std::to_string(c.frames) + "/" + std::to_string(c.frames)), std::string::npos)
        << r.out;
    int x = 0, y = 0, side = 0;
    // The tool reports where it put the code as ", square X,Y,SIDE" on stdout; sscanf reads the
    // three numbers.
    const std::size_t at = r.out.find(", square ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, ", square %d,%d,%d", &x, &y, &side), 3) << r.out;

    // The code as made for a square of that side, 1:1.
    const RunResult made = RunBuilt({"qr", "--text", text, "--size", std::to_string(side), "-o", Out("code.png")});
    ASSERT_EQ(made.code, 0) << made.err;
    int cw = 0, ch = 0;
    std::vector<std::uint8_t> code;
    ASSERT_TRUE(ReadPngGrey(Out("code.png"), &cw, &ch, &code));
    // The reference must be exactly side pixels wide to compare 1:1.
    ASSERT_EQ(cw, side);

    const GifMovie movie = ReadGif(Out(std::string(c.name) + "-out.gif"));
    ASSERT_EQ(movie.error, "");
    EXPECT_EQ(movie.screen_w, c.width);
    EXPECT_EQ(movie.screen_h, c.height);
    ASSERT_EQ(static_cast<int>(movie.frames.size()), c.frames);
    for (std::size_t k = 0; k < movie.frames.size(); ++k) {
      const GifFrame& f = movie.frames[k];
      EXPECT_EQ(f.delay, c.delay) << k;
      int wrong = 0;
      for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
          // Grey below 128 counts as black, else white; every pixel of the square in every frame
          // must match exactly.
          const std::uint32_t want = code[static_cast<std::size_t>(j) * cw + i] < 128 ? 0x000000u : 0xFFFFFFu;
          wrong += f.rgb[static_cast<std::size_t>(y + j) * movie.screen_w + x + i] != want;
        }
      EXPECT_EQ(wrong, 0) << "frame " << k;
    }
  }
}

TEST_F(CliOwnStyleTest, KeptStylesAreListedAndFoundByEitherName) {
  if (!HaveComponent()) GTEST_SKIP() << "gif89a.fne is not built";
  // Three styles are kept, two of them named shop.webp.
  const OwnStyle first = Keep("春节.gif", 3);
  Keep("shop.webp", 2);
  Keep("shop.webp", 1);
  // first.folder ends in a separator, since style.txt is appended directly; parent_path drops the
  // empty last part, and filename then gives the folder name used as the id.
  const std::string first_id = fs::path(first.folder).parent_path().filename().string();

  const RunResult list = RunBuilt({"styles"});
  EXPECT_EQ(list.code, 0);
  std::istringstream lines(list.out);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  // One line per kept style.
  ASSERT_EQ(rows.size(), 3u) << list.out;
  // Tab-separated: id, name, frame size, frame count and the square as X,Y,SIDE.
  EXPECT_EQ(rows[0], first_id + "\t春节.gif\t300x240\t3 frames\t60,30,180");

  // By its name, with its delays (15 hundredths) and its size; the code in its square.
  RunResult r = RunBuilt({"generate", "--style-file", "春节.gif", "--text", "https://veldrin.example/own", "-o", Out("a")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("checked: 3/3 frames read as https://veldrin.example/own"), std::string::npos) << r.out;
  GifMovie movie = ReadGif(Out("a.gif"));
  ASSERT_EQ(movie.error, "");
  EXPECT_EQ(movie.screen_w, 300);
  EXPECT_EQ(movie.screen_h, 240);
  ASSERT_EQ(movie.frames.size(), 3u);
  for (const GifFrame& f : movie.frames) EXPECT_EQ(f.delay, 15);
  // By its folder's name, with an interval that overrides.
  r = RunBuilt({"generate", "--style-file", first_id, "--interval", "30", "--qr", qr_, "-o", Out("b")});
  ASSERT_EQ(r.code, 0) << r.err;
  movie = ReadGif(Out("b.gif"));
  for (const GifFrame& f : movie.frames) EXPECT_EQ(f.delay, 30);
  // Two of one name: the folder names tell them apart.
  r = RunBuilt({"generate", "--style-file", "shop.webp", "--qr", qr_, "-o", Out("c")});
  // The name alone is ambiguous: exit 2, with the count of matching styles.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("2 kept styles have that name"), std::string::npos) << r.err;
  // A damaged one is named and left out.
  fs::remove(first.folder + "style.txt");
  const RunResult after = RunBuilt({"styles"});
  EXPECT_EQ(after.code, 0);
  EXPECT_EQ(std::count(after.out.begin(), after.out.end(), '\n'), 2);
  EXPECT_NE(after.err.find(first_id + "：缺少 style.txt"), std::string::npos) << after.err;
}

}  // namespace
}  // namespace veldrin::testing
