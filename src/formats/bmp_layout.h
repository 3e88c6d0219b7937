// The BMP file layout: the file header (BITMAPFILEHEADER) and the information headers that may
// follow it, every field at its offset from the start of its own structure, with its type. All
// numbers are little-endian. The names in parentheses are those of the Windows structures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/little_endian.h"

namespace veldrin::bmp_layout {

// File header (BITMAPFILEHEADER), 14 bytes at the start of the file.
inline constexpr std::size_t kFileHeaderSize = 14;
inline constexpr std::size_t kFileType = 0;         // (bfType) the two bytes 'B' 'M'
inline constexpr std::uint8_t kMagic0 = 'B';
inline constexpr std::uint8_t kMagic1 = 'M';
inline constexpr std::size_t kFileSize = 2;         // (bfSize) u32, the whole file
inline constexpr std::size_t kFileReserved = 6;     // (bfReserved1, bfReserved2) u16 each, 0
inline constexpr std::size_t kFilePixelOffset = 10; // (bfOffBits) u32, where the pixel rows start

// Every information header starts with its own size (u32), which tells which one it is.
inline constexpr std::size_t kHeaderSizeField = 0;

// OS/2 1.x core header (BITMAPCOREHEADER), 12 bytes: 16-bit sizes, 3-byte colour table entries.
inline constexpr std::uint32_t kCoreHeaderSize = 12;
inline constexpr std::size_t kCoreWidth = 4;     // (bcWidth) u16
inline constexpr std::size_t kCoreHeight = 6;    // (bcHeight) u16
inline constexpr std::size_t kCorePlanes = 8;    // (bcPlanes) u16, 1
inline constexpr std::size_t kCoreBitCount = 10; // (bcBitCount) u16

// Information header (BITMAPINFOHEADER), 40 bytes. The larger Windows headers (52, 56, 108 and
// 124 bytes: BITMAPV2INFOHEADER to BITMAPV5HEADER) and the OS/2 2.x header (64 bytes) start with
// the same fields.
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kOs2v2HeaderSize = 64;
inline constexpr std::size_t kInfoWidth = 4;             // (biWidth) s32
inline constexpr std::size_t kInfoHeight = 8;            // (biHeight) s32, negative: top row first
inline constexpr std::size_t kInfoPlanes = 12;           // (biPlanes) u16, 1
inline constexpr std::size_t kInfoBitCount = 14;         // (biBitCount) u16, bits per pixel
inline constexpr std::size_t kInfoCompression = 16;      // (biCompression) u32, below
inline constexpr std::size_t kInfoImageSize = 20;        // (biSizeImage) u32, the pixel rows' bytes
inline constexpr std::size_t kInfoXPelsPerMeter = 24;    // (biXPelsPerMeter) s32
inline constexpr std::size_t kInfoYPelsPerMeter = 28;    // (biYPelsPerMeter) s32
inline constexpr std::size_t kInfoColoursUsed = 32;      // (biClrUsed) u32, 0: all 2^bits
inline constexpr std::size_t kInfoColoursImportant = 36; // (biClrImportant) u32
// With kBitFields or kAlphaBitFields behind a 40-byte header, the red, green and blue masks
// (u32 each; and the alpha mask for kAlphaBitFields) follow the header; the larger headers hold
// them at the same place, kInfoHeaderSize from their start.
inline constexpr std::size_t kMasks = 40;

// Compression (biCompression).
inline constexpr std::uint32_t kRgb = 0;             // (BI_RGB) uncompressed
inline constexpr std::uint32_t kRle8 = 1;            // (BI_RLE8)
inline constexpr std::uint32_t kRle4 = 2;            // (BI_RLE4)
inline constexpr std::uint32_t kBitFields = 3;       // (BI_BITFIELDS); OS/2 2.x: Huffman 1D
inline constexpr std::uint32_t kJpeg = 4;            // (BI_JPEG); OS/2 2.x: RLE24
inline constexpr std::uint32_t kPng = 5;             // (BI_PNG)
inline constexpr std::uint32_t kAlphaBitFields = 6;  // (BI_ALPHABITFIELDS)

// What Veldrin itself writes: the file header, then the 40-byte information header.
inline constexpr std::size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;

// Bytes in a row of pixels: rows are padded to whole 32-bit words.
constexpr std::uint64_t RowStride(std::uint64_t width, unsigned bit_count) {
  return (width * bit_count + 31) / 32 * 4;
}

// Writes the kHeadersSize bytes of headers of an uncompressed bitmap at `out`: `table_bytes` of
// colour table and then `image_size` bytes of pixel rows follow them. A negative height stores
// the top row first. Resolutions and colour counts are 0.
inline void StoreHeaders(std::uint8_t* out, std::int32_t width, std::int32_t height, unsigned bit_count,
                         std::uint32_t image_size, std::uint32_t table_bytes = 0) {
  for (std::size_t i = 0; i < kHeadersSize; ++i) out[i] = 0;
  out[kFileType] = kMagic0;
  out[kFileType + 1] = kMagic1;
  const std::uint32_t pixels_at = std::uint32_t(kHeadersSize) + table_bytes;
  StoreLe32(out + kFileSize, pixels_at + image_size);
  StoreLe32(out + kFilePixelOffset, pixels_at);
  std::uint8_t* info = out + kFileHeaderSize;
  StoreLe32(info + kHeaderSizeField, kInfoHeaderSize);
  StoreLe32(info + kInfoWidth, std::uint32_t(width));
  StoreLe32(info + kInfoHeight, std::uint32_t(height));
  StoreLe16(info + kInfoPlanes, 1);
  StoreLe16(info + kInfoBitCount, bit_count);
  StoreLe32(info + kInfoCompression, kRgb);
  StoreLe32(info + kInfoImageSize, image_size);
}

}  // namespace veldrin::bmp_layout
