// JPEG files through the IJG library (libjpeg-turbo), read through a 4096-byte buffer.
//
// Errors leave the library through longjmp. Only the two functions that call setjmp sit between
// the library and the jump target, and neither has a local with a destructor; everything else
// lives in the context object owned by the caller.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "pictures/decoders.h"

namespace veldrin::pictures {
namespace {

constexpr std::size_t kReadBuffer = 4096;

struct Context {
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  std::span<const std::uint8_t> file;
  std::size_t position = 0;
  JOCTET buffer[kReadBuffer];
  bool created = false;
  // The work budget (see kMaxJpegScanPixels): scans begun so far times the picture's pixels.
  std::uint64_t pixels = 0;
  std::uint64_t max_scan_pixels = 0;
  int max_scans = 0;
  int scans_counted = 0;
  bool over_budget = false;
};

Context* ContextOf(j_common_ptr info) { return static_cast<Context*>(info->client_data); }

void ErrorExit(j_common_ptr info) { std::longjmp(ContextOf(info)->jump, 1); }
void OutputMessage(j_common_ptr) {}  // warnings are not shown

void InitSource(j_decompress_ptr) {}

// Hands the library the next chunk of at most 4096 bytes. Running out of data is an error: a
// truncated file fails instead of being padded with an invented end marker.
boolean FillInputBuffer(j_decompress_ptr info) {
  Context* c = ContextOf(reinterpret_cast<j_common_ptr>(info));
  const std::size_t left = c->file.size() - c->position;
  if (left == 0) ERREXIT(info, JERR_INPUT_EOF);
  const std::size_t n = left < kReadBuffer ? left : kReadBuffer;
  std::memcpy(c->buffer, c->file.data() + c->position, n);
  c->position += n;
  c->source.next_input_byte = c->buffer;
  c->source.bytes_in_buffer = n;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  Context* c = ContextOf(reinterpret_cast<j_common_ptr>(info));
  if (count <= 0) return;
  std::size_t skip = static_cast<std::size_t>(count);
  while (skip > c->source.bytes_in_buffer) {
    skip -= c->source.bytes_in_buffer;
    c->source.bytes_in_buffer = 0;
    FillInputBuffer(info);
  }
  c->source.next_input_byte += skip;
  c->source.bytes_in_buffer -= skip;
}

void TermSource(j_decompress_ptr) {}

// Called before each piece of input is absorbed; a scan's marker has been read by the time the
// first call for it comes, so a scan beyond the budget is refused before its data is decoded.
void Progress(j_common_ptr info) {
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  Context* c = ContextOf(info);
  const int scans = d->input_scan_number;
  if (scans <= c->scans_counted) return;
  const auto work = static_cast<std::uint64_t>(scans) * c->pixels;
  if ((d->progressive_mode && scans > c->max_scans) || work > c->max_scan_pixels) {
    c->over_budget = true;
    ERREXIT(info, JERR_NOT_COMPILED);
  }
  c->scans_counted = scans;
  detail::CurrentCost().work = work;
}

DecodeError ErrorOf(const Context* c) {
  if (c->over_budget) return DecodeError::OverBudget;
  switch (c->error.msg_code) {
    case JERR_INPUT_EOF: return DecodeError::Truncated;
    case JERR_OUT_OF_MEMORY: return DecodeError::OutOfMemory;
    default: return DecodeError::Corrupt;
  }
}

// Reads the headers and chooses the output colour space. Returns false on a library error.
bool ReadHeader(Context* c) {
  if (setjmp(c->jump)) return false;
  jpeg_create_decompress(&c->info);
  c->info.client_data = c;
  c->created = true;
  c->info.src = &c->source;
  jpeg_read_header(&c->info, TRUE);
  switch (c->info.jpeg_color_space) {
    case JCS_GRAYSCALE: c->info.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: c->info.out_color_space = JCS_CMYK; break;
    default: c->info.out_color_space = JCS_EXT_BGR; break;
  }
  return true;
}

// Starts decompression, which takes in every scan of a progressive file (within the budget)
// before the first row comes out. Returns false on a library error.
bool StartPixels(Context* c) {
  if (setjmp(c->jump)) return false;
  jpeg_start_decompress(&c->info);
  return true;
}

// Decodes all rows into out (width * height * 3 bytes, BGR). With a sink, out is one row, sent
// as it is done, and the rows below those the sink wants are not decoded. Returns false on a
// library error.
bool ReadPixels(Context* c, std::uint8_t* out, JSAMPLE* row, JDIMENSION want_width, JDIMENSION want_height,
                PixelSink* sink, std::uint32_t* line) {
  if (setjmp(c->jump)) return false;
  const JDIMENSION width = c->info.output_width;
  const int components = c->info.output_components;
  // The output must be the size the buffer was made for (the image's, or its scaled size).
  if (width != want_width || c->info.output_height != want_height) ERREXIT(&c->info, JERR_IMAGE_TOO_BIG);
  if (components != 1 && components != 3 && components != 4) ERREXIT(&c->info, JERR_BAD_J_COLORSPACE);
  if (sink != nullptr) {
    // The rows above those the sink wants are skipped (libjpeg-turbo still decodes what it must).
    JDIMENSION skip = 0;
    while (skip < c->info.output_height && !sink->wants_row(skip) && skip < sink->rows_wanted()) ++skip;
    if (skip > 0) jpeg_skip_scanlines(&c->info, skip);
  }
  while (c->info.output_scanline < c->info.output_height) {
    if (sink != nullptr && c->info.output_scanline >= sink->rows_wanted()) {
      jpeg_abort_decompress(&c->info);
      return true;
    }
    const JDIMENSION y = c->info.output_scanline;
    std::uint8_t* dst = sink != nullptr ? out : out + static_cast<std::size_t>(y) * width * 3;
    JSAMPROW rows[1] = {components == 3 ? dst : row};
    if (jpeg_read_scanlines(&c->info, rows, 1) != 1) ERREXIT(&c->info, JERR_INPUT_EOF);
    if (components == 1) {
      for (JDIMENSION x = 0; x < width; ++x) dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = row[x];
    } else if (components == 4) {
      // Adobe writes CMYK inverted: each value is 255 minus the ink. Red = C' * K' / 255, etc.
      for (JDIMENSION x = 0; x < width; ++x) {
        const unsigned k = row[x * 4 + 3];
        dst[x * 3 + 2] = static_cast<std::uint8_t>(row[x * 4] * k / 255);
        dst[x * 3 + 1] = static_cast<std::uint8_t>(row[x * 4 + 1] * k / 255);
        dst[x * 3] = static_cast<std::uint8_t>(row[x * 4 + 2] * k / 255);
      }
    }
    if (sink != nullptr && sink->wants_row(y)) {
      detail::BgrRow(dst, width, line);
      sink->Put(static_cast<int>(y), 0, 1, static_cast<int>(width), line);
    }
  }
  jpeg_finish_decompress(&c->info);
  return true;
}

}  // namespace

DecodeResult DecodeJpeg(std::span<const std::uint8_t> file, const Limits& limits, PixelSink* sink) {
  if (file.size() < 2) return DecodeError::Truncated;
  auto context = std::make_unique<Context>();
  Context* c = context.get();
  std::memset(&c->info, 0, sizeof c->info);
  c->file = file;
  c->info.err = jpeg_std_error(&c->error);
  c->info.client_data = c;
  c->error.error_exit = ErrorExit;
  c->error.output_message = OutputMessage;
  c->source.init_source = InitSource;
  c->source.fill_input_buffer = FillInputBuffer;
  c->source.skip_input_data = SkipInputData;
  c->source.resync_to_restart = jpeg_resync_to_restart;
  c->source.term_source = TermSource;
  c->source.next_input_byte = nullptr;
  c->source.bytes_in_buffer = 0;
  c->progress.progress_monitor = Progress;

  struct Destroy {
    Context* c;
    ~Destroy() {
      if (c->created) jpeg_destroy_decompress(&c->info);
    }
  } destroy{c};

  if (!ReadHeader(c)) return ErrorOf(c);
  c->info.progress = &c->progress;
  // The output size: the image's, or the largest DCT scaling of it (1/2, 1/4, 1/8) that fits.
  std::int64_t out_width = c->info.image_width, out_height = c->info.image_height;
  if (sink == nullptr && limits.scale_down_jpeg && detail::CheckSize(out_width, out_height, limits) == DecodeError::TooLarge &&
      c->info.image_width <= JPEG_MAX_DIMENSION && c->info.image_height <= JPEG_MAX_DIMENSION) {
    for (unsigned denom = 2; denom <= 8; denom *= 2) {
      const std::int64_t w = (c->info.image_width + denom - 1) / denom, h = (c->info.image_height + denom - 1) / denom;
      if (!detail::CheckSize(w, h, limits)) {
        c->info.scale_num = 1;
        c->info.scale_denom = denom;
        out_width = w;
        out_height = h;
        break;
      }
    }
  }
  if (auto e = detail::CheckSize(out_width, out_height, limits)) return *e;
  c->pixels = static_cast<std::uint64_t>(c->info.image_width) * c->info.image_height;
  c->max_scan_pixels = limits.max_scan_pixels;
  c->max_scans = limits.max_scans;

  // The scans are counted against the budget before the picture's memory is taken.
  if (!StartPixels(c)) return ErrorOf(c);
  Picture picture;
  picture.kind = Kind::Jpeg;
  picture.width = static_cast<int>(out_width);
  picture.height = static_cast<int>(out_height);
  if (out_width != c->info.image_width || out_height != c->info.image_height) {
    // A reduced copy: DecodePart takes parts of the picture at its full size.
    picture.source_width = static_cast<int>(c->info.image_width);
    picture.source_height = static_cast<int>(c->info.image_height);
  }
  std::vector<std::uint32_t> line;
  if (sink != nullptr) {
    sink->Begin(picture.width, picture.height);
    picture.bgr.resize(static_cast<std::size_t>(picture.width) * 3);
    line.resize(static_cast<std::size_t>(picture.width));
  } else {
    picture.bgr.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3);
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(picture.width) * 4);
  if (!ReadPixels(c, picture.bgr.data(), row.data(), static_cast<JDIMENSION>(out_width),
                  static_cast<JDIMENSION>(out_height), sink, line.data()))
    return ErrorOf(c);
  if (sink != nullptr) picture.bgr.clear();
  return picture;
}

}  // namespace veldrin::pictures
