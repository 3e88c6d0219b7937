// PNG files into 8-bit BGRA: through libpng's simplified reading interface, Adam7-interlaced
// 16-bit files through the row interface (see ReadInterlaced16), and plain palette files through
// the row interface as indices looked up in a table of their colours (see ReadPalette), which is
// what the simplified interface does with them at several times the cost.
#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pictures/decoders.h"

namespace veldrin::pictures {
namespace {

// libpng 1.6 as shipped (the rework of png_image_finish_read's row buffering) mixes up rows when
// it scales an Adam7-interlaced 16-bit image down to 8 bits (libpng issue #853): about half of
// the channels come out wrong. Such images are read as 16-bit linear instead, which takes
// another path, and brought to 8-bit sRGB here the way libpng does it for every other image.
bool IsInterlaced16Bit(std::span<const std::uint8_t> file) {
  // IHDR is the first chunk: bit depth at 24, interlace method at 28.
  return file.size() > 28 && std::memcmp(file.data() + 12, "IHDR", 4) == 0 && file[24] == 16 && file[28] == 1;
}

const std::array<std::uint8_t, 65536>& LinearToSrgb() {
  static const auto table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = static_cast<std::uint8_t>(std::lround(std::pow(static_cast<double>(i) / 65535.0, 1.0 / 2.2) * 255.0));
    return t;
  }();
  return table;
}

// One premultiplied 16-bit linear BGRA pixel to straight 8-bit sRGB BGRA.
void LinearToBgra8(const std::uint16_t* linear, std::uint8_t* out, const std::array<std::uint8_t, 65536>& srgb) {
  const std::uint32_t a = linear[3];
  for (int c = 0; c < 3; ++c) {
    std::uint32_t v = 0;
    if (a != 0) v = std::min<std::uint32_t>(65535, (linear[c] * 65535u + a / 2) / a);
    out[c] = a != 0 ? srgb[v] : 0;
  }
  out[3] = static_cast<std::uint8_t>((a * 255u + 32767u) / 65535u);
}

// The row reader's state. Everything libpng allocates goes through Allocate and Free, which keep
// the decode within its memory budget and tell a failed allocation from a bad file. The functions
// that call setjmp have no locals with destructors.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const std::uint8_t> file;
  std::size_t position = 0;
  std::uint64_t held = 0;
  std::uint64_t budget = 0;
  bool over_budget = false;
  bool out_of_memory = false;
  bool truncated = false;
  png_uint_32 width = 0, height = 0;
  ~Reader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// Each block carries its size in front, so that Free can give it back to the count.
constexpr std::size_t kBlockHeader = 16;

// Counts bytes that the decoder holds itself (the picture) against the same budget.
bool Hold(Reader* r, std::uint64_t bytes) {
  if (r->held + bytes > r->budget) {
    r->over_budget = true;
    return false;
  }
  r->held += bytes;
  auto& cost = detail::CurrentCost();
  cost.peak_bytes = std::max(cost.peak_bytes, r->held);
  return true;
}

png_voidp Allocate(png_structp png, png_alloc_size_t size) {
  auto* r = static_cast<Reader*>(png_get_mem_ptr(png));
  if (!Hold(r, size + kBlockHeader)) return nullptr;
  void* block = std::malloc(size + kBlockHeader);
  if (block == nullptr) {
    r->held -= size + kBlockHeader;
    r->out_of_memory = true;
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return static_cast<std::uint8_t*>(block) + kBlockHeader;
}

void Free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  auto* r = static_cast<Reader*>(png_get_mem_ptr(png));
  void* block = static_cast<std::uint8_t*>(pointer) - kBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  r->held -= size + kBlockHeader;
  std::free(block);
}

void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Warn(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->file.size() - r->position < length) {
    r->truncated = true;
    png_error(png, "truncated");
  }
  std::memcpy(data, r->file.data() + r->position, length);
  r->position += length;
}

