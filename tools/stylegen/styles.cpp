#include "styles.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>

#include "composer/style_catalogue.h"
#include "fingerprint.h"

namespace stylegen {
namespace {

constexpr double kPi = std::numbers::pi;

struct Rgb {
  double r, g, b;
};

constexpr Rgb hex(unsigned v) { return {double((v >> 16) & 0xFF), double((v >> 8) & 0xFF), double(v & 0xFF)}; }
QColor qcolor(unsigned v) { return QColor::fromRgb(static_cast<QRgb>(v | 0xFF000000u)); }

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb unpack(QRgb c) { return {double(qRed(c)), double(qGreen(c)), double(qBlue(c))}; }
QRgb pack(Rgb c) {
  auto ch = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); };
  return qRgb(ch(c.r), ch(c.g), ch(c.b));
}

// A limited number of steps for every blend keeps the colour count (and the PNGs) small.
double steps(double v, int levels) { return std::round(std::clamp(v, 0.0, 1.0) * levels) / levels; }
double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
double ease(double t) { return 0.5 - 0.5 * std::cos(kPi * std::clamp(t, 0.0, 1.0)); }
double wrap01(double t) { return t - std::floor(t); }
// Each loop starts at a moment that makes a telling preview (the first frame is shown on its own).

QRgb* row_of(QImage& img, int y) { return reinterpret_cast<QRgb*>(img.scanLine(y)); }

void blend(QImage& img, int x, int y, Rgb colour, double alpha) {
  if (x < 0 || y < 0 || x >= img.width() || y >= img.height() || alpha <= 0.0) return;
  QRgb& p = row_of(img, y)[x];
  p = pack(mix(unpack(p), colour, std::min(alpha, 1.0)));
}

// The fingerprint placed on a frame, coloured per pixel between its resting and its lit colour.
struct PrintLayer {
  Fingerprint fp;
  int left = 0, top = 0;
  Rgb rest{}, lit{};
  double rest_opacity = 1.0;  // how strongly a resting ridge covers the background
  int ink_levels = 6;
  int glow_levels = 6;

  double centre_x() const { return left + fp.width / 2.0; }
  double centre_y() const { return top + fp.height / 2.0; }
};

// glow(x, y) in 0..1 is how lit the ridge at that frame pixel is.
void paint_print(QImage& img, const PrintLayer& layer, const std::function<double(int, int)>& glow) {
  for (int y = 0; y < layer.fp.height; ++y) {
    for (int x = 0; x < layer.fp.width; ++x) {
      const double ink = layer.fp.ink_at(x, y);
      if (ink <= 0.0) continue;
      const int fx = layer.left + x, fy = layer.top + y;
      const double g = steps(glow(fx, fy), layer.glow_levels);
      const double cover = steps(ink * (layer.rest_opacity + (1.0 - layer.rest_opacity) * g), layer.ink_levels);
      blend(img, fx, fy, mix(layer.rest, layer.lit, g), cover);
    }
  }
}

// How lit a row is when a scan line at ys(t) has swept over it: the brightest recent pass, fading
// with the time since. ys is periodic with period 1, so the result is too and the loop has no seam.
double trail(double y, double t, const std::function<double(double)>& ys, double width, double fade) {
  constexpr int kSamples = 240;
  double best = 0.0;
  for (int k = 0; k <= kSamples; ++k) {
    const double back = static_cast<double>(k) / kSamples;
    const double d = (y - ys(t - back)) / width;
    best = std::max(best, std::exp(-d * d) * std::exp(-back / fade));
  }
  return best;
}

