// Shared body of the picture fuzz targets: decode with one decoder, render what decodes, and run
// the measuring header reader over the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pictures/decoders.h"

namespace veldrin::pictures::fuzzing {

// Small enough that a run does not spend its time allocating, large enough for every corpus file.
inline const Limits kFuzzLimits{4096, 4u * 1024 * 1024};

template <typename DecodeFn>
int Run(const std::uint8_t* data, std::size_t size, DecodeFn decode) {
  const std::span<const std::uint8_t> bytes(data, size);
  DecodeResult result = decode(bytes);
  if (auto* picture = std::get_if<Picture>(&result)) {
    if (picture->width <= 0 || picture->height <= 0) __builtin_trap();
    auto rendered = RenderPicture(*picture, 0xFFFFFF);
    if (!rendered || rendered->pixels.size() != static_cast<std::size_t>(picture->width) * picture->height)
      __builtin_trap();
  }
  (void)MeasureBmpHeader(bytes, kFuzzLimits);
  return 0;
}

}  // namespace veldrin::pictures::fuzzing
