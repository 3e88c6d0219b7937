// Loading picture files into owned pictures.
#include <new>
#include <utility>

#include "pictures/file_bytes.h"
#include "pictures/pictures.h"

namespace veldrin::pictures {

LoadedPicture::LoadedPicture(Picture picture)
    : picture_(std::make_unique<const Picture>(std::move(picture))) {}

LoadedPicture::LoadedPicture(LoadedPicture&& other) noexcept
    : picture_(std::move(other.picture_)),
      error_(std::exchange(other.error_, FileError::NoName)),
      refused_width_(std::exchange(other.refused_width_, 0)),
      refused_height_(std::exchange(other.refused_height_, 0)) {}

LoadedPicture& LoadedPicture::operator=(LoadedPicture&& other) noexcept {
  if (this != &other) {
    picture_ = std::move(other.picture_);
    error_ = std::exchange(other.error_, FileError::NoName);
    refused_width_ = std::exchange(other.refused_width_, 0);
    refused_height_ = std::exchange(other.refused_height_, 0);
  }
  return *this;
}

void LoadedPicture::reset() {
  picture_.reset();
  error_ = FileError::NoName;
  refused_width_ = refused_height_ = 0;
}

LoadedPicture LoadPicture(std::span<const std::uint8_t> bytes, const Limits& limits) {
  if (bytes.size() < 8) return LoadedPicture(FileError::TooShort);
  try {
    DecodeResult result = Decode(bytes, limits);
    if (const auto* error = std::get_if<DecodeError>(&result)) {
      const DecodeCost cost = LastDecodeCost();
      if (*error == DecodeError::TooLarge) return LoadedPicture(*error, cost.refused_width, cost.refused_height);
      return LoadedPicture(*error);
    }
    return LoadedPicture(std::move(std::get<Picture>(result)));
  } catch (const std::bad_alloc&) {
    return LoadedPicture(DecodeError::OutOfMemory);
  }
}

LoadedPicture LoadPicture(const std::string& path, const Limits& limits) {
  try {
    const auto bytes = ReadWholeFile(path);
    if (const auto* error = std::get_if<FileError>(&bytes)) return LoadedPicture(*error);
    return LoadPicture(std::span<const std::uint8_t>(std::get<std::vector<std::uint8_t>>(bytes)), limits);
  } catch (const std::bad_alloc&) {
    return LoadedPicture(DecodeError::OutOfMemory);
  }
}

}  // namespace veldrin::pictures