// A row reader over `file` with the headers' budget; png or info stays null when libpng could not
// make it (the reader's flags say why).
std::unique_ptr<Reader> OpenReader(std::span<const std::uint8_t> file, const Limits& limits) {
  auto r = std::make_unique<Reader>();
  r->file = file;
  r->budget = limits.bytes_allowance;  // until the picture's size is known
  r->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, r.get(), Fail, Warn, r.get(), Allocate, Free);
  if (r->png != nullptr) r->info = png_create_info_struct(r->png);
  return r;
}

// Reads the headers and sets the transforms libpng's simplified interface uses for 16-bit linear
// premultiplied BGRA output. False on a library error.
bool ReadInfo(Reader* r) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_read_fn(r->png, r, ReadData);
  png_set_benign_errors(r->png, 1);
  png_read_info(r->png, r->info);
  r->width = png_get_image_width(r->png, r->info);
  r->height = png_get_image_height(r->png, r->info);
  const png_byte colour = png_get_color_type(r->png, r->info);
  const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(r->png, r->info, PNG_INFO_tRNS) != 0;
  png_set_expand(r->png);
  if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(r->png);
  // Samples are sRGB unless the file says otherwise (a gAMA or sRGB chunk), 16-bit ones too, as
  // the format means them and other viewers show them; the output is linear.
  if (png_get_valid(r->png, r->info, PNG_INFO_gAMA | PNG_INFO_sRGB) == 0)
    png_set_gamma_fixed(r->png, PNG_GAMMA_LINEAR, PNG_DEFAULT_sRGB);
  png_set_alpha_mode_fixed(r->png, PNG_ALPHA_PNG, PNG_GAMMA_LINEAR);
  if (!alpha) png_set_add_alpha(r->png, 65535, PNG_FILLER_AFTER);
  png_set_alpha_mode_fixed(r->png, alpha ? PNG_ALPHA_STANDARD : PNG_ALPHA_PNG, PNG_GAMMA_LINEAR);
  png_set_bgr(r->png);
  const std::uint16_t one = 1;
  if (*reinterpret_cast<const std::uint8_t*>(&one) == 1) png_set_swap(r->png);
  png_read_update_info(r->png, r->info);
  return png_get_rowbytes(r->png, r->info) == static_cast<png_size_t>(r->width) * 8;
}

// Reads the seven passes one reduced row at a time (no interlace handling, so libpng keeps no
// copy of the picture) and puts each pixel straight where it belongs in out. row holds one row
// of the full width. False on a library error.
bool ReadPasses(Reader* r, std::uint8_t* out, std::uint16_t* row) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  const auto& srgb = LinearToSrgb();
  for (int pass = 0; pass < 7; ++pass) {
    const png_uint_32 columns = PNG_PASS_COLS(r->width, pass);
    const png_uint_32 rows = PNG_PASS_ROWS(r->height, pass);
    if (columns == 0 || rows == 0) continue;  // libpng skips empty passes as well
    for (png_uint_32 i = 0; i < rows; ++i) {
      png_read_row(r->png, reinterpret_cast<png_bytep>(row), nullptr);
      const std::size_t y = PNG_ROW_FROM_PASS_ROW(i, pass);
      for (png_uint_32 j = 0; j < columns; ++j) {
        const std::size_t x = PNG_COL_FROM_PASS_COL(j, pass);
        LinearToBgra8(row + std::size_t{j} * 4, out + (y * r->width + x) * 4, srgb);
      }
    }
  }
  png_read_end(r->png, nullptr);
  return true;
}

DecodeError ErrorOf(const Reader& r) {
  if (r.over_budget) return DecodeError::OverBudget;
  if (r.out_of_memory) return DecodeError::OutOfMemory;
  if (r.truncated) return DecodeError::Truncated;
  return DecodeError::Corrupt;
}