// A horizontal scan line with a soft tail on the side it comes from. `span(x, y)` (0..1) shapes the
// line's extent and strength; the tail lies only on the print (its outline weight).
void paint_scan_line(QImage& img, double ys, int x0, int x1, Rgb colour, double strength, int direction, double tail,
                     const std::function<double(int, int)>& span, const PrintLayer& print) {
  const int y0 = static_cast<int>(std::floor(ys - tail - 3)), y1 = static_cast<int>(std::ceil(ys + tail + 3));
  for (int y = y0; y <= y1; ++y) {
    const double dy = y + 0.5 - ys;
    const double core = std::exp(-(dy * dy) / 1.6);
    const bool behind = (direction > 0 && dy < 0) || (direction < 0 && dy > 0);
    const double soft = behind ? 0.4 * std::exp(-std::abs(dy) / (tail / 2.5)) : 0.0;
    if (strength * std::max(core, soft) < 0.02) continue;
    for (int x = x0; x < x1; ++x) {
      const int px = x - print.left, py = y - print.top;
      const double on_print = px >= 0 && py >= 0 && px < print.fp.width && py < print.fp.height ? print.fp.shape_at(px, py) : 0.0;
      const double a = strength * std::max(core * span(x, y), soft * on_print);
      if (a <= 0.0) continue;
      blend(img, x, y, colour, steps(a, 8));
    }
  }
}

// A ring of radius r around (cx, cy), antialiased, skipping pixels for which `keep` says no.
void paint_ring(QImage& img, double cx, double cy, double r, double width, Rgb colour, double alpha,
                const std::function<bool(int, int)>& keep) {
  if (alpha <= 0.0) return;
  const int x0 = static_cast<int>(cx - r - width - 2), x1 = static_cast<int>(cx + r + width + 2);
  const int y0 = static_cast<int>(cy - r - width - 2), y1 = static_cast<int>(cy + r + width + 2);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double d = std::abs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r);
      const double cover = std::clamp(width / 2 + 0.5 - d, 0.0, 1.0);
      if (cover <= 0.0 || !keep(x, y)) continue;
      blend(img, x, y, colour, steps(alpha * cover, 4));
    }
  }
}

QRect white_area(const StyleInfo& s) {
  return s.qr.adjusted(-kQrMargin, -kQrMargin, kQrMargin, kQrMargin).intersected(QRect(0, 0, s.width, s.height));
}

void fill_white_area(QImage& img, const StyleInfo& s) {
  const QRect a = white_area(s);
  for (int y = a.top(); y <= a.bottom(); ++y) {
    QRgb* row = row_of(img, y);
    std::fill(row + a.left(), row + a.right() + 1, qRgb(255, 255, 255));
  }
}

QFont font(const QString& family, int pixels, int spacing = 0, bool bold = false) {
  QFont f(family);
  f.setPixelSize(pixels);
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  if (spacing) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  return f;
}

// Text is rendered antialiased into a coverage mask and laid on with a few coverage steps: clean
// edges, and far fewer colours than free antialiasing would leave.
void text(QImage& img, const QFont& f, unsigned colour, double x, double baseline, const QString& s, bool centred) {
  QImage mask(img.size(), QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  QPainter p(&mask);
  p.setFont(f);
  p.setPen(Qt::white);
  if (centred) x = std::round(x - (p.fontMetrics().horizontalAdvance(s) - f.letterSpacing()) / 2);
  p.drawText(QPointF(x, baseline), s);
  p.end();
  const Rgb c = hex(colour);
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
    for (int xx = 0; xx < img.width(); ++xx)
      if (qAlpha(m[xx])) blend(img, xx, y, c, steps(qAlpha(m[xx]) / 255.0, 8));
  }
}

QImage blank(const StyleInfo& s, unsigned colour) {
  QImage img(s.width, s.height, QImage::Format_RGB32);
  img.fill(qcolor(colour));
  return img;
}

const QString kCaption = QStringLiteral("长按识别二维码");

// ---------------------------------------------------------------------------------------------
// Style 1 — fresh green on white. A loop print in a mint panel between breathing scan brackets;
// the scan line sweeps down and back up, ridges light up behind it and fade out slowly.

