// GIF encoder benchmark helper.
//   bench_gif generate <dir> few|many   24 frames: BMP as the canvas exports them, PPM of the
//                                       declared size for the other encoders
//   bench_gif encode <dir> <out.gif>    the five operations through gif89a.fne on the BMPs of
//                                       <dir> in name order, declared 3 pixels smaller; prints
//                                       the seconds they took, then Save's wall and CPU seconds
//   bench_gif compare <dir> <frames.rgb> [x y w h]
//                                       PSNR of decoded frames (raw RGB, all frames) against
//                                       the PPMs of <dir>, and whether the QR rectangle is exact:
//                                       "yes", "b/w" when only its pure black and white pixels
//                                       are (a photo in the code's centre), or "no"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gif/host/gif_component.h"

namespace {

namespace fs = std::filesystem;

// Canvas control 485 x 405: frame pictures 483 x 403, animation declared 480 x 400.
constexpr int kCanvasW = 485, kCanvasH = 405;
// Frames are 2 pixels smaller than the canvas (483 x 403) and the animation is 5 smaller (480 x
// 400), so Encode's minus 3 turns the BMP size into the declared size, and the PPMs are written at
// that declared size.
constexpr int kFrameW = kCanvasW - 2, kFrameH = kCanvasH - 2;
constexpr int kW = kCanvasW - 5, kH = kCanvasH - 5;
constexpr int kFrames = 24;
// Thirty modules of 8 pixels make the 240-pixel square, and placed at (120, 80) it ends at (360,
// 320), inside the 480 x 400 crop.
constexpr int kQrX = 120, kQrY = 80, kQrSize = 240;

struct Rgb {
  double r, g, b;
};

// Rounds and clamps each channel to 0..255 and packs them as 0xRRGGBB, so Pack(300, -4, 127.6)
// gives 0xFF0080.
std::uint32_t Pack(double r, double g, double b) {
  auto c = [](double v) { return std::uint32_t(std::clamp(int(std::lround(v)), 0, 255)); };
  return (c(r) << 16) | (c(g) << 8) | c(b);
}

// A QR-like pattern: 30 x 30 modules of 8 pixels with three finder squares.
bool QrModule(int mx, int my) {
  // Returns -1 outside the 7 x 7 finder. Inside it, the Chebyshev distance from the centre gives
  // dark for the core (up to 1) and the outer edge (3), and light for the ring at 2.
  auto finder = [](int x, int y) {
    if (x < 0 || y < 0 || x > 6 || y > 6) return -1;
    const int d = std::max(std::abs(x - 3), std::abs(y - 3));
    return d == 2 ? 0 : 1;
  };
  for (auto [ox, oy] : {std::pair{0, 0}, std::pair{23, 0}, std::pair{0, 23}}) {
    const int f = finder(mx - ox, my - oy);
    if (f >= 0) return f;
    // Modules in the 9 x 9 box around a finder but outside the finder itself form its light
    // separator.
    if (mx >= ox - 1 && mx <= ox + 7 && my >= oy - 1 && my <= oy + 7) return false;
  }
  // Every other module comes from a hash of its coordinates alone, so each call, and so each
  // frame, gives the same code.
  std::uint32_t h = std::uint32_t(mx * 7919 + my * 104729) * 2654435761u;
  return (h >> 13) & 1;
}

// One frame of a fingerprint scan: ridges around a centre, a bright band sweeping down over
// them, a ring pulsing out from the centre, and the QR code fixed in its rectangle.
std::vector<std::uint32_t> MakeFrame(int index, bool many) {
  std::vector<std::uint32_t> px(std::size_t(kFrameW) * kFrameH);
  const double cx = kFrameW * 0.5, cy = kFrameH * 0.55;
  // The band's centre moves down by one 24th of the height per frame, from about 8.4 pixels in
  // frame 0 to about 394.6 in frame 23.
  const double band = (index + 0.5) / kFrames * kFrameH;
  // The ring's radius grows by 9 per frame, from 20 to 227.
  const double ring = 20 + index * 9.0;
  for (int y = 0; y < kFrameH; ++y)
    for (int x = 0; x < kFrameW; ++x) {
      // Dividing dy by 1.25 stretches the ridge circles into ellipses taller than they are wide.
      const double dx = (x - cx) / 1.0, dy = (y - cy) / 1.25;
      const double r = std::sqrt(dx * dx + dy * dy);
      const double a = std::atan2(dy, dx);
      const double ridge = std::sin(r / 4.2 + 1.3 * std::sin(a * 3 + r / 60.0));
      const double inside = r < 190 ? 1.0 : 0.0;
      // Gaussian fall-off from the band's centre; the many-colour set uses a wider band.
      const double lit = std::exp(-std::pow((y - band) / (many ? 22.0 : 14.0), 2));
      const double pulse = std::exp(-std::pow((r - ring) / 5.0, 2));
      std::uint32_t c;
      if (!many) {
        // Few colours: flat ridge colours, two band shades, the button-face background.
        if (!inside) c = 0xF0F0F0;
        else if (pulse > 0.5) c = 0x30C0FF;
        else if (ridge > 0.2) c = lit > 0.5 ? 0x00FFC0 : 0x0070A0;
        else c = lit > 0.5 ? 0xB0FFF0 : 0xF0F0F0;
      } else {
        // Many colours: smooth ridges on a gradient, soft glow of the band and the ring.
        const double bg_r = 230 - y * 0.08, bg_g = 236 - x * 0.05, bg_b = 245;
        // t is how much of the ridge colour replaces the background. It is zero from radius 190
        // outward, and above radius 180 the second clamp lowers it, reaching 0.5 at 190.
        const double t = inside * std::clamp((ridge + 1) * 0.5, 0.0, 1.0) * std::clamp((200 - r) / 20, 0.0, 1.0);
        double rr = bg_r * (1 - t) + (20 + r * 0.2) * t;
        double gg = bg_g * (1 - t) + (90 + 60 * std::sin(a)) * t;
        double bb = bg_b * (1 - t) + (150 + r * 0.3) * t;
        rr += 120 * lit * t + 80 * pulse * inside;
        gg += 160 * lit * t + 150 * pulse * inside;
        bb += 90 * lit * t + 200 * pulse * inside;
        c = Pack(rr, gg, bb);
      }
      const int qx = x - kQrX, qy = y - kQrY;
      // The QR rectangle is drawn last, in pure black and white, so it is the same in every frame,
      // which Compare's exactness checks depend on.
      if (qx >= 0 && qy >= 0 && qx < kQrSize && qy < kQrSize) c = QrModule(qx / 8, qy / 8) ? 0x000000 : 0xFFFFFF;
      px[std::size_t(y) * kFrameW + std::size_t(x)] = c;
    }
  return px;
}

std::vector<std::uint8_t> ToBmp(const std::vector<std::uint32_t>& px, int w, int h) {
  // For 483 pixels a row takes (11592 + 31) / 32 * 4 = 1452 bytes, which is 3 bytes of padding
  // after 1449.
  const std::size_t stride = ((24 * std::size_t(w) + 31) / 32) * 4;
  std::vector<std::uint8_t> b(54 + stride * std::size_t(h), 0);
  // memcpy writes in host byte order, which matches the BMP's little-endian fields on a
  // little-endian machine.
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, std::uint32_t(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, std::uint32_t(w));
  put32(22, std::uint32_t(h));
  b[26] = 1;
  b[28] = 24;
  put32(34, std::uint32_t(stride * std::size_t(h)));
  for (int y = 0; y < h; ++y) {
    // A positive height means bottom-up rows, so picture row y is stored at row h - 1 - y.
    std::uint8_t* row = &b[54 + stride * std::size_t(h - 1 - y)];
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = px[std::size_t(y) * std::size_t(w) + std::size_t(x)];
      row[3 * x] = std::uint8_t(c);
      row[3 * x + 1] = std::uint8_t(c >> 8);
      row[3 * x + 2] = std::uint8_t(c >> 16);
    }
  }
  return b;
}

