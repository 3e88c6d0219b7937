// Recognition and the decode dispatch.
#include <cstring>
#include <new>
#include <string_view>

#include "formats/bmp_layout.h"
#include "formats/gif_format.h"
#include "pictures/decoders.h"
#include "pictures/pictures.h"

namespace veldrin::pictures {

std::optional<Kind> Sniff(std::span<const std::uint8_t> head) {
  using detail::U16;
  // Fewer than 8 bytes matches no kind, and Decode then reports Truncated instead of Unrecognised.
  if (head.size() < 8) return std::nullopt;
  if (head[0] == bmp_layout::kMagic0 && head[1] == bmp_layout::kMagic1) return Kind::Bmp;
  if (head[0] == 0xFF && head[1] == 0xD8) return Kind::Jpeg;
  if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') return Kind::Png;
  // Icon and cursor headers are three little-endian 16-bit fields: zero, a type of 1 or 2, and a
  // nonzero image count. For example, bytes 00 00 01 00 03 00 give Icon with 3 images.
  if (U16(head, 0) == 0 && U16(head, 2) == 1 && U16(head, 4) > 0) return Kind::Icon;
  if (U16(head, 0) == 0 && U16(head, 2) == 2 && U16(head, 4) > 0) return Kind::Cursor;
  const std::string_view six(reinterpret_cast<const char*>(head.data()), gif_format::kSignatureSize);
  if (six == gif_format::kSignature87a || six == gif_format::kSignature89a) return Kind::Gif;
  // For PCX, byte 0 is 10, byte 1 is at most 5, byte 2 is 1, and byte 3 (8 or 1) picks between the
  // two PCX kinds.
  if (head[0] == 10 && head[1] <= 5 && head[2] == 1 && head[3] == 8) return Kind::Pcx8;
  if (head[0] == 10 && head[1] <= 5 && head[2] == 1 && head[3] == 1) return Kind::Pcx1;
  // WebP is the only kind that needs 12 bytes. Its RIFF size field at bytes 4 to 7 is not checked
  // here.
  if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0)
    return Kind::Webp;
  return std::nullopt;
}

const char* DescribeError(DecodeError e) {
  switch (e) {
    case DecodeError::Truncated: return "the file ends before the data it announces";
    case DecodeError::Corrupt: return "the file is corrupt";
    case DecodeError::Unsupported: return "a variant of the format that is not supported";
    case DecodeError::TooLarge: return "the picture is larger than the limits allow";
    case DecodeError::Unrecognised: return "not a recognised picture file";
    case DecodeError::OutOfMemory: return "out of memory";
    case DecodeError::OverBudget: return "decoding it would take more work or memory than its size warrants";
  }
  return "unknown error";
}

namespace detail {
DecodeCost& CurrentCost() {
  // The record is thread_local, so decodes on different threads keep separate records. It is
  // returned by reference so that decoders and CheckSize can write into it.
  thread_local DecodeCost cost;
  return cost;
}
}  // namespace detail

// Returns a copy of this thread's record from its most recent Decode.
DecodeCost LastDecodeCost() { return detail::CurrentCost(); }

namespace detail {

DecodeResult DecodeKind(Kind kind, std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink) {
  switch (kind) {
    case Kind::Bmp: return DecodeBmp(file, limits, sink);
    case Kind::Jpeg: return DecodeJpeg(file, limits, sink);
    case Kind::Png: return DecodePng(file, limits, sink);
    case Kind::Icon:
    case Kind::Cursor: return DecodeIco(file, limits, kind);
    case Kind::Gif: return DecodeGif(file, limits, sink);
    case Kind::Pcx8:
    case Kind::Pcx24:
    case Kind::Pcx1: return DecodePcx(file, limits, sink);
    case Kind::Webp: return DecodeWebp(file, limits);
  }
  // Reached only for a value that matches no enumerator.
  return DecodeError::Unrecognised;
}

}  // namespace detail

DecodeResult Decode(std::span<const std::uint8_t> file, const Limits& limits) {
  // The cost record is cleared first, so a cost left by an earlier decode on this thread is not
  // reported for this one.
  detail::CurrentCost() = DecodeCost{};
  const std::optional<Kind> kind = Sniff(file);
  if (!kind) return file.size() < 8 ? DecodeError::Truncated : DecodeError::Unrecognised;
  try {
    DecodeResult whole = detail::DecodeKind(*kind, file, limits, nullptr);
    const auto* error = std::get_if<DecodeError>(&whole);
    // Only a TooLarge refusal, with reduce_up_to_side nonzero, gets a second, reduced decode. A
    // success or any other error is returned unchanged.
    if (error == nullptr || *error != DecodeError::TooLarge || limits.reduce_up_to_side == 0) return whole;
    return detail::DecodeReduced(*kind, file, limits);
  } catch (const std::bad_alloc&) {
    return DecodeError::OutOfMemory;
  }
}

}  // namespace veldrin::pictures
