// Animations read into composed frames. The composition is compared with independent decoders run
// at test time (ImageMagick's -coalesce for GIF, FFmpeg for APNG, libwebp's tools for WebP);
// each such test is skipped when its tool is not installed.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fixtures.h"
#include "format_fixtures.h"
#include "pictures/animation.h"

namespace veldrin::pictures::testing {
namespace {

namespace fs = std::filesystem;

struct Frame {
  int width = 0, height = 0;
  Bytes rgba;
  int delay_ms = 0;
  std::uint32_t delay_num = 0, delay_den = 0;
};

struct Read {
  AnimationError error = AnimationError::None;
  AnimationInfo info;
  std::vector<Frame> frames;
};

Read ReadAll(const Bytes& file, const AnimationLimits& limits = {}) {
  Read r;
  r.error = ReadAnimation(
      file, limits,
      [&r](const AnimationFrame& f) {
        EXPECT_EQ(f.index, static_cast<int>(r.frames.size()));
        EXPECT_EQ(f.rgba.size(), static_cast<std::size_t>(f.width) * f.height * 4);
        r.frames.push_back({f.width, f.height, Bytes(f.rgba.begin(), f.rgba.end()), f.delay_ms, f.delay_num, f.delay_den});
        return true;
      },
      &r.info);
  EXPECT_EQ(r.info.frames_read, static_cast<int>(r.frames.size()));
  return r;
}

// --- Files and tools --------------------------------------------------------------------------

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "veldrin-anim-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool RunTool(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(status, 0) << command;
  return status == 0;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// ImageMagick's command-line program, or empty.
std::string ImageMagick() {
  if (HaveTool("magick")) return "magick";
  if (HaveTool("convert")) return "convert";
  return {};
}

// Numbered PNG files written by a tool (name0.png, name1.png, ... from `first`) as RGBA.
std::vector<Bytes> ReadNumberedPngs(const fs::path& dir, const std::string& stem, int first, int width, int height) {
  std::vector<Bytes> frames;
  for (int i = first;; ++i) {
    const fs::path p = dir / (stem + std::to_string(i) + ".png");
    if (!fs::exists(p)) break;
    const DecodeResult r = Decode(ReadFile(p));
    const auto* picture = std::get_if<Picture>(&r);
    if (picture == nullptr) {
      ADD_FAILURE() << p << " does not decode";
      break;
    }
    EXPECT_EQ(picture->width, width) << p;
    EXPECT_EQ(picture->height, height) << p;
    Bytes rgba = picture->bgra;
    for (std::size_t at = 0; at + 3 < rgba.size(); at += 4) std::swap(rgba[at], rgba[at + 2]);
    frames.push_back(std::move(rgba));
  }
  return frames;
}

// Frames agree where both pixels are fully transparent whatever their colour, elsewhere to within
// `tolerance` per channel, which applies only to partly transparent pixels.
void ExpectSameFrames(const std::vector<Frame>& ours, const std::vector<Bytes>& theirs, int tolerance = 0) {
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i].rgba.size(), theirs[i].size()) << "frame " << i;
    for (std::size_t at = 0; at < theirs[i].size(); at += 4) {
      const std::uint8_t* a = ours[i].rgba.data() + at;
      const std::uint8_t* b = theirs[i].data() + at;
      if (a[3] == 0 && b[3] == 0) continue;
      const bool partial = (a[3] != 255 || b[3] != 255);
      const int allowed = partial ? tolerance : 0;
      for (int c = 0; c < 4; ++c) {
        if (std::abs(a[c] - b[c]) > allowed) {
          ADD_FAILURE() << "frame " << i << " pixel (" << (at / 4) % static_cast<std::size_t>(ours[i].width) << ", "
                        << (at / 4) / static_cast<std::size_t>(ours[i].width) << "): ours " << int(a[0]) << ","
                        << int(a[1]) << "," << int(a[2]) << "," << int(a[3]) << " theirs " << int(b[0]) << ","
                        << int(b[1]) << "," << int(b[2]) << "," << int(b[3]);
          return;
        }
      }
    }
  }
}

// --- GIF fixtures -------------------------------------------------------------------------------

// A graphic control extension: disposal method, transparent index (-1: none), delay in 1/100 s.
Bytes Control(int disposal, int transparent, int delay = 10) {
  return {'!', 0xF9, 4,
          static_cast<std::uint8_t>((disposal << 2) | (transparent >= 0 ? 1 : 0)),
          static_cast<std::uint8_t>(delay & 0xFF), static_cast<std::uint8_t>(delay >> 8),
          static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0), 0};
}

// An image of colour indexes from a pattern of its coordinates.
GifImage Image(int left, int top, int width, int height, int colours, int (*pattern)(int x, int y),
               std::vector<std::uint32_t> local = {}, bool interlaced = false) {
  GifImage img;
  img.left = left, img.top = top, img.width = width, img.height = height;
  img.local_table = std::move(local);
  img.interlaced = interlaced;
  img.min_code_size = 2;
  std::vector<int> rows;
  if (interlaced) {
    for (int start : {0, 4, 2, 1})
      for (int y = start; y < height; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2) rows.push_back(y);
  } else {
    for (int y = 0; y < height; ++y) rows.push_back(y);
  }
  for (int y : rows)
    for (int x = 0; x < width; ++x) img.indexes.push_back(static_cast<std::uint8_t>(pattern(x, y) % colours));
  return img;
}

struct GifFrame {
  Bytes control;
  GifImage image;
};

Bytes Gif(int width, int height, const std::vector<GifFrame>& frames) {
  std::vector<Bytes> blocks;
  for (const auto& f : frames) {
    if (!f.control.empty()) blocks.push_back(f.control);
    blocks.push_back(GifImageBlock(f.image));
  }
  return MakeGif(width, height, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, blocks);
}

int Diagonal(int x, int y) { return x + y; }
int Product(int x, int y) { return x * y + 1; }
int Columns(int x, int) { return x; }
int Rows(int, int y) { return y + 2; }

// Indexes 0 to 7 (3-bit codes) against the four colours of the global table.
GifImage BeyondTheTable(int width, int height) {
  GifImage img = Image(0, 0, width, height, 8, Diagonal);
  img.min_code_size = 3;
  return img;
}

struct GifCase {
  const char* name;
  Bytes file;
};

std::vector<GifCase> GifCases() {
  const std::vector<std::uint32_t> local = {0x123456, 0xABCDEF, 0x808000, 0x00FFFF};
  return {
      {"none_offsets_transparency_local_table",
       Gif(8, 6, {{Control(1, -1), Image(0, 0, 8, 6, 3, Diagonal)},
                  {Control(1, 3), Image(2, 1, 4, 3, 4, Product)},
                  {Control(0, -1), Image(5, 3, 3, 3, 4, Columns, local)}})},
      {"background",
       Gif(8, 6, {{Control(1, -1), Image(0, 0, 8, 6, 3, Diagonal)},
                  {Control(2, 0), Image(1, 1, 3, 3, 4, Product)},
                  {Control(2, -1), Image(4, 2, 2, 2, 4, Rows)},
                  {Control(0, -1), Image(0, 4, 2, 2, 4, Columns)}})},
      {"previous",
       Gif(8, 6, {{Control(1, -1), Image(0, 0, 8, 6, 3, Diagonal)},
                  {Control(3, 3), Image(1, 1, 4, 3, 4, Product)},
                  {Control(3, -1), Image(3, 2, 3, 3, 4, Rows)},
                  {Control(1, -1), Image(6, 0, 2, 2, 4, Columns)}})},
      {"interlaced_local_tables",
       Gif(5, 10, {{Control(1, -1), Image(0, 0, 5, 10, 4, Diagonal, local, true)},
                   {Control(1, 2), Image(1, 1, 3, 9, 4, Rows, {}, true)}})},
      {"clipped_to_the_screen",
       Gif(4, 3, {{Control(1, -1), Image(0, 0, 4, 3, 1, Diagonal)},
                  {Control(2, -1), Image(2, 1, 5, 4, 4, Columns)},
                  {Control(0, -1), Image(0, 0, 1, 1, 4, Rows)}})},
      // Disposal methods 4 to 7 are not defined; they keep the image as 0 and 1 do.
      {"undefined_disposals",
       Gif(6, 4, {{Control(1, -1), Image(0, 0, 6, 4, 3, Diagonal)},
                  {Control(4, 3), Image(1, 1, 3, 2, 4, Product)},
                  {Control(5, -1), Image(3, 0, 2, 2, 4, Rows)},
                  {Control(7, -1), Image(0, 2, 2, 2, 4, Columns)},
                  {Control(6, -1), Image(4, 2, 2, 2, 4, Product)}})},
      {"no_control_extensions",
       Gif(6, 4, {{{}, Image(0, 0, 6, 4, 4, Diagonal)}, {{}, Image(1, 1, 2, 2, 4, Product)}})},
  };
}

