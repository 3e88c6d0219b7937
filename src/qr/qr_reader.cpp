#include "qr/qr_reader.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#ifndef VELDRIN_HAVE_ZXING
#define VELDRIN_HAVE_ZXING 0
#endif
#ifndef VELDRIN_HAVE_ZBAR
#define VELDRIN_HAVE_ZBAR 0
#endif

#if VELDRIN_HAVE_ZXING && !defined(__EMSCRIPTEN__)
#define ZX_USE_UTF8 1  // text() and ecLevel() as UTF-8 std::string
#include <ZXing/ReadBarcode.h>
#endif
#if VELDRIN_HAVE_ZBAR
#include "qr/zbar_scan.h"
#endif
#ifdef __EMSCRIPTEN__
// The browser build reads with zxing-wasm and zbar-wasm (web/readers.js), loaded before main();
// one that could not be loaded is not available.
#include <cstdlib>

#include "qr/web_readers.h"
#endif

namespace veldrin::qr {

std::array<int, 4> Reading::bounds() const {
  double left = corners[0].x, right = corners[0].x, top = corners[0].y, bottom = corners[0].y;
  for (const Point& p : corners) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  return {static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top)),
          static_cast<int>(std::ceil(right)), static_cast<int>(std::ceil(bottom))};
}

bool Readings::Reads(const std::optional<std::string>& expected) const {
  for (const Reading& r : by)
    if (r.found && (!expected || r.text == *expected)) return true;
  return false;
}

const Reading* Readings::Best(const std::optional<std::string>& expected) const {
  for (const Reading& r : by)
    if (r.found && (!expected || r.text == *expected)) return &r;
  for (const Reading& r : by)
    if (r.found) return &r;
  return nullptr;
}

const char* EngineName(Engine engine) { return engine == Engine::ZXing ? "ZXing-C++" : "zbar"; }

bool Available(Engine engine) {
#ifdef __EMSCRIPTEN__
  switch (engine) {
    case Engine::ZXing: return VELDRIN_HAVE_ZXING != 0 && veldrin_web_reader_ready(0) != 0;
    case Engine::Zbar: return VELDRIN_HAVE_ZBAR != 0 && veldrin_web_reader_ready(1) != 0;
  }
#else
  switch (engine) {
    case Engine::ZXing: return VELDRIN_HAVE_ZXING != 0;
    case Engine::Zbar: return VELDRIN_HAVE_ZBAR != 0;
  }
#endif
  return false;
}

bool Available() { return Available(Engine::ZXing) || Available(Engine::Zbar); }

namespace {

// Grey level as ZXing-C++ computes it (ITU-R BT.601 weights, rounded), so that both readers see
// the same grey picture.
constexpr std::uint8_t Grey(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((306 * r + 601 * g + 117 * b + 0x200) >> 10);
}

// Grey levels of the picture, transparent parts laid onto white.
std::vector<std::uint8_t> Luminance(const std::uint32_t* pixels, int width, int height, int stride) {
  std::vector<std::uint8_t> lum(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * stride;
    std::uint8_t* out = lum.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (a != 255) {
        r = (r * a + 255 * (255 - a) + 127) / 255;
        g = (g * a + 255 * (255 - a) + 127) / 255;
        b = (b * a + 255 * (255 - a) + 127) / 255;
      }
      out[x] = Grey(r, g, b);
    }
  }
  return lum;
}

void Invert(std::vector<std::uint8_t>& lum) {
  for (std::uint8_t& v : lum) v = static_cast<std::uint8_t>(255 - v);
}

// Grey level at a point of the symbol given in module units (0..n on both axes), mapped through
// the four corners.
struct Grid {
  const std::vector<std::uint8_t>& lum;
  int width, height;
  std::array<Point, 4> c;  // top-left, top-right, bottom-right, bottom-left

  int At(double u, double v) const {
    const double x = c[0].x * (1 - u) * (1 - v) + c[1].x * u * (1 - v) + c[2].x * u * v + c[3].x * (1 - u) * v;
    const double y = c[0].y * (1 - u) * (1 - v) + c[1].y * u * (1 - v) + c[2].y * u * v + c[3].y * (1 - u) * v;
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    if (ix < 0 || iy < 0 || ix >= width || iy >= height) return -1;
    return lum[static_cast<std::size_t>(iy) * width + ix];
  }
};

