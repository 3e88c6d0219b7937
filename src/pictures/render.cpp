// Turning a decoded picture into 0xAARRGGBB pixels for one drawing.
#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <new>

#include "pictures/decoders.h"
#include "pictures/pictures.h"

namespace veldrin::pictures {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

// Layout is 0xAARRGGBB; alpha defaults to opaque.
std::uint32_t Pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
         (static_cast<std::uint32_t>(g) << 8) | b;
}

}  // namespace

// With a = 0, f is 0 and v equals g exactly. At a = 255, f is slightly above 1, so x = 0 over g =
// 255 gives a tiny negative sum that the first clamp turns into 0.
std::uint8_t BlendChannel(std::uint8_t x, std::uint8_t g, std::uint8_t a) {
  // f is a times the single-precision value nearest to 1/255; the sum is taken in double
  // precision and truncated toward zero.
  const double f = a * 0.003921568859368563;
  const double v = x * f + g * (1.0 - f);
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(v);
}

std::optional<Rendered> RenderPicture(const Picture& picture, std::uint32_t background) {
  if (picture.width <= 0 || picture.height <= 0) return std::nullopt;
  const std::size_t w = static_cast<std::size_t>(picture.width);
  const std::size_t h = static_cast<std::size_t>(picture.height);
  const std::size_t count = w * h;
  Rendered out;
  out.width = picture.width;
  out.height = picture.height;
  try {
    // Every pixel starts opaque black; the GIF case relies on this for the area outside its first
    // image.
    out.pixels.assign(count, kOpaque);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::uint32_t* px = out.pixels.data();

  switch (picture.kind) {
    case Kind::Jpeg:
    case Kind::Bmp:
    case Kind::Pcx24: {
      // Each case checks that its buffer holds count pixels before reading and gives nullopt if it
      // is short.
      if (picture.bgr.size() < count * 3) return std::nullopt;
      const std::uint8_t* s = picture.bgr.data();
      for (std::size_t i = 0; i < count; ++i, s += 3) px[i] = Pack(s[2], s[1], s[0]);
      break;
    }
    case Kind::Png:
    case Kind::Webp: {
      if (picture.bgra.size() < count * 4) return std::nullopt;
      // Only the background's RGB bytes are used; its alpha byte is ignored.
      const std::uint8_t gr = (background >> 16) & 0xFF, gg = (background >> 8) & 0xFF, gb = background & 0xFF;
      const std::uint8_t* const b = picture.bgra.data();
      for (std::size_t i = 0; i < count;) {
        // The fast path is compiled only on little-endian targets; elsewhere every pixel takes the
        // per-pixel path below.
        if constexpr (std::endian::native == std::endian::little) {
          // A run of opaque pixels: B, G, R, 255 read as one word is already 0xFFRRGGBB. Its
          // end is looked for eight pixels at a time, then one at a time.
          std::size_t end = i;
          constexpr std::uint64_t kOpaquePair = 0xFF000000FF000000ull;
          for (std::uint64_t w[4]; end + 8 <= count; end += 8) {
            std::memcpy(w, b + 4 * end, sizeof w);
            // Each 64-bit word holds two pixels, and the mask keeps both alpha bytes. The AND of
            // all four words equals the mask only when all eight alpha bytes are 255.
            if ((w[0] & w[1] & w[2] & w[3] & kOpaquePair) != kOpaquePair) break;
          }
          while (end < count && b[4 * end + 3] == 255) ++end;
          if (end > i) {
            // On little-endian, bytes B,G,R,255 read as one uint32 are 0xFFRRGGBB, so the run is
            // copied without packing.
            std::memcpy(px + i, b + 4 * i, (end - i) * 4);
            i = end;
            continue;
          }
        }
        const std::uint8_t* s = b + 4 * i;
        const std::uint8_t a = s[3];
        // On little-endian this branch is not reached, because an opaque pixel at i would have
        // started a run above.
        if (a == 255)
          px[i] = Pack(s[2], s[1], s[0]);
        else
          px[i] = Pack(BlendChannel(s[2], gr, a), BlendChannel(s[1], gg, a), BlendChannel(s[0], gb, a));
        ++i;
      }
      break;
    }
    case Kind::Icon:
    case Kind::Cursor: {
      if (picture.bgra.size() < count * 4) return std::nullopt;
      // Icons keep their own alpha, unblended; is_icon tells the caller so.
      out.is_icon = true;
      const std::uint8_t* s = picture.bgra.data();
      for (std::size_t i = 0; i < count; ++i, s += 4) px[i] = Pack(s[2], s[1], s[0], s[3]);
      break;
    }
    case Kind::Gif: {
      // The first image in the top-left corner, cut off at the logical screen; the rest black.
      const std::size_t iw = static_cast<std::size_t>(std::max(picture.image_width, 0));
      const std::size_t ih = static_cast<std::size_t>(std::max(picture.image_height, 0));
      // The indexes cover the GIF's first image, not the logical screen, hence the image
      // dimensions here.
      if (picture.indexes.size() < iw * ih) return std::nullopt;
      // The image is cut to the picture's size on each axis.
      const std::size_t cw = std::min(iw, w), ch = std::min(ih, h);
      for (std::size_t y = 0; y < ch; ++y) {
        const std::uint8_t* row = picture.indexes.data() + y * iw;
        for (std::size_t x = 0; x < cw; ++x) {
          const Rgb c = picture.palette[row[x]];
          px[y * w + x] = Pack(c.r, c.g, c.b);
        }
      }
      break;
    }
    case Kind::Pcx8: {
      if (picture.indexes.size() < count) return std::nullopt;
      for (std::size_t i = 0; i < count; ++i) {
        const Rgb c = picture.palette[picture.indexes[i]];
        px[i] = Pack(c.r, c.g, c.b);
      }
      break;
    }
    case Kind::Pcx1: {
      // Value 0 is black and value 1 white, whatever the target's colours are.
      if (picture.indexes.size() < count) return std::nullopt;
      // Any nonzero index counts as white.
      for (std::size_t i = 0; i < count; ++i) px[i] = picture.indexes[i] ? 0xFFFFFFFFu : kOpaque;
      break;
    }
  }
  return out;
}

}  // namespace veldrin::pictures

namespace veldrin::pictures::detail {

// These row helpers do the same conversion as RenderPicture for n pixels; out must have room for n
// values.
void BgrRow(const std::uint8_t* bgr, std::size_t n, std::uint32_t* out) {
  for (std::size_t i = 0; i < n; ++i, bgr += 3) out[i] = Pack(bgr[2], bgr[1], bgr[0]);
}

// This blends against a white background (255 per channel) rather than a caller-given colour.
void BgraRowOnWhite(const std::uint8_t* bgra, std::size_t n, std::uint32_t* out) {
  for (std::size_t i = 0; i < n; ++i, bgra += 4) {
    const std::uint8_t a = bgra[3];
    out[i] = a == 255 ? Pack(bgra[2], bgra[1], bgra[0])
                      : Pack(BlendChannel(bgra[2], 255, a), BlendChannel(bgra[1], 255, a),
                             BlendChannel(bgra[0], 255, a));
  }
}

void IndexRow(const std::uint8_t* indexes, std::size_t n, const std::array<Rgb, 256>& palette, std::uint32_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const Rgb c = palette[indexes[i]];
    out[i] = Pack(c.r, c.g, c.b);
  }
}

}  // namespace veldrin::pictures::detail