// The screen before the first image is transparent here, as browsers and libwebp's gif2webp show
// it. ImageMagick 6 and FFmpeg 5.1 differ where the first image leaves some of the screen
// uncovered: FFmpeg fills it with the background colour, ImageMagick shows it transparent on the
// first frame but in the background colour on later frames after an image without transparency.
// Such files are compared with gif2webp below instead, and checked by hand here.
Bytes TransparentStartGif() {
  return Gif(8, 6, {{Control(3, -1), Image(2, 2, 3, 2, 4, Diagonal)},
                    {Control(2, -1), Image(0, 0, 2, 2, 4, Product)},
                    {Control(0, 1), Image(4, 3, 3, 2, 4, Columns)}});
}

TEST(GifAnimation, ScreenIsTransparentBeforeTheFirstImage) {
  const Read r = ReadAll(TransparentStartGif());
  ASSERT_EQ(r.error, AnimationError::None);
  ASSERT_EQ(r.frames.size(), 3u);
  auto pixel = [&](int f, int x, int y) {
    const std::uint8_t* p = r.frames[static_cast<std::size_t>(f)].rgba.data() + (y * 8 + x) * 4;
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  };
  EXPECT_EQ(pixel(0, 0, 0), 0u);
  EXPECT_EQ(pixel(0, 2, 2), 0xFF0000FFu);  // index 0
  EXPECT_EQ(pixel(1, 2, 2), 0u);           // the first image's PREVIOUS: back to transparent
  EXPECT_EQ(pixel(1, 0, 0), 0x00FF00FFu);  // index 1
  EXPECT_EQ(pixel(2, 0, 0), 0u);           // BACKGROUND: cleared to transparent
  EXPECT_EQ(pixel(2, 4, 3), 0xFF0000FFu);
  EXPECT_EQ(pixel(2, 5, 3), 0u);           // the transparent index over a transparent screen
  EXPECT_EQ(pixel(2, 6, 3), 0x0000FFFFu);
  EXPECT_EQ(pixel(2, 7, 5), 0u);
}

void PrintTo(const GifCase& c, std::ostream* os) { *os << c.name; }

class GifAgainstImageMagick : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifAgainstImageMagick, FramesAreItsCoalescedFrames) {
  const std::string magick = ImageMagick();
  if (magick.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const GifCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.path() / "in.gif", c.file);
  ASSERT_TRUE(RunTool(magick + " " + Quote(dir.path() / "in.gif") + " -coalesce " + "'PNG32:" + (dir.path() / "out%d.png").string() + "'"));
  const Read r = ReadAll(c.file);
  ASSERT_EQ(r.error, AnimationError::None);
  ASSERT_FALSE(r.frames.empty());
  ExpectSameFrames(r.frames, ReadNumberedPngs(dir.path(), "out", 0, r.frames[0].width, r.frames[0].height));
}

