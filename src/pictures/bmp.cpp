// BMP files and the DIBs inside icons and cursors. One DIB reader (information header, colour
// table or masks, pixel rows) serves both: uncompressed 1-, 4-, 8-, 16-, 24- and 32-bit bitmaps,
// RLE8 and RLE4 bitmaps, and 16- and 32-bit bitmaps with bit fields in BMP files; in icons the
// kinds listed under "Inside icons" below. Also the header reader that measures what the decoder
// refuses.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "formats/bmp_layout.h"
#include "pictures/decoders.h"

namespace veldrin::pictures {
namespace {

using detail::S32;
using detail::U16;
using detail::U32;

namespace layout = veldrin::bmp_layout;
constexpr std::size_t kFileHeader = layout::kFileHeaderSize;
constexpr std::size_t kCoreHeader = layout::kCoreHeaderSize;  // 16-bit sizes, 3-byte table entries
constexpr std::size_t kInfoHeader = layout::kInfoHeaderSize;  // the masks of a 40-byte header follow it
constexpr std::size_t kOs2v2Header = layout::kOs2v2HeaderSize;
constexpr std::size_t kSizeField = 4;  // every information header begins with its own size (u32)

using layout::kAlphaBitFields;  // four masks after a 40-byte header
using layout::kBitFields;       // OS/2 2.x headers: Huffman 1D instead
using layout::kRgb;
using layout::kRle4;
using layout::kRle8;

// Inside icons. An icon image is a DIB read with these differences from a BMP file's, each kept
// as icons have always been read here:
// - Its height field counts the image's rows and then as many rows of the AND mask, so the
//   picture is that height divided by kIconHeightParts (rounded down).
// - It is stored bottom-up only: a negative height, which cannot be split into image and mask,
//   is Corrupt; a negative width is Corrupt too (a BMP file takes the absolute value of both).
// - Only the kinds icon writers produce are read: uncompressed, 1, 4, 8, 24 or 32 bits, behind a
//   Windows information header of at least kInfoHeader bytes (IsIconHeaderSize). An image shorter
//   than kInfoHeader is Truncated whatever its size field says; other kinds are Unsupported.
// - Its rows follow the colour table; no file header points at them.
// - kIconAlphaBits pixels carry alpha in their fourth byte. When any alpha byte is non-zero the
//   alpha is the transparency; when all are zero the AND mask decides, as on Windows. Only such
//   an image may lack its mask rows (it is then opaque); any other without them is Truncated.
// - A set mask bit makes its pixel fully transparent, black included. Where the colour under it
//   is not black Windows would invert the screen; such pixels are transparent here as well.
constexpr std::int64_t kIconHeightParts = 2;
constexpr unsigned kIconAlphaBits = 32;

bool IsIconHeaderSize(std::uint32_t size) {
  switch (size) {
    case 40: case 52: case 56: case 108: case 124: return true;
    default: return false;
  }
}

bool IsIconBitCount(unsigned bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }

struct InfoHeader {
  std::uint32_t header_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: top row first
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::size_t entry_size = 4;  // 3 for OS/2 core headers
};

// Reads the information header at the start of a DIB. Besides the 40-byte information header the
// larger Windows headers (52, 56, 108, 124 bytes) and the OS/2 2.x header (64 bytes) begin with the
// same fields; the 12-byte core header has 16-bit sizes and 3-byte colour table entries. The colour
// table follows the header of the size the DIB gives (and the masks that follow a 40-byte header).
std::variant<InfoHeader, DecodeError> ReadInfoHeader(std::span<const std::uint8_t> dib, bool in_icon) {
  if (dib.size() < (in_icon ? kInfoHeader : kSizeField)) return DecodeError::Truncated;
  InfoHeader h;
  h.header_size = U32(dib, layout::kHeaderSizeField);
  if (in_icon && !IsIconHeaderSize(h.header_size)) return DecodeError::Unsupported;
  if (h.header_size == kCoreHeader) {
    if (dib.size() < kCoreHeader) return DecodeError::Truncated;
    h.width = U16(dib, layout::kCoreWidth);
    h.height = U16(dib, layout::kCoreHeight);
    h.bit_count = U16(dib, layout::kCoreBitCount);
    h.entry_size = 3;
    return h;
  }
  switch (h.header_size) {
    case 40: case 52: case 56: case 64: case 108: case 124: break;
    default: return DecodeError::Unsupported;
  }
  if (dib.size() < h.header_size) return DecodeError::Truncated;
  h.width = S32(dib, layout::kInfoWidth);
  h.height = S32(dib, layout::kInfoHeight);
  h.bit_count = U16(dib, layout::kInfoBitCount);
  h.compression = U32(dib, layout::kInfoCompression);
  h.colours_used = U32(dib, layout::kInfoColoursUsed);
  return h;
}

bool IsOs2v2(const InfoHeader& h) { return h.header_size == kOs2v2Header; }

// Whether the header describes pixels given by masks.
bool HasMasks(const InfoHeader& h) {
  return !IsOs2v2(h) && (h.compression == kBitFields || h.compression == kAlphaBitFields);
}

// Checks the pairing of compression and bit count. Variants that exist but are not read
// (embedded JPEG or PNG, OS/2 Huffman and RLE24, 2- and 64-bit pixels) are Unsupported; what
// cannot be a bitmap at all is Corrupt.
std::optional<DecodeError> CheckVariant(const InfoHeader& h) {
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

// The narrower check of an icon image (see "Inside icons"); what passes it passes CheckVariant.
std::optional<DecodeError> CheckIconVariant(const InfoHeader& h) {
  if (h.compression != kRgb || !IsIconBitCount(h.bit_count)) return DecodeError::Unsupported;
  if (h.height < 0) return DecodeError::Corrupt;
  return std::nullopt;
}

using layout::RowStride;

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
std::variant<Masks, DecodeError> ReadMasks(std::span<const std::uint8_t> dib, const InfoHeader& h) {
  std::uint32_t r = 0, g = 0, b = 0;
  if (HasMasks(h)) {
    const std::size_t at = layout::kMasks;
    if (dib.size() < at + 12) return DecodeError::Truncated;
    r = U32(dib, at);
    g = U32(dib, at + 4);
    b = U32(dib, at + 8);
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

// Where the colour table (or, without one, the pixel data) may begin, counted from the DIB's start.
std::uint64_t TableStart(const InfoHeader& h) {
  std::uint64_t start = h.header_size;
  if (h.header_size == kInfoHeader && HasMasks(h)) start += h.compression == kAlphaBitFields ? 16 : 12;
  return start;
}

// Decodes RLE8 or RLE4 data into the picture's bottom-up rows. Runs and absolute runs are cut at
// the right edge, an end-of-line moves to the start of the next row up, a delta moves right and
// up, and end-of-bitmap (or leaving the top of the picture) ends the data. Pixels the data never
// reaches keep the picture's initial black. Data that ends before end-of-bitmap is Truncated.
// With a sink, bgr is one row: the row being written, sent when the data moves on from it.
std::optional<DecodeError> DecodeRle(std::span<const std::uint8_t> data, unsigned bits, std::size_t w,
                                     std::size_t h, const std::array<Rgb, 256>& table, std::size_t usable,
                                     std::uint8_t* bgr, PixelSink* sink) {
  std::size_t x = 0, y = 0;  // y counts rows from the bottom
  std::size_t held = h;      // with a sink: the row held in bgr, h for none
  std::vector<std::uint32_t> line(sink != nullptr ? w : 0);
  auto send = [&] {
    if (held == h) return;
    detail::BgrRow(bgr, w, line.data());
    sink->Put(static_cast<int>(h - 1 - held), 0, 1, static_cast<int>(w), line.data());
    std::fill_n(bgr, w * 3, std::uint8_t{0});
    held = h;
  };
  auto put = [&](unsigned index) {
    if (x < w) {
      const Rgb c = index < usable ? table[index] : Rgb{};
      std::uint8_t* p = nullptr;
      if (sink != nullptr) {
        if (held != y) send();
        held = y;
        p = bgr + x * 3;
      } else {
        p = bgr + ((h - 1 - y) * w + x) * 3;
      }
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
    ++x;
  };
  struct SendAtEnd {
    decltype(send)& f;
    ~SendAtEnd() { f(); }
  } send_at_end{send};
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

// Gives an icon image its transparency (see "Inside icons"). mask points at the first of the
// image's mask rows, or is null when the image has none.
void ApplyIconTransparency(Picture& picture, unsigned bits, const std::uint8_t* mask, std::uint64_t mask_stride) {
  std::vector<std::uint8_t>& bgra = picture.bgra;
  if (bits == kIconAlphaBits) {
    bool any_alpha = false;
    for (std::size_t i = 3; i < bgra.size() && !any_alpha; i += 4) any_alpha = bgra[i] != 0;
    if (any_alpha) return;  // the alpha channel is the transparency
  }
  if (mask == nullptr) {
    for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
    return;
  }
  const auto w = static_cast<std::size_t>(picture.width);
  const auto h = static_cast<std::size_t>(picture.height);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = mask + y * mask_stride;
    std::uint8_t* dst = bgra.data() + (h - 1 - y) * w * 4;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = dst + x * 4;
      if ((src[x / 8] >> (7 - x % 8)) & 1)
        std::fill_n(p, 4, std::uint8_t{0});
      else
        p[3] = 255;
    }
  }
}

// Checks a BMP file's signature and gives the pixel data offset of its 14-byte file header.
std::variant<std::uint32_t, DecodeError> ReadFileHeader(std::span<const std::uint8_t> file) {
  if (file.size() < 2 || file[layout::kFileType] != layout::kMagic0 ||
      file[layout::kFileType + 1] != layout::kMagic1)
    return DecodeError::Unrecognised;
  if (file.size() < kFileHeader) return DecodeError::Truncated;
  return U32(file, layout::kFilePixelOffset);
}

}  // namespace

DecodeResult DecodeDib(std::span<const std::uint8_t> dib, const Limits& limits, const DibPlace& place,
                       PixelSink* sink) {
  const bool in_icon = place.in_icon;
  if (in_icon) sink = nullptr;  // an icon's transparency comes after its rows
  auto parsed = ReadInfoHeader(dib, in_icon);
  if (auto* e = std::get_if<DecodeError>(&parsed)) return *e;
  const InfoHeader& h = std::get<InfoHeader>(parsed);

  if (in_icon) {
    if (auto e = CheckIconVariant(h)) return *e;
  }
  if (h.header_size == kCoreHeader && h.bit_count == 16) return DecodeError::Unsupported;
  if (auto e = CheckVariant(h)) return *e;
  const unsigned bits = h.bit_count;
  const bool rle = h.compression == kRle8 || h.compression == kRle4;
  const std::int64_t width = in_icon ? h.width : std::llabs(h.width);
  const std::int64_t height = in_icon ? h.height / kIconHeightParts : std::llabs(h.height);
  if (auto e = detail::CheckSize(width, height, limits)) return *e;

  std::optional<Masks> masks;
  if (bits == 16 || HasMasks(h)) {
    auto read = ReadMasks(dib, h);
    if (auto* e = std::get_if<DecodeError>(&read)) return *e;
    masks = std::get<Masks>(read);
  }

  // Colour table: colours-used entries, or 2^bits when that field is 0.
  const std::uint64_t table_start = TableStart(h);
  std::uint64_t table_entries = 0;
  if (bits <= 8) table_entries = h.colours_used != 0 ? h.colours_used : (1u << bits);
  const std::uint64_t table_end = table_start + table_entries * h.entry_size;
  if (table_end > dib.size()) return DecodeError::Truncated;
  // The rows of a BMP file begin where its file header says, at the end of the table or later.
  if (!in_icon && (place.pixel_offset < 0 || static_cast<std::uint64_t>(place.pixel_offset) < table_end))
    return DecodeError::Corrupt;
  const std::uint64_t rows_start = in_icon ? table_end : static_cast<std::uint64_t>(place.pixel_offset);

  const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), bits);
  const std::uint64_t rows_end = rows_start + stride * static_cast<std::uint64_t>(height);
  if (rle) {
    if (rows_start >= dib.size()) return DecodeError::Truncated;
  } else if (rows_end > dib.size()) {
    return DecodeError::Truncated;
  }
  const std::uint8_t* icon_mask = nullptr;
  const std::uint64_t mask_stride = RowStride(static_cast<std::uint64_t>(width), 1);
  if (in_icon) {
    if (rows_end + mask_stride * static_cast<std::uint64_t>(height) <= dib.size())
      icon_mask = dib.data() + rows_end;
    else if (bits != kIconAlphaBits)
      return DecodeError::Truncated;
  }

  // Indexes beyond the table are black.
  std::array<Rgb, 256> table{};
  const std::size_t usable = static_cast<std::size_t>(std::min<std::uint64_t>(table_entries, 256));
  for (std::size_t i = 0; i < usable; ++i) {
    const std::size_t at = static_cast<std::size_t>(table_start + i * h.entry_size);
    table[i] = Rgb{dib[at + 2], dib[at + 1], dib[at]};
  }

  Picture picture;
  picture.kind = in_icon ? Kind::Icon : Kind::Bmp;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t channels = in_icon ? 4 : 3;
  // With a sink only one row is held (BGR), and sent as it is done.
  std::vector<std::uint8_t> one_row;
  std::vector<std::uint32_t> line;
  if (sink != nullptr) {
    sink->Begin(picture.width, picture.height);
    one_row.assign(w * channels, 0);
    line.resize(w);
  }
  // Made whole rather than resized: resizing, GCC 12 at -O3 reports a write past an empty block
  // (-Warray-bounds, a known false report of that compiler).
  if (sink == nullptr)
    (in_icon ? picture.bgra : picture.bgr) = std::vector<std::uint8_t>(w * static_cast<std::size_t>(height) * channels);
  std::vector<std::uint8_t>& pixels = sink != nullptr ? one_row : in_icon ? picture.bgra : picture.bgr;

  if (rle) {
    if (auto e = DecodeRle(dib.subspan(static_cast<std::size_t>(rows_start)), bits, w, static_cast<std::size_t>(height),
                           table, usable, pixels.data(), sink))
      return *e;
    return picture;
  }

  const bool top_down = h.height < 0;
  const bool keep_alpha = in_icon && bits == kIconAlphaBits;
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* src = dib.data() + rows_start + static_cast<std::size_t>(y) * stride;
    const std::int64_t row = top_down ? y : height - 1 - y;
    if (sink != nullptr && top_down && row >= sink->rows_wanted()) break;
    if (sink != nullptr && !sink->wants_row(row)) continue;
    std::uint8_t* dst = sink != nullptr ? pixels.data() : pixels.data() + static_cast<std::size_t>(row) * w * channels;
    if (masks) {
      const bool wide = bits == 32;
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint32_t v = wide ? U32(std::span(src + x * 4, 4), 0) : U16(std::span(src + x * 2, 2), 0);
        dst[x * channels] = masks->blue.Of(v);
        dst[x * channels + 1] = masks->green.Of(v);
        dst[x * channels + 2] = masks->red.Of(v);
      }
    } else if (bits >= 24) {
      const std::size_t step = bits / 8;
      for (std::size_t x = 0; x < w; ++x) {
        dst[x * channels] = src[x * step];
        dst[x * channels + 1] = src[x * step + 1];
        dst[x * channels + 2] = src[x * step + 2];
        if (keep_alpha) dst[x * channels + 3] = src[x * step + 3];
      }
    } else {
      const unsigned per_byte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (std::size_t x = 0; x < w; ++x) {
        const unsigned shift = 8 - bits * (1 + x % per_byte);
        const unsigned index = (src[x / per_byte] >> shift) & mask;
        const Rgb c = index < usable ? table[index] : Rgb{};
        dst[x * channels] = c.b;
        dst[x * channels + 1] = c.g;
        dst[x * channels + 2] = c.r;
      }
    }
    if (sink != nullptr) {
      detail::BgrRow(dst, w, line.data());
      sink->Put(static_cast<int>(row), 0, 1, static_cast<int>(w), line.data());
    }
  }
  if (in_icon) ApplyIconTransparency(picture, bits, icon_mask, mask_stride);
  return picture;
}

