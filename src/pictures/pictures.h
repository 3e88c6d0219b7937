// Picture files: recognition, decoding, the picture registry, measuring and rendering.
//
// Every decoder takes a byte span and limits, checks sizes before it allocates, never trusts an
// offset or length from the file and reports what went wrong as a DecodeError. The registry hands
// out picture numbers (non-zero 32-bit integers; 0 means "no picture").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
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
};

// What the last Decode on this thread cost, for tests and measurements. work is in the unit of
// the decoder's budget (JPEG: scans x pixels; GIF: image pixels written; 0 elsewhere);
// peak_bytes is the most memory the decoder and its library held at once where the decoder
// sees every allocation (PNG, PNG inside icons), else 0.
struct DecodeCost {
  std::uint64_t work = 0;
  std::uint64_t peak_bytes = 0;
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
};

using DecodeResult = std::variant<Picture, DecodeError>;

// Decodes a whole picture file held in memory.
DecodeResult Decode(std::span<const std::uint8_t> file, const Limits& limits = {});

// --- Registry -------------------------------------------------------------------------------
// Loads a file (or a byte set holding a file) and returns a new picture number, 0 on failure.
std::int32_t LoadPicture(const std::string& path);
std::int32_t LoadPicture(std::span<const std::uint8_t> bytes);
void ReleasePicture(std::int32_t number);
bool IsLive(std::int32_t number);
// The picture behind a live number, nullptr otherwise. Valid until ReleasePicture.
const Picture* Lookup(std::int32_t number);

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

// The alpha rule for one channel (exposed for tests): x over g with alpha a (0..254).
std::uint8_t BlendChannel(std::uint8_t x, std::uint8_t g, std::uint8_t a);

}  // namespace veldrin::pictures
