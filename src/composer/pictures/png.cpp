// PNG files through libpng's simplified reading interface, into 8-bit BGRA.
#include <png.h>

#include <array>
#include <cmath>
#include <cstring>

#include "composer/pictures/decoders.h"

namespace veldrin::pictures {
namespace {

// libpng 1.6 as shipped (the rework of png_image_finish_read's row buffering) mixes up rows when
// it scales an Adam7-interlaced 16-bit image down to 8 bits (libpng issue #853): about half of
// the channels come out wrong. Such images are read as 16-bit linear instead, which takes
// another path, and brought to 8-bit sRGB here the way libpng does it for every other image.
bool IsInterlaced16Bit(std::span<const std::uint8_t> file) {
  // IHDR is the first chunk: bit depth at 24, interlace method at 28.
  return file.size() > 28 && std::memcmp(file.data() + 12, "IHDR", 4) == 0 && file[24] == 16 && file[28] == 1;
}

const std::array<std::uint8_t, 65536>& LinearToSrgb() {
  static const auto table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = static_cast<std::uint8_t>(std::lround(std::pow(static_cast<double>(i) / 65535.0, 1.0 / 2.2) * 255.0));
    return t;
  }();
  return table;
}

// Premultiplied 16-bit linear BGRA to straight 8-bit sRGB BGRA.
void LinearToBgra8(const std::vector<std::uint16_t>& linear, std::uint8_t* out) {
  const auto& srgb = LinearToSrgb();
  for (std::size_t i = 0; i < linear.size(); i += 4) {
    const std::uint32_t a = linear[i + 3];
    for (int c = 0; c < 3; ++c) {
      std::uint32_t v = 0;
      if (a != 0) v = std::min<std::uint32_t>(65535, (linear[i + c] * 65535u + a / 2) / a);
      out[i + c] = a != 0 ? srgb[v] : 0;
    }
    out[i + 3] = static_cast<std::uint8_t>((a * 255u + 32767u) / 65535u);
  }
}

}  // namespace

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
  const bool via_linear = IsInterlaced16Bit(file);
  image.format = via_linear ? (PNG_FORMAT_LINEAR_RGB_ALPHA | PNG_FORMAT_FLAG_BGR) : PNG_FORMAT_BGRA;
  Picture picture;
  picture.kind = Kind::Png;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  std::vector<std::uint16_t> linear;
  bool ok = false;
  try {
    picture.bgra.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    if (via_linear) {
      linear.resize(picture.bgra.size());
      ok = png_image_finish_read(&image, nullptr, linear.data(), 0, nullptr) != 0;
    } else {
      ok = png_image_finish_read(&image, nullptr, picture.bgra.data(), 0, nullptr) != 0;
    }
  } catch (...) {
    png_image_free(&image);
    throw;
  }
  png_image_free(&image);
  if (!ok) return DecodeError::Corrupt;
  if (via_linear) LinearToBgra8(linear, picture.bgra.data());
  return picture;
}

}  // namespace veldrin::pictures
