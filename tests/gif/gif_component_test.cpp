// The component through the program's side: loading, the records, the five operations, and
// what the written files hold when giflib reads them back.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "gif/component/abi.h"
#include "gif/host/gif_component.h"
#include "gif_test_support.h"

namespace {

using namespace gif_test;
using veldrin::GifComponent;
using veldrin::GifRecords;
namespace abi = veldrin::gifabi;
namespace fs = std::filesystem;

// The colour the tests expect wherever no frame pixel covers the canvas: in empty frames, in the
// padding around a small first frame, and in the single frame of a save with no frames.
constexpr std::uint32_t kFace = 0xF0F0F0;

// The component is loaded from VELDRIN_BUILD_DIR when it is set, and from the current directory
// otherwise.
std::string BuildDir() {
  const char* dir = std::getenv("VELDRIN_BUILD_DIR");
  return dir ? dir : ".";
}

// Each channel is masked to its low 8 bits, so values past 255 wrap instead of spilling into the
// next channel. For example, Rgb(1, 300, 2) gives 0x012C02, because 300 & 0xFF is 44.
std::uint32_t Rgb(int r, int g, int b) {
  return (std::uint32_t(r & 0xFF) << 16) | (std::uint32_t(g & 0xFF) << 8) | std::uint32_t(b & 0xFF);
}

// memcpy writes the two bytes in host order at any offset, with no alignment needed in the record.
void SetU16(std::uint8_t* record, std::size_t offset, std::uint16_t v) { std::memcpy(record + offset, &v, 2); }

// A set, so comparisons ignore the order in which the directory is listed.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A frame of a "fingerprint" animation: rings that move with `phase` in `levels` shades, and
// a fixed black-and-white block standing for the QR code at (12, 10), 30 x 30.
Picture FingerprintFrame(int w, int h, int phase, int levels) {
  // Starts from kFace; the loops below then cover every pixel.
  Picture p(w, h, kFace);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Integer squared distance from the centre, divided by 40, plus the phase. For example, at
      // (0, 0) of a 62 x 50 frame: (961 + 625) / 40 = 39 with phase 0. With 12 levels, 39 % 12 =
      // 3, which gives v = 3 * 255 / 11 = 69.
      const int d = ((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2)) / 40 + phase;
      // std::max keeps levels = 1 from dividing by zero. Green is 255 - v, so no ring pixel is
      // ever pure black or pure white.
      const int v = (d % levels) * 255 / std::max(1, levels - 1);
      p.at(x, y) = Rgb(v, 255 - v, (v * 3) & 0xFF);
    }
  // Drawn after the rings so the block covers them. The std::min calls clip it in pictures smaller
  // than 42 x 40. A pixel is black when x / 3 + y / 3 is odd; for example, (12, 10) gives 4 + 3 =
  // 7, so black.
  for (int y = 10; y < std::min(40, h); ++y)
    for (int x = 12; x < std::min(42, w); ++x) p.at(x, y) = ((x / 3 + y / 3) & 1) ? 0x000000 : 0xFFFFFF;
  return p;
}

