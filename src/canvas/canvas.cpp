#include "canvas/canvas.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "formats/bmp_layout.h"
#include "pictures/pictures.h"

namespace veldrin {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;
constexpr std::uint32_t kRgbMask = 0x00FFFFFFu;

// The part of a tw x th rectangle at (left, top) that lands on a stored_w x stored_h surface, in
// the rectangle's own coordinates: columns x0..x1, rows y0..y1 (empty when x0 >= x1 or y0 >= y1).
struct Clip {
  std::int64_t x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};
Clip ClipToSurface(int left, int top, std::int64_t tw, std::int64_t th, int stored_w, int stored_h) {
  return {std::max<std::int64_t>(0, -static_cast<std::int64_t>(left)),
          std::max<std::int64_t>(0, -static_cast<std::int64_t>(top)),
          std::min<std::int64_t>(tw, static_cast<std::int64_t>(stored_w) - left),
          std::min<std::int64_t>(th, static_cast<std::int64_t>(stored_h) - top)};
}

int ClampOuter(int v) { return std::clamp(v, 0, Canvas::kMaxOuter); }

// One axis of the averaging stretch, for the target indexes t0..t1-1 of a stretch from s source
// pixels to d target pixels. In units of 1/(s*d) of the whole length, target pixel i covers
// [i*s, (i+1)*s) and source pixel j covers [j*d, (j+1)*d); the weight of j in i is the length
// of their overlap. The weights of one target pixel add up to s.
struct Axis {
  std::vector<int> first;            // per target index: the first source index it covers
  std::vector<std::size_t> offset;   // per target index: where its weights start (n + 1 entries)
  std::vector<std::uint32_t> weight;
};

Axis MakeAxis(std::int64_t s, std::int64_t d, std::int64_t t0, std::int64_t t1) {
  Axis a;
  const std::size_t n = static_cast<std::size_t>(t1 - t0);
  a.first.resize(n);
  a.offset.resize(n + 1);
  for (std::int64_t i = t0; i < t1; ++i) {
    const std::int64_t lo = i * s;
    const std::int64_t hi = lo + s;
    const std::int64_t j0 = lo / d;
    const std::int64_t j1 = (hi - 1) / d;  // last source index, inclusive
    a.first[static_cast<std::size_t>(i - t0)] = static_cast<int>(j0);
    a.offset[static_cast<std::size_t>(i - t0)] = a.weight.size();
    for (std::int64_t j = j0; j <= j1; ++j) {
      const std::int64_t w = std::min((j + 1) * d, hi) - std::max(j * d, lo);
      a.weight.push_back(static_cast<std::uint32_t>(w));
    }
  }
  a.offset[n] = a.weight.size();
  return a;
}

// Stretches an sw x sh source to dw x dh by area-weighted averaging and hands over the target
// rows y0..y1-1, each cut to the columns x0..x1-1: out(y, row) with row[0] the pixel at x0.
// src_row(y) gives a pointer to source row y (sw pixels). Equal sizes copy exactly.
// Acc holds a channel's weighted sum over a whole source block, at most 255 * sw * sh.
template <class Acc, class SrcRow, class Out>
void StretchAveraging(SrcRow& src_row, int sw, int sh, std::int64_t dw, std::int64_t dh,
                      std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1, Out& out) {
  const Axis ax = MakeAxis(sw, dw, x0, x1);
  const Axis ay = MakeAxis(sh, dh, y0, y1);
  const std::size_t n = static_cast<std::size_t>(x1 - x0);
  std::vector<std::uint32_t> hsum(n * 4);  // horizontal sums of one source row, per channel
  std::vector<Acc> acc(n * 4);
  std::vector<std::uint32_t> row(n);
  const std::uint64_t denom = static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh);
  const std::uint64_t half = denom / 2;
  const double inverse = 1.0 / static_cast<double>(denom);
  // (v + half) / denom, rounded to nearest: a multiplication by the reciprocal, then corrected by
  // one step where floating point lands next to the exact quotient (a division per channel would
  // cost more than all the rest of the stretch).
  auto divide = [denom, half, inverse](std::uint64_t v) -> std::uint32_t {
    const std::uint64_t n = v + half;
    // Through signed integers: their conversions to and from double are single instructions.
    std::uint64_t q = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<double>(static_cast<std::int64_t>(n)) * inverse));
    if (q * denom > n) --q;
    else if ((q + 1) * denom <= n) ++q;
    return static_cast<std::uint32_t>(q);
  };
  int cached = -1;

  for (std::int64_t ty = y0; ty < y1; ++ty) {
    const std::size_t ti = static_cast<std::size_t>(ty - y0);
    std::fill(acc.begin(), acc.end(), 0);
    for (std::size_t k = ay.offset[ti]; k < ay.offset[ti + 1]; ++k) {
      const int sy = ay.first[ti] + static_cast<int>(k - ay.offset[ti]);
      if (sy != cached) {
        const std::uint32_t* p = src_row(sy);
        for (std::size_t tx = 0; tx < n; ++tx) {
          std::uint32_t b = 0, g = 0, r = 0, a = 0;
          const std::uint32_t* sp = p + ax.first[tx];
          const std::uint32_t* w = ax.weight.data() + ax.offset[tx];
          const std::size_t cnt = ax.offset[tx + 1] - ax.offset[tx];
          for (std::size_t q = 0; q < cnt; ++q) {
            const std::uint32_t c = sp[q];
            const std::uint32_t wt = w[q];
            b += wt * (c & 0xFF);
            g += wt * ((c >> 8) & 0xFF);
            r += wt * ((c >> 16) & 0xFF);
            a += wt * (c >> 24);
          }
          hsum[tx * 4 + 0] = b;
          hsum[tx * 4 + 1] = g;
          hsum[tx * 4 + 2] = r;
          hsum[tx * 4 + 3] = a;
        }
        cached = sy;
      }
      const Acc wy = ay.weight[k];
      Acc* a = acc.data();
      const std::uint32_t* hs = hsum.data();
      for (std::size_t t = 0; t < n * 4; ++t) a[t] += wy * hs[t];
    }
    for (std::size_t tx = 0; tx < n; ++tx) {
      const std::uint32_t b = divide(acc[tx * 4 + 0]);
      const std::uint32_t g = divide(acc[tx * 4 + 1]);
      const std::uint32_t r = divide(acc[tx * 4 + 2]);
      const std::uint32_t a = divide(acc[tx * 4 + 3]);
      row[tx] = (a << 24) | (r << 16) | (g << 8) | b;
    }
    out(static_cast<int>(ty), row.data());
  }
}

