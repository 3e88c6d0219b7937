// WebP: libwebp's animation decoder composes the frames (disposal, blending, the canvas); a still
// WebP goes through it too and gives one frame.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "pictures/animation_internal.h"
#include "pictures/decoders.h"

namespace veldrin::pictures::animation {
namespace {

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

}  // namespace

AnimationError ReadWebp(std::span<const std::uint8_t> file, const AnimationLimits& limits,
                        const FrameCallback& on_frame, AnimationInfo& info) {
  // The canvas (the picture's size for a still WebP) is checked before libwebp allocates it.
  WebPBitstreamFeatures features;
  switch (WebPGetFeatures(file.data(), file.size(), &features)) {
    case VP8_STATUS_OK: break;
    case VP8_STATUS_NOT_ENOUGH_DATA: return AnimationError::Truncated;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return AnimationError::Unsupported;
    case VP8_STATUS_OUT_OF_MEMORY: return AnimationError::OutOfMemory;
    default: return AnimationError::Corrupt;
  }
  if (auto e = CheckCanvas(features.width, features.height, limits, info); e != AnimationError::None) return e;
  const std::uint64_t canvas_pixels = static_cast<std::uint64_t>(features.width) * features.height;

  // The frame count and each frame's rectangle, from the container alone, before any decoding.
  const WebPData data{file.data(), file.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSING_HEADER;
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&data, &state));
  if (!demux || state == WEBP_DEMUX_PARSE_ERROR) return AnimationError::Corrupt;
  if (state != WEBP_DEMUX_DONE) return AnimationError::Truncated;
  if (WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH) != static_cast<std::uint32_t>(features.width) ||
      WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT) != static_cast<std::uint32_t>(features.height))
    return AnimationError::Corrupt;
  const std::uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
  info.frame_count = static_cast<int>(std::min<std::uint32_t>(frames, INT32_MAX));
  info.loop_count = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT));
  if (frames > static_cast<std::uint32_t>(std::max(limits.max_frames, 0))) return AnimationError::TooManyFrames;
  std::uint64_t rect_pixels = 0;
  WebPIterator it;
  if (frames > 0 && WebPDemuxGetFrame(demux.get(), 1, &it)) {
    do rect_pixels += static_cast<std::uint64_t>(it.width) * static_cast<std::uint64_t>(it.height);
    while (WebPDemuxNextFrame(&it));
    WebPDemuxReleaseIterator(&it);
  }
  if (auto e = CheckWork(frames, canvas_pixels, rect_pixels, limits); e != AnimationError::None) return e;
  demux.reset();

  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return AnimationError::Unsupported;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The container passed every check above: a decoder that fails where the memory it needs (its
  // two canvases, a frame's pixels) cannot be had failed for want of memory, not for damage.
  const std::size_t bytes = static_cast<std::size_t>(canvas_pixels) * 4;
  const auto failed = [&] { return MemoryLeft(bytes * 2) ? AnimationError::Corrupt : AnimationError::OutOfMemory; };
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return failed();
  WebPAnimInfo anim;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &anim) || anim.canvas_width != static_cast<std::uint32_t>(features.width) ||
      anim.canvas_height != static_cast<std::uint32_t>(features.height) || anim.frame_count != frames)
    return AnimationError::Corrupt;

  std::vector<std::uint8_t> canvas;
  if (!Resize(canvas, bytes)) return AnimationError::OutOfMemory;
  const bool animated = features.has_animation != 0;
  int previous_end = 0;
  for (std::uint32_t i = 0; i < frames; ++i) {
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp) || pixels == nullptr) return failed();
    // libwebp keeps the colour of fully transparent pixels; they are given as 0, 0, 0, 0 here.
    std::copy(pixels, pixels + bytes, canvas.begin());
    for (std::size_t p = 0; p < bytes; p += 4)
      if (canvas[p + 3] == 0) canvas[p] = canvas[p + 1] = canvas[p + 2] = 0;
    // The decoder gives the time at which each frame ends; its duration is what was stored.
    const int duration = animated ? std::max(timestamp - previous_end, 0) : 0;
    previous_end = timestamp;
    info.frames_read = static_cast<int>(i + 1);
    if (!on_frame(Frame(features.width, features.height, canvas, i, static_cast<std::uint32_t>(duration),
                        animated ? 1000 : 1)))
      return AnimationError::None;
  }
  return frames == 0 ? AnimationError::NoFrames : AnimationError::None;
}

}  // namespace veldrin::pictures::animation