INSTANTIATE_TEST_SUITE_P(Gif, GifAgainstImageMagick, ::testing::ValuesIn(GifCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ImageMagick warns about indexes beyond the colour table (and exits with 1) but shows them in
// the table's first colour; gif2webp refuses such files.
TEST(GifAnimation, IndexesBeyondTheTableAsImageMagickShowsThem) {
  const std::string magick = ImageMagick();
  if (magick.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const Bytes file = Gif(4, 4, {{Control(1, -1), BeyondTheTable(4, 4)}});
  TempDir dir;
  WriteFile(dir.path() / "in.gif", file);
  std::system((magick + " " + Quote(dir.path() / "in.gif") + " -coalesce 'PNG32:" + (dir.path() / "out%d.png").string() +
               "' >/dev/null 2>&1")
                  .c_str());
  const Read r = ReadAll(file);
  ASSERT_EQ(r.error, AnimationError::None);
  ExpectSameFrames(r.frames, ReadNumberedPngs(dir.path(), "out", 0, 4, 4));
  EXPECT_EQ(r.frames[0].rgba[(3 * 4 + 3) * 4 + 0], 255);  // index 6 at (3, 3): red, the first colour
}

// A GIF that ImageMagick itself made smaller with frame optimisation (partial frames, offsets,
// transparency), read back against its own coalescing.
TEST(GifAnimation, ImageMagicksOptimisedGifMatchesItsCoalescing) {
  const std::string magick = ImageMagick();
  if (magick.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  const fs::path gif = dir.path() / "made.gif";
  ASSERT_TRUE(RunTool(magick + " -size 24x20 xc:white -fill red -draw 'circle 12,10 12,3'"
                  " '(' +clone -fill blue -draw 'rectangle 2,2 8,8' ')'"
                  " '(' +clone -fill green -draw 'rectangle 14,12 20,17' ')'"
                  " '(' -clone 0 -fill black -draw 'point 1,1' ')'"
                  " -set delay 7 -layers OptimizeTransparency " + Quote(gif)));
  ASSERT_TRUE(RunTool(magick + " " + Quote(gif) + " -coalesce " + "'PNG32:" + (dir.path() / "out%d.png").string() + "'"));
  const Read r = ReadAll(ReadFile(gif));
  ASSERT_EQ(r.error, AnimationError::None);
  ASSERT_EQ(r.frames.size(), 4u);
  ExpectSameFrames(r.frames, ReadNumberedPngs(dir.path(), "out", 0, 24, 20));
  EXPECT_EQ(r.frames[1].delay_ms, 70);
}

TEST(GifAnimation, DelaysAndLoopCountAreAsStored) {
  Bytes file = Gif(4, 4, {{Control(0, -1, 7), Image(0, 0, 4, 4, 4, Diagonal)},
                          {Control(0, -1, 0), Image(0, 0, 2, 2, 4, Diagonal)},
                          {Control(0, -1, 65535), Image(0, 0, 1, 1, 4, Diagonal)}});
  // NETSCAPE2.0 with 3 loops, after the global table.
  const Bytes loop = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 3, 0, 0};
  file.insert(file.begin() + 13 + 12, loop.begin(), loop.end());
  const Read r = ReadAll(file);
  ASSERT_EQ(r.error, AnimationError::None);
  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(r.info.kind, AnimationKind::Gif);
  EXPECT_EQ(r.info.loop_count, 3);
  EXPECT_EQ(r.info.frame_count, 3);
  EXPECT_EQ(r.frames[0].delay_ms, 70);
  EXPECT_EQ(r.frames[0].delay_num, 7u);
  EXPECT_EQ(r.frames[0].delay_den, 100u);
  EXPECT_EQ(r.frames[1].delay_ms, 0);
  EXPECT_EQ(r.frames[2].delay_ms, 655350);
}

// An image reaching past the screen is drawn clipped; what lies off the screen changes nothing,
// also when its disposal clears it. Pixels given by hand: red is 0, green 1, blue 2, white 3.
TEST(GifAnimation, ImagesAreClippedToTheScreen) {
  const Bytes file = Gif(4, 3, {{Control(1, -1), Image(0, 0, 4, 3, 1, Diagonal)},      // all red
                                {Control(2, -1), Image(2, 1, 5, 4, 4, Columns)},       // 0 1 2 3 0 by column
                                {Control(0, -1), Image(0, 0, 1, 1, 4, Rows)}});        // one blue pixel
  const Read r = ReadAll(file);
  ASSERT_EQ(r.error, AnimationError::None);
  ASSERT_EQ(r.frames.size(), 3u);
  auto pixel = [&](int f, int x, int y) {
    const std::uint8_t* p = r.frames[static_cast<std::size_t>(f)].rgba.data() + (y * 4 + x) * 4;
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  };
  EXPECT_EQ(pixel(1, 1, 1), 0xFF0000FFu);
  EXPECT_EQ(pixel(1, 2, 1), 0xFF0000FFu);  // column 0 of the image: red
  EXPECT_EQ(pixel(1, 3, 2), 0x00FF00FFu);  // column 1: green
  EXPECT_EQ(pixel(1, 3, 0), 0xFF0000FFu);  // above the image
  EXPECT_EQ(pixel(2, 0, 0), 0x0000FFFFu);
  EXPECT_EQ(pixel(2, 2, 1), 0x00000000u);  // cleared to transparent
  EXPECT_EQ(pixel(2, 3, 2), 0x00000000u);
  EXPECT_EQ(pixel(2, 1, 1), 0xFF0000FFu);
}

// --- APNG fixtures ------------------------------------------------------------------------------

struct Chunk {
  std::string type;
  Bytes data;
};

void PutBe32(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

Bytes Serialise(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& c : chunks) {
    PutBe32(out, static_cast<std::uint32_t>(c.data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    PutBe32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  }
  return out;
}

// The image data of an 8-bit RGBA PNG of the given straight BGRA pixels, as libpng writes it.
Bytes ImageData(int width, int height, const Bytes& bgra) {
  const Bytes png = MakePng(width, height, bgra);
  Bytes data;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t length = (png[pos] << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
    if (std::memcmp(png.data() + pos + 4, "IDAT", 4) == 0)
      data.insert(data.end(), png.begin() + static_cast<long>(pos + 8), png.begin() + static_cast<long>(pos + 8 + length));
    pos += 12 + length;
  }
  return data;
}

struct ApngFrame {
  int x = 0, y = 0, width = 0, height = 0;
  Bytes bgra;
  int dispose = 0, blend = 0;
  int delay_num = 1, delay_den = 10;
};

Bytes FrameControlData(std::uint32_t sequence, const ApngFrame& f) {
  Bytes d;
  PutBe32(d, sequence);
  PutBe32(d, static_cast<std::uint32_t>(f.width));
  PutBe32(d, static_cast<std::uint32_t>(f.height));
  PutBe32(d, static_cast<std::uint32_t>(f.x));
  PutBe32(d, static_cast<std::uint32_t>(f.y));
  d.insert(d.end(), {std::uint8_t(f.delay_num >> 8), std::uint8_t(f.delay_num), std::uint8_t(f.delay_den >> 8),
                     std::uint8_t(f.delay_den), std::uint8_t(f.dispose), std::uint8_t(f.blend)});
  return d;
}

// The chunks of an APNG of RGBA frames. With a hidden default image (canvas-sized BGRA), that
// image is the IDAT and every frame is fdAT; otherwise the first frame is the IDAT.
std::vector<Chunk> ApngChunks(int width, int height, const std::vector<ApngFrame>& frames,
                              const Bytes& hidden_default = {}) {
  std::vector<Chunk> chunks;
  Bytes ihdr;
  PutBe32(ihdr, static_cast<std::uint32_t>(width));
  PutBe32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunks.push_back({"IHDR", ihdr});
  Bytes actl;
  PutBe32(actl, static_cast<std::uint32_t>(frames.size()));
  PutBe32(actl, 0);
  chunks.push_back({"acTL", actl});
  std::uint32_t sequence = 0;
  if (!hidden_default.empty()) chunks.push_back({"IDAT", ImageData(width, height, hidden_default)});
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const ApngFrame& f = frames[i];
    chunks.push_back({"fcTL", FrameControlData(sequence++, f)});
    const Bytes data = ImageData(f.width, f.height, f.bgra);
    if (i == 0 && hidden_default.empty()) {
      chunks.push_back({"IDAT", data});
    } else {
      // Split in two fdAT chunks where there is enough data, to exercise joining them.
      const std::size_t half = data.size() > 64 ? data.size() / 2 : data.size();
      for (const auto& piece : {Bytes(data.begin(), data.begin() + static_cast<long>(half)),
                               Bytes(data.begin() + static_cast<long>(half), data.end())}) {
        if (piece.empty()) continue;
        Bytes fdat;
        PutBe32(fdat, sequence++);
        fdat.insert(fdat.end(), piece.begin(), piece.end());
        chunks.push_back({"fdAT", fdat});
      }
    }
  }
  chunks.push_back({"IEND", {}});
  return chunks;
}

// BGRA pixels from a pattern giving B, G, R, A per pixel.
Bytes Pixels(int width, int height, std::array<std::uint8_t, 4> (*pattern)(int x, int y)) {
  Bytes out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto p = pattern(x, y);
      out.insert(out.end(), p.begin(), p.end());
    }
  return out;
}

std::array<std::uint8_t, 4> Opaque(int x, int y) {
  return {std::uint8_t(40 * x), std::uint8_t(50 * y), 200, 255};
}
std::array<std::uint8_t, 4> HalfSeen(int x, int y) {
  return {200, std::uint8_t(30 + 60 * x), std::uint8_t(90 * y), std::uint8_t(x == 0 ? 0 : 64 + 60 * y + 30 * x)};
}
std::array<std::uint8_t, 4> Faint(int x, int y) {
  return {std::uint8_t(255 - 40 * x), 10, std::uint8_t(70 * y), std::uint8_t(y == 1 ? 255 : 100 + 20 * x)};
}

enum { kNone = 0, kBackground = 1, kPrevious = 2 };
enum { kSource = 0, kOver = 1 };

ApngFrame Transparent(int width, int height) {
  return {0, 0, width, height, Bytes(static_cast<std::size_t>(width * height) * 4, 0), kNone, kSource};
}

struct ApngCase {
  const char* name;
  Bytes file;
};

std::vector<ApngCase> ApngCases() {
  const ApngFrame full{0, 0, 6, 5, Pixels(6, 5, Opaque), kNone, kSource};
  const ApngFrame half_over_previous{1, 1, 3, 2, Pixels(3, 2, HalfSeen), kPrevious, kOver};
  const ApngFrame faint_over_background{2, 2, 4, 3, Pixels(4, 3, Faint), kBackground, kOver};
  const ApngFrame half_source{0, 0, 3, 2, Pixels(3, 2, HalfSeen), kNone, kSource};
  const ApngFrame faint_over{1, 0, 4, 3, Pixels(4, 3, Faint), kNone, kOver};
  ApngFrame full_previous = full;
  full_previous.dispose = kPrevious;
  ApngFrame translucent_full{0, 0, 6, 5, Pixels(6, 5, Faint), kNone, kSource};
  return {
      {"over_previous_background_source",
       Serialise(ApngChunks(6, 5, {full, half_over_previous, faint_over_background, half_source, faint_over}))},
      // The first frame's PREVIOUS clears as BACKGROUND does.
      {"first_frame_previous", Serialise(ApngChunks(6, 5, {full_previous, faint_over, half_over_previous}))},
      // Over a partly transparent canvas, the alpha of both counts.
      {"over_translucent_canvas", Serialise(ApngChunks(6, 5, {translucent_full, faint_over, half_over_previous}))},
      // The frames of the hidden default image test below after a transparent frame.
      {"transparent_first_frame",
       Serialise(ApngChunks(6, 5, {Transparent(6, 5), faint_over_background, half_over_previous, full}))},
  };
}

// A default image that is not a frame (IDAT before the first fcTL): FFmpeg 5.1 does not read such
// files, so they are compared with the same frames after a transparent first frame, which it reads
// (transparent_first_frame above). The default image never shows.
TEST(ApngAnimation, HiddenDefaultImageIsNotAFrame) {
  const ApngFrame faint_over_background{2, 2, 4, 3, Pixels(4, 3, Faint), kBackground, kOver};
  const ApngFrame half_over_previous{1, 1, 3, 2, Pixels(3, 2, HalfSeen), kPrevious, kOver};
  const ApngFrame full{0, 0, 6, 5, Pixels(6, 5, Opaque), kNone, kSource};
  const Read hidden = ReadAll(
      Serialise(ApngChunks(6, 5, {faint_over_background, half_over_previous, full}, Pixels(6, 5, Opaque))));
  const Read shown = ReadAll(
      Serialise(ApngChunks(6, 5, {Transparent(6, 5), faint_over_background, half_over_previous, full})));
  ASSERT_EQ(hidden.error, AnimationError::None);
  ASSERT_EQ(shown.error, AnimationError::None);
  EXPECT_EQ(hidden.info.frame_count, 3);
  ASSERT_EQ(hidden.frames.size(), 3u);
  ASSERT_EQ(shown.frames.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(hidden.frames[i].rgba, shown.frames[i + 1].rgba) << i;
  EXPECT_EQ(hidden.frames[0].rgba[0 + 3], 0);  // (0, 0) is outside the first frame: transparent
}

std::vector<Bytes> FfmpegFrames(const fs::path& dir, const Bytes& file, int width, int height) {
  WriteFile(dir / "in.apng", file);
  if (!RunTool("ffmpeg -nostdin -v error -i " + Quote(dir / "in.apng") + " -fps_mode passthrough -f image2 -pix_fmt rgba " +
           Quote(dir / "out%d.png")))
    return {};
  return ReadNumberedPngs(dir, "out", 1, width, height);
}

void PrintTo(const ApngCase& c, std::ostream* os) { *os << c.name; }

class ApngAgainstFfmpeg : public ::testing::TestWithParam<ApngCase> {};

TEST_P(ApngAgainstFfmpeg, FramesAreItsDecodedFrames) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "FFmpeg is not installed";
  const ApngCase& c = GetParam();
  const Read r = ReadAll(c.file);
  ASSERT_EQ(r.error, AnimationError::None) << DescribeAnimationError(r.error);
  EXPECT_EQ(r.info.kind, AnimationKind::Apng);
  TempDir dir;
  // Blending partly transparent pixels rounds differently by one at most.
  ExpectSameFrames(r.frames, FfmpegFrames(dir.path(), c.file, 6, 5), 1);
}

INSTANTIATE_TEST_SUITE_P(Apng, ApngAgainstFfmpeg, ::testing::ValuesIn(ApngCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// APNGs that FFmpeg's encoder makes (it picks dispose and blend operations and sub-rectangles
// itself), opaque and partly transparent, against FFmpeg's decoder.
TEST(ApngAnimation, FfmpegMadeAnimationsMatchFfmpegsDecoding) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "FFmpeg is not installed";
  const char* sources[] = {
      "testsrc=size=32x24:rate=5:duration=1.2",
      "testsrc2=size=20x18:rate=4:duration=1,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,10),255,40*T+"
      "3*Y)'",
      // A palette file: PLTE and tRNS must reach every frame's decoding.
      "testsrc=size=24x16:rate=4:duration=1,split[a][b];[a]palettegen=max_colors=16[p];[b][p]paletteuse",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    TempDir dir;
    const fs::path made = dir.path() / "made.apng";
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error -f lavfi -i \"" + std::string(source) + "\" -plays 0 -f apng " +
                    Quote(made)));
    const Bytes file = ReadFile(made);
    const Read r = ReadAll(file);
    ASSERT_EQ(r.error, AnimationError::None) << DescribeAnimationError(r.error);
    ASSERT_GE(r.frames.size(), 4u);
    ExpectSameFrames(r.frames, FfmpegFrames(dir.path(), file, r.info.width, r.info.height), 1);
  }
}

// 16 bits per sample without a gAMA chunk (FFmpeg writes none), colour and grey: sRGB samples,
// as FFmpeg shows them, not linear ones washed out on the way to 8 bits. FFmpeg's own 16-to-8-bit
// conversion rounds some samples one level up (ImageMagick's and ours do not).
TEST(ApngAnimation, SixteenBitFramesWithoutGammaAreSrgbAsFfmpegShowsThem) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "FFmpeg is not installed";
  for (const char* format : {"rgb48be", "gray16be"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    const fs::path made = dir.path() / "made.apng";
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error -f lavfi -i \"testsrc2=size=20x16:rate=4:duration=1,format=" +
                        std::string(format) + "\" -plays 0 -f apng " + Quote(made)));
    const Bytes file = ReadFile(made);
    ASSERT_GT(file.size(), 25u);
    EXPECT_EQ(file[24], 16);  // the bit depth
    const Read r = ReadAll(file);
    ASSERT_EQ(r.error, AnimationError::None) << DescribeAnimationError(r.error);
    const std::vector<Bytes> theirs = FfmpegFrames(dir.path(), file, r.info.width, r.info.height);
    ASSERT_EQ(r.frames.size(), theirs.size());
    int worst = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      ASSERT_EQ(r.frames[i].rgba.size(), theirs[i].size());
      for (std::size_t at = 0; at < theirs[i].size(); ++at)
        worst = std::max(worst, std::abs(int(r.frames[i].rgba[at]) - int(theirs[i][at])));
    }
    EXPECT_LE(worst, 1);
  }
}

