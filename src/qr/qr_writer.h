// Making QR codes from text, drawn at a whole number of pixels per module.
//
// The symbol comes from ZXing-C++'s writer. Text of plain ASCII is stored as it is; any other
// text is stored as UTF-8 bytes behind the UTF-8 ECI marker, so that readers do not have to guess
// the character set (zbarimg takes a short unmarked Chinese text for Shift-JIS). Plain ASCII goes
// without the marker because it costs 12 bits, which can push a code up one version.
//
// The picture is exactly the size asked for: white, with the code centred in it at the largest
// whole module size that leaves a quiet zone of at least four modules on every side. Every pixel
// is pure black or pure white, so the code survives being drawn 1:1 without any blur.
//
// The browser build makes the symbol with zxing-wasm's writer, which leaves the choice of
// character set to zint: plain ASCII is stored as it is, as here; text that ISO-8859-1 holds is
// stored in it without a marker, text that Shift JIS holds (Japanese, and the Chinese characters
// it shares) in the Kanji mode without a marker, other text in the first single-byte character
// set that holds it behind its ECI marker, and only the rest as UTF-8 behind the UTF-8 ECI marker.
// Readers decode all of these to the same text. Where two versions would do, zint may also pick
// a smaller one by mixing modes.
//
// Built without the writer library, WriterAvailable() is false and MakeCode always fails with
// CodeError::Unavailable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldrin::qr {

enum class EcLevel { L, M, Q, H };

// "L", "M", "Q", "H".
const char* EcLevelName(EcLevel level);
// Parses "L", "M", "Q" or "H" (also lower case).
std::optional<EcLevel> ParseEcLevel(std::string_view text);

// The modules of a symbol without its quiet zone, row by row, true for dark.
struct Symbol {
  int modules = 0;  // per side
  std::vector<bool> dark;
  int version() const { return (modules - 17) / 4; }
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * modules + x]; }
};

enum class CodeError {
  None,
  Unavailable,  // built without the writer library
  Empty,        // no text
  NotUtf8,      // the text is not well-formed UTF-8
  TooLong,      // the text does not fit a version 40 code at the level
  TooDense,     // the modules would be narrower than kMinModulePx in the picture
};

inline constexpr int kQuietModules = 4;
inline constexpr int kMinModulePx = 2;

// A code picture: width x height pixels, 0xFF000000 or 0xFFFFFFFF each, top row first.
struct CodePicture {
  int width = 0, height = 0;
  int module_px = 0;       // pixels per module
  int left = 0, top = 0;   // where the symbol (without its quiet zone) starts
  Symbol symbol;
  std::vector<std::uint32_t> pixels;
};

struct CodeResult {
  CodeError error = CodeError::None;
  std::optional<CodePicture> picture;  // set when error is None
  int modules = 0;                     // known for TooDense
};

bool WriterAvailable();

// The symbol for `text` (UTF-8) at `level`, the smallest version that holds it; nullopt with
// *error set when there is none (Empty, TooLong, Unavailable).
std::optional<Symbol> Encode(const std::string& text, EcLevel level, CodeError* error);

// The whole module size for a symbol of `modules` per side in width x height pixels: the
// largest with the symbol and a four-module quiet zone on each side inside both sides. 0 when
// not even one pixel per module fits.
int ModulePixels(int modules, int width, int height);

// Draws `symbol` in a width x height picture (see above). Fails with TooDense when the module
// size would be under kMinModulePx.
CodeResult DrawCode(Symbol symbol, int width, int height);

// Encode and DrawCode in one.
CodeResult MakeCode(const std::string& text, EcLevel level, int width, int height);

// What to tell the user about a failure (Chinese, one paragraph). `text` and `level` are what
// was asked for; width and height the picture's size.
std::string CodeErrorMessage(const CodeResult& result, const std::string& text, EcLevel level, int width,
                             int height);

// The picture as an 8-bit greyscale PNG file's bytes (libpng); empty on failure.
std::vector<std::uint8_t> EncodePng(const CodePicture& picture);

}  // namespace veldrin::qr
