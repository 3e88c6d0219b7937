// Measuring a picture file: from the picture it loads as, or from a bitmap's headers.
#include <new>

#include "pictures/decoders.h"
#include "pictures/file_bytes.h"

namespace veldrin::pictures {

SizedPicture LoadSizedPicture(std::span<const std::uint8_t> file) {
  SizedPicture out;
  try {
    out.picture = LoadPicture(file);
    if (const Picture* picture = out.picture.get()) {
      // A decoded picture renders at its own size; rendering it only to read that size would
      // cost a second copy of every pixel.
      out.width = picture->width;
      out.height = picture->height;
      return out;
    }
    // What the decoder refuses may still be a bitmap whose headers give its size.
    if (const std::optional<Size> size = MeasureBmpHeader(file, Limits{})) {
      out.width = size->width;
      out.height = size->height;
    }
  } catch (const std::bad_alloc&) {
    out.picture = LoadedPicture(DecodeError::OutOfMemory);
    out.width = 0;
    out.height = 0;
  }
  return out;
}

SizedPicture LoadSizedPicture(const std::string& path) {
  try {
    const auto bytes = ReadWholeFile(path);
    if (const auto* error = std::get_if<FileError>(&bytes)) {
      SizedPicture out;
      out.picture = LoadedPicture(*error);
      return out;
    }
    return LoadSizedPicture(std::span<const std::uint8_t>(std::get<std::vector<std::uint8_t>>(bytes)));
  } catch (const std::bad_alloc&) {
    SizedPicture out;
    out.picture = LoadedPicture(DecodeError::OutOfMemory);
    return out;
  }
}

int PictureWidth(const std::string& path) { return LoadSizedPicture(path).width; }

int PictureHeight(const std::string& path) { return LoadSizedPicture(path).height; }

}  // namespace veldrin::pictures
