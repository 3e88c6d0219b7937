// Shared body of the animation fuzz targets: one reader over the input, every frame it hands over
// checked for the shape the API promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pictures/animation_internal.h"

namespace veldrin::pictures::fuzzing {

// Small enough that a run does not spend its time composing, large enough for every seed.
inline AnimationLimits AnimationFuzzLimits() {
  AnimationLimits limits;
  limits.max_side = 4096;
  limits.max_pixels = 4u * 1024 * 1024;
  limits.max_work_pixels = 64u * 1024 * 1024;
  return limits;
}

template <typename ReadFn>
int RunAnimation(const std::uint8_t* data, std::size_t size, AnimationKind kind, ReadFn read) {
  const std::span<const std::uint8_t> bytes(data, size);
  const AnimationLimits limits = AnimationFuzzLimits();
  AnimationInfo info;
  info.kind = kind;
  int next = 0;
  std::uint64_t work = 0;
  const auto check = [&](const AnimationFrame& f) {
    if (f.index != next++ || f.width <= 0 || f.height <= 0 || f.width != info.width || f.height != info.height)
      __builtin_trap();
    const std::size_t pixels = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
    if (f.rgba.size() != pixels * 4 || next > limits.max_frames) __builtin_trap();
    work += pixels;
    if (work > limits.max_work_pixels) __builtin_trap();
    // A fully transparent pixel is 0, 0, 0, 0.
    for (std::size_t i = 0; i < f.rgba.size(); i += 4)
      if (f.rgba[i + 3] == 0 && (f.rgba[i] | f.rgba[i + 1] | f.rgba[i + 2]) != 0) __builtin_trap();
    return true;
  };
  const AnimationError error = read(bytes, limits, FrameCallback(check), info);
  if (error == AnimationError::None && next == 0 && info.frame_count != 0) __builtin_trap();
  if (info.frames_read != next) __builtin_trap();
  (void)DescribeAnimationError(error, limits, info.file);
  return 0;
}

}  // namespace veldrin::pictures::fuzzing
