// BMP files: uncompressed 1-, 4-, 8-, 24- and 32-bit bitmaps, and the header reader that measures
// the kinds the decoder refuses.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "composer/pictures/decoders.h"

namespace veldrin::pictures {
namespace {

using detail::S32;
using detail::U16;
using detail::U32;

// The file header (the "BM" signature, sizes and pixel offset) is 14 bytes long, so the
// information header's fields are read at 14 plus their own offset.
constexpr std::size_t kFileHeader = 14;

// The fields that ReadHeaders reads once, for both DecodeBmp and MeasureBmpHeader.
struct BmpHeaders {
  std::uint32_t pixel_offset = 0;
  std::uint32_t header_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: top row first
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::size_t entry_size = 4;  // 3 for OS/2 core headers
};

// Reads the file header and the information header. Besides the 40-byte information header the
// larger Windows headers (52, 56, 108, 124 bytes) and the OS/2 2.x header (64 bytes) begin with the
// same fields; the 12-byte core header has 16-bit sizes and 3-byte colour table entries. The colour
// table always follows the header of the size the file gives.
std::variant<BmpHeaders, DecodeError> ReadHeaders(std::span<const std::uint8_t> file) {
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return DecodeError::Unrecognised;
  // 18 bytes are needed to read header_size at offset 14 before its size can be trusted.
  if (file.size() < kFileHeader + 4) return DecodeError::Truncated;
  BmpHeaders h;
  h.pixel_offset = U32(file, 10);
  h.header_size = U32(file, 14);
  // A core header stores width and height as unsigned 16-bit values, so its pictures are always
  // bottom-up. It has no compression or colour-count fields, so both stay 0.
  if (h.header_size == 12) {
    if (file.size() < kFileHeader + 12) return DecodeError::Truncated;
    h.width = U16(file, 18);
    h.height = U16(file, 20);
    h.bit_count = U16(file, 24);
    h.entry_size = 3;
    return h;
  }
  switch (h.header_size) {
    case 40: case 52: case 56: case 64: case 108: case 124: break;
    default: return DecodeError::Unsupported;
  }
  // Every accepted size is at least 40 bytes, so the fields read below, which end at byte 50, lie
  // inside the file.
  if (file.size() < kFileHeader + h.header_size) return DecodeError::Truncated;
  h.width = S32(file, 18);
  h.height = S32(file, 22);
  h.bit_count = U16(file, 28);
  h.compression = U32(file, 30);
  h.colours_used = U32(file, 46);
  return h;
}

// Rows are padded to a multiple of 4 bytes. Width 3 at 24 bits gives (72+31)/32*4 = 12 bytes, and
// width 10 at 1 bit gives 4 bytes.
std::uint64_t RowStride(std::uint64_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace

DecodeResult DecodeBmp(std::span<const std::uint8_t> file, const Limits& limits) {
  auto parsed = ReadHeaders(file);
  if (auto* e = std::get_if<DecodeError>(&parsed)) return *e;
  const BmpHeaders& h = std::get<BmpHeaders>(parsed);

  // Only uncompressed data is decoded. RLE and bit-field files are still measured by
  // MeasureBmpHeader.
  if (h.compression != 0) return DecodeError::Unsupported;
  const unsigned bits = h.bit_count;
  switch (bits) {
    case 1: case 4: case 8: case 24: case 32: break;
    // Depths that the format defines but this decoder does not read are Unsupported. Any other
    // depth means the header is Corrupt.
    case 0: case 2: case 16: case 48: case 64: return DecodeError::Unsupported;
    default: return DecodeError::Corrupt;
  }
  // A negative height only marks top-down row order (top_down below), so the size uses absolute
  // values.
  const std::int64_t width = std::llabs(h.width);
  const std::int64_t height = std::llabs(h.height);
  // The limits are checked before any offset or buffer size is computed from the dimensions.
  if (auto e = detail::CheckSize(width, height, limits)) return *e;

  // Colour table: colours-used entries, or 2^bits when that field is 0.
  const std::uint64_t table_start = kFileHeader + h.header_size;
  std::uint64_t table_entries = 0;
  // An 8-bit file with colours_used 0 gets 256 entries. A larger colours_used still counts toward
  // table_end, but only the first 256 entries are read (usable).
  if (bits <= 8) table_entries = h.colours_used != 0 ? h.colours_used : (1u << bits);
  const std::uint64_t table_end = table_start + table_entries * h.entry_size;
  if (table_end > file.size()) return DecodeError::Truncated;
  // The pixels must not start inside the colour table.
  if (h.pixel_offset < table_end) return DecodeError::Corrupt;

  const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), bits);
  // Every row read below lies inside the file. A 10×2, 24-bit picture at offset 54 needs bytes up
  // to 54 + 32×2 = 118.
  const std::uint64_t pixel_end = h.pixel_offset + stride * static_cast<std::uint64_t>(height);
  if (pixel_end > file.size()) return DecodeError::Truncated;

