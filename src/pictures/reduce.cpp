// Pictures too large to hold whole: read row by row into a reduced copy (an area average), and
// parts of them taken again at full size.
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "pictures/decoders.h"
#include "pictures/pictures.h"

namespace veldrin::pictures {
namespace {

// The side of the squares a picture of width x height is averaged in.
int SquareSide(int width, int height) { return std::max(1, (std::max(width, height) + kReducedSide - 1) / kReducedSide); }

// Averages every n x n square of the picture into one pixel of the copy (the squares at the
// right and bottom edges may be narrower). Holds a sum per channel and pixel of the copy, never
// the picture.
class Reducer final : public PixelSink {
 public:
  void Begin(int width, int height) override {
    width_ = width;
    height_ = height;
    n_ = SquareSide(width, height);
    out_width_ = (width + n_ - 1) / n_;
    out_height_ = (height + n_ - 1) / n_;
    column_.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) column_[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(x / n_) * 3;
    sums_.assign(static_cast<std::size_t>(out_width_) * static_cast<std::size_t>(out_height_) * 3, 0);
  }

  void Put(int y, int x, int step, int n, const std::uint32_t* pixels) override {
    if (y < 0 || y >= height_ || x < 0 || step < 1) return;
    std::uint32_t* row = sums_.data() + static_cast<std::size_t>(y / n_) * static_cast<std::size_t>(out_width_) * 3;
    for (int i = 0; i < n; ++i, x += step) {
      if (x >= width_) break;
      const std::uint32_t p = pixels[i];
      std::uint32_t* s = row + column_[static_cast<std::size_t>(x)];
      s[0] += (p >> 16) & 0xFF;
      s[1] += (p >> 8) & 0xFF;
      s[2] += p & 0xFF;
    }
  }

  // The copy: opaque BGRA, each pixel the rounded average of its square (pixels never sent
  // count as black).
  Picture Finish() {
    Picture out;
    out.kind = Kind::Png;
    out.width = out_width_;
    out.height = out_height_;
    out.source_width = width_;
    out.source_height = height_;
    out.bgra.resize(static_cast<std::size_t>(out_width_) * static_cast<std::size_t>(out_height_) * 4);
    std::uint8_t* to = out.bgra.data();
    const std::uint32_t* s = sums_.data();
    for (int oy = 0; oy < out_height_; ++oy) {
      const std::uint32_t rows = static_cast<std::uint32_t>(std::min(n_, height_ - oy * n_));
      for (int ox = 0; ox < out_width_; ++ox, s += 3, to += 4) {
        const std::uint32_t count = rows * static_cast<std::uint32_t>(std::min(n_, width_ - ox * n_));
        to[0] = static_cast<std::uint8_t>((s[2] + count / 2) / count);
        to[1] = static_cast<std::uint8_t>((s[1] + count / 2) / count);
        to[2] = static_cast<std::uint8_t>((s[0] + count / 2) / count);
        to[3] = 255;
      }
    }
    std::vector<std::uint32_t>().swap(sums_);
    return out;
  }

 private:
  int width_ = 0, height_ = 0, n_ = 1, out_width_ = 0, out_height_ = 0;
  std::vector<std::uint32_t> column_;  // x -> offset of its square's sums in a row of the copy
  std::vector<std::uint32_t> sums_;    // R, G, B per pixel of the copy
};

// Keeps the pixels of one rectangle of the picture.
class PartTaker final : public PixelSink {
 public:
  PartTaker(int left, int top, int width, int height) : left_(left), top_(top) {
    out_.width = width;
    out_.height = height;
    out_.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xFF000000u);
  }
  void Begin(int, int) override {}
  void Put(int y, int x, int step, int n, const std::uint32_t* pixels) override {
    const int row = y - top_;
    if (row < 0 || row >= out_.height || step < 1) return;
    std::uint32_t* to = out_.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(out_.width);
    if (step == 1) {
      const int from = std::max(x, left_), end = std::min(x + n, left_ + out_.width);
      if (end > from)
        std::memcpy(to + (from - left_), pixels + (from - x), static_cast<std::size_t>(end - from) * sizeof *pixels);
      return;
    }
    for (int i = 0; i < n; ++i, x += step) {
      if (x >= left_ + out_.width) break;
      if (x >= left_) to[x - left_] = pixels[i];
    }
  }
  std::int64_t rows_wanted() const override { return std::int64_t{top_} + out_.height; }
  bool wants_row(std::int64_t y) const override { return y >= top_ && y < rows_wanted(); }
  Rendered Take() { return std::move(out_); }

 private:
  int left_, top_;
  Rendered out_;
};

bool IsAnimatedWebp(std::span<const std::uint8_t> file) {
  WebPBitstreamFeatures features;
  return WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK || features.has_animation;
}

}  // namespace