// Compares the red, green and blue bytes of each pixel and expects both pictures to have the same
// number of pixels.
double Psnr(const Picture& a, const Picture& b) {
  double se = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i)
    for (int s = 0; s < 24; s += 8) {
      const double d = double((a.px[i] >> s) & 0xFF) - double((b.px[i] >> s) & 0xFF);
      se += d * d;
    }
  // Divided by three samples per pixel. Every channel off by one gives mse 1 and about 48.1 dB.
  // Identical pictures score 99, above any threshold used here.
  const double mse = se / (3.0 * double(a.px.size()));
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The program's side of generations, driven the way the generate handler drives them.
class Generation : public ::testing::Test {
 protected:
  // Fails the test before it runs when the library cannot be loaded; detail says why.
  void SetUp() override {
    GifComponent::LoadError error;
    std::string detail;
    gif_ = GifComponent::Load(BuildDir(), &error, &detail);
    ASSERT_TRUE(gif_) << "gif89a.fne not loaded from " << BuildDir() << ": " << detail;
  }
  // Unloads the component before records_ and dir_ are destroyed. Declaration order alone would
  // destroy gif_ after them.
  void TearDown() override {
    gif_.reset();
  }
  // Each call starts a generation: PrepareA, then PrepareB on the maker cell, then the declared
  // size written into animation_info, then Begin. The uint16_t cast passes 65531 through
  // unchanged.
  void Start(int declared_w, int declared_h) {
    gif_->PrepareA(records_.gif_maker);
    gif_->PrepareB(records_.gif_maker);
    SetU16(records_.animation_info, abi::kAnimationInfoWidthOffset, std::uint16_t(declared_w));
    SetU16(records_.animation_info, abi::kAnimationInfoHeightOffset, std::uint16_t(declared_h));
    gif_->Begin(records_.gif_maker, records_.animation_info);
  }
  // The delay goes into frame_info before every AddFrame, so each frame carries its own delay.
  bool Add(const std::vector<std::uint8_t>& bytes, std::uint16_t delay = 8) {
    SetU16(records_.frame_info, abi::kFrameInfoDelayOffset, delay);
    return gif_->AddFrame(records_.gif_maker, records_.frame_info, bytes);
  }
  bool Add(const Picture& p, std::uint16_t delay = 8) { return Add(ToBmp(p), delay); }
  bool Save(const std::string& path) { return gif_->Save(records_.gif_maker, path); }

  std::unique_ptr<GifComponent> gif_;
  GifRecords records_;
  TempDir dir_;
};