// Adam7-interlaced 16-bit files. The simplified interface would need a 16-bit copy of the whole
// picture (twice the output); the row interface needs the output and a few rows.
DecodeResult ReadInterlaced16(std::span<const std::uint8_t> file, const Limits& limits) {
  const auto reader = OpenReader(file, limits);
  Reader* r = reader.get();
  if (r->png == nullptr) return r->over_budget ? DecodeError::OverBudget : DecodeError::OutOfMemory;
  if (r->info == nullptr) return ErrorOf(*r);
  if (!ReadInfo(r)) return ErrorOf(*r);
  if (auto e = detail::CheckSize(r->width, r->height, limits)) return *e;
  const std::uint64_t output = std::uint64_t{r->width} * r->height * 4;
  r->budget = output * limits.bytes_per_output_byte + limits.bytes_allowance;
  const std::uint64_t row_bytes = std::uint64_t{r->width} * 8;
  if (!Hold(r, output + row_bytes)) return ErrorOf(*r);

  Picture picture;
  picture.kind = Kind::Png;
  picture.width = static_cast<int>(r->width);
  picture.height = static_cast<int>(r->height);
  picture.bgra.resize(static_cast<std::size_t>(output));
  std::vector<std::uint16_t> row(static_cast<std::size_t>(r->width) * 4);
  if (!ReadPasses(r, picture.bgra.data(), row.data())) return ErrorOf(*r);
  return picture;
}

// Palette files without colour-space information (no gAMA, cHRM, iCCP or sBIT chunk: the
// simplified interface takes them as sRGB and passes the palette through unchanged) and without
// interlacing: rows of indices from libpng, each looked up in a table of the palette's BGRA
// values, alpha from tRNS. Anything else, an index beyond the palette, or a failure other than
// memory, leaves the file to the simplified interface, so that its answer is the one given.
enum class PaletteRead { Done, NotHere, Failed };

// Sets up the row interface for a palette file; NotHere when the file is not one this reader
// takes, Failed on a library error.
PaletteRead PaletteInfo(Reader* r, std::array<std::uint32_t, 256>* table, int* entries) {
  if (setjmp(png_jmpbuf(r->png))) return PaletteRead::Failed;
  png_set_read_fn(r->png, r, ReadData);
  png_read_info(r->png, r->info);
  if (png_get_color_type(r->png, r->info) != PNG_COLOR_TYPE_PALETTE ||
      png_get_interlace_type(r->png, r->info) != PNG_INTERLACE_NONE ||
      png_get_valid(r->png, r->info, PNG_INFO_gAMA | PNG_INFO_cHRM | PNG_INFO_iCCP | PNG_INFO_sBIT) != 0)
    return PaletteRead::NotHere;
  png_colorp palette = nullptr;
  int count = 0;
  if (png_get_PLTE(r->png, r->info, &palette, &count) == 0 || count <= 0 || count > 256)
    return PaletteRead::NotHere;
  png_bytep alpha = nullptr;
  int alphas = 0;
  if (png_get_tRNS(r->png, r->info, &alpha, &alphas, nullptr) == 0) alphas = 0;
  // Each entry holds the pixel's four bytes in their order in the picture: B, G, R, A.
  table->fill(0);
  for (int i = 0; i < count; ++i) {
    // Stored byte by byte: no local array lives across libpng's longjmp.
    auto* entry = reinterpret_cast<std::uint8_t*>(&(*table)[static_cast<std::size_t>(i)]);
    entry[0] = palette[i].blue;
    entry[1] = palette[i].green;
    entry[2] = palette[i].red;
    entry[3] = static_cast<std::uint8_t>(i < alphas ? alpha[i] : 255);
  }
  *entries = count;
  if (png_get_bit_depth(r->png, r->info) < 8) png_set_packing(r->png);
  png_read_update_info(r->png, r->info);
  r->width = png_get_image_width(r->png, r->info);
  r->height = png_get_image_height(r->png, r->info);
  return png_get_rowbytes(r->png, r->info) == r->width ? PaletteRead::Done : PaletteRead::NotHere;
}

// Reads the rows into `out` (BGRA bytes); NotHere when an index lies beyond the palette.
PaletteRead PaletteRows(Reader* r, const std::array<std::uint32_t, 256>& table, int entries,
                        std::uint8_t* out, std::uint8_t* row) {
  if (setjmp(png_jmpbuf(r->png))) return PaletteRead::Failed;
  for (png_uint_32 y = 0; y < r->height; ++y) {
    png_read_row(r->png, row, nullptr);
    if (entries < 256 && *std::max_element(row, row + r->width) >= entries) return PaletteRead::NotHere;
    std::uint8_t* to = out + std::size_t{y} * r->width * 4;
    for (png_uint_32 x = 0; x < r->width; ++x) std::memcpy(to + 4 * x, &table[row[x]], 4);
  }
  png_read_end(r->png, nullptr);
  return PaletteRead::Done;
}

