// Picture files: recognition, decoding, loading, measuring and rendering.
//
// Every decoder takes a byte span and limits, checks sizes before it allocates, never trusts an
// offset or length from the file and reports what went wrong as a DecodeError. Loading gives a
// LoadedPicture, which owns the decoded picture or says why there is none.
#pragma once

#include <array>
#include <cstdint>
#include <climits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <utility>
#include <vector>

namespace veldrin::pictures {

// Pcx24 is a PCX of three 8-bit planes (red, green, blue); Sniff gives Pcx8 for it, the decoder
// tells the two apart by the planes field.
enum class Kind { Jpeg, Bmp, Png, Icon, Cursor, Gif, Pcx8, Pcx1, Webp, Pcx24 };

// Recognises a picture file by its first bytes (at least 8 are needed, 12 for WebP); nullopt when
// unknown.
std::optional<Kind> Sniff(std::span<const std::uint8_t> head);

enum class DecodeError {
  Truncated,      // the file ends before the data it announces
  Corrupt,        // inconsistent headers, bad compressed data
  Unsupported,    // a valid file of a variant that is not handled (2-bit BMP, 4-plane PCX, ...)
  TooLarge,       // dimensions or pixel count beyond Limits
  Unrecognised,   // not one of the kinds read here
  OutOfMemory,    // an allocation failed while the picture was read; nothing is kept
  OverBudget,     // decoding would cost more work or memory than the picture's size warrants
};
const char* DescribeError(DecodeError e);

// Decoding budgets: what one picture may cost, whatever its file size. A picture beyond one is
// refused as OverBudget before the work is done.
//
// Progressive (and multi-scan) JPEG: every scan is a pass over the coefficients of the whole
// picture, so the work is scans x pixels. The budget lets a picture of the largest size have 16
// scans (common encoders write 6 to 10) and takes about half a second; more scans than
// kMaxJpegScans are refused at any size.
inline constexpr std::uint64_t kMaxJpegScanPixels = 1ull << 30;
inline constexpr int kMaxJpegScans = 1000;
// GIF: the logical screen around the first image is drawn black, and every drawing renders the
// whole screen. A few bytes can declare a huge screen around a tiny image, so a screen larger
// than kGifFreeScreenPixels may hold at most kGifScreenPerImagePixel times its image's pixels.
inline constexpr std::uint64_t kGifFreeScreenPixels = 4ull * 1024 * 1024;
inline constexpr std::uint64_t kGifScreenPerImagePixel = 16;
// PNG (and PNG inside icons): the decoder's peak memory stays within kDecodeBytesPerOutputByte
// times the decoded picture plus kDecodeBytesAllowance for the library's rows, zlib's window and
// the chunks it keeps (libpng caps one chunk's memory at 8 MB; a compressed chunk and its
// expansion fit). A reader that would hold more (a 16-bit copy of the picture) is refused.
inline constexpr std::uint64_t kDecodeBytesPerOutputByte = 2;
inline constexpr std::uint64_t kDecodeBytesAllowance = 32ull * 1024 * 1024;

struct Limits {
  std::uint32_t max_side = 32767;                 // per dimension
  std::uint64_t max_pixels = 64ull * 1024 * 1024; // width * height
  std::uint64_t max_scan_pixels = kMaxJpegScanPixels;
  int max_scans = kMaxJpegScans;
  std::uint64_t gif_free_screen_pixels = kGifFreeScreenPixels;
  std::uint64_t gif_screen_per_image_pixel = kGifScreenPerImagePixel;
  std::uint64_t bytes_per_output_byte = kDecodeBytesPerOutputByte;
  std::uint64_t bytes_allowance = kDecodeBytesAllowance;
  // A JPEG over max_pixels is decoded at 1/2, 1/4 or 1/8 of its size (libjpeg's DCT scaling,
  // which costs a fraction of a full decode) when that brings it within max_pixels, instead of
  // being refused: a phone's photo of a code is far larger than the square it is drawn into.
  bool scale_down_jpeg = false;
  // A picture over max_pixels whose sides are both at most this is not refused but read into a
  // reduced copy (see Picture::source_width), row by row, never held whole at its own size;
  // 0: refused. JPEGs are reduced by their DCT scaling instead (scale_down_jpeg). Icons,
  // cursors and animated WebP pictures are not reduced.
  std::uint32_t reduce_up_to_side = 0;
};

// The longer side of a reduced copy is at most this: each of its pixels is the average of a
// square of n x n pixels of the picture (n the smallest whole number that fits it).
inline constexpr int kReducedSide = 2048;

// What the last Decode on this thread cost, for tests and measurements. work is in the unit of
// the decoder's budget (JPEG: scans x pixels; GIF: image pixels written; 0 elsewhere);
// peak_bytes is the most memory the decoder and its library held at once where the decoder
// sees every allocation (PNG, PNG inside icons), else 0.
struct DecodeCost {
  std::uint64_t work = 0;
  std::uint64_t peak_bytes = 0;
  // The size the header declared when the picture was refused as TooLarge, else 0.
  std::int64_t refused_width = 0, refused_height = 0;
  // Of such a refusal: the largest square picture the limits take (n x n), 0 when the limits
  // are not a square's.
  std::int64_t refused_limit = 0;
};
DecodeCost LastDecodeCost();

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A decoded picture. Which members are used depends on the kind:
//  Jpeg, Bmp     : bgr (3 bytes per pixel, top row first)
//  Pcx24         : bgr
//  Png, Webp     : bgra (4 bytes per pixel, straight alpha, top row first); for an animated WebP
//                  the first frame as shown on its canvas, width/height = canvas
//  Gif           : indexes (image_width x image_height) + palette; width/height = logical screen
//  Pcx8          : indexes (width x height) + palette
//  Pcx1          : indexes holding 0 or 1 per pixel (width x height)
//  Icon, Cursor  : bgra (4 bytes per pixel, straight alpha; the AND mask already applied)
struct Picture {
  Kind kind = Kind::Bmp;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> indexes;
  std::array<Rgb, 256> palette{};
  int image_width = 0;   // Gif only: size of the first image
  int image_height = 0;
  // A picture too large to be held whole is a reduced copy: these give the size of the picture
  // in its file (0 for a picture held at its own size), and source the file's bytes, from which
  // DecodePart takes parts at that full size. A reduced copy is opaque BGRA of kind Png (laid onto
  // white as RenderPicture does), a WebP picture as libwebp scaled it, or a JPEG as its DCT
  // scaling gave it.
  int source_width = 0, source_height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> source;
};

using DecodeResult = std::variant<Picture, DecodeError>;

// Decodes a whole picture file held in memory.
DecodeResult Decode(std::span<const std::uint8_t> file, const Limits& limits = {});

// Receives a picture's pixels as a decoder produces them, so that the decoder never holds the
// whole picture: the reduced copy and DecodePart are made through it.
class PixelSink {
 public:
  virtual ~PixelSink() = default;
  // The picture's size, once its header is read and checked against the limits.
  virtual void Begin(int width, int height) = 0;
  // n pixels of row y, at columns x, x + step, x + 2 * step, ..., as RenderPicture gives them on
  // a white background (0xFFRRGGBB). Rows come in any order (a bottom-up bitmap, interlaced
  // passes); pixels never sent are black.
  virtual void Put(int y, int x, int step, int n, const std::uint32_t* pixels) = 0;
  // The rows below this one are not wanted: a decoder may stop once it has sent those above.
  virtual std::int64_t rows_wanted() const { return INT64_MAX; }
  // Whether row y is wanted at all: a decoder may leave out the work of sending it.
  virtual bool wants_row(std::int64_t y) const { return y < rows_wanted(); }
};

// Decodes a picture file, sending its pixels to sink instead of keeping them: the Picture given
// holds the kind and size only. Icons and cursors are refused as TooLarge over limits.max_pixels
// (they have no row-by-row reading).
DecodeResult DecodeRows(std::span<const std::uint8_t> file, const Limits& limits, PixelSink& sink);


// --- Loading --------------------------------------------------------------------------------
// Why a file's bytes were not had, before any decoding.
enum class FileError {
  NoName,      // the empty name
  Missing,     // nothing of that name
  Directory,   // a folder of that name
  NotRegular,  // a FIFO, a device or a socket: refused without reading
  Unreadable,  // it exists but cannot be opened or read
  TooLarge,    // larger than any picture file
  TooShort,    // fewer than 8 bytes
};

// Why a load gave no picture: the file itself, or the decoder's refusal of its bytes.
using LoadError = std::variant<FileError, DecodeError>;

// One loaded picture, owned: the picture is freed when this is destroyed or reset. Empty means
// "no picture" (a failed load, a reset, a moved-from or default-made value) and draws nothing.
class LoadedPicture {
 public:
  LoadedPicture() = default;
  explicit LoadedPicture(Picture picture);
  explicit LoadedPicture(LoadError error) : error_(error) {}
  // A picture refused as DecodeError::TooLarge, with the size its header declared.
  LoadedPicture(LoadError error, std::int64_t refused_width, std::int64_t refused_height,
                std::int64_t refused_limit = 0)
      : error_(error), refused_width_(refused_width), refused_height_(refused_height), refused_limit_(refused_limit) {}
  LoadedPicture(LoadedPicture&& other) noexcept;
  LoadedPicture& operator=(LoadedPicture&& other) noexcept;
  LoadedPicture(const LoadedPicture&) = delete;
  LoadedPicture& operator=(const LoadedPicture&) = delete;
  ~LoadedPicture() = default;