  // Indexes beyond the table are black.
  std::array<Rgb, 256> table{};
  const std::size_t usable = static_cast<std::size_t>(std::min<std::uint64_t>(table_entries, 256));
  for (std::size_t i = 0; i < usable; ++i) {
    const std::size_t at = static_cast<std::size_t>(table_start + i * h.entry_size);
    // Entries are stored blue, green, red (plus a reserved byte unless entry_size is 3), so the
    // bytes are reversed into Rgb.
    table[i] = Rgb{file[at + 2], file[at + 1], file[at]};
  }

  Picture picture;
  picture.kind = Kind::Bmp;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  const std::size_t w = static_cast<std::size_t>(width);
  picture.bgr.resize(w * static_cast<std::size_t>(height) * 3);
  const bool top_down = h.height < 0;
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* src = file.data() + h.pixel_offset + static_cast<std::size_t>(y) * stride;
    // Rows are stored bottom-up unless the height was negative. In the bottom-up case, file row 0
    // fills the last row of the picture.
    const std::int64_t row = top_down ? y : height - 1 - y;
    std::uint8_t* dst = picture.bgr.data() + static_cast<std::size_t>(row) * w * 3;
    // For 24-bit and 32-bit pixels the step is 3 or 4 bytes, and the bytes stay in the file's
    // blue-green-red order. The fourth byte of a 32-bit pixel is dropped.
    if (bits >= 24) {
      const std::size_t step = bits / 8;
      for (std::size_t x = 0; x < w; ++x) {
        dst[x * 3] = src[x * step];
        dst[x * 3 + 1] = src[x * step + 1];
        dst[x * 3 + 2] = src[x * step + 2];
      }
    } else {
      const unsigned per_byte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (std::size_t x = 0; x < w; ++x) {
        // The leftmost pixel sits in the high bits of its byte. At 4 bits, x=0 shifts by 4 and x=1
        // by 0; at 1 bit, x=0 shifts by 7.
        const unsigned shift = 8 - bits * (1 + x % per_byte);
        const unsigned index = (src[x / per_byte] >> shift) & mask;
        // An index past the entries the file gives is drawn black.
        const Rgb c = index < usable ? table[index] : Rgb{};
        dst[x * 3] = c.b;
        dst[x * 3 + 1] = c.g;
        dst[x * 3 + 2] = c.r;
      }
    }
  }
  return picture;
}

// Gives the size of more kinds than DecodeBmp accepts (16-bit, RLE4, RLE8, bit fields), and
// nullopt for anything it does not know or whose data cannot fit.
std::optional<Size> MeasureBmpHeader(std::span<const std::uint8_t> file, const Limits& limits) {
  auto parsed = ReadHeaders(file);
  if (std::holds_alternative<DecodeError>(parsed)) return std::nullopt;
  const BmpHeaders& h = std::get<BmpHeaders>(parsed);
  const unsigned bits = h.bit_count;
  bool known = false;
  switch (h.compression) {
    case 0: known = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; break;
    case 1: known = bits == 8 && h.height > 0; break;   // RLE8, bottom-up only
    case 2: known = bits == 4 && h.height > 0; break;   // RLE4, bottom-up only
    // Bit fields are accepted at 16 and 32 bits, but not with the 64-byte header.
    case 3: known = (bits == 16 || bits == 32) && h.header_size != 64; break;  // bit fields
    default: break;
  }
  if (!known) return std::nullopt;
  const std::int64_t width = std::llabs(h.width);
  const std::int64_t height = std::llabs(h.height);
  if (detail::CheckSize(width, height, limits)) return std::nullopt;
  // The pixel data must start after both headers. The colour table is not measured here.
  if (h.pixel_offset < kFileHeader + h.header_size) return std::nullopt;
  if (h.compression == 1 || h.compression == 2) {
    // The length of RLE data is known only once it is decoded, so only its start is checked
    // against the file.
    if (h.pixel_offset >= file.size()) return std::nullopt;
  } else {
    const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), bits);
    if (h.pixel_offset + stride * static_cast<std::uint64_t>(height) > file.size()) return std::nullopt;
  }
  return Size{static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace veldrin::pictures