template <class SrcRow, class Out>
void StretchRegion(SrcRow&& src_row, int sw, int sh, std::int64_t dw, std::int64_t dh,
                   std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1, Out&& out) {
  if (sw <= 0 || sh <= 0 || x0 >= x1 || y0 >= y1) return;
  if (sw == dw && sh == dh) {
    for (std::int64_t y = y0; y < y1; ++y) out(static_cast<int>(y), src_row(static_cast<int>(y)) + x0);
    return;
  }
  // 32-bit sums vectorise much better; they hold every source up to 16 million pixels.
  if (255ull * static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh) <= 0xFFFFFFFFull)
    StretchAveraging<std::uint32_t>(src_row, sw, sh, dw, dh, x0, x1, y0, y1, out);
  else
    StretchAveraging<std::uint64_t>(src_row, sw, sh, dw, dh, x0, x1, y0, y1, out);
}

std::uint32_t Premultiply(std::uint32_t c) {
  const std::uint32_t a = c >> 24;
  auto ch = [a](std::uint32_t v) { return (v * a + 127) / 255; };
  return (a << 24) | (ch((c >> 16) & 0xFF) << 16) | (ch((c >> 8) & 0xFF) << 8) | ch(c & 0xFF);
}

// Straight-alpha source over an opaque destination.
std::uint32_t BlendStraight(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t a = s >> 24;
  if (a == 255) return s | kOpaque;
  if (a == 0) return d;
  auto ch = [a](std::uint32_t sv, std::uint32_t dv) { return (sv * a + dv * (255 - a) + 127) / 255; };
  return kOpaque | (ch((s >> 16) & 0xFF, (d >> 16) & 0xFF) << 16) |
         (ch((s >> 8) & 0xFF, (d >> 8) & 0xFF) << 8) | ch(s & 0xFF, d & 0xFF);
}

