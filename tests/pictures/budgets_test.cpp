// Decoding budgets: files that cost far more to decode than their size suggests are refused, or
// decoded within a bounded work and memory. Bounds are read from what the decoder reports
// (LastDecodeCost), never from the clock.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "pictures/pictures.h"
#include "fixtures.h"
#include "format_fixtures.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELDRIN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELDRIN_TEST_ASAN 1
#endif
#endif

namespace veldrin::pictures::testing {
namespace {

// Writes bits most significant first with JPEG's byte stuffing (a 0 after every 0xFF byte).
struct MsbBitWriter {
  Bytes& out;
  std::uint32_t bits = 0;
  int count = 0;
  void Put(std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      bits = (bits << 1) | ((value >> i) & 1);
      if (++count == 8) Byte();
    }
  }
  void Byte() {
    out.push_back(static_cast<std::uint8_t>(bits));
    if ((bits & 0xFF) == 0xFF) out.push_back(0);
    bits = 0;
    count = 0;
  }
  void Flush() {
    while (count != 0) Put(1, 1);  // padded with ones
  }
};

void Marker(Bytes& out, std::uint8_t code, const Bytes& body) {
  out.insert(out.end(), {0xFF, code, static_cast<std::uint8_t>((body.size() + 2) >> 8),
                         static_cast<std::uint8_t>((body.size() + 2) & 0xFF)});
  out.insert(out.end(), body.begin(), body.end());
}

// A progressive greyscale JPEG of the given size made of `scans` identical first scans of the
// first AC coefficient, each coding every block as part of end-of-band runs. A few hundred
// bytes per scan; each scan is still a pass over every block of the picture.
Bytes ManyScanJpeg(int width, int height, int scans) {
  Bytes out = {0xFF, 0xD8};
  Bytes dqt(65, 1);
  dqt[0] = 0;
  Marker(out, 0xDB, dqt);
  Marker(out, 0xC2, {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height & 0xFF),
                     static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width & 0xFF), 1, 1, 0x11, 0});
  // AC table 0: the fifteen end-of-band run symbols 0x00..0xE0, each a 4-bit code (0 to 14).
  Bytes dht = {0x10};
  for (int length = 1; length <= 16; ++length) dht.push_back(length == 4 ? 15 : 0);
  for (int n = 0; n < 15; ++n) dht.push_back(static_cast<std::uint8_t>(n << 4));
  Marker(out, 0xC4, dht);
  const std::uint64_t blocks = static_cast<std::uint64_t>((width + 7) / 8) * ((height + 7) / 8);
  Bytes data;
  {
    MsbBitWriter writer{data};
    for (std::uint64_t left = blocks; left > 0;) {
      const std::uint32_t run = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 32767));
      int n = 0;
      while ((2u << n) <= run) ++n;
      writer.Put(static_cast<std::uint32_t>(n), 4);
      writer.Put(run - (1u << n), n);
      left -= run;
    }
    writer.Flush();
  }
  for (int s = 0; s < scans; ++s) {
    Marker(out, 0xDA, {1, 1, 0x00, 1, 1, 0x00});
    out.insert(out.end(), data.begin(), data.end());
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A GIF whose logical screen surrounds one image of the given size (all index 0).
Bytes ScreenGif(int screen_width, int screen_height, int image_width, int image_height) {
  GifImage image;
  image.width = image_width;
  image.height = image_height;
  image.min_code_size = 2;
  image.indexes.assign(static_cast<std::size_t>(image_width) * image_height, 0);
  return MakeGif(screen_width, screen_height, {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00}, {GifImageBlock(image)});
}

void PutBe32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Chunk(Bytes& out, const char* type, const Bytes& body) {
  PutBe32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  PutBe32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// An Adam7-interlaced 16-bit RGBA PNG of one colour, written pass by pass through zlib so that
// no copy of the picture is ever held.
Bytes Interlaced16Png(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {16, 6, 0, 0, 1});
  Chunk(out, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  Bytes compressed, buffer(1 << 16);
  auto pump = [&](const std::uint8_t* data, std::size_t size, int flush) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      compressed.insert(compressed.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  };
  static constexpr std::uint32_t kStartX[7] = {0, 4, 0, 2, 0, 1, 0}, kStepX[7] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr std::uint32_t kStartY[7] = {0, 0, 4, 0, 2, 0, 1}, kStepY[7] = {8, 8, 8, 4, 4, 2, 2};
  for (int pass = 0; pass < 7; ++pass) {
    const std::uint32_t columns = width > kStartX[pass] ? (width - kStartX[pass] + kStepX[pass] - 1) / kStepX[pass] : 0;
    const std::uint32_t rows = height > kStartY[pass] ? (height - kStartY[pass] + kStepY[pass] - 1) / kStepY[pass] : 0;
    if (columns == 0 || rows == 0) continue;
    Bytes row(1 + std::size_t{columns} * 8, 0);
    for (std::uint32_t x = 0; x < columns; ++x) {
      std::uint8_t* p = row.data() + 1 + std::size_t{x} * 8;
      const std::uint8_t pixel[8] = {0x12, 0x34, 0x80, 0x00, 0xC0, 0xFF, 0xFF, 0xFF};  // opaque
      std::memcpy(p, pixel, 8);
    }
    for (std::uint32_t y = 0; y < rows; ++y) pump(row.data(), row.size(), Z_NO_FLUSH);
  }
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  for (std::size_t at = 0; at < compressed.size(); at += 1 << 20)
    Chunk(out, "IDAT", Bytes(compressed.begin() + static_cast<long>(at),
                             compressed.begin() + static_cast<long>(std::min(compressed.size(), at + (1 << 20)))));
  Chunk(out, "IEND", {});
  return out;
}

Bytes IconAround(const Bytes& png) { return MakeIcon({IconEntry{0, 0, 0, png}}); }

constexpr std::uint32_t kPngSide = 4096;
constexpr std::uint64_t kPngOutput = std::uint64_t{kPngSide} * kPngSide * 4;

struct BudgetCase {
  const char* name;
  std::function<Bytes()> make;
  bool refused;  // refused as OverBudget, else decoded
  std::function<void(const Picture*, const DecodeCost&)> check;
};

void WorkWithinScanBudget(const Picture*, const DecodeCost& cost) {
  EXPECT_GT(cost.work, 0u);  // scans were counted before the refusal
  EXPECT_LE(cost.work, kMaxJpegScanPixels);
}

void PeakWithinOutputMultiple(const Picture* picture, const DecodeCost& cost) {
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, static_cast<int>(kPngSide));
  EXPECT_EQ(picture->bgra.size(), kPngOutput);
  // Every pixel came through in the right place: opaque, 16-bit 0x1234/0x8000/0xC0FF as sRGB.
  EXPECT_EQ(picture->bgra[0], picture->bgra[kPngOutput - 4]);
  EXPECT_EQ(picture->bgra[3], 255);
  EXPECT_EQ(picture->bgra[(kPngSide * 3 + 5) * 4 + 3], 255);
  EXPECT_GE(cost.peak_bytes, kPngOutput);
  EXPECT_LE(cost.peak_bytes, kPngOutput * kDecodeBytesPerOutputByte + kDecodeBytesAllowance);
  // In fact the picture and a few rows: no second copy of it, at any depth.
  EXPECT_LT(cost.peak_bytes, kPngOutput + kPngOutput / 8);
}

TEST(Budgets, FilesThatCostMoreThanTheyHoldAreRefusedOrDecodedWithinBudget) {
  const BudgetCase cases[] = {
      {"progressive JPEG 8192 x 8192, 999 scans", [] { return ManyScanJpeg(8192, 8192, 999); }, true,
       WorkWithinScanBudget},
      {"progressive JPEG 64 x 64, 999 scans", [] { return ManyScanJpeg(64, 64, 999); }, false,
       [](const Picture* p, const DecodeCost& cost) {
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->width, 64);
         EXPECT_EQ(cost.work, 999u * 64 * 64);
       }},
      {"progressive JPEG 16 x 16, 1001 scans", [] { return ManyScanJpeg(16, 16, 1001); }, true,
       [](const Picture*, const DecodeCost& cost) { EXPECT_EQ(cost.work, std::uint64_t{kMaxJpegScans} * 16 * 16); }},
      {"GIF screen 32767 x 2048 around 1 x 1", [] { return ScreenGif(32767, 2048, 1, 1); }, true,
       [](const Picture*, const DecodeCost& cost) { EXPECT_EQ(cost.work, 0u); }},
      {"GIF screen 2048 x 2048 around 1 x 1", [] { return ScreenGif(2048, 2048, 1, 1); }, false,
       [](const Picture* p, const DecodeCost& cost) {
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->width, 2048);
         EXPECT_EQ(cost.work, 1u);
       }},
      {"GIF screen 4096 x 2048 around 512 x 1024", [] { return ScreenGif(4096, 2048, 512, 1024); }, false,
       [](const Picture* p, const DecodeCost& cost) {
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(cost.work, 512u * 1024);
       }},
      {"GIF screen 4096 x 2048 around 512 x 1023", [] { return ScreenGif(4096, 2048, 512, 1023); }, true,
       [](const Picture*, const DecodeCost&) {}},
      {"interlaced 16-bit PNG", [] { return Interlaced16Png(kPngSide, kPngSide); }, false, PeakWithinOutputMultiple},
      {"icon holding the interlaced 16-bit PNG", [] { return IconAround(Interlaced16Png(kPngSide, kPngSide)); }, false,
       PeakWithinOutputMultiple},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.make();
    ASSERT_FALSE(file.empty());
    const DecodeResult result = Decode(file);
    const DecodeCost cost = LastDecodeCost();
    const Picture* picture = std::get_if<Picture>(&result);
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<DecodeError>(result));
      EXPECT_EQ(std::get<DecodeError>(result), DecodeError::OverBudget);
    } else {
      ASSERT_NE(picture, nullptr) << DescribeError(std::get<DecodeError>(result));
    }
    c.check(picture, cost);
  }
  EXPECT_STREQ(DescribeError(DecodeError::OverBudget),
               "decoding it would take more work or memory than its size warrants");
}