DecodeResult DecodeBmp(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink) {
  auto offset = ReadFileHeader(file);
  if (auto* e = std::get_if<DecodeError>(&offset)) return *e;
  const std::int64_t pixel_offset = std::get<std::uint32_t>(offset);
  return DecodeDib(file.subspan(kFileHeader), limits,
                   {.pixel_offset = pixel_offset - static_cast<std::int64_t>(kFileHeader)}, sink);
}

std::optional<Size> MeasureBmpHeader(std::span<const std::uint8_t> file, const Limits& limits) {
  auto offset = ReadFileHeader(file);
  if (std::holds_alternative<DecodeError>(offset)) return std::nullopt;
  const std::uint32_t pixel_offset = std::get<std::uint32_t>(offset);
  auto parsed = ReadInfoHeader(file.subspan(kFileHeader), false);
  if (std::holds_alternative<DecodeError>(parsed)) return std::nullopt;
  const InfoHeader& h = std::get<InfoHeader>(parsed);
  const unsigned bits = h.bit_count;
  bool known = false;
  switch (h.compression) {
    case kRgb: known = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; break;
    case kRle8: known = bits == 8 && h.height > 0; break;  // bottom-up only
    case kRle4: known = bits == 4 && h.height > 0; break;  // bottom-up only
    case kBitFields: known = (bits == 16 || bits == 32) && !IsOs2v2(h); break;
    default: break;
  }
  if (!known) return std::nullopt;
  const std::int64_t width = std::llabs(h.width);
  const std::int64_t height = std::llabs(h.height);
  if (detail::CheckSize(width, height, limits)) return std::nullopt;
  if (pixel_offset < kFileHeader + h.header_size) return std::nullopt;
  if (h.compression == kRle8 || h.compression == kRle4) {
    if (pixel_offset >= file.size()) return std::nullopt;
  } else {
    const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), bits);
    if (pixel_offset + stride * static_cast<std::uint64_t>(height) > file.size()) return std::nullopt;
  }
  return Size{static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace veldrin::pictures