// How well the version's module grid lays the timing patterns (row 6 and column 6 alternate dark
// and light between the finder patterns) onto the picture, 0..1; -1 when the corner the grid
// starts from shows no finder pattern.
double TimingScore(const Grid& grid, int version, bool inverted) {
  const int n = 17 + 4 * version;
  auto sample = [&](double col, double row) {
    const int v = grid.At((col + 0.5) / n, (row + 0.5) / n);
    return v < 0 || !inverted ? v : 255 - v;
  };
  const int dark = sample(3, 3), light = sample(1, 1);
  if (dark < 0 || light < 0 || light - dark < 32) return -1;
  const int threshold = (dark + light) / 2;
  int matches = 0, total = 0;
  for (int i = 7; i <= n - 8; ++i) {
    const bool want_dark = i % 2 == 0;  // 7 and n - 8 are the light separators
    const int a = sample(i, 6), b = sample(6, i);
    total += 2;
    matches += (a >= 0 && (a < threshold) == want_dark) + (b >= 0 && (b < threshold) == want_dark);
  }
  return static_cast<double>(matches) / total;
}

// The symbol's version, measured from its timing patterns: the version whose module grid lays
// them onto the picture best. 0 when none fits. Corners not known to start at the top-left
// finder pattern (zbar's) are tried in each of their four turns; the corners are left in the turn
// that fitted.
int MeasureVersion(const std::vector<std::uint8_t>& lum, int width, int height, std::array<Point, 4>* corners,
                   bool any_turn, bool inverted) {
  int best_version = 0, best_turn = 0;
  double best_score = 0;
  for (int turn = 0; turn < (any_turn ? 4 : 1); ++turn) {
    std::array<Point, 4> c;
    for (int i = 0; i < 4; ++i) c[i] = (*corners)[(i + turn) % 4];
    const Grid grid{lum, width, height, c};
    for (int version = 1; version <= 40; ++version) {
      const double score = TimingScore(grid, version, inverted);
      if (score > best_score + 1e-9) {
        best_score = score;
        best_version = version;
        best_turn = turn;
      }
    }
  }
  if (best_score < 0.9) return 0;
  std::array<Point, 4> turned;
  for (int i = 0; i < 4; ++i) turned[i] = (*corners)[(i + best_turn) % 4];
  *corners = turned;
  return best_version;
}

#if VELDRIN_HAVE_ZXING && defined(__EMSCRIPTEN__)

// zxing-wasm's ZXing-C++, with the options of the native reading below.
bool AttemptZXing(const std::vector<std::uint8_t>& lum, int width, int height, bool harder, Reading* out) {
  double corners[8] = {};
  std::int32_t info[6] = {};
  const int found = veldrin_zxing_read(lum.data(), width, height, harder ? 1 : 0, corners, info);
  if (found < 0) throw std::bad_alloc();
  if (found == 0) return false;
  auto* text = reinterpret_cast<char*>(static_cast<std::uintptr_t>(info[0]));
  auto* bytes = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(info[2]));
  out->found = true;
  out->engine = Engine::ZXing;
  out->text.assign(text != nullptr ? text : "", text != nullptr ? static_cast<std::size_t>(info[1]) : 0);
  if (bytes != nullptr)
    out->bytes.assign(bytes, bytes + info[3]);
  else
    out->bytes.clear();
  std::free(text);
  std::free(bytes);
  for (int i = 0; i < 4; ++i) out->corners[i] = {corners[2 * i], corners[2 * i + 1]};
  out->ec_level = info[5] != 0 ? std::string(1, static_cast<char>(info[5])) : std::string();
  out->harder_pass = harder;
  return true;
}

#elif VELDRIN_HAVE_ZXING

// ZXing reads every picture through a std::call_once and throws std::bad_alloc from inside it
// when memory runs out. That exception unwinds through the C library, which loads its unwinder
// library the first time it needs it; when the memory to load it is gone too, the C library ends
// the process with abort instead of the exception reaching the caller. One exception through a
// call_once before the first reading, while memory is at hand, loads it for good.
void LoadUnwinderOnce() {
  static const bool loaded = [] {
    std::once_flag once;
    try {
      std::call_once(once, [] { throw 0; });
    } catch (int) {
    }
    return true;
  }();
  (void)loaded;
}