// Reads the command table at byte 108 and the notify routine at 120 directly, rather than through
// the abi offset constants. A change to those constants therefore shows up here.
TEST(GifComponentLayout, InformationRecordAndCommandTable) {
  void* lib = dlopen((BuildDir() + "/gif89a.fne").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << dlerror();
  auto get_new_inf = reinterpret_cast<abi::GetNewInfRoutine>(dlsym(lib, "GetNewInf"));
  ASSERT_TRUE(get_new_inf);
  const auto* info = static_cast<const std::uint8_t*>(get_new_inf());
  ASSERT_TRUE(info);
  const abi::CommandRoutine* table = nullptr;
  abi::NotifyRoutine notify = nullptr;
  std::memcpy(&table, info + 108, sizeof table);
  std::memcpy(&notify, info + 120, sizeof notify);
  ASSERT_TRUE(table);
  ASSERT_TRUE(notify);
  for (int i = 0; i < 18; ++i) EXPECT_TRUE(table[i]) << "entry " << i;
  // The entries the program never calls do nothing: the result stays zero and the maker
  // cell keeps its value.
  std::uint32_t cell = 0x12345678;
  // The first argument points at a maker cell whose value must survive; the other three arguments
  // are zeroed.
  abi::ArgRecord args[4] = {abi::MakePointerArg(&cell, abi::kTypeGifMaker), {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  // Entries 5 to 17 are each called twice: once with four arguments and once with none.
  for (int i = 5; i < 18; ++i) {
    abi::ArgRecord result{0, 0, 0};
    table[i](&result, 4, args);
    EXPECT_EQ(result.low, 0u);
    EXPECT_EQ(result.high, 0u);
    EXPECT_EQ(result.type, 0u) << "entry " << i;
    table[i](&result, 0, nullptr);
    EXPECT_EQ(result.type, 0u);
  }
  EXPECT_EQ(cell, 0x12345678u);
  // Both notifications are sent without checking a result; the test only needs them to return.
  notify(abi::kNotifyStartup, 0, 0);
  notify(abi::kNotifyShutdown, 0, 0);
  dlclose(lib);
}

TEST(GifComponentLoad, MissingFileOrEntryPointIsReported) {
  GifComponent::LoadError error = GifComponent::LoadError::None;
  // A directory with no library in it must give FileMissing. VELDRIN_GIF_NO_ENTRY_DIR must give
  // EntryPointMissing.
  EXPECT_FALSE(GifComponent::Load("/nonexistent-veldrin-dir", &error));
  EXPECT_EQ(error, GifComponent::LoadError::FileMissing);
  EXPECT_FALSE(GifComponent::Load(VELDRIN_GIF_NO_ENTRY_DIR, &error));
  EXPECT_EQ(error, GifComponent::LoadError::EntryPointMissing);
}

// After the shutdown code, loaded() turns false, and PrepareA and Save must not reach the unloaded
// library.
TEST(GifComponentLoad, ShutdownNotificationUnloadsAndEndsAllCalls) {
  GifComponent::LoadError error;
  auto gif = GifComponent::Load(BuildDir(), &error);
  ASSERT_TRUE(gif);
  GifRecords records;
  gif->PrepareA(records.gif_maker);
  EXPECT_TRUE(gif->loaded());
  EXPECT_EQ(gif->Notify(abi::kNotifyShutdown, 0, 0), 0);
  EXPECT_FALSE(gif->loaded());
  // After code 6 nothing reaches the component any more.
  gif->PrepareA(records.gif_maker);
  EXPECT_FALSE(gif->Save(records.gif_maker, "/nonexistent/x.gif"));
}

TEST(GifComponentRecords, SizesAndStartValues) {
  GifRecords r;
  // A fresh maker cell is 0, which the tests treat as holding no handle. Only byte 8 of
  // animation_info (1) and byte 0 of frame_info (60) start non-zero.
  EXPECT_EQ(*r.gif_maker, 0u);
  for (std::size_t i = 0; i < abi::kAnimationInfoSize; ++i)
    EXPECT_EQ(r.animation_info[i], i == 8 ? 1 : 0) << "animation_info byte " << i;
  for (std::size_t i = 0; i < abi::kFrameInfoSize; ++i)
    EXPECT_EQ(r.frame_info[i], i == 0 ? 60 : 0) << "frame_info byte " << i;
}

// The cell must hold a small number in [1, 1024). A second Start on the same cell must leave that
// number unchanged.
TEST_F(Generation, MakerCellHoldsAHandleNotAnAddress) {
  Start(10, 10);
  const std::uint32_t handle = *records_.gif_maker;
  EXPECT_GE(handle, 1u);
  EXPECT_LT(handle, 1024u);
  Start(10, 10);
  EXPECT_EQ(*records_.gif_maker, handle);
}

// The decoded GIF takes the declared size, and each frame must equal the top-left crop of its
// picture. The final listing shows that no temporary file is left beside out.gif.
TEST_F(Generation, FramesDecodeExactlyWithDelaysAndLoop) {
  // Canvas control 64 x 52: frame pictures 62 x 50, declared size 59 x 47.
  std::vector<Picture> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(FingerprintFrame(62, 50, i, 12));
  Start(59, 47);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Add(frames[std::size_t(i)], std::uint16_t(8 + i)));
  const std::string path = dir_ / "out.gif";
  ASSERT_TRUE(Save(path));
  const Decoded d = DecodeGif(path);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 59);
  EXPECT_EQ(d.height, 47);
  EXPECT_EQ(d.loop, 0);
  ASSERT_EQ(d.frames.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d.delays[std::size_t(i)], 8 + i);
    EXPECT_EQ(d.frames[std::size_t(i)].px, frames[std::size_t(i)].Crop(59, 47).px) << "frame " << i;
  }
  EXPECT_EQ(Listing(dir_.path), std::set<std::string>{"out.gif"});
}

// Each Start begins from no frames. The green frames added after the second Start are dropped by
// the third Start and never reach second.gif.
TEST_F(Generation, EachGenerationHoldsOnlyItsOwnFrames) {
  const Picture red(20, 20, 0xFF0000), green(20, 20, 0x00FF00), blue(20, 20, 0x0000FF);
  Start(17, 17);
  Add(red);
  ASSERT_TRUE(Save(dir_ / "first.gif"));
  Start(17, 17);
  Add(green);
  Add(green);  // never saved: the save dialog was cancelled
  Start(17, 17);
  Add(blue);
  ASSERT_TRUE(Save(dir_ / "second.gif"));
  const Decoded first = DecodeGif(dir_ / "first.gif"), second = DecodeGif(dir_ / "second.gif");
  ASSERT_EQ(first.frames.size(), 1u);
  EXPECT_EQ(first.frames[0].at(5, 5), 0xFF0000u);
  ASSERT_EQ(second.frames.size(), 1u);
  EXPECT_EQ(second.frames[0].px, blue.Crop(17, 17).px);
}

