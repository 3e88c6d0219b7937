#include "qr/qr_reader.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#if VELDRIN_HAVE_ZXING
#define ZX_USE_UTF8 1  // text() and ecLevel() as UTF-8 std::string
#include <ZXing/ReadBarcode.h>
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

#if VELDRIN_HAVE_ZXING

bool Available() { return true; }

namespace {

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
      out[x] = ZXing::RGBToLum(r, g, b);
    }
  }
  return lum;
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

// The symbol's version, measured from its timing patterns (row 6 and column 6 alternate dark and
// light between the finder patterns): the version whose module grid lays those patterns onto
// the picture best. 0 when none fits.
int MeasureVersion(const Grid& grid) {
  int best_version = 0;
  double best_score = 0;
  for (int version = 1; version <= 40; ++version) {
    const int n = 17 + 4 * version;
    auto sample = [&](double col, double row) { return grid.At((col + 0.5) / n, (row + 0.5) / n); };
    const int dark = sample(3, 3), light = sample(1, 1);
    if (dark < 0 || light < 0 || light - dark < 32) continue;
    const int threshold = (dark + light) / 2;
    int matches = 0, total = 0;
    for (int i = 7; i <= n - 8; ++i) {
      const bool want_dark = i % 2 == 0;  // 7 and n - 8 are the light separators
      const int a = sample(i, 6), b = sample(6, i);
      total += 2;
      matches += (a >= 0 && (a < threshold) == want_dark) + (b >= 0 && (b < threshold) == want_dark);
    }
    const double score = static_cast<double>(matches) / total;
    if (score > best_score + 1e-9) {
      best_score = score;
      best_version = version;
    }
  }
  return best_score >= 0.9 ? best_version : 0;
}

bool Attempt(const std::vector<std::uint8_t>& lum, int width, int height, bool harder, Reading* out) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(harder);
  hints.setTryRotate(harder);
  hints.setMaxNumberOfSymbols(1);
  const ZXing::ImageView view(lum.data(), width, height, ZXing::ImageFormat::Lum);
  const ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) return false;
  out->found = true;
  out->text = result.text();
  out->bytes.assign(result.bytes().begin(), result.bytes().end());
  const ZXing::Position& pos = result.position();
  for (int i = 0; i < 4; ++i) out->corners[i] = {double(pos[i].x), double(pos[i].y)};
  out->ec_level = result.ecLevel();
  out->version = MeasureVersion(Grid{lum, width, height, out->corners});
  out->harder_pass = harder;
  return true;
}

}  // namespace

Reading Read(const std::uint32_t* pixels, int width, int height, int stride) {
  Reading reading;
  if (pixels == nullptr || width <= 0 || height <= 0) return reading;
  if (stride <= 0) stride = width;
  try {
    std::vector<std::uint8_t> lum = Luminance(pixels, width, height, stride);
    if (Attempt(lum, width, height, false, &reading)) return reading;
    if (Attempt(lum, width, height, true, &reading)) return reading;
    for (std::uint8_t& v : lum) v = static_cast<std::uint8_t>(255 - v);
    if (Attempt(lum, width, height, true, &reading)) return reading;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // The library gave up on this picture: nothing is found.
  }
  return Reading{};
}

#else  // built without the reader library

bool Available() { return false; }
Reading Read(const std::uint32_t*, int, int, int) { return {}; }

#endif

Reading ReadRegion(const std::uint32_t* pixels, int picture_width, int picture_height, int left,
                   int top, int width, int height) {
  const int x0 = std::max(0, left), y0 = std::max(0, top);
  const int x1 = std::min(picture_width, left + std::max(0, width));
  const int y1 = std::min(picture_height, top + std::max(0, height));
  if (pixels == nullptr || x1 <= x0 || y1 <= y0) return {};
  Reading reading = Read(pixels + static_cast<std::size_t>(y0) * picture_width + x0, x1 - x0,
                         y1 - y0, picture_width);
  if (reading.found) {
    for (Point& p : reading.corners) {
      p.x += x0;
      p.y += y0;
    }
  }
  return reading;
}

}  // namespace veldrin::qr