std::vector<std::uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::error_code ec;
  std::vector<std::uint8_t> data(std::size_t(fs::file_size(p, ec)));
  // A short read gives an empty vector.
  if (ec || !in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()))) return {};
  return data;
}

std::string Name(int i, const char* ext) {
  char buf[32];
  // Two-digit numbers keep name order equal to frame order up to frame99.
  std::snprintf(buf, sizeof buf, "frame%02d.%s", i, ext);
  return buf;
}

std::vector<fs::path> Files(const fs::path& dir, const char* ext) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ext) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

int Generate(const fs::path& dir, bool many) {
  fs::create_directories(dir);
  for (int i = 0; i < kFrames; ++i) {
    const auto px = MakeFrame(i, many);
    const auto bmp = ToBmp(px, kFrameW, kFrameH);
    // The BMP holds the whole 483 x 403 frame, as the canvas exports it.
    std::ofstream(dir / Name(i, "bmp"), std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    std::ofstream ppm(dir / Name(i, "ppm"), std::ios::binary);
    // The PPM keeps only the top-left 480 x 400 pixels of the frame, in red, green, blue order.
    ppm << "P6\n" << kW << " " << kH << "\n255\n";
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::uint32_t c = px[std::size_t(y) * kFrameW + std::size_t(x)];
        const char rgb[3] = {char(c >> 16), char(c >> 8), char(c)};
        ppm.write(rgb, 3);
      }
  }
  return 0;
}