std::vector<QImage> style1(const StyleInfo& s, const Fonts& fonts) {
  FingerprintParams params;
  params.width = 146;
  params.height = 178;
  params.period = 6.6;
  params.ridge_threshold = 0.3;
  params.cores = {{66, 78}};
  params.deltas = {{22, 150}};
  params.base_angle = -0.35;
  params.seed = 11;

  PrintLayer print{make_fingerprint(params)};
  print.left = 365 - params.width / 2;
  print.top = 24;
  print.rest = hex(0x9CCFB2);
  print.lit = hex(0x07A85A);

  QImage base = blank(s, 0xFFFFFF);
  {
    QPainter p(&base);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(qcolor(0xD3EADC), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, s.width - 6, s.height - 6), 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(0xEFF8F2));
    p.drawRoundedRect(QRectF(276, 10, 178, 254), 14, 14);
  }
  text(base, font(fonts.bold, 20, 2, true), 0x17864F, 365, 244, kCaption, true);

  const double top = print.top + 8, bottom = print.top + params.height - 8;
  auto ys = [&](double t) { return top + (bottom - top) * (0.5 - 0.5 * std::cos(2 * kPi * t)); };
  const Rgb line = hex(0x12C26A);
  const QRect box(print.left - 10, print.top - 8, params.width + 20, params.height + 16);

  std::vector<QImage> frames;
  for (int f = 0; f < s.frames; ++f) {
    const double t = wrap01(static_cast<double>(f) / s.frames + 0.15);
    QImage img = base.copy();
    std::vector<double> lit(s.height, 0.0);
    for (int y = print.top; y < print.top + params.height; ++y) lit[y] = trail(y + 0.5, t, ys, 5.0, 0.22);
    paint_print(img, print, [&](int, int y) { return lit[y]; });

    const double y_now = ys(t);
    const int direction = std::sin(2 * kPi * t) >= 0 ? 1 : -1;
    paint_scan_line(img, y_now, box.left() + 4, box.right() - 3, line, 0.95, direction, 16,
                    [&](int x, int) { return smoothstep(box.left() + 4, box.left() + 30, x) * smoothstep(box.right() - 3, box.right() - 29, x); },
                    print);

    // Scan brackets breathing in and out twice per loop, in whole pixels.
    const int breathe = static_cast<int>(std::lround(1.5 + 1.5 * std::sin(4 * kPi * t)));
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(0x12C26A));
    const QRect b = box.adjusted(-breathe, -breathe, breathe, breathe);
    const int len = 20, th = 3;
    for (int corner = 0; corner < 4; ++corner) {
      const int x = corner % 2 ? b.right() + 1 - th : b.left();
      const int y = corner / 2 ? b.bottom() + 1 - th : b.top();
      const int hx = corner % 2 ? b.right() + 1 - len : b.left();
      const int vy = corner / 2 ? b.bottom() + 1 - len : b.top();
      p.drawRect(hx, y, len, th);
      p.drawRect(x, vy, th, len);
    }
    p.end();
    frames.push_back(std::move(img));
  }
  return frames;
}

// ---------------------------------------------------------------------------------------------
// Style 2 — night blue with a heading. A whorl print on a sensor disc; the scan line runs top to
// bottom over and over, ridges glow cyan behind it, and two ripples spread from the disc.