// Premultiplied source over an opaque destination.
std::uint32_t BlendPremultiplied(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t a = s >> 24;
  if (a == 255) return s | kOpaque;
  if (a == 0 && (s & kRgbMask) == 0) return d;
  auto ch = [a](std::uint32_t sv, std::uint32_t dv) {
    return std::min<std::uint32_t>(255, sv + (dv * (255 - a) + 127) / 255);
  };
  return kOpaque | (ch((s >> 16) & 0xFF, (d >> 16) & 0xFF) << 16) |
         (ch((s >> 8) & 0xFF, (d >> 8) & 0xFF) << 8) | ch(s & 0xFF, d & 0xFF);
}

}  // namespace

Canvas::Canvas(int outer_width, int outer_height)
    : Canvas(outer_width, outer_height, kPixelBudget) {}

Canvas::Canvas(int outer_width, int outer_height, std::uint64_t pixel_budget)
    : pixel_budget_(pixel_budget), width_(ClampOuter(outer_width)), height_(ClampOuter(outer_height)) {
  Reallocate();
}

int Canvas::area_width() const { return std::max(0, width_ - 2); }
int Canvas::area_height() const { return std::max(0, height_ - 2); }

void Canvas::set_width(int w) { Resize(ClampOuter(w), height_); }
void Canvas::set_height(int h) { Resize(width_, ClampOuter(h)); }

void Canvas::Resize(int w, int h) {
  if (w == width_ && h == height_) return;
  width_ = w;
  height_ = h;
  Reallocate();
  repaint_pending_ = true;
  Changed();
}

void Canvas::Reallocate() {
  const std::uint64_t aw = static_cast<std::uint64_t>(area_width());
  const std::uint64_t ah = static_cast<std::uint64_t>(area_height());
  std::uint64_t sw = std::min(aw, pixel_budget_);
  std::uint64_t sh = sw == 0 ? 0 : std::min(ah, pixel_budget_ / sw);
  if (sh == 0) sw = 0;
  stored_w_ = static_cast<int>(sw);
  stored_h_ = static_cast<int>(sh);
  // The old surface is given back; the new one is taken when something is drawn on it.
  pixels_ = std::vector<std::uint32_t>();
  blank_ = true;
}

void Canvas::TakeSurface() const {
  if (!blank_) return;
  pixels_.assign(static_cast<std::size_t>(stored_w_) * static_cast<std::size_t>(stored_h_),
                 kOpaque | kButtonFace);
  blank_ = false;
}

void Canvas::Fill(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, stored_w_);
  y1 = std::min<std::int64_t>(y1, stored_h_);
  if (x0 >= x1 || y0 >= y1 || blank_) return;  // a blank surface is the background already
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint32_t* row = pixels_.data() + y * stored_w_;
    std::fill(row + x0, row + x1, kOpaque | kButtonFace);
  }
}

void Canvas::Repaint() {
  std::fill(pixels_.begin(), pixels_.end(), kOpaque | kButtonFace);  // nothing while blank
  repaint_pending_ = false;
  Changed();
}

void Canvas::Clear(std::optional<int> left, std::optional<int> top, std::optional<int> w,
                   std::optional<int> h) {
  std::int64_t l = left.value_or(0);
  std::int64_t t = top.value_or(0);
  std::int64_t r = w ? l + *w : area_width();
  std::int64_t b = h ? t + *h : area_height();
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  if (l < r && t < b) {
    Fill(l, t, r, b);
    Changed();
  }
  constexpr std::int64_t lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  cur_x_ = static_cast<int>(std::clamp(l, lo, hi));
  cur_y_ = static_cast<int>(std::clamp(t, lo, hi));
}

