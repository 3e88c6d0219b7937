// What the animation readers share: the limit checks, the delay arithmetic and one reader per kind.
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "pictures/animation.h"

namespace veldrin::pictures::animation {

// The canvas size against the limits; records it in info first, so a refusal can name it.
AnimationError CheckCanvas(std::int64_t width, std::int64_t height, const AnimationLimits& limits,
                           AnimationInfo& info);

// The frame count and the work (frames * canvas pixels + the pixels of every frame's own
// rectangle) against the limits.
AnimationError CheckWork(std::uint64_t frames, std::uint64_t canvas_pixels, std::uint64_t rect_pixels,
                         const AnimationLimits& limits);

// delay_num / delay_den seconds rounded to milliseconds (a denominator of 0 is 100, as APNG says).
int DelayMs(std::uint32_t num, std::uint32_t den);

// The frame handed to the callback: the canvas as it stands, its index and its stored delay.
inline AnimationFrame Frame(int width, int height, std::span<const std::uint8_t> rgba, std::size_t index,
                            std::uint32_t delay_num = 0, std::uint32_t delay_den = 1) {
  AnimationFrame frame;
  frame.width = width;
  frame.height = height;
  frame.rgba = rgba;
  frame.index = static_cast<int>(index);
  frame.delay_num = delay_num;
  frame.delay_den = delay_den;
  frame.delay_ms = DelayMs(delay_num, delay_den);
  return frame;
}

// Sizes a buffer, false when the memory is not there.
inline bool Resize(std::vector<std::uint8_t>& buffer, std::size_t size, std::uint8_t value = 0) {
  try {
    buffer.assign(size, value);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

AnimationError ReadGif(std::span<const std::uint8_t> file, const AnimationLimits& limits,
                       const FrameCallback& on_frame, AnimationInfo& info);
AnimationError ReadPng(std::span<const std::uint8_t> file, const AnimationLimits& limits,
                       const FrameCallback& on_frame, AnimationInfo& info);
AnimationError ReadWebp(std::span<const std::uint8_t> file, const AnimationLimits& limits,
                        const FrameCallback& on_frame, AnimationInfo& info);

}  // namespace veldrin::pictures::animation