TEST(Budgets, APngReaderHoldingMoreThanItsBudgetIsRefused) {
  // The same file under a budget that leaves no room for the picture itself.
  const Bytes file = Interlaced16Png(256, 256);
  Limits tight;
  tight.bytes_per_output_byte = 0;
  tight.bytes_allowance = 128 * 1024;  // room for libpng, not for 256 x 256 x 4 bytes
  const DecodeResult refused = Decode(file, tight);
  ASSERT_TRUE(std::holds_alternative<DecodeError>(refused));
  EXPECT_EQ(std::get<DecodeError>(refused), DecodeError::OverBudget);
  // A budget too small even for libpng's own structures is refused the same way, not as corrupt.
  tight.bytes_allowance = 1024;
  const DecodeResult starved = Decode(file, tight);
  ASSERT_TRUE(std::holds_alternative<DecodeError>(starved));
  EXPECT_EQ(std::get<DecodeError>(starved), DecodeError::OverBudget);
  const DecodeResult fits = Decode(file);
  ASSERT_TRUE(std::holds_alternative<Picture>(fits));
}

// The address space this process has mapped now, in bytes.
std::uint64_t AddressSpaceNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Decodes file in a child process whose address space may grow by at most headroom bytes.
// Returns the child's exit status: 0 decoded, 1 refused as out of memory, 2 another refusal,
// 3 a picture from LoadPicture where there should have been none, or another reason; or
// 128 + signal.
[[maybe_unused]] int DecodeUnderLimit(const Bytes& file, std::uint64_t headroom) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Large blocks get fresh address space, not heap that earlier tests left free.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    malloc_trim(0);
    const rlim_t limit = AddressSpaceNow() + headroom;
    const rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(9);
    const DecodeResult result = Decode(file);
    int status = 0;
    if (const auto* e = std::get_if<DecodeError>(&result)) status = *e == DecodeError::OutOfMemory ? 1 : 2;
    // Loading refuses the picture the same way, for the same reason.
    if (status != 0) {
      const LoadedPicture loaded = LoadPicture(file);
      if (loaded || loaded.error() != LoadError(std::get<DecodeError>(result))) status = 3;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(Budgets, PicturesUnderAMemoryLimitAreRefusedNotACrash) {
#ifdef VELDRIN_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  constexpr int kSide = 1024;
  constexpr std::uint64_t kOutput = std::uint64_t{kSide} * kSide * 4;
  const struct {
    const char* name;
    Bytes file;
  } files[] = {
      {"icon holding an interlaced 16-bit PNG", IconAround(Interlaced16Png(kSide, kSide))},
      {"plain 8-bit PNG", MakePng(kSide, kSide, Bytes(kOutput, 0x80))},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    // Too little for the picture: refused as out of memory, and LoadPicture gives no picture.
    EXPECT_EQ(DecodeUnderLimit(f.file, kOutput / 2), 1);
    // Around the picture's own size the last allocations (ours and the library's) fail one after
    // the other: each time the picture decodes or is refused as out of memory, never as corrupt.
    for (std::uint64_t extra : {0ull, 16ull << 10, 32ull << 10, 64ull << 10, 128ull << 10, 256ull << 10, 1ull << 20}) {
      SCOPED_TRACE(extra);
      const int status = DecodeUnderLimit(f.file, kOutput + extra);
      EXPECT_TRUE(status == 0 || status == 1) << status;
    }
    // With room to spare it decodes.
    EXPECT_EQ(DecodeUnderLimit(f.file, kOutput * 2 + (64ull << 20)), 0);
  }
#endif
}

// A PNG signature, an IHDR of the given size (1-bit greyscale), an empty IDAT and IEND: enough for the
// decoder to decide on the size before any pixel.
std::vector<std::uint8_t> PngHeader(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
  };
  auto chunk = [&](const char* kind, const std::vector<std::uint8_t>& body) {
    be32(std::uint32_t(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), kind, kind + 4);
    out.insert(out.end(), body.begin(), body.end());
    be32(std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
  };
  std::vector<std::uint8_t> ihdr;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(std::uint8_t(v >> shift));
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});  // an empty zlib stream
  chunk("IEND", {});
  return out;
}