  // The picture, nullptr when empty.
  const Picture* get() const { return picture_.get(); }
  explicit operator bool() const { return picture_ != nullptr; }
  // Why there is no picture: the failed load's reason; FileError::NoName when no load made this
  // value (default-made, reset or moved from). Meaningless while a picture is held.
  LoadError error() const { return error_; }
  // Frees the picture now; the value is empty afterwards.
  void reset();
  // For a picture refused as too large: the size its header declared (0 when not known).
  std::int64_t refused_width() const { return refused_width_; }
  std::int64_t refused_height() const { return refused_height_; }
  // And the largest square picture the limits take (n for n x n), 0 when not known.
  std::int64_t refused_limit() const { return refused_limit_; }

 private:
  std::unique_ptr<const Picture> picture_;
  LoadError error_ = FileError::NoName;
  std::int64_t refused_width_ = 0, refused_height_ = 0, refused_limit_ = 0;
};

// Loads a file (or a byte set holding a file): the decoded picture, or why there is none. The
// file is read once and closed before this returns.
LoadedPicture LoadPicture(const std::string& path, const Limits& limits = {});
LoadedPicture LoadPicture(std::span<const std::uint8_t> bytes, const Limits& limits = {});

// The limits for a QR picture. It is drawn into a square of at most 282 x 282 pixels, but its
// code is looked for on all of its pixels (at import, at every style change and before every
// generation), which costs about a second per 4 M pixels where no code is found. A picture
// over 4 M pixels (2048 x 2048; a 2560 x 1600 screenshot fits) is read into a reduced copy of
// at most 2048 pixels on its longer side, row by row, up to 8192 x 8192 (a phone's or a 4K
// screen's screenshot); the code is found on the copy and its square taken from the picture at
// full size (DecodePart). Larger ones are refused at the header, so that a few kilobytes of a
// 1-bit PNG cannot ask for more. A JPEG (a phone's photo of a code) is decoded at the half,
// quarter or eighth that fits, as before.
inline constexpr std::uint64_t kQrPictureMaxPixels = 4ull * 1024 * 1024;
inline constexpr std::uint32_t kQrPictureMaxSide = 8192;
inline Limits QrPictureLimits() {
  Limits limits;
  limits.max_pixels = kQrPictureMaxPixels;
  limits.scale_down_jpeg = true;
  limits.reduce_up_to_side = kQrPictureMaxSide;
  return limits;
}

// A picture file loaded once for both its size and its pixels. width and height are what
// PictureWidth and PictureHeight give for the file: the loaded picture's size, or for a bitmap
// the decoder refuses the size its headers give, or 0 x 0.
struct SizedPicture {
  LoadedPicture picture;
  int width = 0;
  int height = 0;
};
SizedPicture LoadSizedPicture(const std::string& path);
SizedPicture LoadSizedPicture(std::span<const std::uint8_t> file);

// --- Measuring ------------------------------------------------------------------------------
// Size of a picture file, or 0. BMP files that the decoder refuses but whose headers describe a
// usable bitmap (RLE data cut short, for example) are still measured from their headers.
int PictureWidth(const std::string& path);
int PictureHeight(const std::string& path);

// --- Rendering ------------------------------------------------------------------------------
// What a picture becomes for one drawing. Pixels are 0xAARRGGBB, top row first.
// Opaque pictures have alpha 255 everywhere; icons and cursors keep their transparency.
struct Rendered {
  int width = 0;
  int height = 0;
  bool is_icon = false;
  std::vector<std::uint32_t> pixels;
};

// background is 0x00RRGGBB: the colour that partly transparent PNG pixels are laid onto.
std::optional<Rendered> RenderPicture(const Picture& picture, std::uint32_t background);

// The pixels of the part [left, left + width) x [top, top + height) of a reduced copy's picture
// at its full size, as RenderPicture would give them for the whole picture; the part is first
// cut to the picture. nullopt when the picture is not a reduced copy, the part is empty or holds
// more than max_pixels, or the file no longer decodes.
std::optional<Rendered> DecodePart(const Picture& reduced, int left, int top, int width, int height,
                                          std::uint64_t max_pixels);

// --- Versions -------------------------------------------------------------------------------
// The libraries behind the decoders and the PNG writer, as (name, version): libpng, libjpeg,
// libwebp.
std::vector<std::pair<std::string, std::string>> LibraryVersions();

// --- Writing --------------------------------------------------------------------------------
// A PNG file (8-bit RGB, libpng) of width x height pixels given as R, G, B bytes, top row first;
// empty when the sizes do not match the bytes or libpng fails.
std::vector<std::uint8_t> EncodePngRgb(int width, int height, std::span<const std::uint8_t> rgb);

// The alpha rule for one channel (exposed for tests): x over g with alpha a (0..254).
std::uint8_t BlendChannel(std::uint8_t x, std::uint8_t g, std::uint8_t a);

}  // namespace veldrin::pictures