void Canvas::DrawPicture(const pictures::Picture* picture, int left, int top, std::optional<int> w,
                         std::optional<int> h, std::optional<int> mode) {
  if (picture == nullptr) return;
  std::optional<pictures::Rendered> rendered = pictures::RenderPicture(*picture, 0xFFFFFF);
  if (!rendered) return;
  DrawRendered(*rendered, left, top, w, h, mode);
}

void Canvas::DrawRendered(const pictures::Rendered& pic, int left, int top, std::optional<int> w,
                          std::optional<int> h, std::optional<int> mode) {
  const int sw = pic.width;
  const int sh = pic.height;
  if (sw <= 0 || sh <= 0 ||
      pic.pixels.size() < static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh))
    return;
  const std::int64_t tw = (!w || *w == -1) ? sw : *w;
  const std::int64_t th = (!h || *h == -1) ? sh : *h;
  if (tw <= 0 || th <= 0) return;

  // The part of the target rectangle that lands on stored pixels, in target coordinates.
  const Clip clip = ClipToSurface(left, top, tw, th, stored_w_, stored_h_);
  if (clip.empty()) return;
  const std::int64_t x0 = clip.x0, y0 = clip.y0, x1 = clip.x1, y1 = clip.y1;
  const std::size_t n = static_cast<std::size_t>(x1 - x0);
  TakeSurface();
  auto dest_row = [&](int ty) {
    return pixels_.data() + (static_cast<std::int64_t>(top) + ty) * stored_w_ + left + x0;
  };

  if (pic.is_icon) {
    if (tw == sw && th == sh) {
      auto src_row = [&](int y) { return pic.pixels.data() + static_cast<std::size_t>(y) * sw; };
      StretchRegion(src_row, sw, sh, tw, th, x0, x1, y0, y1, [&](int ty, const std::uint32_t* row) {
        std::uint32_t* d = dest_row(ty);
        for (std::size_t i = 0; i < n; ++i) d[i] = BlendStraight(row[i], d[i]);
      });
    } else {
      std::vector<std::uint32_t> pre(pic.pixels.size());
      std::transform(pic.pixels.begin(), pic.pixels.end(), pre.begin(), Premultiply);
      auto src_row = [&](int y) { return pre.data() + static_cast<std::size_t>(y) * sw; };
      StretchRegion(src_row, sw, sh, tw, th, x0, x1, y0, y1, [&](int ty, const std::uint32_t* row) {
        std::uint32_t* d = dest_row(ty);
        for (std::size_t i = 0; i < n; ++i) d[i] = BlendPremultiplied(row[i], d[i]);
      });
    }
    Changed();
    return;
  }

  const int m = mode.value_or(1);
  auto src_row = [&](int y) { return pic.pixels.data() + static_cast<std::size_t>(y) * sw; };
  auto combine = [&](auto op) {
    StretchRegion(src_row, sw, sh, tw, th, x0, x1, y0, y1, [&](int ty, const std::uint32_t* row) {
      std::uint32_t* d = dest_row(ty);
      for (std::size_t i = 0; i < n; ++i) d[i] = kOpaque | (op(row[i], d[i]) & kRgbMask);
    });
  };
  switch (m) {
    case 2: combine([](std::uint32_t s, std::uint32_t) { return ~s; }); break;
    case 3: combine([](std::uint32_t s, std::uint32_t d) { return s ^ d; }); break;
    case 4: combine([](std::uint32_t s, std::uint32_t d) { return s | d; }); break;
    case 5: combine([](std::uint32_t s, std::uint32_t d) { return s & d; }); break;
    default:
      if (m < 0) {
        // -k: k is a colour value 0x00BBGGRR; one that is not a plain colour matches nothing.
        const std::int64_t k = -static_cast<std::int64_t>(m);
        if (k <= 0xFFFFFF) {
          const std::uint32_t key = static_cast<std::uint32_t>(((k & 0xFF) << 16) | (k & 0xFF00) |
                                                               ((k >> 16) & 0xFF));
          combine([key](std::uint32_t s, std::uint32_t d) {
            return (s & kRgbMask) == key ? d : s;
          });
          break;
        }
      }
      combine([](std::uint32_t s, std::uint32_t) { return s; });
      break;
  }
  Changed();
}