// The same composition worked out by hand for a few pixels, independently of any tool.
TEST(ApngAnimation, BlendAndDisposeByHand) {
  const auto cases = ApngCases();
  const Read r = ReadAll(cases[0].file);  // full, half over (previous), faint over (background), ...
  ASSERT_EQ(r.error, AnimationError::None);
  ASSERT_EQ(r.frames.size(), 5u);
  auto px = [&](std::size_t f, int x, int y) {
    const std::uint8_t* p = r.frames[f].rgba.data() + (y * 6 + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Frame 0 is opaque: R 200, G 50y, B 40x.
  EXPECT_EQ(px(0, 2, 1), (std::array<int, 4>{200, 50, 80, 255}));
  // Frame 1's (1, 0) lies at (2, 1): alpha 64 + 30 = 94 over opaque R 200 G 50 B 80:
  // colour (c * 94 + d * 161) / 255, alpha stays 255; each channel the nearest whole value.
  const double exact[3] = {(0 * 94 + 200 * 161) / 255.0, (90 * 94 + 50 * 161) / 255.0, (200 * 94 + 80 * 161) / 255.0};
  for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(px(1, 2, 1)[static_cast<std::size_t>(c)] - exact[c]), 0.5) << c;
  EXPECT_EQ(px(1, 2, 1)[3], 255);
  // Its first column has alpha 0: the canvas shows through.
  EXPECT_EQ(px(1, 1, 1), px(0, 1, 1));
  // PREVIOUS: frame 2 starts from frame 0 again there.
  EXPECT_EQ(px(2, 1, 1), px(0, 1, 1));
  // BACKGROUND after frame 2: its rectangle (2..5, 2..4) is transparent in frame 3, outside is not.
  EXPECT_EQ(px(3, 5, 4), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(px(3, 1, 4), px(0, 1, 4));
  // SOURCE replaces, alpha 0 included.
  EXPECT_EQ(px(3, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(r.frames[0].delay_ms, 100);
  EXPECT_EQ(r.frames[0].delay_num, 1u);
  EXPECT_EQ(r.frames[0].delay_den, 10u);
}

// The chunks before the image data that change how it decodes reach every frame: each frame
// decodes as the still picture of the same header chunks does (here a gamma of 1.0, which the
// decoder turns into sRGB, and a palette with transparency).
TEST(ApngAnimation, HeaderChunksApplyToEveryFrame) {
  struct Case {
    const char* name;
    std::vector<Chunk> before_image;  // after IHDR
    Bytes ihdr_tail;                  // bit depth, colour type, compression, filter, interlace
    Bytes rows;                       // filtered rows (filter byte 0) of the 3 x 2 picture
  };
  Bytes gamma;
  PutBe32(gamma, 100000);
  const std::vector<Case> cases = {
      {"gamma", {{"gAMA", gamma}}, {8, 6, 0, 0, 0},
       {0, 10, 20, 30, 255, 100, 128, 200, 40, 250, 0, 0, 90, 0, 1, 2, 3, 60, 70, 80, 90, 200, 210, 220, 128, 255}},
      {"palette", {{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}}, {"tRNS", {255, 128}}}, {8, 3, 0, 0, 0},
       {0, 0, 1, 2, 0, 2, 1, 0}},
      {"interlaced", {}, {8, 2, 0, 0, 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rows = c.rows;
    if (rows.empty()) {
      // Adam7 of a 3 x 2 RGB picture: passes 1 (0,0), 2 none, 3 none, 4 (2,0), 5 none, 6 (1,0), 7 row 1.
      rows = {0, 10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes data(size);
    ASSERT_EQ(compress(data.data(), &size, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
    data.resize(size);
    Bytes ihdr;
    PutBe32(ihdr, 3);
    PutBe32(ihdr, 2);
    ihdr.insert(ihdr.end(), c.ihdr_tail.begin(), c.ihdr_tail.end());
    std::vector<Chunk> chunks = {{"IHDR", ihdr}, {"acTL", {0, 0, 0, 2, 0, 0, 0, 0}}};
    chunks.insert(chunks.end(), c.before_image.begin(), c.before_image.end());
    const ApngFrame whole{0, 0, 3, 2, {}, kNone, kSource};
    chunks.push_back({"fcTL", FrameControlData(0, whole)});
    chunks.push_back({"IDAT", data});
    chunks.push_back({"fcTL", FrameControlData(1, whole)});
    Bytes fdat;
    PutBe32(fdat, 2);
    fdat.insert(fdat.end(), data.begin(), data.end());
    chunks.push_back({"fdAT", fdat});
    chunks.push_back({"IEND", {}});
    const Bytes file = Serialise(chunks);
    const DecodeResult still = Decode(file);  // libpng sees the default image only
    ASSERT_TRUE(std::holds_alternative<Picture>(still));
    Bytes want = std::get<Picture>(still).bgra;
    for (std::size_t at = 0; at < want.size(); at += 4) {
      std::swap(want[at], want[at + 2]);
      if (want[at + 3] == 0) want[at] = want[at + 1] = want[at + 2] = 0;
    }
    const Read r = ReadAll(file);
    ASSERT_EQ(r.error, AnimationError::None) << DescribeAnimationError(r.error);
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].rgba, want);
    EXPECT_EQ(r.frames[1].rgba, want);
  }
}

TEST(ApngAnimation, DelaysAsStoredWithADenominatorOfZeroMeaningHundredths) {
  ApngFrame a{0, 0, 2, 2, Pixels(2, 2, Opaque), kNone, kSource, 7, 0};
  ApngFrame b{0, 0, 2, 2, Pixels(2, 2, Opaque), kNone, kSource, 1, 3};
  const Read r = ReadAll(Serialise(ApngChunks(2, 2, {a, b})));
  ASSERT_EQ(r.error, AnimationError::None);
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].delay_ms, 70);
  EXPECT_EQ(r.frames[0].delay_den, 0u);
  EXPECT_EQ(r.frames[1].delay_ms, 333);
}

TEST(ApngAnimation, PngWithoutAnimationControlIsOneFrame) {
  const Bytes file = MakePng(3, 2, Pixels(3, 2, HalfSeen));
  EXPECT_EQ(SniffAnimation(file), AnimationKind::Png);
  const Read r = ReadAll(file);
  ASSERT_EQ(r.error, AnimationError::None);
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.info.kind, AnimationKind::Png);
  // R, G, B, A of (1, 1): B 200, G 90, R 90, A 64 + 60 + 30; (0, y) is transparent.
  const std::uint8_t* p = r.frames[0].rgba.data() + (1 * 3 + 1) * 4;
  EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{90, 90, 200, 154}));
  EXPECT_EQ(r.frames[0].rgba[3], 0);
  EXPECT_EQ(r.frames[0].rgba[0], 0);
}

// Damaged frame control: each is refused before any frame is handed over.
TEST(ApngAnimation, InconsistentFrameControlIsRefused) {
  const ApngFrame full{0, 0, 4, 4, Pixels(4, 4, Opaque), kNone, kSource};
  const ApngFrame piece{1, 1, 2, 2, Pixels(2, 2, Faint), kNone, kOver};
  const auto good = ApngChunks(4, 4, {full, piece, piece});
  ASSERT_EQ(ReadAll(Serialise(good)).error, AnimationError::None);
  // Chunk indexes in `good`: 0 IHDR, 1 acTL, 2 fcTL, 3 IDAT, 4 fcTL, 5 fdAT, 6 fcTL, 7 fdAT, 8 IEND
  // (two-pixel frames are small enough to be one fdAT each).
  ASSERT_EQ(good.size(), 9u);
  struct Damage {
    const char* what;
    std::function<void(std::vector<Chunk>&)> apply;
    AnimationError want;
  };
  const std::vector<Damage> damages = {
      {"sequence out of order", [](auto& c) { std::swap(c[5].data[3], c[7].data[3]); }, AnimationError::Corrupt},
      {"sequence repeated", [](auto& c) { c[7].data[3] = 3; }, AnimationError::Corrupt},
      {"rectangle past the right edge", [](auto& c) { c[4].data[15] = 3; }, AnimationError::Corrupt},
      {"rectangle past the bottom", [](auto& c) { c[6].data[19] = 3; }, AnimationError::Corrupt},
      {"offset that wraps around", [](auto& c) { c[4].data[12] = 0xFF; }, AnimationError::Corrupt},
      {"zero width", [](auto& c) { c[4].data[7] = 0; }, AnimationError::Corrupt},
      {"dispose op 3", [](auto& c) { c[4].data[24] = 3; }, AnimationError::Corrupt},
      {"blend op 2", [](auto& c) { c[4].data[25] = 2; }, AnimationError::Corrupt},
      {"more frames declared", [](auto& c) { c[1].data[3] = 4; }, AnimationError::Corrupt},
      {"fewer frames declared", [](auto& c) { c[1].data[3] = 2; }, AnimationError::Corrupt},
      {"no frames declared", [](auto& c) { c[1].data[3] = 0; }, AnimationError::NoFrames},
      {"frame without data",
       [](auto& c) {
         c.erase(c.begin() + 5);
         for (auto& k : c)
           if ((k.type == "fcTL" || k.type == "fdAT") && k.data[3] > 2) --k.data[3];
       },
       AnimationError::Corrupt},
      {"fdAT for the IDAT frame", [](auto& c) { c[4].type = "fdAT"; }, AnimationError::Corrupt},
      {"default frame not the whole image", [](auto& c) { c[2].data[7] = 3; }, AnimationError::Corrupt},
      {"IDAT after frames", [](auto& c) { c.insert(c.end() - 1, Chunk{"IDAT", c[3].data}); }, AnimationError::Corrupt},
      {"short fcTL", [](auto& c) { c[4].data.pop_back(); }, AnimationError::Corrupt},
      {"fdAT of only a sequence number", [](auto& c) { c[7].data.resize(4); }, AnimationError::Corrupt},
      {"no IEND", [](auto& c) { c.pop_back(); }, AnimationError::Truncated},
  };
  for (const auto& d : damages) {
    auto chunks = good;
    d.apply(chunks);
    const Read r = ReadAll(Serialise(chunks));
    EXPECT_EQ(r.error, d.want) << d.what;
    EXPECT_EQ(r.frames.size(), 0u) << d.what;
  }
  // Frame data that does not inflate is found when that frame is decoded, after the frames before it.
  auto chunks = good;
  chunks[5].data.resize(8);
  const Read r = ReadAll(Serialise(chunks));
  EXPECT_NE(r.error, AnimationError::None);
  EXPECT_EQ(r.frames.size(), 1u);
}

TEST(ApngAnimation, BadChecksumIsCorrupt) {
  const ApngFrame f{0, 0, 2, 2, Pixels(2, 2, Opaque), kNone, kSource};
  const Bytes file = Serialise(ApngChunks(2, 2, {f, f}));
  // One flipped bit in every chunk's type, data or CRC (past the signature).
  for (std::size_t at = 8 + 4; at < file.size(); at += 7) {
    Bytes bad = file;
    bad[at] ^= 0x10;
    const Read r = ReadAll(bad);
    EXPECT_NE(r.error, AnimationError::None) << at;
  }
}

// --- WebP -----------------------------------------------------------------------------------------

Bytes OpaquePattern(int width, int height, int seed) {
  Bytes bgra;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bgra.insert(bgra.end(), {std::uint8_t(x * 20 + seed), std::uint8_t(y * 30), std::uint8_t(seed * 40), 255});
  return bgra;
}

// An animated WebP made by libwebp's animation encoder from whole lossless canvases, which it
// turns into sub-rectangles with its own blend and dispose choices.
Bytes EncodeAnimation(int width, int height, const std::vector<Bytes>& canvases, const std::vector<int>& timestamps) {
  WebPAnimEncoderOptions options;
  EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
  options.allow_mixed = 0;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.lossless = 1;
  for (std::size_t i = 0; i < canvases.size(); ++i) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    EXPECT_TRUE(WebPPictureImportBGRA(&picture, canvases[i].data(), width * 4));
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamps[i], &config));
    WebPPictureFree(&picture);
  }
  EXPECT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, timestamps.back(), nullptr));
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
  Bytes file(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return file;
}