int Encode(const char* self, const fs::path& dir, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  veldrin::GifComponent::LoadError error;
  std::string detail;
  // The component is looked up in the directory of the running executable, found from argv[0] made
  // absolute.
  auto gif = veldrin::GifComponent::Load(fs::absolute(fs::path(self)).parent_path().string(), &error, &detail);
  if (!gif) {
    std::fprintf(stderr, "cannot load gif89a.fne: %s\n", detail.c_str());
    return 1;
  }
  veldrin::GifRecords records;
  gif->PrepareA(records.gif_maker);
  gif->PrepareB(records.gif_maker);
  const auto files = Files(dir, ".bmp");
  std::uint16_t w = 0, h = 0;
  const std::uint16_t delay = 8;
  if (!files.empty()) {
    const auto first = ReadAll(files[0]);
    std::int32_t fw = 0, fh = 0;
    // Width and height come from the first BMP's info header at offsets 18 and 22, so 483 x 403
    // gives 480 x 400. With fewer than 26 bytes both stay 0 and the subtraction wraps to 65533.
    if (first.size() >= 26) std::memcpy(&fw, &first[18], 4), std::memcpy(&fh, &first[22], 4);
    w = std::uint16_t(fw - 3);
    h = std::uint16_t(fh - 3);
  }
  // Width goes into bytes 0-1 of the animation record and height into bytes 4-5.
  std::memcpy(records.animation_info, &w, 2);
  std::memcpy(records.animation_info + 4, &h, 2);
  gif->Begin(records.gif_maker, records.animation_info);
  for (const fs::path& file : files) {
    const auto bmp = ReadAll(file);
    // Each frame gets the same delay, written into the first two bytes of its record.
    std::memcpy(records.frame_info, &delay, 2);
    gif->AddFrame(records.gif_maker, records.frame_info, bmp);
  }
  const auto save_start = std::chrono::steady_clock::now();
  const std::clock_t save_cpu = std::clock();
  const bool ok = gif->Save(records.gif_maker, out);
  const double save_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - save_start).count();
  const double save_cpu_s = double(std::clock() - save_cpu) / CLOCKS_PER_SEC;
  // Unloading the component falls inside the total time.
  gif.reset();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\nsave: %.3f s wall, %.3f s CPU\n", s, save_s, save_cpu_s);
  return ok ? 0 : 1;
}

int Compare(const fs::path& dir, const fs::path& decoded, int qr_x, int qr_y, int qr_w, int qr_h) {
  const auto raw = ReadAll(decoded);
  const auto files = Files(dir, ".ppm");
  int w = 0, h = 0;
  if (!files.empty()) {
    std::ifstream in(files[0], std::ios::binary);
    std::string magic;
    in >> magic >> w >> h;
  }
  // Frames of 480 x 400 give 576,000 bytes each, so 24 frames need exactly 13,824,000 bytes of raw
  // input.
  const std::size_t frame_bytes = std::size_t(w) * std::size_t(h) * 3;
  if (files.empty() || raw.size() != frame_bytes * files.size()) {
    std::printf("frames? (%zu bytes)\n", raw.size());
    return 1;
  }
  double se = 0;
  bool qr_exact = true, bw_exact = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto ppm = ReadAll(files[i]);
    // The pixels are the last frame_bytes bytes of the PPM, whatever the length of its header.
    const std::uint8_t* src = ppm.data() + (ppm.size() - frame_bytes);
    const std::uint8_t* out = raw.data() + frame_bytes * std::size_t(i);
    for (std::size_t k = 0; k < frame_bytes; ++k) {
      const double d = double(src[k]) - double(out[k]);
      se += d * d;
    }
    for (int y = qr_y; y < std::min(h, qr_y + qr_h); ++y)
      for (int x = qr_x; x < std::min(w, qr_x + qr_w); ++x) {
        const std::size_t k = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
        const bool same = src[k] == out[k] && src[k + 1] == out[k + 1] && src[k + 2] == out[k + 2];
        // bw is true when the source pixel is pure black or pure white.
        const bool bw = (src[k] == 0 || src[k] == 255) && src[k] == src[k + 1] && src[k] == src[k + 2];
        if (!same) qr_exact = false;
        // bw_exact fails only when a pure black or white pixel changed, so "b/w" means only the
        // coloured pixels of the rectangle differ.
        if (!same && bw) bw_exact = false;
      }
  }
  // The mean is taken over every byte, that is, every channel of every pixel of every frame.
  const double mse = se / double(raw.size());
  // For example, an MSE of 6.5 gives 10 * log10(65025 / 6.5) = 40.00 dB, and identical frames give
  // infinity.
  const double psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
  std::printf("%.2f %s\n", psnr, qr_exact ? "yes" : bw_exact ? "b/w" : "no");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Any word other than "many" generates the few-colour set.
  if (argc == 4 && std::strcmp(argv[1], "generate") == 0) return Generate(argv[2], std::strcmp(argv[3], "many") == 0);
  // Passing argv[0] lets Encode find the component beside the executable.
  if (argc == 4 && std::strcmp(argv[1], "encode") == 0) return Encode(argv[0], argv[2], argv[3]);
  if ((argc == 4 || argc == 8) && std::strcmp(argv[1], "compare") == 0) {
    // Without a rectangle, the generated 240 x 240 QR square at (120, 80) is checked.
    if (argc == 4) return Compare(argv[2], argv[3], kQrX, kQrY, kQrSize, kQrSize);
    return Compare(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]));
  }
  std::fprintf(stderr, "usage: bench_gif generate <dir> few|many | encode <dir> <out.gif> | compare <dir> <frames.rgb> [x y w h]\n");
  return 2;
}
