// Loading picture files into owned pictures.
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "pictures/file_bytes.h"
#include "pictures/pictures.h"

namespace veldrin::pictures {

// The picture moves into a const heap object, so get() hands out a pointer no holder can change;
// error_ keeps NoName.
LoadedPicture::LoadedPicture(Picture picture)
    : picture_(std::make_unique<const Picture>(std::move(picture))) {}

// The moved-from value is left as reset() leaves it: no picture, error NoName, refusal sizes 0.
LoadedPicture::LoadedPicture(LoadedPicture&& other) noexcept
    : picture_(std::move(other.picture_)),
      error_(std::exchange(other.error_, FileError::NoName)),
      refused_width_(std::exchange(other.refused_width_, 0)),
      refused_height_(std::exchange(other.refused_height_, 0)),
      refused_limit_(std::exchange(other.refused_limit_, 0)) {}

LoadedPicture& LoadedPicture::operator=(LoadedPicture&& other) noexcept {
  // Assigning a value to itself leaves it as it was instead of clearing it.
  if (this != &other) {
    picture_ = std::move(other.picture_);
    error_ = std::exchange(other.error_, FileError::NoName);
    refused_width_ = std::exchange(other.refused_width_, 0);
    refused_height_ = std::exchange(other.refused_height_, 0);
    refused_limit_ = std::exchange(other.refused_limit_, 0);
  }
  return *this;
}

void LoadedPicture::reset() {
  picture_.reset();
  error_ = FileError::NoName;
  refused_width_ = refused_height_ = refused_limit_ = 0;
}

namespace {

// owned, when given, holds the bytes: a reduced copy keeps them rather than a copy of them.
LoadedPicture LoadBytes(std::span<const std::uint8_t> bytes, const Limits& limits, std::vector<std::uint8_t>* owned) {
  // Fewer than 8 bytes cannot be sniffed, so this is refused as a file error before any decoding.
  if (bytes.size() < 8) return LoadedPicture(FileError::TooShort);
  try {
    DecodeResult result = Decode(bytes, limits);
    if (const auto* error = std::get_if<DecodeError>(&result)) {
      // This thread's record of the Decode just made; it is read before anything else can decode
      // and replace it.
      const DecodeCost cost = LastDecodeCost();
      if (*error == DecodeError::TooLarge)
        return LoadedPicture(*error, cost.refused_width, cost.refused_height, cost.refused_limit);
      return LoadedPicture(*error);
    }
    Picture& picture = std::get<Picture>(result);
    // A positive source_width marks a reduced copy, which DecodePart decodes again later, so it
    // must keep the file's bytes: the read vector is moved in when given, else the span is copied.
    if (picture.source_width > 0) {
      picture.source = owned != nullptr ? std::make_shared<const std::vector<std::uint8_t>>(std::move(*owned))
                                        : std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    }
    return LoadedPicture(std::move(picture));
  } catch (const std::bad_alloc&) {
    return LoadedPicture(DecodeError::OutOfMemory);
  }
}

}  // namespace

LoadedPicture LoadPicture(std::span<const std::uint8_t> bytes, const Limits& limits) {
  return LoadBytes(bytes, limits, nullptr);
}

LoadedPicture LoadPicture(const std::string& path, const Limits& limits) {
  try {
    auto bytes = ReadWholeFile(path);
    if (const auto* error = std::get_if<FileError>(&bytes)) return LoadedPicture(*error);
    auto& owned = std::get<std::vector<std::uint8_t>>(bytes);
    // The span is used by Decode before LoadBytes moves owned away, so it never points into a
    // moved vector.
    return LoadBytes(std::span<const std::uint8_t>(owned), limits, &owned);
  } catch (const std::bad_alloc&) {
    return LoadedPicture(DecodeError::OutOfMemory);
  }
}

}  // namespace veldrin::pictures