Bytes ToRgba(Bytes bgra) {
  for (std::size_t at = 0; at + 3 < bgra.size(); at += 4) std::swap(bgra[at], bgra[at + 2]);
  return bgra;
}

TEST(WebpAnimation, EncodersFramesComeBackExactly) {
  std::vector<Bytes> canvases;
  canvases.push_back(OpaquePattern(10, 8, 1));
  Bytes changed = canvases.back();
  for (int i = 20; i < 28; ++i) changed[static_cast<std::size_t>(i) * 4] = 7;  // a small area changes
  canvases.push_back(changed);
  canvases.push_back(OpaquePattern(10, 8, 3));
  canvases.push_back(canvases[0]);
  const Bytes file = EncodeAnimation(10, 8, canvases, {0, 100, 250, 330, 400});
  EXPECT_EQ(SniffAnimation(file), AnimationKind::AnimatedWebp);
  const Read r = ReadAll(file);
  ASSERT_EQ(r.error, AnimationError::None) << DescribeAnimationError(r.error);
  std::vector<Bytes> want;
  for (const auto& c : canvases) want.push_back(ToRgba(c));
  ExpectSameFrames(r.frames, want);
  ASSERT_EQ(r.frames.size(), 4u);
  EXPECT_EQ(r.frames[0].delay_ms, 100);
  EXPECT_EQ(r.frames[1].delay_ms, 150);
  EXPECT_EQ(r.frames[2].delay_ms, 80);
  EXPECT_EQ(r.frames[2].delay_den, 1000u);
}

