// Measuring a picture file without keeping it.
#include <new>

#include "pictures/decoders.h"
#include "pictures/file_bytes.h"

namespace veldrin::pictures {
namespace {

std::optional<Size> Measure(const std::string& path) {
  try {
    const auto bytes = ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    const std::span<const std::uint8_t> file(*bytes);
    if (file.size() >= 8) {
      DecodeResult decoded = Decode(file);
      // A decoded picture renders at its own size; rendering it only to read that size would
      // cost a second copy of every pixel.
      if (const auto* picture = std::get_if<Picture>(&decoded)) return Size{picture->width, picture->height};
    }
    // What the decoder refuses may still be a bitmap whose headers give its size.
    return MeasureBmpHeader(file, Limits{});
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

int PictureWidth(const std::string& path) {
  const auto size = Measure(path);
  return size ? size->width : 0;
}

int PictureHeight(const std::string& path) {
  const auto size = Measure(path);
  return size ? size->height : 0;
}

}  // namespace veldrin::pictures
