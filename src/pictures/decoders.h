// One decoder per picture format, plus the small byte-reading helpers they share.
//
// Every decoder takes the whole file as a byte span and the limits, checks every offset, length
// and count against the span before it uses it, and checks the picture's size against the limits
// before it allocates anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "pictures/pictures.h"

namespace veldrin::pictures {

// With a sink, a decoder sends the picture's pixels there row by row (PixelSink) and gives a
// Picture of its kind and size only; JPEGs are then decoded at their full size.
DecodeResult DecodeBmp(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink = nullptr);
DecodeResult DecodePng(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink = nullptr);
DecodeResult DecodeJpeg(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink = nullptr);
DecodeResult DecodeGif(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink = nullptr);
DecodeResult DecodePcx(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink = nullptr);
// Still WebP pictures (lossy or lossless, with or without alpha) and the first frame of animated ones.
DecodeResult DecodeWebp(std::span<const std::uint8_t> file, const Limits& limits);
// A still WebP picture decoded by libwebp straight to width x height (its scaled decoding), or
// only its part at left, top of width x height at full size (its cropping), as BGRA.
DecodeResult DecodeWebpScaled(std::span<const std::uint8_t> file, int width, int height);
DecodeResult DecodeWebpPart(std::span<const std::uint8_t> file, int left, int top, int width, int height);
// Icons and cursors; kind tells which of the two the result is.
DecodeResult DecodeIco(std::span<const std::uint8_t> file, const Limits& limits, Kind kind);

// Whether `bytes` more can be had now. For a library that answers a failed allocation as it
// answers bad data (libwebp's animation decoder: NULL or false for both): when the data passed
// every check before and the memory it needed cannot be had, the memory was the cause.
inline bool MemoryLeft(std::size_t bytes) {
  // Through a volatile pointer, so that the request is not optimised away with its release.
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void* probe = allocate(bytes);
  std::free(probe);
  return probe != nullptr;
}

// Where a DIB (an information header, its colour table or masks, and its pixel rows) is found,
// which decides how it is read.
struct DibPlace {
  // Inside an icon or cursor: the height field counts the image's rows and the rows of the AND
  // mask of 1 bit per pixel that follows them; the mask (or, for 32-bit images, their alpha)
  // gives the transparency. The result is BGRA of kind Icon. Otherwise the DIB is a BMP file's
  // and the result is BGR of kind Bmp.
  bool in_icon = false;
  // A BMP file's pixel data offset, counted from the start of the DIB (negative when the file
  // header points into itself). An icon image's rows follow its colour table.
  std::int64_t pixel_offset = 0;
};
// The DIB reader behind DecodeBmp and the BMP-style images of DecodeIco. dib begins with the
// information header; nothing outside it is read.
DecodeResult DecodeDib(std::span<const std::uint8_t> dib, const Limits& limits, const DibPlace& place,
                       PixelSink* sink = nullptr);

struct Size {
  int width = 0;
  int height = 0;
};
// The size given by a BMP file's headers, also for files the decoder refuses (RLE data that ends
// early, unusable masks). nullopt when the headers are not those of a usable bitmap.
std::optional<Size> MeasureBmpHeader(std::span<const std::uint8_t> file, const Limits& limits);

namespace detail {

// The cost record of the decode running on this thread; Decode clears it first and
// LastDecodeCost reads it.
DecodeCost& CurrentCost();

inline std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::int32_t S32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(U32(b, at));
}
inline std::int16_t S16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int16_t>(U16(b, at));
}

// Checks a width and height against the limits: both at least 1, each at most max_side and
// their product at most max_pixels. Returns the error to report, or nullopt when they fit.
// A refusal records the size in this thread's DecodeCost, for the message.
inline std::optional<DecodeError> CheckSize(std::int64_t width, std::int64_t height, const Limits& limits) {
  if (width <= 0 || height <= 0) return DecodeError::Corrupt;
  if (width > limits.max_side || height > limits.max_side ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limits.max_pixels) {
    CurrentCost().refused_width = width;
    CurrentCost().refused_height = height;
    const std::uint64_t side = limits.max_side;
    CurrentCost().refused_limit = side * side <= limits.max_pixels ? static_cast<std::int64_t>(side) : 0;
    return DecodeError::TooLarge;
  }
  return std::nullopt;
}

// The decoder of one kind, with or without a sink (icons, cursors and WebP pictures take none).
DecodeResult DecodeKind(Kind kind, std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink);
// A picture that `limits` refuse as too large, read into its reduced copy when its sides are
// within limits.reduce_up_to_side (see Limits), else refused with that limit.
DecodeResult DecodeReduced(Kind kind, std::span<const std::uint8_t> file, const Limits& limits);

// Rows of decoded pixels as RenderPicture renders them on a white background, for a PixelSink.
void BgrRow(const std::uint8_t* bgr, std::size_t n, std::uint32_t* out);
void BgraRowOnWhite(const std::uint8_t* bgra, std::size_t n, std::uint32_t* out);
void IndexRow(const std::uint8_t* indexes, std::size_t n, const std::array<Rgb, 256>& palette, std::uint32_t* out);

}  // namespace detail
}  // namespace veldrin::pictures
