// The GIF read-back: frames composed as a viewer shows them, and damaged or foreign files.
#include "qr/gif_frames.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif_writer.h"

namespace {

namespace fs = std::filesystem;
using veldrin::gifread::Frame;
using veldrin::gifread::ReadFrames;
using veldrin::gifread::Status;

constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF,
                        kYellow = 0xFFFFFF00, kNone = 0;

struct Movie {
  veldrin::gifread::Result result;
  std::vector<std::vector<std::uint32_t>> frames;
  std::vector<int> delays;
};

Movie ReadAll(const std::string& path, int stop_after = -1) {
  Movie m;
  m.result = ReadFrames(path, [&](const Frame& f) {
    m.frames.emplace_back(f.pixels, f.pixels + std::size_t(f.width) * f.height);
    m.delays.push_back(f.delay);
    return stop_after < 0 || static_cast<int>(m.frames.size()) < stop_after;
  });
  return m;
}

class GifFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("veldrin-gifframes-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Four frames on a 4x4 screen, global palette red, green, blue, white:
  //  1: red everywhere (kept)
  //  2: 2x2 at (1,1), local palette {black, yellow}, index 0 transparent: yellow on the diagonal
  //     (restored to background afterwards)
  //  3: green at (0,0) (restored to previous afterwards)
  //  4: blue at (3,3)
  std::string FourFrames() {
    using qr_test::GifImage;
    std::vector<GifImage> images(4);
    images[0] = {0, 0, 4, 4, std::vector<std::uint8_t>(16, 0), {}, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, 5};
    images[1] = {1, 1, 2, 2, {1, 0, 0, 1}, {0x000000, 0xFFFF00}, DISPOSE_BACKGROUND, 0, 6};
    images[2] = {0, 0, 1, 1, {1}, {}, DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR, 7};
    images[3] = {3, 3, 1, 1, {2}, {}, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, 8};
    const std::string path = Path("four.gif");
    EXPECT_TRUE(qr_test::WriteGif(path, 4, 4, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, images));
    return path;
  }

  fs::path dir_;
};

std::vector<std::uint32_t> Fill(std::uint32_t c) { return std::vector<std::uint32_t>(16, c); }
void Set(std::vector<std::uint32_t>& s, int x, int y, std::uint32_t c) { s[std::size_t(y) * 4 + x] = c; }

TEST_F(GifFramesTest, ComposesDisposalTransparencyAndLocalPalettes) {
  const Movie m = ReadAll(FourFrames());
  ASSERT_EQ(m.result.status, Status::Ok) << m.result.error;
  ASSERT_EQ(m.frames.size(), 4u);
  EXPECT_EQ(m.delays, (std::vector<int>{5, 6, 7, 8}));

  std::vector<std::uint32_t> want = Fill(kRed);
  EXPECT_EQ(m.frames[0], want);
  // Transparent pixels leave the red below; the local palette gives yellow.
  Set(want, 1, 1, kYellow);
  Set(want, 2, 2, kYellow);
  EXPECT_EQ(m.frames[1], want);
  // Frame 2's rectangle went back to the background (nothing drawn) before frame 3.
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 2; ++x) Set(want, x, y, kNone);
  std::vector<std::uint32_t> third = want;
  Set(third, 0, 0, kGreen);
  EXPECT_EQ(m.frames[2], third);
  // Frame 3 restored what was there before it: red at (0,0) again.
  Set(want, 3, 3, kBlue);
  EXPECT_EQ(m.frames[3], want);
}

// The file is read through the descriptor it was opened with: another file renamed over its name
// while the frames are read (another program saving to the same name) changes nothing, and a
// FIFO or a folder is refused at once rather than waited on.
TEST_F(GifFramesTest, ReadsTheFileItOpenedAndOnlyRegularFiles) {
  using qr_test::GifImage;
  auto movie = [&](const std::string& name, std::uint8_t index) {
    std::vector<GifImage> images;
    for (int i = 0; i < 12; ++i)
      images.push_back({0, 0, 4, 4, std::vector<std::uint8_t>(16, index), {}, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, i});
    EXPECT_TRUE(qr_test::WriteGif(Path(name), 4, 4, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, images));
    return Path(name);
  };
  const std::string mine = movie("mine.gif", 0), theirs = movie("theirs.gif", 1);
  std::vector<std::uint32_t> firsts;
  const auto result = ReadFrames(mine, [&](const Frame& f) {
    if (f.index == 0) fs::rename(theirs, mine);
    firsts.push_back(f.pixels[0]);
    return true;
  });
  ASSERT_EQ(result.status, Status::Ok) << result.error;
  EXPECT_EQ(firsts, std::vector<std::uint32_t>(12, kRed));

  ASSERT_EQ(::mkfifo(Path("fifo.gif").c_str(), 0600), 0);
  EXPECT_EQ(ReadAll(Path("fifo.gif")).result.status, Status::NotGif);
  EXPECT_EQ(ReadAll(dir_.string()).result.status, Status::NotGif);
}