// A QR picture over kQrPictureMaxPixels is read reduced up to kQrPictureMaxSide on a side and
// refused beyond, at its header, with the size it declared and the limit; other pictures keep
// the general limits.
TEST(QrPictureLimits, RefusedAtTheHeaderWithTheDeclaredSize) {
  struct Case {
    std::uint32_t width, height;
    bool refused_as_qr;
  };
  for (const Case& c : {Case{8193, 8193, true}, Case{8193, 1000, true}, Case{1000, 8193, true},
                        Case{8192, 8192, false}, Case{2049, 2048, false}, Case{2048, 2048, false},
                        Case{4000, 1000, false}, Case{9000, 400, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::vector<std::uint8_t> png = PngHeader(c.width, c.height);
    const LoadedPicture qr = LoadPicture(std::span<const std::uint8_t>(png), QrPictureLimits());
    ASSERT_FALSE(qr);  // no pixels follow the header in any case
    EXPECT_EQ(qr.error() == LoadError(DecodeError::TooLarge), c.refused_as_qr);
    if (c.refused_as_qr) {
      EXPECT_EQ(qr.refused_width(), c.width);
      EXPECT_EQ(qr.refused_height(), c.height);
      EXPECT_EQ(qr.refused_limit(), kQrPictureMaxSide);
    }
    const LoadedPicture other = LoadPicture(std::span<const std::uint8_t>(png));
    if (std::uint64_t{c.width} * c.height <= Limits{}.max_pixels) {
      EXPECT_NE(other.error(), LoadError(DecodeError::TooLarge));
    }
  }
}

}  // namespace
}  // namespace veldrin::pictures::testing