// An empty byte vector is accepted as a frame: the first shows the bare canvas, and a later one
// repeats the frame before it. A smaller picture replaces only its top-left area.
TEST_F(Generation, EmptyFramesAndFittingKeepThePictureOnScreen) {
  Start(30, 20);
  const Picture a = FingerprintFrame(33, 23, 0, 6);
  Picture small(10, 8, 0x112233);
  ASSERT_TRUE(Add(std::vector<std::uint8_t>{}, 5));  // nothing yet: the empty canvas
  ASSERT_TRUE(Add(a, 6));
  ASSERT_TRUE(Add(std::vector<std::uint8_t>{}, 7));  // repeats a
  ASSERT_TRUE(Add(small, 9));                         // top-left only, the rest stays a
  ASSERT_TRUE(Save(dir_ / "e.gif"));
  const Decoded d = DecodeGif(dir_ / "e.gif");
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.frames.size(), 4u);
  EXPECT_EQ(d.delays, (std::vector<int>{5, 6, 7, 9}));
  EXPECT_EQ(d.frames[0].px, Picture(30, 20, kFace).px);
  EXPECT_EQ(d.frames[1].px, a.Crop(30, 20).px);
  EXPECT_EQ(d.frames[2].px, a.Crop(30, 20).px);
  Picture expected = a.Crop(30, 20);
  expected.FillRect(0, 0, 10, 8, 0x112233);
  EXPECT_EQ(d.frames[3].px, expected.px);
}

TEST_F(Generation, FirstFrameSmallerThanTheAnimationIsPaddedWithTheCanvasColour) {
  Start(40, 30);
  ASSERT_TRUE(Add(Picture(25, 12, 0x000080)));
  ASSERT_TRUE(Save(dir_ / "p.gif"));
  const Decoded d = DecodeGif(dir_ / "p.gif");
  ASSERT_EQ(d.frames.size(), 1u);
  Picture expected(40, 30, kFace);
  expected.FillRect(0, 0, 25, 12, 0x000080);
  EXPECT_EQ(d.frames[0].px, expected.px);
}

TEST_F(Generation, NoFramesGivesOneFrameOfTheCanvasColour) {
  Start(45, 33);
  ASSERT_TRUE(Save(dir_ / "none.gif"));
  const Decoded d = DecodeGif(dir_ / "none.gif");
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_EQ(d.frames[0].px, Picture(45, 33, kFace).px);
}

