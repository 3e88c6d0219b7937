// Loading picture files into owned pictures.
#include <new>
#include <utility>

#include "pictures/file_bytes.h"
#include "pictures/pictures.h"

namespace veldrin::pictures {

LoadedPicture::LoadedPicture(Picture picture)
    : picture_(std::make_unique<const Picture>(std::move(picture))) {}

LoadedPicture::LoadedPicture(LoadedPicture&& other) noexcept
    : picture_(std::move(other.picture_)), error_(std::exchange(other.error_, FileError::NoName)) {}

LoadedPicture& LoadedPicture::operator=(LoadedPicture&& other) noexcept {
  if (this != &other) {
    picture_ = std::move(other.picture_);
    error_ = std::exchange(other.error_, FileError::NoName);
  }
  return *this;
}

void LoadedPicture::reset() {
  picture_.reset();
  error_ = FileError::NoName;
}

LoadedPicture LoadPicture(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return LoadedPicture(FileError::TooShort);
  try {
    DecodeResult result = Decode(bytes);
    if (const auto* error = std::get_if<DecodeError>(&result)) return LoadedPicture(*error);
    return LoadedPicture(std::move(std::get<Picture>(result)));
  } catch (const std::bad_alloc&) {
    return LoadedPicture(DecodeError::OutOfMemory);
  }
}

LoadedPicture LoadPicture(const std::string& path) {
  try {
    const auto bytes = ReadWholeFile(path);
    if (const auto* error = std::get_if<FileError>(&bytes)) return LoadedPicture(*error);
    return LoadPicture(std::span<const std::uint8_t>(std::get<std::vector<std::uint8_t>>(bytes)));
  } catch (const std::bad_alloc&) {
    return LoadedPicture(DecodeError::OutOfMemory);
  }
}

}  // namespace veldrin::pictures
