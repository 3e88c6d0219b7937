// One generated frame's canvas work: clear, draw the 720 x 416 frame at its own size, draw the QR
// code stretched into 282 x 282, read the canvas back as a BMP file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "canvas/canvas.h"
#include "pictures/pictures.h"

namespace {

// A 24-bit bottom-up BMP file of w x h pixels with a pattern.
std::vector<std::uint8_t> PatternBmp(int w, int h) {
  // Rows of a BMP are padded to a multiple of 4 bytes, because 24 bits per pixel are rounded up to
  // whole 32-bit words. For w = 246 this gives (5904 + 31) / 32 * 4 = 740 bytes, two more than
  // 738, while w = 720 needs no padding at 2160.
  const std::size_t stride = (static_cast<std::size_t>(w) * 24 + 31) / 32 * 4;
  // The 54 bytes of headers (14 for the file, 40 for the info) come first, and the zero fill
  // leaves compression at 0 and the row padding blank.
  std::vector<std::uint8_t> b(54 + stride * h, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<std::uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = b.data() + 54 + y * stride + x * 3;
      // Blue alternates in 6 x 6 pixel squares while green and red carry the low bytes of x and y,
      // since BMP stores each pixel as blue, green, red.
      const bool dark = ((x / 6) ^ (y / 6)) & 1;
      p[0] = dark ? 0 : 255;
      p[1] = static_cast<std::uint8_t>(x);
      p[2] = static_cast<std::uint8_t>(y);
    }
  return b;
}

void BM_ComposeFrame(benchmark::State& state) {
  // This is the QR picture's side: 246 is enlarged and 1000 is shrunk into the 282 x 282 target,
  // while 282 keeps its size.
  const int qr_side = static_cast<int>(state.range(0));
  const auto frame_file = PatternBmp(720, 416);
  const auto qr_file = PatternBmp(qr_side, qr_side);
  const std::int32_t frame = veldrin::pictures::LoadPicture(frame_file);
  const std::int32_t qr = veldrin::pictures::LoadPicture(qr_file);
  veldrin::Canvas canvas(720, 416);
  std::size_t bytes = 0;
  for (auto _ : state) {
    canvas.Clear();
    canvas.DrawPicture(frame, 0, 0);
    canvas.DrawPicture(qr, 10, 95, 282, 282);
    auto bmp = canvas.GetPicture();
    // The size is kept from the last iteration so that the counter can report it after the loop.
    bytes = bmp.size();
    benchmark::DoNotOptimize(bmp.data());
  }
  state.counters["bmp_bytes"] = static_cast<double>(bytes);
  veldrin::pictures::ReleasePicture(frame);
  veldrin::pictures::ReleasePicture(qr);
}
BENCHMARK(BM_ComposeFrame)->Arg(246)->Arg(282)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Stretch(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0));
  std::vector<std::uint32_t> src(static_cast<std::size_t>(s) * s, 0xFF123456);
  std::vector<std::uint32_t> dst(282 * 282);
  for (auto _ : state) {
    veldrin::StretchAverage(src.data(), s, s, dst.data(), 282, 282);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Stretch)->Arg(100)->Arg(246)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