TEST(WebpAnimation, StillWebpIsOneFrame) {
  const Bytes bgra = OpaquePattern(5, 3, 2);
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessBGRA(bgra.data(), 5, 3, 5 * 4, &out);
  const Bytes file(out, out + size);
  WebPFree(out);
  EXPECT_EQ(SniffAnimation(file), AnimationKind::StillWebp);
  const Read r = ReadAll(file);
  ASSERT_EQ(r.error, AnimationError::None);
  ExpectSameFrames(r.frames, {ToRgba(bgra)});
  EXPECT_EQ(r.frames[0].delay_ms, 0);
}

// img2webp, libwebp's own tool, makes an animation from PNG files; the frames are those files.
TEST(WebpAnimation, Img2webpAnimationGivesItsInputFrames) {
  if (!HaveTool("img2webp")) GTEST_SKIP() << "img2webp (Debian package webp) is not installed";
  TempDir dir;
  std::vector<Bytes> want;
  std::string inputs;
  for (int i = 0; i < 3; ++i) {
    Bytes bgra = OpaquePattern(9, 7, i * 2);
    if (i == 1)
      for (std::size_t at = 3; at < bgra.size(); at += 4 * 5) bgra[at] = 0;  // some fully transparent pixels
    const fs::path p = dir.path() / ("f" + std::to_string(i) + ".png");
    WriteFile(p, MakePng(9, 7, bgra));
    inputs += " " + Quote(p);
    want.push_back(ToRgba(bgra));
  }
  const fs::path made = dir.path() / "made.webp";
  ASSERT_TRUE(RunTool("img2webp -lossless -d 120" + inputs + " -o " + Quote(made)));
  const Read r = ReadAll(ReadFile(made));
  ASSERT_EQ(r.error, AnimationError::None) << DescribeAnimationError(r.error);
  ExpectSameFrames(r.frames, want);
  EXPECT_EQ(r.frames[0].delay_ms, 120);
}

// gif2webp turns a GIF (disposal, transparency, offsets) into an animated WebP; libwebp's
// composition of that must show what the GIF shows (checked against ImageMagick above).
TEST(WebpAnimation, Gif2webpOfOurGifsShowsTheSameFrames) {
  if (!HaveTool("gif2webp")) GTEST_SKIP() << "gif2webp (Debian package webp) is not installed";
  auto cases = GifCases();
  cases.push_back({"transparent_start", TransparentStartGif()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "clipped_to_the_screen") continue;  // gif2webp refuses images off the screen
    TempDir dir;
    WriteFile(dir.path() / "in.gif", c.file);
    ASSERT_TRUE(RunTool("gif2webp " + Quote(dir.path() / "in.gif") + " -o " + Quote(dir.path() / "out.webp")));
    const Read gif = ReadAll(c.file);
    const Read webp = ReadAll(ReadFile(dir.path() / "out.webp"));
    ASSERT_EQ(webp.error, AnimationError::None) << DescribeAnimationError(webp.error);
    std::vector<Bytes> want;
    for (const auto& f : gif.frames) want.push_back(f.rgba);
    ExpectSameFrames(webp.frames, want);
  }
}

// --- Limits, damage, stopping -----------------------------------------------------------------

struct KindCase {
  const char* name;
  Bytes file;
  std::size_t frames;
};

std::vector<KindCase> ThreeFrameFiles() {
  const ApngFrame f{0, 0, 3, 3, Pixels(3, 3, Opaque), kNone, kSource};
  const ApngFrame piece{1, 1, 2, 2, Pixels(2, 2, Faint), kBackground, kOver};
  return {
      {"gif", GifCases()[0].file, 3},
      {"apng", Serialise(ApngChunks(3, 3, {f, piece, piece})), 3},
      {"webp", EncodeAnimation(4, 4, {OpaquePattern(4, 4, 0), OpaquePattern(4, 4, 1), OpaquePattern(4, 4, 2)},
                               {0, 50, 100, 150}),
       3},
  };
}

TEST(AnimationLimitsTest, FrameCountOverTheLimitIsRefusedBeforeTheFirstFrame) {
  for (const auto& c : ThreeFrameFiles()) {
    SCOPED_TRACE(c.name);
    AnimationLimits limits;
    limits.max_frames = 3;
    EXPECT_EQ(ReadAll(c.file, limits).frames.size(), c.frames);
    limits.max_frames = 2;
    const Read r = ReadAll(c.file, limits);
    EXPECT_EQ(r.error, AnimationError::TooManyFrames);
    EXPECT_TRUE(r.frames.empty());
    EXPECT_EQ(DescribeAnimationError(r.error, limits), "帧数超过 2");
  }
}