std::vector<QImage> style2(const StyleInfo& s, const Fonts& fonts) {
  FingerprintParams params;
  params.width = 164;
  params.height = 204;
  params.period = 7.0;
  params.ridge_threshold = 0.3;
  params.cores = {{74, 92}, {90, 104}};
  params.deltas = {{26, 160}, {140, 162}};
  params.seed = 7;

  const double cx = 472, cy = 214;
  PrintLayer print{make_fingerprint(params)};
  print.left = static_cast<int>(cx) - params.width / 2;
  print.top = static_cast<int>(cy) - params.height / 2;
  print.rest = hex(0x2B5C95);
  print.lit = hex(0x5FE6FF);

  const unsigned bg = 0x0C1631;
  const double disc = 120;
  QImage base = blank(s, bg);
  {
    QPainter p(&base);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(0x35D0FF));
    p.drawRoundedRect(QRectF(10, 28, 5, 32), 2, 2);
    p.setPen(QPen(qcolor(0x1C2F5C), 1));
    p.drawLine(QPointF(10, 75.5), QPointF(s.width - 16, 75.5));
    // White card behind the QR code and its margin.
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(0xFFFFFF));
    p.drawRoundedRect(QRectF(0, 83, 304, 306), 8, 8);
    // The sensor disc.
    p.setBrush(qcolor(0x101E40));
    p.drawEllipse(QPointF(cx, cy), disc, disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(qcolor(0x22427A), 1.5));
    p.drawEllipse(QPointF(cx, cy), disc, disc);
  }
  text(base, font(fonts.bold, 30, 2, true), 0xFFFFFF, 26, 56, QStringLiteral("欢迎扫码关注"), false);
  text(base, font(fonts.regular, 14, 1), 0x7E9CCB, 240, 56, QStringLiteral("指纹扫描 · 一触即达"), false);
  text(base, font(fonts.bold, 19, 3, true), 0xBFEFFF, cx, 384, kCaption, true);

  const double top = print.top - 20, bottom = print.top + params.height + 20;
  auto ys = [&](double t) { return top + (bottom - top) * wrap01(t); };
  const Rgb line = hex(0x9AF2FF);
  const Rgb ripple = hex(0x35D0FF);

  std::vector<QImage> frames;
  for (int f = 0; f < s.frames; ++f) {
    const double t = wrap01(static_cast<double>(f) / s.frames + 0.3);
    QImage img = base.copy();
    for (int k = 0; k < 2; ++k) {
      const double phase = wrap01(t + 0.5 * k);
      paint_ring(img, cx, cy, disc + 4 + 34 * phase, 2.0, ripple, 0.75 * std::pow(1 - phase, 1.6), [](int, int) { return true; });
    }
    std::vector<double> lit(s.height, 0.0);
    for (int y = print.top; y < print.top + params.height; ++y) lit[y] = trail(y + 0.5, t, ys, 4.0, 0.3);
    paint_print(img, print, [&](int, int y) { return lit[y]; });
    const double y_now = ys(t);
    // The line fades in and out where it enters and leaves the print, so the wrap is never seen.
    const double presence = smoothstep(top, top + 26, y_now) * smoothstep(bottom, bottom - 26, y_now);
    paint_scan_line(img, y_now, static_cast<int>(cx - disc), static_cast<int>(cx + disc), line, 0.95 * presence, 1, 22,
                    [&](int x, int y) {
                      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                      return smoothstep(disc - 6, disc - 40, d);
                    },
                    print);
    frames.push_back(std::move(img));
  }
  return frames;
}

// ---------------------------------------------------------------------------------------------
// Style 3 — warm coral on cream. A loop print in white on a coral badge; one scan pass from top to
// bottom lights the ridges, the whole print flashes as recognised, a pulse leaves the badge, and
// the print settles back before the loop starts again.