TEST_F(GifFramesTest, InterlacedRowsLandInTheirPlaces) {
  qr_test::GifImage im{0, 0, 1, 11, {}, {}, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, 0, true};
  std::vector<std::uint32_t> palette;
  for (int y = 0; y < 11; ++y) {
    im.indexes.push_back(static_cast<std::uint8_t>(y));
    palette.push_back(0x010101u * static_cast<std::uint32_t>(y * 20));
  }
  const std::string path = Path("interlaced.gif");
  ASSERT_TRUE(qr_test::WriteGif(path, 1, 11, palette, {im}));
  const Movie m = ReadAll(path);
  ASSERT_EQ(m.result.status, Status::Ok) << m.result.error;
  ASSERT_EQ(m.frames.size(), 1u);
  for (int y = 0; y < 11; ++y) EXPECT_EQ(m.frames[0][y], 0xFF000000u | (0x010101u * y * 20)) << "row " << y;
}

TEST_F(GifFramesTest, DamagedAndForeignFiles) {
  const std::string good = FourFrames();
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto write = [&](const std::string& name, const std::string& data) {
    std::ofstream(Path(name), std::ios::binary) << data;
    return Path(name);
  };

  // Cut inside the last image: the three complete frames come out, then the error.
  const Movie cut = ReadAll(write("cut.gif", bytes.substr(0, bytes.size() - 4)));
  EXPECT_EQ(cut.result.status, Status::Corrupt);
  EXPECT_EQ(cut.frames.size(), 3u);
  EXPECT_FALSE(cut.result.error.empty());

  // A header and nothing else.
  EXPECT_EQ(ReadAll(write("header.gif", bytes.substr(0, 13))).result.status, Status::Corrupt);
  EXPECT_EQ(ReadAll(write("png.gif", "\x89PNG\r\n\x1a\n....")).result.status, Status::NotGif);
  EXPECT_EQ(ReadAll(write("empty.gif", "")).result.status, Status::NotGif);
  EXPECT_EQ(ReadAll(Path("missing.gif")).result.status, Status::NotGif);

  // A screen larger than the limits is refused before anything is allocated for it.
  std::string huge = bytes;
  huge[6] = huge[7] = '\xFF';
  huge[8] = huge[9] = '\xFF';
  const Movie big = ReadAll(write("huge.gif", huge));
  EXPECT_EQ(big.result.status, Status::TooLarge);
  EXPECT_TRUE(big.frames.empty());

  const Movie stopped = ReadAll(good, 2);
  EXPECT_EQ(stopped.result.status, Status::Stopped);
  EXPECT_EQ(stopped.frames.size(), 2u);
}