// The picture, a memory failure (which the simplified interface would only meet again), or
// nothing: the file is for the simplified interface.
std::optional<DecodeResult> ReadPalette(std::span<const std::uint8_t> file, const Limits& limits) {
  // IHDR is the first chunk: colour type at 25, interlace method at 28.
  if (file.size() <= 28 || std::memcmp(file.data() + 12, "IHDR", 4) != 0 || file[25] != 3 || file[28] != 0)
    return std::nullopt;
  const auto reader = OpenReader(file, limits);
  Reader* r = reader.get();
  if (r->png == nullptr || r->info == nullptr) return std::nullopt;
  std::array<std::uint32_t, 256> table;
  int entries = 0;
  if (PaletteInfo(r, &table, &entries) != PaletteRead::Done) return std::nullopt;
  if (detail::CheckSize(r->width, r->height, limits)) return std::nullopt;
  const std::uint64_t output = std::uint64_t{r->width} * r->height * 4;
  r->budget = output * limits.bytes_per_output_byte + limits.bytes_allowance;
  if (!Hold(r, output + r->width)) return std::nullopt;

  Picture picture;
  picture.kind = Kind::Png;
  picture.width = static_cast<int>(r->width);
  picture.height = static_cast<int>(r->height);
  picture.bgra.resize(static_cast<std::size_t>(output));
  std::vector<std::uint8_t> row(r->width);
  if (PaletteRows(r, table, entries, picture.bgra.data(), row.data()) != PaletteRead::Done) {
    if (r->out_of_memory) return DecodeError::OutOfMemory;
    return std::nullopt;
  }
  return picture;
}

// The simplified interface reports only a message; libpng's allocation failures say "Out of
// memory", "png_image_read: out of memory" or "insufficient memory ...".
DecodeError FailureOf(const png_image& image) {
  std::string message(image.message);
  for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool memory = message.find("out of memory") != std::string::npos ||
                      message.find("insufficient memory") != std::string::npos;
  return memory ? DecodeError::OutOfMemory : DecodeError::Corrupt;
}

// libpng takes a chunk's declared length on trust and allocates it before reading the chunk: a
// few hundred bytes of file can ask for 2 GiB. The chunks libpng reads with the headers (all
// before the first IDAT; the simplified interface reads none after the image data) must lie
// inside the file.
bool ChunkRunsPastTheEnd(std::span<const std::uint8_t> file) {
  for (std::size_t pos = 8; file.size() - pos >= 8;) {
    const std::uint32_t length = (std::uint32_t{file[pos]} << 24) | (std::uint32_t{file[pos + 1]} << 16) |
                                 (std::uint32_t{file[pos + 2]} << 8) | file[pos + 3];
    if (std::memcmp(file.data() + pos + 4, "IDAT", 4) == 0) return false;
    if (length > file.size() - pos - 8 || file.size() - pos - 8 - length < 4) return true;
    pos += std::size_t{length} + 12;
  }
  return false;
}

// The row reader's transforms for 8-bit straight BGRA rows: palette, grey and fewer bits
// expanded, 16-bit samples scaled to 8, an opaque alpha added where there is none. The samples
// are taken as they are (sRGB, as most files say; the simplified interface would also convert
// other gammas). interlaced says whether the rows come as Adam7's seven passes. False on a
// library error.
bool StreamInfo(Reader* r, bool* interlaced) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_read_fn(r->png, r, ReadData);
  png_set_benign_errors(r->png, 1);
  png_read_info(r->png, r->info);
  r->width = png_get_image_width(r->png, r->info);
  r->height = png_get_image_height(r->png, r->info);
  const png_byte colour = png_get_color_type(r->png, r->info);
  *interlaced = png_get_interlace_type(r->png, r->info) != PNG_INTERLACE_NONE;
  png_set_expand(r->png);
  png_set_scale_16(r->png);
  if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(r->png);
  png_set_filler(r->png, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha
  png_set_bgr(r->png);
  png_read_update_info(r->png, r->info);
  return png_get_rowbytes(r->png, r->info) == static_cast<png_size_t>(r->width) * 4;
}