std::optional<PreparedPicture> Canvas::Prepare(const pictures::Picture* picture, int w, int h) {
  if (picture == nullptr) return std::nullopt;
  std::optional<pictures::Rendered> rendered = pictures::RenderPicture(*picture, 0xFFFFFF);
  if (!rendered) return std::nullopt;
  return PrepareRendered(*rendered, w, h);
}

std::optional<PreparedPicture> Canvas::PrepareRendered(const pictures::Rendered& pic, int w, int h) {
  const int sw = pic.width;
  const int sh = pic.height;
  if (sw <= 0 || sh <= 0 ||
      pic.pixels.size() < static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh))
    return std::nullopt;
  const int tw = w == -1 ? sw : w;
  const int th = h == -1 ? sh : h;
  if (tw <= 0 || th <= 0) return std::nullopt;
  // A block larger than any surface is not kept; the caller stretches while drawing instead.
  if (static_cast<std::uint64_t>(tw) * static_cast<std::uint64_t>(th) > kPixelBudget)
    return std::nullopt;

  PreparedPicture out;
  out.width = tw;
  out.height = th;
  out.pixels.resize(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th));
  auto keep = [&](int y, const std::uint32_t* row) {
    std::copy_n(row, tw, out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(tw));
  };
  if (pic.is_icon && (tw != sw || th != sh)) {
    // As DrawRendered does: a stretched icon is averaged with premultiplied alpha.
    out.blend = PreparedPicture::Blend::Premultiplied;
    std::vector<std::uint32_t> pre(pic.pixels.size());
    std::transform(pic.pixels.begin(), pic.pixels.end(), pre.begin(), Premultiply);
    auto src_row = [&](int y) { return pre.data() + static_cast<std::size_t>(y) * sw; };
    StretchRegion(src_row, sw, sh, tw, th, 0, tw, 0, th, keep);
  } else {
    out.blend = pic.is_icon ? PreparedPicture::Blend::Straight : PreparedPicture::Blend::Copy;
    auto src_row = [&](int y) { return pic.pixels.data() + static_cast<std::size_t>(y) * sw; };
    StretchRegion(src_row, sw, sh, tw, th, 0, tw, 0, th, keep);
  }
  return out;
}

void Canvas::DrawPrepared(const PreparedPicture& pic, int left, int top) {
  const std::int64_t tw = pic.width;
  const std::int64_t th = pic.height;
  if (tw <= 0 || th <= 0 || pic.pixels.size() < static_cast<std::size_t>(tw * th)) return;
  const Clip clip = ClipToSurface(left, top, tw, th, stored_w_, stored_h_);
  if (clip.empty()) return;
  const std::int64_t x0 = clip.x0;
  const std::size_t n = static_cast<std::size_t>(clip.x1 - x0);
  TakeSurface();
  for (std::int64_t ty = clip.y0; ty < clip.y1; ++ty) {
    const std::uint32_t* s = pic.pixels.data() + static_cast<std::size_t>(ty * tw + x0);
    std::uint32_t* d = pixels_.data() + (static_cast<std::int64_t>(top) + ty) * stored_w_ + left + x0;
    switch (pic.blend) {
      case PreparedPicture::Blend::Copy:
        for (std::size_t i = 0; i < n; ++i) d[i] = kOpaque | (s[i] & kRgbMask);
        break;
      case PreparedPicture::Blend::Straight:
        for (std::size_t i = 0; i < n; ++i) d[i] = BlendStraight(s[i], d[i]);
        break;
      case PreparedPicture::Blend::Premultiplied:
        for (std::size_t i = 0; i < n; ++i) d[i] = BlendPremultiplied(s[i], d[i]);
        break;
    }
  }
  Changed();
}

std::vector<std::uint8_t> Canvas::GetPicture(std::optional<int> w, std::optional<int> h) const {
  std::vector<std::uint8_t> out;
  GetPictureInto(out, 0, w, h);
  return out;
}