namespace detail {

DecodeResult DecodeReduced(Kind kind, std::span<const std::uint8_t> file, const Limits& limits) {
  DecodeCost& cost = CurrentCost();
  const std::int64_t width = cost.refused_width, height = cost.refused_height;
  const std::int64_t side = limits.reduce_up_to_side;
  // Icons, cursors and animations are read whole or not at all, and a JPEG has already been
  // scaled as far as its DCT goes: their limit stays the one that refused them.
  const bool reducible = kind != Kind::Icon && kind != Kind::Cursor && kind != Kind::Jpeg &&
                         !(kind == Kind::Webp && IsAnimatedWebp(file));
  if (kind == Kind::Jpeg) {
    cost.refused_limit = side;
  } else if (!reducible) {
    // The square that the pixel limit allows (2048 for 4 M pixels).
    std::int64_t whole = 1;
    while (static_cast<std::uint64_t>((whole + 1) * (whole + 1)) <= limits.max_pixels && whole < limits.max_side) ++whole;
    cost.refused_limit = static_cast<std::uint64_t>(whole * whole) == limits.max_pixels ? whole : 0;
  }
  if (!reducible || width <= 0 || height <= 0) return DecodeError::TooLarge;
  if (width > side || height > side) {
    cost.refused_limit = side;
    return DecodeError::TooLarge;
  }
  Limits large = limits;
  large.max_side = static_cast<std::uint32_t>(side);
  large.max_pixels = static_cast<std::uint64_t>(side) * static_cast<std::uint64_t>(side);
  if (kind == Kind::Webp) {
    // libwebp scales while it decodes.
    const int n = SquareSide(static_cast<int>(width), static_cast<int>(height));
    DecodeResult scaled = DecodeWebpScaled(file, static_cast<int>((width + n - 1) / n), static_cast<int>((height + n - 1) / n));
    if (auto* picture = std::get_if<Picture>(&scaled)) {
      picture->source_width = static_cast<int>(width);
      picture->source_height = static_cast<int>(height);
    }
    return scaled;
  }
  Reducer reducer;
  DecodeResult rows = DecodeKind(kind, file, large, &reducer);
  if (std::holds_alternative<DecodeError>(rows)) return rows;
  return reducer.Finish();
}

}  // namespace detail

DecodeResult DecodeRows(std::span<const std::uint8_t> file, const Limits& limits, PixelSink& sink) {
  detail::CurrentCost() = DecodeCost{};
  const std::optional<Kind> kind = Sniff(file);
  if (!kind) return file.size() < 8 ? DecodeError::Truncated : DecodeError::Unrecognised;
  try {
    if (*kind != Kind::Icon && *kind != Kind::Cursor && *kind != Kind::Webp)
      return detail::DecodeKind(*kind, file, limits, &sink);
    // Read whole, within the limits, then handed over row by row.
    DecodeResult whole = detail::DecodeKind(*kind, file, limits, nullptr);
    const auto* picture = std::get_if<Picture>(&whole);
    if (picture == nullptr) return whole;
    std::optional<Rendered> rendered = RenderPicture(*picture, 0xFFFFFF);
    if (!rendered) return DecodeError::OutOfMemory;
    sink.Begin(rendered->width, rendered->height);
    std::vector<std::uint32_t> line(static_cast<std::size_t>(rendered->width));
    for (int y = 0; y < rendered->height; ++y) {
      const std::uint32_t* from = rendered->pixels.data() + static_cast<std::size_t>(y) * rendered->width;
      for (std::size_t x = 0; x < line.size(); ++x) {
        // An icon keeps its transparency when rendered: laid onto white here.
        const std::uint32_t p = from[x], a = p >> 24;
        line[x] = a == 255 ? p
                           : 0xFF000000u | (std::uint32_t{BlendChannel((p >> 16) & 0xFF, 255, a)} << 16) |
                                 (std::uint32_t{BlendChannel((p >> 8) & 0xFF, 255, a)} << 8) |
                                 BlendChannel(p & 0xFF, 255, a);
      }
      sink.Put(y, 0, 1, rendered->width, line.data());
    }
    Picture shape;
    shape.kind = picture->kind;
    shape.width = picture->width;
    shape.height = picture->height;
    return shape;
  } catch (const std::bad_alloc&) {
    return DecodeError::OutOfMemory;
  }
}

std::optional<Rendered> DecodePart(const Picture& reduced, int left, int top, int width, int height,
                                   std::uint64_t max_pixels) {
  if (!reduced.source || reduced.source_width <= 0 || reduced.source_height <= 0) return std::nullopt;
  const std::int64_t x0 = std::max(0, left), y0 = std::max(0, top);
  const std::int64_t x1 = std::min<std::int64_t>(reduced.source_width, std::int64_t{left} + width);
  const std::int64_t y1 = std::min<std::int64_t>(reduced.source_height, std::int64_t{top} + height);
  if (x1 <= x0 || y1 <= y0 || static_cast<std::uint64_t>((x1 - x0) * (y1 - y0)) > max_pixels) return std::nullopt;
  const std::span<const std::uint8_t> file(*reduced.source);
  try {
    PartTaker part(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
    if (Sniff(file) == Kind::Webp && !IsAnimatedWebp(file)) {
      // libwebp crops while it decodes, from an even column and row.
      const int cx = static_cast<int>(x0) & ~1, cy = static_cast<int>(y0) & ~1;
      DecodeResult cropped = DecodeWebpPart(file, cx, cy, static_cast<int>(x1) - cx, static_cast<int>(y1) - cy);
      const auto* picture = std::get_if<Picture>(&cropped);
      if (picture == nullptr) return std::nullopt;
      std::vector<std::uint32_t> line(static_cast<std::size_t>(picture->width));
      for (int y = 0; y < picture->height; ++y) {
        detail::BgraRowOnWhite(picture->bgra.data() + static_cast<std::size_t>(y) * picture->width * 4, line.size(),
                               line.data());
        part.Put(cy + y, cx, 1, picture->width, line.data());
      }
      return part.Take();
    }
    // At full size, whatever its kind: only the part is kept.
    Limits full;
    full.max_pixels = UINT64_MAX;
    full.max_side = std::max<std::uint32_t>(full.max_side, static_cast<std::uint32_t>(
                                                               std::max(reduced.source_width, reduced.source_height)));
    DecodeResult rows = DecodeRows(file, full, part);
    if (std::holds_alternative<DecodeError>(rows)) return std::nullopt;
    return part.Take();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace veldrin::pictures