// Every second image may be decoded ahead on another thread: interlaced ones, ones larger than
// the screen (decoded by the reader itself), offsets and clipping must come out exactly as the
// plain rules say, and a file cut anywhere must give the frames before the cut, then the error.
TEST_F(GifFramesTest, EverySecondImageDecodedAheadComesOutTheSame) {
  using qr_test::GifImage;
  constexpr int kW = 20, kH = 12;
  std::vector<std::uint32_t> palette;
  for (int i = 0; i < 16; ++i) palette.push_back(0x0F0B07u * static_cast<std::uint32_t>(i + 1));
  auto image = [](int left, int top, int w, int h, int seed, bool interlace) {
    GifImage im{left, top, w, h, {}, {}, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, seed, interlace};
    for (int i = 0; i < w * h; ++i) im.indexes.push_back(static_cast<std::uint8_t>((i * 7 + seed * 3 + i / w) % 16));
    return im;
  };
  const std::vector<GifImage> images = {
      image(0, 0, kW, kH, 1, false),  image(3, 2, 7, 9, 2, true),   image(15, 7, 5, 5, 3, false),
      image(0, 0, 30, 20, 4, false),  image(1, 1, 4, 4, 5, false),  image(0, 0, kW, kH, 6, true),
      image(12, 3, 8, 9, 7, true),
  };
  const std::string path = Path("ahead.gif");
  ASSERT_TRUE(qr_test::WriteGif(path, kW, kH, palette, images));

  std::vector<std::vector<std::uint32_t>> want;
  std::vector<std::uint32_t> screen(std::size_t(kW) * kH, 0);
  for (const GifImage& im : images) {
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x)
        if (im.left + x < kW && im.top + y < kH)
          screen[std::size_t(im.top + y) * kW + std::size_t(im.left + x)] =
              0xFF000000u | palette[im.indexes[std::size_t(y * im.width + x)]];
    want.push_back(screen);
  }
  const Movie m = ReadAll(path);
  ASSERT_EQ(m.result.status, Status::Ok) << m.result.error;
  ASSERT_EQ(m.frames.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(m.frames[k], want[k]) << "frame " << k;

  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t length = 14; length < bytes.size() - 1; length += 3) {
    const std::string cut_path = Path("cut.gif");
    std::ofstream(cut_path, std::ios::binary | std::ios::trunc) << bytes.substr(0, length);
    const Movie cut = ReadAll(cut_path);
    SCOPED_TRACE(length);
    EXPECT_EQ(cut.result.status, Status::Corrupt);
    ASSERT_LT(cut.frames.size(), want.size());
    for (std::size_t k = 0; k < cut.frames.size(); ++k) EXPECT_EQ(cut.frames[k], want[k]) << "frame " << k;
  }
}

}  // namespace

namespace {

// Every GIF of the conformance corpora (damaged, truncated and hostile ones among them) is read
// or refused without harm, and a file that reads whole has frames.
TEST(GifFramesCorpus, EveryFileReadsOrIsRefusedCleanly) {
  const char* root = std::getenv("VELDRIN_CORPORA");
  if (root == nullptr || !fs::is_directory(root)) GTEST_SKIP() << "no corpora";
  int files = 0, whole = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory() || entry.path().filename().string().find("gif") == std::string::npos) continue;
    for (const auto& file : fs::recursive_directory_iterator(entry.path())) {
      if (!file.is_regular_file() || file.file_size() > 8u * 1024 * 1024) continue;
      veldrin::gifread::Limits limits;
      limits.max_pixels = 16u * 1024 * 1024;
      int frames = 0;
      const auto result = ReadFrames(file.path().string(), [&](const Frame& f) {
        EXPECT_EQ(f.index, frames);
        ++frames;
        return frames < 2000;
      }, limits);
      ++files;
      EXPECT_EQ(result.frames, frames) << file.path();
      if (result.status == Status::Ok) {
        ++whole;
        EXPECT_GT(frames, 0) << file.path();
      } else {
        EXPECT_FALSE(result.error.empty()) << file.path();
      }
    }
  }
  if (files == 0) GTEST_SKIP() << "no GIF folders in the corpora";
  EXPECT_GT(whole, 0);
}

}  // namespace