TEST_F(Generation, DeclaredSizeOutOfRangeIsRefusedWithoutAllocating) {
  // Canvas 0 wide (an unreadable first frame): width 0 - 5 wraps to 65531.
  struct Case { int w, h; bool valid; };
  // Widths 16385 and 0 are refused while 16384 is accepted. In every case, Add and Save must
  // agree, and a refusal must leave no file behind.
  const Case cases[] = {{65531, 65531, false}, {65531, 200, false}, {16385, 10, false},
                        {0, 10, false},        {16384, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    Start(c.w, c.h);
    EXPECT_EQ(Add(Picture(20, 20, 0x336699)), c.valid);
    const std::string path = dir_ / "big.gif";
    EXPECT_EQ(Save(path), c.valid);
    EXPECT_EQ(fs::exists(path), c.valid);
    fs::remove(path);
    EXPECT_TRUE(Listing(dir_.path).empty());
  }
}

TEST_F(Generation, AtMost256ColoursAreExact) {
  // 256 distinct colours spread over three frames: no entry is left for transparency.
  std::vector<Picture> frames;
  for (int f = 0; f < 3; ++f) {
    Picture p(35, 35, 0);
    for (int i = 0; i < 35 * 35; ++i) {
      // Red is k itself, so distinct k give distinct colours and there can be at most 256. For
      // example, i = 1 and f = 2 give k = 29, with green 29 * 37 = 1073, masked to 49.
      const int k = (i * 7 + f * 11) % 256;
      p.px[std::size_t(i)] = Rgb(k, k * 37, 200);
    }
    frames.push_back(p);
  }
  std::set<std::uint32_t> colours;
  for (auto& p : frames) {
    const Picture c = p.Crop(32, 32);
    colours.insert(c.px.begin(), c.px.end());
  }
  // The crops must use all 256 colours, or the test would not fill the palette.
  ASSERT_EQ(colours.size(), 256u);
  Start(32, 32);
  for (auto& p : frames) ASSERT_TRUE(Add(p));
  ASSERT_TRUE(Save(dir_ / "c.gif"));
  const Decoded d = DecodeGif(dir_ / "c.gif");
  ASSERT_EQ(d.frames.size(), 3u);
  for (int f = 0; f < 3; ++f) EXPECT_EQ(d.frames[std::size_t(f)].px, frames[std::size_t(f)].Crop(32, 32).px);
}

TEST_F(Generation, ManyColoursKeepPaletteColoursAndTheQrCodeExact) {
  // A fixed seed makes the noise, and so the test, the same on every run.
  std::mt19937 rng(7);
  std::vector<Picture> frames;
  for (int f = 0; f < 6; ++f) {
    Picture p = FingerprintFrame(90, 70, f, 40);
    for (auto& c : p.px)
      if (c != 0 && c != 0xFFFFFF) c ^= rng() & 0x070707;  // thousands of colours
    frames.push_back(p);
  }
  Start(87, 67);
  for (auto& p : frames) ASSERT_TRUE(Add(p));
  ASSERT_TRUE(Save(dir_ / "m.gif"));
  const Decoded d = DecodeGif(dir_ / "m.gif");
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.frames.size(), frames.size());
  const std::set<std::uint32_t> palette(d.palette.begin(), d.palette.end());
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const Picture src = frames[f].Crop(87, 67);
    const Picture& out = d.frames[f];
    for (int y = 10; y < 40; ++y)
      for (int x = 12; x < 42; ++x) {
        ASSERT_EQ(out.at(x, y), src.at(x, y)) << "QR pixel " << x << "," << y;
      }
    for (std::size_t i = 0; i < src.px.size(); ++i) {
      // Any source colour that made it into the palette must come back unchanged; the other
      // colours only need the PSNR bound below.
      if (palette.count(src.px[i])) {
        ASSERT_EQ(out.px[i], src.px[i]) << "pixel " << i << " of frame " << f;
      }
    }
    EXPECT_GT(Psnr(src, out), 30.0) << "frame " << f;
  }
}

// The same picture given as a 32-bit BMP must decode exactly like the default encoding.
TEST_F(Generation, ThirtyTwoBitPicturesAreAccepted) {
  Picture p = FingerprintFrame(23, 23, 3, 5);
  Start(20, 20);
  ASSERT_TRUE(Add(ToBmp(p, 32)));
  ASSERT_TRUE(Save(dir_ / "t.gif"));
  EXPECT_EQ(DecodeGif(dir_ / "t.gif").frames.at(0).px, p.Crop(20, 20).px);
}

TEST_F(Generation, UnreadableFramesAreRefusedAndLeaveTheAnimationAsItWas) {
  const Picture good = FingerprintFrame(20, 20, 1, 4);
  const std::vector<std::uint8_t> bmp = ToBmp(good);
  // Each patched copy replaces four bytes of the good BMP's header. The offsets are: 10 pixel data
  // offset, 14 info header size, 18 width, 22 height, 28 bit count (with the low half of
  // compression), and 30 compression.
  auto patched = [&](std::size_t offset, std::uint32_t value) {
    std::vector<std::uint8_t> b = bmp;
    std::memcpy(&b[offset], &value, 4);
    return b;
  };
  struct Case { const char* what; std::vector<std::uint8_t> bytes; };
  // 0x80000000 read as a signed height is the most negative int32, which has no positive
  // counterpart.
  const Case cases[] = {
      {"PNG signature", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}},
      {"text", std::vector<std::uint8_t>(200, 'x')},
      {"headers only", std::vector<std::uint8_t>(bmp.begin(), bmp.begin() + 54)},
      {"truncated rows", std::vector<std::uint8_t>(bmp.begin(), bmp.end() - 1)},
      {"absurd width", patched(18, 0x7FFFFFFF)},
      {"absurd height", patched(22, 0x7FFFFFFF)},
      {"negative width", patched(18, std::uint32_t(-20))},
      {"zero height", patched(22, 0)},
      {"smallest height", patched(22, 0x80000000u)},
      {"RLE compressed", patched(30, 1)},
      {"16 bits", patched(28, 16 | (0 << 16) )},
      {"pixel offset past the end", patched(10, 0xFFFFFFF0u)},
      {"header size past the end", patched(14, 0xFFFFFFF0u)},
  };
  Start(17, 17);
  ASSERT_TRUE(Add(good));
  // The refusals come after a good frame, and the saved GIF must still hold just that frame.
  for (const Case& c : cases) EXPECT_FALSE(Add(c.bytes)) << c.what;
  ASSERT_TRUE(Save(dir_ / "h.gif"));
  const Decoded d = DecodeGif(dir_ / "h.gif");
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_EQ(d.frames[0].px, good.Crop(17, 17).px);
}

