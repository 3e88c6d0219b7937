// WebP files through libwebp: still pictures (lossy or lossless, with or without alpha) and the
// first frame of animated ones, as composed on the animation's canvas by libwebpdemux.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "pictures/decoders.h"

namespace veldrin::pictures {
namespace {

// Any other status, such as an invalid parameter or a suspended decode, is reported as Corrupt.
DecodeError FromStatus(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return DecodeError::Truncated;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return DecodeError::Unsupported;
    case VP8_STATUS_OUT_OF_MEMORY: return DecodeError::OutOfMemory;
    default: return DecodeError::Corrupt;
  }
}

Picture Blank(int width, int height) {
  Picture picture;
  picture.kind = Kind::Webp;
  picture.width = width;
  picture.height = height;
  // resize zero-fills and throws std::bad_alloc on failure; Decode turns that into OutOfMemory
  // when the call comes through it.
  picture.bgra.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  return picture;
}

DecodeResult DecodeStill(std::span<const std::uint8_t> file, int width, int height) {
  Picture picture = Blank(width, height);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return DecodeError::Unsupported;
  // libwebp writes straight into the picture's pixels, whose size was checked against the limits.
  config.output.colorspace = MODE_BGRA;
  // External memory makes libwebp write into picture.bgra instead of a buffer of its own.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = picture.bgra.data();
  // Rows are packed with no padding, matching Blank's size and the index arithmetic in
  // RenderPicture.
  config.output.u.RGBA.stride = width * 4;
  config.output.u.RGBA.size = picture.bgra.size();
  const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
  // Called before the status check, so anything libwebp allocated is freed on failure too; the
  // external pixels are not freed.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return FromStatus(status);
  // Output that does not match the size from the headers counts as Corrupt.
  if (config.output.width != width || config.output.height != height) return DecodeError::Corrupt;
  return picture;
}

// A still picture through libwebp's scaling or cropping, into a picture of the output's size.
DecodeResult DecodeWith(std::span<const std::uint8_t> file, const WebPDecoderOptions& options, int width,
                        int height) {
  Picture picture = Blank(width, height);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return DecodeError::Unsupported;
  // The scaling or cropping options fix libwebp's output size; a width or height passed here that
  // differs from it fails the check below as Corrupt.
  config.options = options;
  config.output.colorspace = MODE_BGRA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = picture.bgra.data();
  config.output.u.RGBA.stride = width * 4;
  config.output.u.RGBA.size = picture.bgra.size();
  const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return FromStatus(status);
  if (config.output.width != width || config.output.height != height) return DecodeError::Corrupt;
  return picture;
}

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

DecodeResult DecodeFirstFrame(std::span<const std::uint8_t> file, int width, int height) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return DecodeError::Unsupported;
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData data{file.data(), file.size()};
  // The decoder holds two canvases; a failure for want of them is no damage.
  const std::size_t canvas_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // A null decoder or missing frame is blamed on the data when MemoryLeft reports room for both
  // canvases. For example, a 1000×1000 canvas asks about 8,000,000 bytes; without that room the
  // result is OutOfMemory.
  const auto failed = [&] { return MemoryLeft(canvas_bytes * 2) ? DecodeError::Corrupt : DecodeError::OutOfMemory; };
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return failed();
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return DecodeError::Corrupt;
  // The canvas must match the size WebPGetFeatures gave, because that is the size CheckSize
  // approved.
  if (info.canvas_width != static_cast<std::uint32_t>(width) || info.canvas_height != static_cast<std::uint32_t>(height))
    return DecodeError::Corrupt;
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (info.frame_count == 0) return DecodeError::Corrupt;
  // The first GetNext yields frame one already composed onto the canvas.
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) return failed();
  Picture picture = Blank(width, height);
  // The canvas belongs to the decoder, which is deleted on return, so its bytes are copied out
  // first.
  std::memcpy(picture.bgra.data(), canvas, picture.bgra.size());
  return picture;
}

}  // namespace

DecodeResult DecodeWebp(std::span<const std::uint8_t> file, const Limits& limits) {
  // The tags are checked again because this function can be called without Sniff.
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0)
    return DecodeError::Unrecognised;
  // The headers give the size (the canvas's for an animation); it is checked before anything is
  // allocated, by us or by libwebp.
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) return FromStatus(status);
  // CheckSize returns an error when the size is outside the limits, before any pixel buffer
  // exists.
  if (auto e = detail::CheckSize(features.width, features.height, limits)) return *e;
  if (features.has_animation) return DecodeFirstFrame(file, features.width, features.height);
  return DecodeStill(file, features.width, features.height);
}

}  // namespace veldrin::pictures

namespace veldrin::pictures {

// The output is width×height whatever the file's own size; libwebp scales the still picture to it.
DecodeResult DecodeWebpScaled(std::span<const std::uint8_t> file, int width, int height) {
  WebPDecoderOptions options{};
  options.use_scaling = 1;
  options.scaled_width = width;
  options.scaled_height = height;
  return DecodeWith(file, options, width, height);
}

// The crop rectangle is in the file's pixel coordinates, and the result has the crop's size.
DecodeResult DecodeWebpPart(std::span<const std::uint8_t> file, int left, int top, int width, int height) {
  WebPDecoderOptions options{};
  options.use_cropping = 1;
  options.crop_left = left;
  options.crop_top = top;
  options.crop_width = width;
  options.crop_height = height;
  return DecodeWith(file, options, width, height);
}

}  // namespace veldrin::pictures
