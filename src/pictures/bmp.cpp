// BMP files: uncompressed 1-, 4-, 8-, 16-, 24- and 32-bit bitmaps, RLE8 and RLE4 bitmaps, and
// 16- and 32-bit bitmaps with bit fields; and the header reader that measures what the decoder
// refuses.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "pictures/decoders.h"

namespace veldrin::pictures {
namespace {

using detail::S32;
using detail::U16;
using detail::U32;

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kInfoHeader = 40;  // the masks of a 40-byte header follow it

// Compression field values.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;       // OS/2 2.x headers: Huffman 1D instead
constexpr std::uint32_t kAlphaBitFields = 6;  // four masks after a 40-byte header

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
// table follows the header of the size the file gives (and the masks that follow a 40-byte header).
std::variant<BmpHeaders, DecodeError> ReadHeaders(std::span<const std::uint8_t> file) {
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return DecodeError::Unrecognised;
  if (file.size() < kFileHeader + 4) return DecodeError::Truncated;
  BmpHeaders h;
  h.pixel_offset = U32(file, 10);
  h.header_size = U32(file, 14);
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
  if (file.size() < kFileHeader + h.header_size) return DecodeError::Truncated;
  h.width = S32(file, 18);
  h.height = S32(file, 22);
  h.bit_count = U16(file, 28);
  h.compression = U32(file, 30);
  h.colours_used = U32(file, 46);
  return h;
}

bool IsOs2v2(const BmpHeaders& h) { return h.header_size == 64; }

// Whether the header describes pixels given by masks.
bool HasMasks(const BmpHeaders& h) {
  return !IsOs2v2(h) && (h.compression == kBitFields || h.compression == kAlphaBitFields);
}

// Checks the pairing of compression and bit count. Variants that exist but are not read
// (embedded JPEG or PNG, OS/2 Huffman and RLE24, 2- and 64-bit pixels) are Unsupported; what
// cannot be a bitmap at all is Corrupt.
std::optional<DecodeError> CheckVariant(const BmpHeaders& h) {
  const unsigned bits = h.bit_count;
  switch (bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    case 0: case 2: case 48: case 64: return DecodeError::Unsupported;
    default: return DecodeError::Corrupt;
  }
  switch (h.compression) {
    case kRgb: return std::nullopt;
    case kRle8:
    case kRle4:
      if (bits != (h.compression == kRle8 ? 8u : 4u)) return DecodeError::Corrupt;
      // RLE bitmaps are stored bottom-up only.
      if (h.height < 0) return DecodeError::Corrupt;
      return std::nullopt;
    case kBitFields:
    case kAlphaBitFields:
      if (IsOs2v2(h)) return DecodeError::Unsupported;  // OS/2 Huffman 1D
      if (bits != 16 && bits != 32) return DecodeError::Corrupt;
      return std::nullopt;
    default: return DecodeError::Unsupported;
  }
}

std::uint64_t RowStride(std::uint64_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

// One colour channel of a pixel given by a mask: its bits are shifted down and scaled to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint64_t max = 0;  // the largest value of the channel, 0 when the mask is empty

  static std::optional<Channel> From(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    c.shift = static_cast<unsigned>(std::countr_zero(mask));
    const std::uint32_t bits = mask >> c.shift;
    if ((bits & (bits + 1)) != 0) return std::nullopt;  // the mask's bits are not contiguous
    c.max = bits;
    return c;
  }
  std::uint8_t Of(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

struct Masks {
  Channel red, green, blue;
};

// The masks of a bit-field bitmap, or the default ones (5-5-5 for 16 bits, 8-8-8 for 32). They are
// read from the header when it is large enough to hold them, else from the 12 or 16 bytes that
// follow a 40-byte header. Masks must be contiguous and fit in the pixel.
std::variant<Masks, DecodeError> ReadMasks(std::span<const std::uint8_t> file, const BmpHeaders& h) {
  std::uint32_t r = 0, g = 0, b = 0;
  if (HasMasks(h)) {
    const std::size_t at = kFileHeader + kInfoHeader;
    if (file.size() < at + 12) return DecodeError::Truncated;
    r = U32(file, at);
    g = U32(file, at + 4);
    b = U32(file, at + 8);
  } else if (h.bit_count == 16) {
    r = 0x7C00, g = 0x03E0, b = 0x001F;
  } else {
    r = 0xFF0000, g = 0x00FF00, b = 0x0000FF;
  }
  if (h.bit_count == 16 && ((r | g | b) >> 16) != 0) return DecodeError::Corrupt;
  const auto cr = Channel::From(r), cg = Channel::From(g), cb = Channel::From(b);
  if (!cr || !cg || !cb) return DecodeError::Corrupt;
  return Masks{*cr, *cg, *cb};
}

// Where the colour table (or, without one, the pixel data) may begin.
std::uint64_t TableStart(const BmpHeaders& h) {
  std::uint64_t start = kFileHeader + h.header_size;
  if (h.header_size == kInfoHeader && HasMasks(h)) start += h.compression == kAlphaBitFields ? 16 : 12;
  return start;
}

// Decodes RLE8 or RLE4 data into the picture's bottom-up rows. Runs and absolute runs are cut at
// the right edge, an end-of-line moves to the start of the next row up, a delta moves right and
// up, and end-of-bitmap (or leaving the top of the picture) ends the data. Pixels the data never
// reaches keep the picture's initial black. Data that ends before end-of-bitmap is Truncated.
std::optional<DecodeError> DecodeRle(std::span<const std::uint8_t> data, unsigned bits, std::size_t w,
                                     std::size_t h, const std::array<Rgb, 256>& table, std::size_t usable,
                                     std::uint8_t* bgr) {
  std::size_t x = 0, y = 0;  // y counts rows from the bottom
  auto put = [&](unsigned index) {
    if (x < w) {
      const Rgb c = index < usable ? table[index] : Rgb{};
      std::uint8_t* p = bgr + ((h - 1 - y) * w + x) * 3;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
    ++x;
  };
  std::size_t pos = 0;
  while (y < h) {
    if (data.size() - pos < 2) return DecodeError::Truncated;
    const std::uint8_t count = data[pos], value = data[pos + 1];
    pos += 2;
    if (count > 0) {
      const std::size_t n = std::min<std::size_t>(count, x < w ? w - x : 0);
      for (std::size_t i = 0; i < n; ++i) put(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F));
      x += count - n;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return std::nullopt;
      case 2:  // delta
        if (data.size() - pos < 2) return DecodeError::Truncated;
        x += data[pos];
        y += data[pos + 1];
        pos += 2;
        break;
      default: {  // absolute run of `value` pixels, padded to a whole 16-bit word
        const std::size_t bytes = bits == 8 ? value : (value + 1u) / 2;
        if (data.size() - pos < bytes) return DecodeError::Truncated;
        for (std::size_t i = 0; i < value; ++i) {
          const std::uint8_t byte = data[pos + (bits == 8 ? i : i / 2)];
          put(bits == 8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0x0F));
        }
        pos += std::min(bytes + (bytes & 1), data.size() - pos);
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

DecodeResult DecodeBmp(std::span<const std::uint8_t> file, const Limits& limits) {
  auto parsed = ReadHeaders(file);
  if (auto* e = std::get_if<DecodeError>(&parsed)) return *e;
  const BmpHeaders& h = std::get<BmpHeaders>(parsed);

  if (h.header_size == 12 && h.bit_count == 16) return DecodeError::Unsupported;
  if (auto e = CheckVariant(h)) return *e;
  const unsigned bits = h.bit_count;
  const bool rle = h.compression == kRle8 || h.compression == kRle4;
  const std::int64_t width = std::llabs(h.width);
  const std::int64_t height = std::llabs(h.height);
  if (auto e = detail::CheckSize(width, height, limits)) return *e;

  std::optional<Masks> masks;
  if (bits == 16 || HasMasks(h)) {
    auto read = ReadMasks(file, h);
    if (auto* e = std::get_if<DecodeError>(&read)) return *e;
    masks = std::get<Masks>(read);
  }

  // Colour table: colours-used entries, or 2^bits when that field is 0.
  const std::uint64_t table_start = TableStart(h);
  std::uint64_t table_entries = 0;
  if (bits <= 8) table_entries = h.colours_used != 0 ? h.colours_used : (1u << bits);
  const std::uint64_t table_end = table_start + table_entries * h.entry_size;
  if (table_end > file.size()) return DecodeError::Truncated;
  if (h.pixel_offset < table_end) return DecodeError::Corrupt;

  const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), bits);
  if (rle) {
    if (h.pixel_offset >= file.size()) return DecodeError::Truncated;
  } else if (h.pixel_offset + stride * static_cast<std::uint64_t>(height) > file.size()) {
    return DecodeError::Truncated;
  }

  // Indexes beyond the table are black.
  std::array<Rgb, 256> table{};
  const std::size_t usable = static_cast<std::size_t>(std::min<std::uint64_t>(table_entries, 256));
  for (std::size_t i = 0; i < usable; ++i) {
    const std::size_t at = static_cast<std::size_t>(table_start + i * h.entry_size);
    table[i] = Rgb{file[at + 2], file[at + 1], file[at]};
  }

  Picture picture;
  picture.kind = Kind::Bmp;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  const std::size_t w = static_cast<std::size_t>(width);
  picture.bgr.resize(w * static_cast<std::size_t>(height) * 3);

  if (rle) {
    if (auto e = DecodeRle(file.subspan(h.pixel_offset), bits, w, static_cast<std::size_t>(height), table, usable,
                           picture.bgr.data()))
      return *e;
    return picture;
  }

  const bool top_down = h.height < 0;
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* src = file.data() + h.pixel_offset + static_cast<std::size_t>(y) * stride;
    const std::int64_t row = top_down ? y : height - 1 - y;
    std::uint8_t* dst = picture.bgr.data() + static_cast<std::size_t>(row) * w * 3;
    if (masks) {
      const bool wide = bits == 32;
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint32_t v = wide ? U32(std::span(src + x * 4, 4), 0) : U16(std::span(src + x * 2, 2), 0);
        dst[x * 3] = masks->blue.Of(v);
        dst[x * 3 + 1] = masks->green.Of(v);
        dst[x * 3 + 2] = masks->red.Of(v);
      }
    } else if (bits >= 24) {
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
        const unsigned shift = 8 - bits * (1 + x % per_byte);
        const unsigned index = (src[x / per_byte] >> shift) & mask;
        const Rgb c = index < usable ? table[index] : Rgb{};
        dst[x * 3] = c.b;
        dst[x * 3 + 1] = c.g;
        dst[x * 3 + 2] = c.r;
      }
    }
  }
  return picture;
}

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
    case 3: known = (bits == 16 || bits == 32) && h.header_size != 64; break;  // bit fields
    default: break;
  }
  if (!known) return std::nullopt;
  const std::int64_t width = std::llabs(h.width);
  const std::int64_t height = std::llabs(h.height);
  if (detail::CheckSize(width, height, limits)) return std::nullopt;
  if (h.pixel_offset < kFileHeader + h.header_size) return std::nullopt;
  if (h.compression == 1 || h.compression == 2) {
    if (h.pixel_offset >= file.size()) return std::nullopt;
  } else {
    const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), bits);
    if (h.pixel_offset + stride * static_cast<std::uint64_t>(height) > file.size()) return std::nullopt;
  }
  return Size{static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace veldrin::pictures
