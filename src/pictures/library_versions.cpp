// The versions of the libraries that decode picture files and write PNG files.
#include <png.h>
#include <webp/decode.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "pictures/pictures.h"

namespace veldrin::pictures {
namespace {

#define VELDRIN_STRINGIFY_(x) #x
#define VELDRIN_STRINGIFY(x) VELDRIN_STRINGIFY_(x)

// libwebp packs its version as 0xMMmmpp.
std::string WebpVersion() {
  const int v = WebPGetDecoderVersion();
  return std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

std::string JpegVersion() {
  const std::string api = "API " + std::to_string(JPEG_LIB_VERSION / 10) + "." + std::to_string(JPEG_LIB_VERSION % 10);
#ifdef LIBJPEG_TURBO_VERSION
  return VELDRIN_STRINGIFY(LIBJPEG_TURBO_VERSION) " (libjpeg-turbo, " + api + ")";
#else
  return "libjpeg (" + api + ")";
#endif
}

}  // namespace

std::vector<std::pair<std::string, std::string>> LibraryVersions() {
  return {
      {"libpng", png_get_libpng_ver(nullptr)},
      {"libjpeg", JpegVersion()},
      {"libwebp", WebpVersion()},
  };
}

}  // namespace veldrin::pictures