TEST(AnimationLimitsTest, ThreeHundredFramesByDefault) {
  auto gif_of = [](int frames) {
    std::vector<GifFrame> list;
    for (int i = 0; i < frames; ++i) list.push_back({Control(1, -1, 1), Image(0, 0, 1, 1, 4, Diagonal)});
    return Gif(2, 2, list);
  };
  EXPECT_EQ(ReadAll(gif_of(300)).frames.size(), 300u);
  const Read r = ReadAll(gif_of(301));
  EXPECT_EQ(r.error, AnimationError::TooManyFrames);
  EXPECT_EQ(r.info.frame_count, 301);
  EXPECT_TRUE(r.frames.empty());
  EXPECT_EQ(DescribeAnimationError(r.error), "帧数超过 300");
  // APNG: the count in acTL is enough; none of the frames needs to be there.
  std::vector<Chunk> chunks = ApngChunks(2, 2, {{0, 0, 2, 2, Pixels(2, 2, Opaque), kNone, kSource}});
  chunks[1].data = {0, 0, 1, 45, 0, 0, 0, 0};  // 301 frames
  EXPECT_EQ(ReadAll(Serialise(chunks)).error, AnimationError::TooManyFrames);
}

// A few bytes declaring a large screen and many tiny frames: composing them all is the cost.
TEST(AnimationLimitsTest, WorkOverTheBudgetIsRefusedBeforeTheFirstFrame) {
  std::vector<GifFrame> list;
  for (int i = 0; i < 20; ++i) list.push_back({Control(0, -1), Image(0, 0, 1, 1, 4, Diagonal)});
  const Bytes file = Gif(4000, 4000, list);  // 20 x 16 M pixels
  ASSERT_LT(file.size(), 1000u);
  const Read r = ReadAll(file);
  EXPECT_EQ(r.error, AnimationError::OverBudget);
  EXPECT_TRUE(r.frames.empty());
  // Fewer frames of that screen are fine; the size is reported, not refused.
  list.resize(2);
  AnimationLimits limits;
  const Read two = ReadAll(Gif(4000, 4000, list), limits);
  EXPECT_EQ(two.error, AnimationError::None);
  EXPECT_EQ(two.info.width, 4000);
}

TEST(AnimationLimitsTest, CanvasLimitsAndFileSize) {
  struct Case {
    const char* name;
    Bytes file;
    AnimationLimits limits;
    AnimationError want;
  };
  AnimationLimits small;
  small.max_side = 100;
  AnimationLimits few_pixels;
  few_pixels.max_pixels = 50 * 50;
  AnimationLimits tiny_file;
  tiny_file.max_file_bytes = 20;
  const Bytes big_gif = Gif(16385, 2, {{{}, Image(0, 0, 1, 1, 4, Diagonal)}});
  const Bytes apng = Serialise(ApngChunks(101, 3, {{0, 0, 101, 3, Pixels(101, 3, Opaque), kNone, kSource}}));
  const Bytes webp = EncodeAnimation(60, 60, {OpaquePattern(60, 60, 0), OpaquePattern(60, 60, 1)}, {0, 10, 20});
  const std::vector<Case> cases = {
      {"gif wider than 16384", big_gif, {}, AnimationError::CanvasTooLarge},
      {"apng wider than max_side", apng, small, AnimationError::CanvasTooLarge},
      {"webp over max_pixels", webp, few_pixels, AnimationError::CanvasTooLarge},
      {"file over max_file_bytes", apng, tiny_file, AnimationError::FileTooLarge},
      {"apng within the limits", apng, {}, AnimationError::None},
  };
  for (const auto& c : cases) {
    const Read r = ReadAll(c.file, c.limits);
    EXPECT_EQ(r.error, c.want) << c.name;
    if (c.want == AnimationError::CanvasTooLarge) {
      EXPECT_GT(r.info.width, 0) << c.name;
    }
  }
}

TEST(AnimationLimitsTest, LargerThanAThousandIsRead) {
  const Bytes file = Gif(1200, 1100, {{{}, Image(0, 0, 1, 1, 4, Diagonal)}, {{}, Image(5, 5, 1, 1, 4, Product)}});
  const Read r = ReadAll(file);
  ASSERT_EQ(r.error, AnimationError::None);
  EXPECT_EQ(r.info.width, 1200);
  EXPECT_EQ(r.info.height, 1100);
  EXPECT_EQ(r.frames.size(), 2u);
}

TEST(AnimationReading, CallbackStopsTheReading) {
  for (const auto& c : ThreeFrameFiles()) {
    int calls = 0;
    AnimationInfo info;
    const AnimationError e = ReadAnimation(c.file, {}, [&calls](const AnimationFrame&) { return ++calls < 2; }, &info);
    EXPECT_EQ(e, AnimationError::None) << c.name;
    EXPECT_EQ(calls, 2) << c.name;
    EXPECT_EQ(info.frames_read, 2) << c.name;
  }
}

// Every prefix of a file is refused or, for a GIF cut between two images, gives the frames the
// whole file begins with; never a crash or a frame that the whole file does not have.
TEST(AnimationReading, CutShortFilesGiveAnErrorOrTheirFirstFrames) {
  for (const auto& c : ThreeFrameFiles()) {
    SCOPED_TRACE(c.name);
    const Read whole = ReadAll(c.file);
    ASSERT_EQ(whole.frames.size(), c.frames);
    for (std::size_t cut = 0; cut < c.file.size(); ++cut) {
      const Read r = ReadAll(Bytes(c.file.begin(), c.file.begin() + static_cast<long>(cut)));
      if (r.error != AnimationError::None) continue;
      ASSERT_EQ(std::string(c.name), "gif") << cut;
      ASSERT_FALSE(r.frames.empty()) << cut;
      for (std::size_t i = 0; i < r.frames.size(); ++i) ASSERT_EQ(r.frames[i].rgba, whole.frames[i].rgba) << cut;
    }
  }
}

TEST(AnimationReading, DamagedBytesNeverCrash) {
  for (const auto& c : ThreeFrameFiles()) {
    for (std::size_t at = 0; at < c.file.size(); ++at) {
      for (std::uint8_t v : {0x00, 0xFF, 0x80}) {
        Bytes bad = c.file;
        bad[at] = v;
        (void)ReadAll(bad);
      }
    }
  }
}

TEST(AnimationReading, SniffTellsTheKinds) {
  const auto files = ThreeFrameFiles();
  EXPECT_EQ(SniffAnimation(files[0].file), AnimationKind::Gif);
  EXPECT_EQ(SniffAnimation(files[1].file), AnimationKind::Apng);
  EXPECT_EQ(SniffAnimation(files[2].file), AnimationKind::AnimatedWebp);
  const Bytes bmp = MakeBmp(2, 2, 24, {}, {Bytes(6, 0), Bytes(6, 0)});
  EXPECT_EQ(SniffAnimation(bmp), std::nullopt);
  EXPECT_EQ(ReadAll(bmp).error, AnimationError::Unrecognised);
  EXPECT_EQ(DescribeAnimationError(AnimationError::Unrecognised), "不是动图");
  EXPECT_EQ(DescribeAnimationError(AnimationError::Corrupt), "文件已损坏");
}

// Still PNG and WebP files of the conformance corpora read as one frame, the picture the still
// decoder gives; a file it refuses is refused here too.
TEST(AnimationReading, StillCorpusFilesAreTheirDecodedPicture) {
  const char* root = std::getenv("VELDRIN_CORPORA");
  if (root == nullptr || !fs::is_directory(fs::path(root) / "pngsuite/png")) GTEST_SKIP() << "no corpora (VELDRIN_CORPORA)";
  int read = 0;
  for (const char* sub : {"pngsuite/png", "webp-libwebp-test-data"}) {
    const fs::path dir = fs::path(root) / sub;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const Bytes file = ReadFile(entry.path());
      const auto kind = SniffAnimation(file);
      if (kind != AnimationKind::Png && kind != AnimationKind::StillWebp) continue;
      SCOPED_TRACE(entry.path().filename().string());
      const DecodeResult still = Decode(file);
      const Read r = ReadAll(file);
      if (std::holds_alternative<DecodeError>(still)) {
        EXPECT_NE(r.error, AnimationError::None);
        continue;
      }
      ASSERT_EQ(r.error, AnimationError::None) << DescribeAnimationError(r.error);
      ASSERT_EQ(r.frames.size(), 1u);
      Bytes want = std::get<Picture>(still).bgra;
      for (std::size_t at = 0; at < want.size(); at += 4) {
        std::swap(want[at], want[at + 2]);
        if (want[at + 3] == 0) want[at] = want[at + 1] = want[at + 2] = 0;
      }
      EXPECT_EQ(r.frames[0].rgba, want);
      ++read;
    }
  }
  EXPECT_GT(read, 100);
}

