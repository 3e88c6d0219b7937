/*
 * Decoders for JPEG, GIF, PCX and ICO that each return DecodeError::Unsupported for any file,
 * whatever bytes, limits or kind they are given.
 */
#include "composer/pictures/decoders.h"
namespace veldrin::pictures {
DecodeResult DecodeJpeg(std::span<const std::uint8_t>, const Limits&) { return DecodeError::Unsupported; }
DecodeResult DecodeGif(std::span<const std::uint8_t>, const Limits&) { return DecodeError::Unsupported; }
DecodeResult DecodePcx(std::span<const std::uint8_t>, const Limits&) { return DecodeError::Unsupported; }
DecodeResult DecodeIco(std::span<const std::uint8_t>, const Limits&, Kind) { return DecodeError::Unsupported; }
}