std::vector<QImage> style3(const StyleInfo& s, const Fonts& fonts) {
  FingerprintParams params;
  params.width = 126;
  params.height = 152;
  params.period = 6.4;
  params.ridge_threshold = 0.32;
  params.cores = {{66, 64}};
  params.deltas = {{107, 131}};
  params.base_angle = 0.35;
  params.seed = 3;

  const double cx = 342, cy = 106, badge = 80;
  PrintLayer print{make_fingerprint(params)};
  print.left = static_cast<int>(cx) - params.width / 2;
  print.top = static_cast<int>(cy) - params.height / 2;
  print.rest = hex(0xFFFFFF);
  print.lit = hex(0xFFF3C4);
  print.rest_opacity = 0.34;

  const unsigned coral = 0xFF7452;
  QImage base = blank(s, 0xFFF6EE);
  {
    QPainter p(&base);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(qcolor(0xF3D3C2), 1));
    p.setBrush(qcolor(0xFFFFFF));
    p.drawRoundedRect(QRectF(11.5, 18.5, 228, 228), 10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(coral));
    p.drawEllipse(QPointF(cx, cy), badge, badge);
  }
  text(base, font(fonts.bold, 20, 2, true), 0xE4583B, cx, 226, kCaption, true);

  const double top = cy - badge + 6, bottom = cy + badge - 6;
  constexpr double kScanEnd = 0.48, kFlashEnd = 0.6, kFadeEnd = 0.92;
  const Rgb white = hex(0xFFFFFF);
  const Rgb pulse = hex(coral);
  auto inside_badge = [&](int x, int y) { return std::hypot(x + 0.5 - cx, y + 0.5 - cy) < badge - 1; };

  std::vector<QImage> frames;
  for (int f = 0; f < s.frames; ++f) {
    const double t = wrap01(static_cast<double>(f) / s.frames + 0.22);
    QImage img = base.copy();
    // The pulse, leaving the badge at the moment of recognition.
    if (t >= kScanEnd) {
      const double p = (t - kScanEnd) / (1.0 - kScanEnd);
      paint_ring(img, cx, cy, badge + 2 + 26 * ease(p), 3.0 * (1 - p) + 1, pulse, 0.8 * std::pow(1 - p, 1.3),
                 [&](int x, int y) { return !inside_badge(x, y); });
    }
    const double y_now = top + (bottom - top) * ease(t / kScanEnd);
    auto glow = [&](int, int y) {
      if (t < kScanEnd) return y + 0.5 < y_now ? 0.7 + 0.3 * std::exp(-(y_now - y) / 10.0) : 0.0;
      if (t < kFlashEnd) return 1.0;
      return 1.0 - ease((t - kFlashEnd) / (kFadeEnd - kFlashEnd));
    };
    paint_print(img, print, glow);
    // Three dots under the caption, a wave running through them three times per loop.
    {
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      for (int i = 0; i < 3; ++i) {
        const double level = steps(0.5 + 0.5 * std::cos(2 * kPi * (3 * t - i / 3.0)), 4);
        p.setBrush(QColor::fromRgb(pack(mix(hex(0xF7CBBC), hex(coral), level))));
        p.drawEllipse(QPointF(cx - 14 + 14 * i, 247), 2.6, 2.6);
      }
    }
    if (t < kScanEnd) {
      const double presence = smoothstep(0, 0.08, t) * smoothstep(kScanEnd, kScanEnd - 0.08, t);
      paint_scan_line(img, y_now, static_cast<int>(cx - badge), static_cast<int>(cx + badge), white, presence, 1, 18,
                      [&](int x, int y) { return smoothstep(badge - 2, badge - 22, std::hypot(x + 0.5 - cx, y + 0.5 - cy)); }, print);
    }
    frames.push_back(std::move(img));
  }
  return frames;
}

}  // namespace

const std::vector<StyleInfo>& style_infos() {
  static const std::vector<StyleInfo> infos = [] {
    const int sizes[3][3] = {{470, 280, 28}, {640, 400, 30}, {450, 272, 24}};
    std::vector<StyleInfo> v;
    for (int style = 1; style <= 3; ++style) {
      const veldrin::QrRect r = *veldrin::StyleRect(style);
      const int* sz = sizes[style - 1];
      v.push_back({style, sz[0], sz[1], sz[2], QRect(r.left, r.top, r.width, r.height)});
    }
    return v;
  }();
  return infos;
}

std::vector<QImage> render_style(int style, const Fonts& fonts) {
  if (style < 1 || style > 3) throw std::invalid_argument("style must be 1, 2 or 3");
  const StyleInfo& info = style_infos()[style - 1];
  std::vector<QImage> frames = style == 1 ? style1(info, fonts) : style == 2 ? style2(info, fonts) : style3(info, fonts);
  for (QImage& f : frames) fill_white_area(f, info);
  return frames;
}

}  // namespace stylegen
