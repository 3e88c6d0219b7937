// Writing PNG files: the canvas picture that compose saves under a .png name.
#include <png.h>

#include "pictures/pictures.h"

namespace veldrin::pictures {

// Packs width x height RGB pixels, three bytes each with no row padding, into PNG file bytes; an
// empty vector means bad dimensions, a size mismatch or a failed write.
std::vector<std::uint8_t> EncodePngRgb(int width, int height, std::span<const std::uint8_t> rgb) {
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
    return {};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // A null buffer only measures: libpng sets size to the bytes needed, and stride 0 means rows of
  // width * 3.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  // Keeps only the bytes the second call reports writing.
  out.resize(size);
  return out;
}

}  // namespace veldrin::pictures
