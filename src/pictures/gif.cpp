// GIF files: the first image of the file, as colour indexes with its colour table.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "formats/gif_format.h"
#include "pictures/decoders.h"

namespace veldrin::pictures {
namespace {

namespace format = veldrin::gif_format;
using detail::U16;

constexpr int kMaxCodes = 4096;

// Reads a colour table of 2^(size_bits + 1) entries at pos into palette; false when the file is
// too short to hold it. Entries beyond the table stay black.
bool ReadColourTable(std::span<const std::uint8_t> file, std::size_t& pos, unsigned size_bits,
                     std::array<Rgb, 256>& palette) {
  const std::size_t entries = std::size_t{1} << (size_bits + 1);
  if (file.size() - pos < entries * 3) return false;
  palette = {};
  for (std::size_t i = 0; i < entries; ++i) {
    palette[i] = Rgb{file[pos], file[pos + 1], file[pos + 2]};
    pos += 3;
  }
  return true;
}

// Row order of an image: plain, or the four interlaced passes.
std::vector<std::uint32_t> RowOrder(std::uint32_t height, bool interlaced) {
  std::vector<std::uint32_t> rows;
  rows.reserve(height);
  if (!interlaced) {
    for (std::uint32_t y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
  static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (std::uint32_t y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
  return rows;
}

// Decodes the LZW stream into out (width x height indexes, rows in the given order). Stops when
// every pixel has been written; data after that is ignored. With a row_done, out is one row,
// handed to row_done(y) as it is complete.
template <typename RowDone>
std::optional<DecodeError> DecodeLzw(std::span<const std::uint8_t> data, unsigned min_code_size,
                                     std::uint32_t width, std::uint32_t height, bool interlaced,
                                     std::uint8_t* out, RowDone row_done) {
  constexpr bool kOneRow = !std::is_same_v<RowDone, std::nullptr_t>;
  const std::vector<std::uint32_t> rows = RowOrder(height, interlaced);
  const std::uint64_t total = static_cast<std::uint64_t>(width) * height;
  std::uint64_t written = 0;
  std::uint32_t row_index = 0, column = 0;
  auto emit = [&](std::uint8_t value) {
    if constexpr (kOneRow)
      out[column] = value;
    else
      out[static_cast<std::size_t>(rows[row_index]) * width + column] = value;
    if (++column == width) {
      if constexpr (kOneRow) row_done(rows[row_index]);
      column = 0;
      ++row_index;
    }
    ++written;
  };

  std::array<std::uint16_t, kMaxCodes> prefix{};
  std::array<std::uint8_t, kMaxCodes> suffix{};
  std::array<std::uint8_t, kMaxCodes> first{};
  std::array<std::uint8_t, kMaxCodes> stack{};
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  for (int i = 0; i < clear; ++i) {
    suffix[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  }
  int next = clear + 2;
  unsigned code_width = min_code_size + 1;
  int previous = -1;

  std::uint32_t bits = 0;
  unsigned bit_count = 0;
  std::size_t pos = 0;
  while (written < total) {
    while (bit_count < code_width && pos < data.size()) {
      bits |= static_cast<std::uint32_t>(data[pos++]) << bit_count;
      bit_count += 8;
    }
    if (bit_count < code_width) return DecodeError::Truncated;
    const int code = static_cast<int>(bits & ((1u << code_width) - 1));
    bits >>= code_width;
    bit_count -= code_width;

    if (code == clear) {
      next = clear + 2;
      code_width = min_code_size + 1;
      previous = -1;
      continue;
    }
    if (code == end) return DecodeError::Truncated;  // the image ends before all its pixels

    int string_code;
    std::uint8_t tail = 0;
    bool add_tail = false;
    if (previous < 0) {
      if (code >= clear) return DecodeError::Corrupt;
      string_code = code;
    } else if (code < next) {
      string_code = code;
    } else if (code == next && next < kMaxCodes) {
      string_code = previous;
      tail = first[static_cast<std::size_t>(previous)];
      add_tail = true;
    } else {
      return DecodeError::Corrupt;
    }

    // Unwind the string into the stack, then emit it first byte first.
    std::size_t depth = 0;
    for (int c = string_code; c >= clear; c = prefix[static_cast<std::size_t>(c)])
      stack[depth++] = suffix[static_cast<std::size_t>(c)];
    stack[depth++] = static_cast<std::uint8_t>(string_code < clear ? string_code
                                                                  : first[static_cast<std::size_t>(string_code)]);
    while (depth > 0 && written < total) emit(stack[--depth]);
    if (add_tail && written < total) emit(tail);

    if (previous >= 0 && next < kMaxCodes) {
      const auto n = static_cast<std::size_t>(next);
      prefix[n] = static_cast<std::uint16_t>(previous);
      first[n] = first[static_cast<std::size_t>(previous)];
      suffix[n] = add_tail ? tail : first[static_cast<std::size_t>(code)];
      ++next;
    }
    // The code width grows once the next free code no longer fits. Checked after every code,
    // the first after a clear included, which matters only for a minimum code size of 1.
    if (next >= (1 << code_width) && code_width < 12) ++code_width;
    previous = code;
  }
  return std::nullopt;
}

// Skips data sub-blocks up to and including the empty one; false when the file ends first.
bool SkipSubBlocks(std::span<const std::uint8_t> file, std::size_t& pos) {
  for (;;) {
    if (pos >= file.size()) return false;
    const std::size_t length = file[pos++];
    if (length == format::kBlockTerminator) return true;
    if (file.size() - pos < length) return false;
    pos += length;
  }
}

}  // namespace

DecodeResult DecodeGif(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink) {
  // The screen descriptor and at least one byte of what follows it.
  if (file.size() < format::kScreenEnd + 1) return DecodeError::Truncated;
  const std::string_view signature(reinterpret_cast<const char*>(file.data()), format::kSignatureSize);
  if (signature != format::kSignature87a && signature != format::kSignature89a)
    return DecodeError::Unrecognised;
  Picture picture;
  picture.kind = Kind::Gif;
  const std::uint32_t screen_width = U16(file, format::kScreenWidth);
  const std::uint32_t screen_height = U16(file, format::kScreenHeight);
  if (auto e = detail::CheckSize(screen_width, screen_height, limits)) return *e;
  picture.width = static_cast<int>(screen_width);
  picture.height = static_cast<int>(screen_height);

  std::size_t pos = format::kScreenEnd;
  const std::uint8_t screen_flags = file[format::kScreenFlags];
  if (screen_flags & format::kGlobalTableFlag) {
    if (!ReadColourTable(file, pos, screen_flags & format::kTableSizeMask, picture.palette))
      return DecodeError::Truncated;
  }

  // Walk the blocks up to the first image descriptor.
  for (;;) {
    if (pos >= file.size()) return DecodeError::Truncated;
    const std::uint8_t block = file[pos++];
    if (block == format::kImageSeparator) break;
    // The trailer, a zero byte or anything else.
    if (block != format::kExtensionIntroducer) return DecodeError::Corrupt;
    if (pos >= file.size()) return DecodeError::Truncated;
    const std::uint8_t label = file[pos++];
    if (label != format::kPlainTextLabel && label != format::kGraphicControlLabel &&
        label != format::kCommentLabel && label != format::kApplicationLabel)
      return DecodeError::Corrupt;
    if (!SkipSubBlocks(file, pos)) return DecodeError::Truncated;
  }

  // pos is just past the separator.
  const std::size_t descriptor = pos - 1;
  if (file.size() - descriptor < format::kImageEnd) return DecodeError::Truncated;
  const std::uint32_t image_width = U16(file, descriptor + format::kImageWidth);
  const std::uint32_t image_height = U16(file, descriptor + format::kImageHeight);
  const std::uint8_t image_flags = file[descriptor + format::kImageFlags];
  pos = descriptor + format::kImageEnd;
  if (auto e = detail::CheckSize(image_width, image_height, limits)) return *e;
  // Drawing renders the whole logical screen; its size must be earned by the image it holds.
  const std::uint64_t screen_pixels = static_cast<std::uint64_t>(screen_width) * screen_height;
  const std::uint64_t image_pixels = static_cast<std::uint64_t>(image_width) * image_height;
  if (screen_pixels > limits.gif_free_screen_pixels && limits.gif_screen_per_image_pixel != 0 &&
      screen_pixels / limits.gif_screen_per_image_pixel > image_pixels)
    return DecodeError::OverBudget;
  if (image_flags & format::kLocalTableFlag) {
    if (!ReadColourTable(file, pos, image_flags & format::kTableSizeMask, picture.palette))
      return DecodeError::Truncated;
  }
  if (pos >= file.size()) return DecodeError::Truncated;
  const unsigned min_code_size = file[pos++];
  if (min_code_size < 1 || min_code_size > 8) return DecodeError::Corrupt;

  // Gather the compressed data from its sub-blocks. A chain cut short by the end of the file is
  // decoded as far as it goes: what matters is whether it holds every pixel.
  std::vector<std::uint8_t> data;
  for (;;) {
    if (pos >= file.size()) break;
    const std::size_t length = file[pos++];
    if (length == format::kBlockTerminator) break;
    const std::size_t available = std::min(length, file.size() - pos);
    data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(pos),
                file.begin() + static_cast<std::ptrdiff_t>(pos + available));
    pos += available;
  }

  picture.image_width = static_cast<int>(image_width);
  picture.image_height = static_cast<int>(image_height);
  const bool interlaced = (image_flags & format::kInterlaceFlag) != 0;
  if (sink != nullptr) {
    // The image in the top-left corner of the screen, cut off at its edges; the rest stays black.
    sink->Begin(picture.width, picture.height);
    std::vector<std::uint8_t> row(image_width);
    const std::uint32_t shown = std::min(image_width, screen_width);
    std::vector<std::uint32_t> line(shown);
    const auto done = [&](std::uint32_t y) {
      if (y >= screen_height || !sink->wants_row(y)) return;
      detail::IndexRow(row.data(), shown, picture.palette, line.data());
      sink->Put(static_cast<int>(y), 0, 1, static_cast<int>(shown), line.data());
    };
    if (auto e = DecodeLzw(data, min_code_size, image_width, image_height, interlaced, row.data(), done)) return *e;
  } else {
    picture.indexes.assign(static_cast<std::size_t>(image_width) * image_height, 0);
    if (auto e = DecodeLzw(data, min_code_size, image_width, image_height, interlaced, picture.indexes.data(),
                           nullptr))
      return *e;
  }
  detail::CurrentCost().work = image_pixels;
  return picture;
}

}  // namespace veldrin::pictures