namespace {

// What a file may cost: the screen-to-image rule, rows below the screen never decoded, the work
// budget, and each frame's changed part (what a checker need look at again).
TEST(GifFramesCost, ScreenRuleRowsBelowTheScreenBudgetAndChangedParts) {
  using qr_test::GifImage;
  const fs::path dir = fs::temp_directory_path() / ("veldrin-gifcost-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto image = [](int left, int top, int w, int h, std::uint8_t index, int disposal = DISPOSAL_UNSPECIFIED) {
    GifImage im;
    im.left = left, im.top = top, im.width = w, im.height = h, im.disposal = disposal;
    im.indexes.assign(std::size_t(w) * h, index);
    return im;
  };
  struct Changed {
    int left, top, width, height;
    bool operator==(const Changed&) const = default;
  };
  struct Case {
    const char* name;
    int screen_w, screen_h;
    std::vector<GifImage> images;
    std::uint64_t max_work;
    Status status;
    std::vector<Changed> changed;  // per frame delivered
  };
  constexpr std::uint64_t kLots = 1ull << 29;
  const std::uint64_t f = veldrin::gifread::kFrameWork;
  const std::vector<Case> cases = {
      {"a huge screen around a 1x1 image", 8192, 8192, {image(0, 0, 1, 1, 1)}, kLots, Status::TooLarge, {}},
      {"a large screen around a sixteenth of it", 4096, 4096, {image(0, 0, 1024, 1024, 1)}, kLots, Status::Ok,
       {{0, 0, 4096, 4096}}},
      // 64 rows on the screen out of 60000: the budget covers the visible rows alone.
      {"an image far below the screen", 64, 64, {image(0, 0, 64, 60000, 1)}, 64 * 64 + f, Status::Ok,
       {{0, 0, 64, 64}}},
      {"a budget spent on the second frame", 64, 64, {image(0, 0, 64, 64, 1), image(0, 0, 64, 64, 2)},
       64 * 64 + f, Status::OverBudget, {{0, 0, 64, 64}}},
      // Same pixel again: nothing changed. Another colour: that pixel. Restore-previous: the
      // pixel and, at the next frame, the restored pixel as well.
      {"changed parts", 16, 16,
       {image(0, 0, 16, 16, 1), image(3, 4, 1, 1, 1), image(3, 4, 1, 1, 2), image(8, 9, 2, 2, 3, DISPOSE_PREVIOUS),
        image(0, 0, 1, 1, 1), image(0, 0, 1, 1, 2, DISPOSE_BACKGROUND), image(15, 15, 1, 1, 2)},
       kLots, Status::Ok,
       {{0, 0, 16, 16}, {0, 0, 0, 0}, {3, 4, 1, 1}, {8, 9, 2, 2}, {8, 9, 2, 2}, {0, 0, 1, 1}, {0, 0, 16, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "cost.gif").string();
    ASSERT_TRUE(qr_test::WriteGif(path, c.screen_w, c.screen_h, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}, c.images));
    veldrin::gifread::Limits limits;
    limits.max_work = c.max_work;
    std::vector<Changed> changed;
    const auto result = ReadFrames(path, [&](const Frame& fr) {
      changed.push_back({fr.changed_left, fr.changed_top, fr.changed_width, fr.changed_height});
      return true;
    }, limits);
    EXPECT_EQ(result.status, c.status) << result.error;
    if (c.status != Status::Ok) {
      EXPECT_FALSE(result.error.empty());
    }
    EXPECT_EQ(changed.size(), c.changed.size());
    for (std::size_t i = 0; i < std::min(changed.size(), c.changed.size()); ++i) {
      SCOPED_TRACE(i);
      const Changed& want = c.changed[i];
      if (want.width == 0) {
        EXPECT_TRUE(changed[i].width == 0 || changed[i].height == 0);
      } else {
        EXPECT_EQ(changed[i], want);
      }
    }
  }
  fs::remove_all(dir);
}

// A descriptor the caller holds is read whatever its name now names, and stays open.
TEST(GifFramesCost, AnOpenDescriptorIsReadWhateverTheNameNowNames) {
  using qr_test::GifImage;
  const fs::path dir = fs::temp_directory_path() / ("veldrin-giffd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  GifImage im;
  im.width = im.height = 2;
  im.indexes = {1, 1, 1, 1};
  const std::string path = (dir / "a.gif").string();
  ASSERT_TRUE(qr_test::WriteGif(path, 2, 2, {0x000000, 0xFF0000}, {im}));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  im.indexes = {0, 0, 0, 0};
  ASSERT_TRUE(qr_test::WriteGif((dir / "b.gif").string(), 2, 2, {0x000000, 0xFF0000}, {im, im}));
  fs::rename(dir / "b.gif", path);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::uint32_t> first;
    const auto result = ReadFrames(fd, [&](const Frame& fr) {
      first.assign(fr.pixels, fr.pixels + 4);
      return true;
    });
    EXPECT_EQ(result.status, Status::Ok);
    EXPECT_EQ(result.frames, 1);
    EXPECT_EQ(first, std::vector<std::uint32_t>(4, kRed));
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);  // still open
  ::close(fd);
  fs::remove_all(dir);
}

}  // namespace