bool AttemptZXing(const std::vector<std::uint8_t>& lum, int width, int height, bool harder, Reading* out) {
  LoadUnwinderOnce();
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(harder);
  hints.setTryRotate(harder);
  hints.setMaxNumberOfSymbols(1);
  const ZXing::ImageView view(lum.data(), width, height, ZXing::ImageFormat::Lum);
  const ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) return false;
  out->found = true;
  out->engine = Engine::ZXing;
  out->text = result.text();
  out->bytes.assign(result.bytes().begin(), result.bytes().end());
  const ZXing::Position& pos = result.position();
  for (int i = 0; i < 4; ++i) out->corners[i] = {double(pos[i].x), double(pos[i].y)};
  out->ec_level = result.ecLevel();
  out->harder_pass = harder;
  return true;
}

#endif

#if VELDRIN_HAVE_ZXING

Reading ReadZXing(std::vector<std::uint8_t>& lum, int width, int height, bool inverted_too) {
  Reading reading;
  if (AttemptZXing(lum, width, height, false, &reading) || AttemptZXing(lum, width, height, true, &reading)) {
    reading.version = MeasureVersion(lum, width, height, &reading.corners, false, false);
    return reading;
  }
  if (!inverted_too) return Reading{};
  Invert(lum);
  const bool found = AttemptZXing(lum, width, height, true, &reading);
  Invert(lum);
  if (found) reading.version = MeasureVersion(lum, width, height, &reading.corners, false, true);
  return found ? reading : Reading{};
}

#endif

#if VELDRIN_HAVE_ZBAR

Reading ReadZbar(std::vector<std::uint8_t>& lum, int width, int height, bool inverted_too) {
  Reading reading;
  if (ScanWithZbar(lum, width, height, &reading)) {
    reading.version = MeasureVersion(lum, width, height, &reading.corners, true, false);
    return reading;
  }
  if (!inverted_too) return Reading{};
  Invert(lum);
  const bool found = ScanWithZbar(lum, width, height, &reading);
  Invert(lum);
  if (!found) return Reading{};
  reading.harder_pass = true;
  reading.version = MeasureVersion(lum, width, height, &reading.corners, true, true);
  return reading;
}

#endif

Reading ReadLum(Engine engine, std::vector<std::uint8_t>& lum, int width, int height, bool inverted_too) {
  try {
#if VELDRIN_HAVE_ZXING
    if (engine == Engine::ZXing) return ReadZXing(lum, width, height, inverted_too);
#endif
#if VELDRIN_HAVE_ZBAR
    if (engine == Engine::Zbar) return ReadZbar(lum, width, height, inverted_too);
#endif
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // The library gave up on this picture: nothing is found.
  }
  (void)lum;
  (void)width;
  (void)height;
  (void)inverted_too;
  return Reading{};
}

bool Usable(const std::uint32_t* pixels, int width, int height) {
  return pixels != nullptr && width > 0 && height > 0;
}

}  // namespace

Reading ReadWith(Engine engine, const std::uint32_t* pixels, int width, int height, int stride) {
  if (!Usable(pixels, width, height) || !Available(engine)) return Reading{};
  std::vector<std::uint8_t> lum = Luminance(pixels, width, height, stride > 0 ? stride : width);
  return ReadLum(engine, lum, width, height, true);
}

namespace {

// Every reader in turn on one grey picture; with `stop`, until one reads what it asks for.
Readings ReadInTurn(const std::uint32_t* pixels, int width, int height, int stride, Passes passes,
                    const std::optional<std::string>* stop) {
  Readings readings;
  if (!Usable(pixels, width, height) || !Available()) return readings;
  std::vector<std::uint8_t> lum = Luminance(pixels, width, height, stride > 0 ? stride : width);
  for (Engine engine : kEngines) {
    if (!Available(engine)) continue;
    readings.of(engine) = ReadLum(engine, lum, width, height, passes == Passes::WithInverted);
    readings.ran[static_cast<int>(engine)] = true;
    if (stop != nullptr && readings.Reads(*stop)) break;
  }
  return readings;
}

}  // namespace