// Sends the rows (or the passes' rows, each pixel where it belongs) to the sink. row holds one
// row of the full width, line as many rendered pixels. False on a library error.
bool StreamRows(Reader* r, bool interlaced, PixelSink* sink, std::uint8_t* row, std::uint32_t* line) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const png_uint_32 columns = interlaced ? PNG_PASS_COLS(r->width, pass) : r->width;
    const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(r->height, pass) : r->height;
    if (columns == 0 || rows == 0) continue;  // libpng skips empty passes as well
    for (png_uint_32 i = 0; i < rows; ++i) {
      const png_uint_32 y = interlaced ? PNG_ROW_FROM_PASS_ROW(i, pass) : i;
      if (!interlaced && y >= sink->rows_wanted()) return true;  // the rest is not wanted
      png_read_row(r->png, row, nullptr);
      if (!sink->wants_row(y)) continue;
      detail::BgraRowOnWhite(row, columns, line);
      const int x = interlaced ? static_cast<int>(PNG_COL_FROM_PASS_COL(0, pass)) : 0;
      const int step = interlaced ? 1 << PNG_PASS_COL_SHIFT(pass) : 1;
      sink->Put(static_cast<int>(y), x, step, static_cast<int>(columns), line);
    }
  }
  png_read_end(r->png, nullptr);
  return true;
}

// Any PNG to a sink through the row interface: libpng holds a row or two, never the picture.
DecodeResult Stream(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink) {
  const auto reader = OpenReader(file, limits);
  Reader* r = reader.get();
  if (r->png == nullptr) return r->over_budget ? DecodeError::OverBudget : DecodeError::OutOfMemory;
  if (r->info == nullptr) return ErrorOf(*r);
  bool interlaced = false;
  if (!StreamInfo(r, &interlaced)) return ErrorOf(*r);
  if (auto e = detail::CheckSize(r->width, r->height, limits)) return *e;
  Picture picture;
  picture.kind = Kind::Png;
  picture.width = static_cast<int>(r->width);
  picture.height = static_cast<int>(r->height);
  sink->Begin(picture.width, picture.height);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(r->width) * 4);
  std::vector<std::uint32_t> line(r->width);
  if (!StreamRows(r, interlaced, sink, row.data(), line.data())) return ErrorOf(*r);
  return picture;
}

}  // namespace

DecodeResult DecodePng(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink) {
  if (file.size() < 8) return DecodeError::Truncated;
  if (ChunkRunsPastTheEnd(file)) return DecodeError::Truncated;
  if (sink != nullptr) return Stream(file, limits, sink);
  if (IsInterlaced16Bit(file)) return ReadInterlaced16(file, limits);
  if (std::optional<DecodeResult> read = ReadPalette(file, limits)) return std::move(*read);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    png_image_free(&image);
    return FailureOf(image);
  }
  if (auto e = detail::CheckSize(image.width, image.height, limits)) {
    png_image_free(&image);
    return *e;
  }
  // Read straight into the picture: libpng keeps a row or two besides it. A 16-bit file without
  // a gAMA or sRGB chunk is sRGB, as for 8 bits (libpng would take its samples as linear).
  image.format = PNG_FORMAT_BGRA;
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  Picture picture;
  picture.kind = Kind::Png;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  bool ok = false;
  try {
    picture.bgra.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    ok = png_image_finish_read(&image, nullptr, picture.bgra.data(), 0, nullptr) != 0;
  } catch (...) {
    png_image_free(&image);
    throw;
  }
  png_image_free(&image);
  if (!ok) return FailureOf(image);
  return picture;
}

}  // namespace veldrin::pictures