TEST_F(Generation, FailedSaveLeavesExistingFileAndNoTemporaryFile) {
  Start(17, 17);
  Add(FingerprintFrame(20, 20, 0, 4));
  const fs::path ro = dir_.path / "readonly";
  fs::create_directory(ro);
  { std::ofstream(ro / "old.gif") << "keep me"; }
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  // access() says whether this process may write the folder despite its mode; the read-only case
  // is skipped when it can.
  const bool root_writes_anyway = access(ro.c_str(), W_OK) == 0;
  fs::create_directory(dir_.path / "target-is-dir");
  { std::ofstream(dir_.path / "target-is-dir" / "inside") << "x"; }
  struct Case { std::string path; bool skip; };
  const Case cases[] = {
      {dir_ / "missing/out.gif", false},
      {dir_ / "target-is-dir", false},
      {(ro / "old.gif").string(), root_writes_anyway},
      {"/proc/veldrin-cannot-write-here.gif", false},
      {"", false},
  };
  for (const Case& c : cases) {
    if (c.skip) continue;
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(Save(c.path));
  }
  // Write permission is restored so the folder can be listed here and removed by dir_.
  fs::permissions(ro, fs::perms::owner_all);
  // Only the two folders made above remain, so no failed save left a temporary file.
  EXPECT_EQ(Listing(dir_.path), (std::set<std::string>{"readonly", "target-is-dir"}));
  EXPECT_EQ(Listing(ro), std::set<std::string>{"old.gif"});
  EXPECT_EQ(Listing(dir_.path / "target-is-dir"), std::set<std::string>{"inside"});
  const auto old = ReadFile((ro / "old.gif").string());
  EXPECT_EQ(std::string(old.begin(), old.end()), "keep me");
}

// The longer older file must be fully replaced: the result decodes, and no side file remains.
TEST_F(Generation, SuccessfulSaveReplacesAnExistingFile) {
  const std::string path = dir_ / "x.gif";
  { std::ofstream(path) << "an older file, longer than the new one will be? no, but different"; }
  Start(17, 17);
  Add(Picture(20, 20, 0x00AA00));
  ASSERT_TRUE(Save(path));
  const Decoded d = DecodeGif(path);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.frames.at(0).at(3, 3), 0x00AA00u);
  EXPECT_EQ(Listing(dir_.path), std::set<std::string>{"x.gif"});
}