bool Canvas::GetPictureInto(std::vector<std::uint8_t>& out, std::size_t headroom, std::optional<int> w,
                            std::optional<int> h) const {
  const int aw = area_width();
  const int ah = area_height();
  auto none = [&] {
    out.resize(headroom);
    return false;
  };
  if (aw <= 0 || ah <= 0) return none();
  auto wanted = [](std::optional<int> v, std::int64_t a) -> std::int64_t {
    if (!v || *v == 0) return a;
    if (*v > 0) return *v;
    const std::int64_t p = std::max<std::int64_t>(-static_cast<std::int64_t>(*v), 10);
    return (a * p + 50) / 100;  // nearest, halves up
  };
  const std::int64_t ww = wanted(w, aw);
  const std::int64_t wh = wanted(h, ah);
  if (ww <= 0 || wh <= 0) return none();
  if (ww > static_cast<std::int64_t>(kMaxPictureBytes) || wh > static_cast<std::int64_t>(kMaxPictureBytes))
    return none();
  const auto stride =
      static_cast<std::int64_t>(bmp_layout::RowStride(static_cast<std::uint64_t>(ww), 24));
  const std::int64_t image = stride * wh;
  const std::int64_t file = static_cast<std::int64_t>(bmp_layout::kHeadersSize) + image;
  if (file > static_cast<std::int64_t>(kMaxPictureBytes)) return none();

  // Every byte of the file is written below: memory reused from an earlier picture is not
  // cleared first.
  out.resize(headroom + static_cast<std::size_t>(file));
  std::uint8_t* const bmp = out.data() + headroom;
  bmp_layout::StoreHeaders(bmp, static_cast<std::int32_t>(ww), static_cast<std::int32_t>(wh), 24,
                           static_cast<std::uint32_t>(image));

  // Rows of the drawing area; rows and columns beyond the stored surface read as background.
  std::vector<std::uint32_t> scratch;
  auto src_row = [&](int y) -> const std::uint32_t* {
    const bool stored = y < stored_h_ && !blank_;
    if (stored && stored_w_ == aw) return pixels_.data() + static_cast<std::size_t>(y) * stored_w_;
    scratch.assign(static_cast<std::size_t>(aw), kOpaque | kButtonFace);
    if (stored)
      std::copy_n(pixels_.data() + static_cast<std::size_t>(y) * stored_w_, stored_w_, scratch.begin());
    return scratch.data();
  };
  StretchRegion(src_row, aw, ah, ww, wh, 0, ww, 0, wh, [&](int y, const std::uint32_t* row) {
    std::uint8_t* d =
        bmp + bmp_layout::kHeadersSize + static_cast<std::size_t>(wh - 1 - y) * static_cast<std::size_t>(stride);
    for (std::int64_t x = 0; x < ww; ++x) {
      const std::uint32_t c = row[x];
      d[0] = static_cast<std::uint8_t>(c);
      d[1] = static_cast<std::uint8_t>(c >> 8);
      d[2] = static_cast<std::uint8_t>(c >> 16);
      d += 3;
    }
    std::memset(d, 0, static_cast<std::size_t>(stride - 3 * ww));  // the row's padding
  });
  return true;
}

std::uint32_t Canvas::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= stored_w_ || y >= stored_h_ || blank_) return kButtonFace;
  return pixels_[static_cast<std::size_t>(y) * stored_w_ + x] & kRgbMask;
}

void Canvas::Changed() const {
  if (on_changed) on_changed();
}

void StretchAverage(const std::uint32_t* src, int sw, int sh, std::uint32_t* dst, int dw, int dh) {
  if (src == nullptr || dst == nullptr || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  auto src_row = [&](int y) { return src + static_cast<std::size_t>(y) * sw; };
  StretchRegion(src_row, sw, sh, dw, dh, 0, dw, 0, dh, [&](int y, const std::uint32_t* row) {
    std::copy_n(row, dw, dst + static_cast<std::size_t>(y) * dw);
  });
}

}  // namespace veldrin