Readings ReadEach(const std::uint32_t* pixels, int width, int height, int stride, Passes passes) {
  return ReadInTurn(pixels, width, height, stride, passes, nullptr);
}

Readings ReadUntil(const std::uint32_t* pixels, int width, int height, int stride,
                   const std::optional<std::string>& expected, Passes passes) {
  return ReadInTurn(pixels, width, height, stride, passes, &expected);
}

Reading Read(const std::uint32_t* pixels, int width, int height, int stride) {
  if (!Usable(pixels, width, height) || !Available()) return Reading{};
  std::vector<std::uint8_t> lum = Luminance(pixels, width, height, stride > 0 ? stride : width);
  for (Engine engine : kEngines) {
    if (!Available(engine)) continue;
    Reading r = ReadLum(engine, lum, width, height, true);
    if (r.found) return r;
  }
  return Reading{};
}

namespace {

struct Clip {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Clip ClipRegion(int picture_width, int picture_height, int left, int top, int width, int height) {
  Clip c;
  c.x0 = std::max(0, left);
  c.y0 = std::max(0, top);
  c.x1 = static_cast<int>(std::min<long long>(picture_width, static_cast<long long>(left) + std::max(0, width)));
  c.y1 = static_cast<int>(std::min<long long>(picture_height, static_cast<long long>(top) + std::max(0, height)));
  return c;
}

void Shift(Reading& r, int dx, int dy) {
  if (!r.found) return;
  for (Point& p : r.corners) {
    p.x += dx;
    p.y += dy;
  }
}

}  // namespace

Reading ReadRegion(const std::uint32_t* pixels, int picture_width, int picture_height, int left,
                   int top, int width, int height) {
  const Clip c = ClipRegion(picture_width, picture_height, left, top, width, height);
  if (pixels == nullptr || c.empty()) return {};
  Reading reading = Read(pixels + static_cast<std::size_t>(c.y0) * picture_width + c.x0, c.x1 - c.x0,
                         c.y1 - c.y0, picture_width);
  Shift(reading, c.x0, c.y0);
  return reading;
}

Readings ReadEachInRegion(const std::uint32_t* pixels, int picture_width, int picture_height, int left,
                          int top, int width, int height, Passes passes) {
  const Clip c = ClipRegion(picture_width, picture_height, left, top, width, height);
  if (pixels == nullptr || c.empty()) return {};
  Readings readings = ReadEach(pixels + static_cast<std::size_t>(c.y0) * picture_width + c.x0, c.x1 - c.x0,
                               c.y1 - c.y0, picture_width, passes);
  for (Reading& r : readings.by) Shift(r, c.x0, c.y0);
  return readings;
}

std::vector<std::uint32_t> HalfSize(const std::uint32_t* pixels, int width, int height, int stride,
                                    int* half_width, int* half_height) {
  *half_width = *half_height = 0;
  if (!Usable(pixels, width, height)) return {};
  if (stride <= 0) stride = width;
  const int hw = (width + 1) / 2, hh = (height + 1) / 2;
  std::vector<std::uint32_t> out(static_cast<std::size_t>(hw) * hh);
  for (int y = 0; y < hh; ++y) {
    for (int x = 0; x < hw; ++x) {
      unsigned sum[3] = {0, 0, 0}, count = 0;
      for (int dy = 0; dy < 2 && 2 * y + dy < height; ++dy) {
        for (int dx = 0; dx < 2 && 2 * x + dx < width; ++dx) {
          const std::uint32_t p = pixels[static_cast<std::size_t>(2 * y + dy) * stride + 2 * x + dx];
          const unsigned a = p >> 24;
          for (int k = 0; k < 3; ++k) {
            const unsigned c = (p >> (16 - 8 * k)) & 0xFF;
            sum[k] += a == 255 ? c : (c * a + 255 * (255 - a) + 127) / 255;
          }
          ++count;
        }
      }
      std::uint32_t v = 0xFF000000u;
      for (int k = 0; k < 3; ++k) v |= ((sum[k] + count / 2) / count) << (16 - 8 * k);
      out[static_cast<std::size_t>(y) * hw + x] = v;
    }
  }
  *half_width = hw;
  *half_height = hh;
  return out;
}

}  // namespace veldrin::qr