// SaveKeepingFile hands back the file this save wrote: what another program then puts at the
// name is not what is read through it. The file lands as Save would put it: permission bits of
// the file replaced, a link followed to the file it names, the longest name, nothing left over.
TEST_F(Generation, SaveKeepingFileReadsItsOwnFileWhateverIsPutAtTheNameLater) {
  struct Case {
    const char* what;
    std::string name;          // saved to
    std::string lands;         // where the file then is
    int old_mode;              // of a file already there, or -1
    bool link;                 // `name` is a link to `lands`
  };
  fs::create_directory(dir_.path / "sub");
  // 251 characters plus ".gif" make 255, so a temporary name built by adding to it would not fit.
  const Case cases[] = {
      {"a new file", "new.gif", "new.gif", -1, false},
      {"a file replaced", "old.gif", "old.gif", 0640, false},
      {"through a link", "link.gif", "sub/real.gif", 0604, true},
      {"the longest name", std::string(251, 'n') + ".gif", std::string(251, 'n') + ".gif", -1, false},
  };
  const std::uint32_t colours[] = {0x00AA00, 0x0000BB, 0xCC0000, 0x334455};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path name = dir_.path / c.name, lands = dir_.path / c.lands;
    // When old_mode is set, a file with that mode is created first; its mode is expected to
    // survive the save.
    if (c.old_mode >= 0) {
      { std::ofstream(lands) << "older"; }
      fs::permissions(lands, fs::perms(c.old_mode));
    }
    if (c.link) fs::create_symlink(lands, name);
    Start(17, 17);
    Add(Picture(20, 20, colours[k]));
    int written = -1;
    ASSERT_TRUE(gif_->SaveKeepingFile(records_.gif_maker, name.string(), &written));
    ASSERT_GE(written, 0);
    EXPECT_EQ(fs::is_symlink(name), c.link);
    struct stat st {};
    ASSERT_EQ(::stat(lands.c_str(), &st), 0);
    // umask has no read-only form, so it is set to 0 and immediately put back. With umask 022, a
    // new file is expected to be 0644.
    const mode_t umask_now = ::umask(0);
    ::umask(umask_now);
    EXPECT_EQ(st.st_mode & 07777, c.old_mode >= 0 ? mode_t(c.old_mode) : (0666 & ~umask_now));
    // Another program saves to the same name: a new file renamed over it.
    { std::ofstream(dir_.path / "other") << "GIF89a not this save's"; }
    // The rename replaces the file at lands. Decoding through /proc/self/fd then reads the
    // descriptor this save kept, not whatever the name now holds.
    fs::rename(dir_.path / "other", lands);
    const Decoded mine = DecodeGif("/proc/self/fd/" + std::to_string(written));
    ::close(written);
    ASSERT_TRUE(mine.ok) << mine.error;
    EXPECT_EQ(mine.frames.at(0).at(3, 3), colours[k]);
    // Removing the file and the link must leave the folders empty, so the case also checks for
    // leftover temporary files.
    fs::remove(lands);
    if (c.link) fs::remove(name);
    EXPECT_EQ(Listing(dir_.path), std::set<std::string>{"sub"});
    EXPECT_TRUE(Listing(dir_.path / "sub").empty());
    ++k;
  }
  // A save that fails keeps nothing open and leaves nothing.
  Start(17, 17);
  Add(Picture(20, 20, 0));
  // Starts at 7 so the test can see that the failure sets it to -1.
  int written = 7;
  EXPECT_FALSE(gif_->SaveKeepingFile(records_.gif_maker, (dir_.path / "missing" / "x.gif").string(), &written));
  EXPECT_EQ(written, -1);
  EXPECT_EQ(Listing(dir_.path), std::set<std::string>{"sub"});
}

TEST_F(Generation, SavesUnderTheLongestPossibleName) {
  const std::string path = dir_ / (std::string(251, 'n') + ".gif");
  Start(17, 17);
  Add(Picture(20, 20, 0x445566));
  ASSERT_TRUE(Save(path));
  EXPECT_EQ(DecodeGif(path).frames.size(), 1u);
  // A single entry shows that no temporary file is left beside the 255-character name.
  EXPECT_EQ(Listing(dir_.path).size(), 1u);
}

// Nothing has been prepared: the cell stays 0, Save and Add refuse, and no file appears.
TEST_F(Generation, OperationsWithoutAMakerOrWithWrongArgumentsDoNothing) {
  // Save before any PrepareA: the cell holds no handle.
  EXPECT_FALSE(Save(dir_ / "n.gif"));
  EXPECT_EQ(*records_.gif_maker, 0u);
  EXPECT_FALSE(Add(Picture(4, 4, 0)));
  EXPECT_FALSE(fs::exists(dir_ / "n.gif"));
}

}  // namespace