// The GIFs of the conformance corpora against ImageMagick's coalescing. Those refused say why;
// one differs by the choice of a transparent screen (see TransparentStartGif).
TEST(GifAnimation, CorpusFilesMatchImageMagick) {
  const char* root = std::getenv("VELDRIN_CORPORA");
  const std::string magick = ImageMagick();
  if (root == nullptr || magick.empty()) GTEST_SKIP() << "no corpora (VELDRIN_CORPORA) or no ImageMagick";
  const std::map<std::string, AnimationError> refused = {
      {"gifplayer-muybridge.gif", AnimationError::TooManyFrames},  // 442 frames
      {"zero-width-frame.gif", AnimationError::Corrupt},
      {"pixel-data-none.gif", AnimationError::Truncated},
      {"pixel-data-not-enough.gif", AnimationError::Truncated},
      {"no-frames.gif", AnimationError::NoFrames},
      {"lzwoob.gif", AnimationError::Truncated},
      {"lzwof.gif", AnimationError::Corrupt},
  };
  const std::set<std::string> transparent_screen = {"background-color.gif"};
  int compared = 0;
  for (const char* sub : {"gif-image-rs-image-gif/samples", "gif-wuffs-testdata/artificial-gif", "gif-giflib/pic",
                          "gif-libnsgif-afl/data"}) {
    const fs::path dir = fs::path(root) / sub;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      const Bytes file = ReadFile(entry.path());
      if (SniffAnimation(file) != AnimationKind::Gif) continue;
      SCOPED_TRACE(entry.path().string());
      const Read r = ReadAll(file);
      if (const auto it = refused.find(name); it != refused.end()) {
        EXPECT_EQ(r.error, it->second) << DescribeAnimationError(r.error);
        continue;
      }
      ASSERT_EQ(r.error, AnimationError::None) << DescribeAnimationError(r.error);
      TempDir out;
      std::system((magick + " " + Quote(entry.path()) + " -coalesce 'PNG32:" + (out.path() / "out%d.png").string() +
                   "' >/dev/null 2>&1")
                      .c_str());
      const auto theirs = ReadNumberedPngs(out.path(), "out", 0, r.info.width, r.info.height);
      if (transparent_screen.count(name) != 0) {
        // ImageMagick shows the uncovered screen in the background colour on later frames.
        ASSERT_EQ(theirs.size(), r.frames.size());
        EXPECT_NE(r.frames.back().rgba, theirs.back());
        continue;
      }
      ExpectSameFrames(r.frames, theirs);
      ++compared;
    }
  }
  EXPECT_GE(compared, 30);
}

// --- Folders ----------------------------------------------------------------------------------

TEST(NaturalOrder, NamesSortAsPeopleNumberThem) {
  // Each list is in order; every pair is checked both ways.
  const std::vector<std::vector<std::string>> orders = {
      {"frame1.png", "frame2.png", "frame10.png", "frame11.png", "frame100.png"},
      {"a0", "a00", "a001", "a01", "a1", "a2", "a010"},      // equal numbers: bytewise
      {"1.png", "2.png", "10.png", "a.png", "b1.png", "b2"},  // digits sort before letters
      {"x9y", "x10", "x10y1", "x10y2", "x10y10", "x11"},
      {"img-2", "img-10", "img_1"},                           // '-' (0x2D) before '_' (0x5F)
      {"99999999999999999999998", "99999999999999999999999", "100000000000000000000000"},
      {"Frame2", "frame1"},                                    // bytewise: upper case first
      {"z", "\xC3\xA9", "\xE5\xB8\xA7" "2", "\xE5\xB8\xA7" "10"},  // é and 帧 bytewise after ASCII
  };
  for (const auto& order : orders) {
    for (std::size_t i = 0; i < order.size(); ++i)
      for (std::size_t j = 0; j < order.size(); ++j)
        EXPECT_EQ(NaturalLess(order[i], order[j]), i < j) << order[i] << " vs " << order[j];
  }
}

class FolderTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const Bytes& bytes) { WriteFile(dir_.path() / name, bytes); }
  static Bytes Solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a = 255) {
    Bytes bgra;
    for (int i = 0; i < width * height; ++i) bgra.insert(bgra.end(), {b, g, r, a});
    return bgra;
  }
  Read ReadFolder(const AnimationLimits& limits = {}) {
    Read r;
    r.error = ReadAnimationFolder(
        dir_.path().string(), limits,
        [&r](const AnimationFrame& f) {
          r.frames.push_back({f.width, f.height, Bytes(f.rgba.begin(), f.rgba.end()), f.delay_ms, f.delay_num, f.delay_den});
          return true;
        },
        &r.info);
    return r;
  }
  TempDir dir_;
};

TEST_F(FolderTest, FilesInNaturalOrderOnWhite) {
  Put("frame10.png", MakePng(2, 1, Solid(2, 1, 0, 0, 255)));          // red
  Put("frame2.png", MakePng(2, 1, Solid(2, 1, 255, 0, 0, 0)));        // transparent: white
  Put("frame1.bmp", MakeBmp(2, 1, 24, {}, {Bytes{0, 255, 0, 0, 255, 0}}));  // green
  Put(".hidden.png", MakePng(5, 5, Solid(5, 5, 0, 0, 0)));
  fs::create_directory(dir_.path() / "frame3");
  const Read r = ReadFolder();
  ASSERT_EQ(r.error, AnimationError::None) << DescribeAnimationError(r.error, {}, r.info.file);
  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(r.info.kind, AnimationKind::Folder);
  EXPECT_EQ(r.frames[0].rgba, (Bytes{0, 255, 0, 255, 0, 255, 0, 255}));
  EXPECT_EQ(r.frames[1].rgba, (Bytes{255, 255, 255, 255, 255, 255, 255, 255}));
  EXPECT_EQ(r.frames[2].rgba, (Bytes{255, 0, 0, 255, 255, 0, 0, 255}));
  EXPECT_EQ(*ListFolderFrames(dir_.path().string()), (std::vector<std::string>{"frame1.bmp", "frame2.png", "frame10.png"}));
}

TEST_F(FolderTest, FrameOfAnotherSizeIsNamed) {
  Put("a1.png", MakePng(2, 2, Solid(2, 2, 0, 0, 255)));
  Put("a2.png", MakePng(2, 2, Solid(2, 2, 0, 255, 0)));
  Put("a10.png", MakePng(3, 2, Solid(3, 2, 255, 0, 0)));
  const Read r = ReadFolder();
  EXPECT_EQ(r.error, AnimationError::FrameSizeMismatch);
  EXPECT_EQ(r.info.file, "a10.png");
  EXPECT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(DescribeAnimationError(r.error, {}, r.info.file), "图片大小与第一帧不同：a10.png");
}

TEST_F(FolderTest, FileThatIsNotAPictureIsNamed) {
  Put("1.png", MakePng(2, 2, Solid(2, 2, 0, 0, 255)));
  Put("2.txt", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
  const Read r = ReadFolder();
  EXPECT_EQ(r.error, AnimationError::FrameUnreadable);
  EXPECT_EQ(r.info.file, "2.txt");
}

TEST_F(FolderTest, EmptyMissingAndTooManyFiles) {
  EXPECT_EQ(ReadFolder().error, AnimationError::NoFrames);
  for (int i = 0; i < 3; ++i) Put(std::to_string(i) + ".png", MakePng(1, 1, Solid(1, 1, 0, 0, 0)));
  AnimationLimits two;
  two.max_frames = 2;
  const Read r = ReadFolder(two);
  EXPECT_EQ(r.error, AnimationError::TooManyFrames);
  EXPECT_TRUE(r.frames.empty());
  EXPECT_EQ(ReadAnimationFolder((dir_.path() / "missing").string(), {}, [](const AnimationFrame&) { return true; }),
            AnimationError::FolderUnreadable);
}

}  // namespace
}  // namespace veldrin::pictures::testing
