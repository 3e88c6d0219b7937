// PNG files through libpng's simplified reading interface, into 8-bit BGRA.
#include <png.h>

#include <cstring>

#include "composer/pictures/decoders.h"

namespace veldrin::pictures {

DecodeResult DecodePng(std::span<const std::uint8_t> file, const Limits& limits) {
  if (file.size() < 8) return DecodeError::Truncated;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    png_image_free(&image);
    return DecodeError::Corrupt;
  }
  if (auto e = detail::CheckSize(image.width, image.height, limits)) {
    png_image_free(&image);
    return *e;
  }
  image.format = PNG_FORMAT_BGRA;
  Picture picture;
  picture.kind = Kind::Png;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  try {
    picture.bgra.resize(PNG_IMAGE_SIZE(image));
  } catch (...) {
    png_image_free(&image);
    throw;
  }
  if (!png_image_finish_read(&image, nullptr, picture.bgra.data(), 0, nullptr)) {
    png_image_free(&image);
    return DecodeError::Corrupt;
  }
  png_image_free(&image);
  return picture;
}

}  // namespace veldrin::pictures
