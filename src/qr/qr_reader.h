// Reading QR codes in pictures that are already decoded, with two independent readers.
//
// The readers work on our own 32-bit pixels (0xAARRGGBB, top row first, as RenderPicture and the
// canvas give them); a file is never decoded a second time for them. Partly transparent pixels
// are read as laid onto white. Only QR codes are looked for.
//
// ZXing-C++ runs a normal pass first and the harder pass (slower search, turned pictures) only
// when the normal pass finds nothing, as ZXingReader does; zbar (the reader behind zbarimg) reads
// the picture as it is. Either may also read the picture inverted (light modules on dark), which
// the tools do not do by default. The two fail on different pictures: a code one of them misses
// the other often reads, so a picture "reads" when either reader reads it (see Readings).
//
// A reader the program was built without is not available and never finds anything; built
// without both, Available() is false and callers skip their checks and say so.
//
// The browser build reads with the same libraries compiled to WebAssembly of their own,
// zxing-wasm (ZXing-C++ 2.3) and zbar-wasm, with the same passes and options (web/readers.js);
// they are loaded before main() runs (web/readers_pre.js), and one that could not be loaded is
// not available.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veldrin::qr {

struct Point {
  double x = 0;
  double y = 0;
};

// The readers, in the order they are asked.
enum class Engine { ZXing, Zbar };
inline constexpr std::array<Engine, 2> kEngines = {Engine::ZXing, Engine::Zbar};
// "ZXing-C++", "zbar".
const char* EngineName(Engine engine);

struct Reading {
  bool found = false;
  std::string text;                  // the content as UTF-8
  std::vector<std::uint8_t> bytes;   // the content as stored in the symbol (ZXing only)
  // Corners of the symbol (without its quiet zone) in picture coordinates: top-left, top-right,
  // bottom-right, bottom-left in the symbol's own order (ZXing), or as they lie in the picture
  // (zbar, which does not tell the symbol's orientation).
  std::array<Point, 4> corners{};
  int version = 0;                   // 1..40, 0 when it could not be measured
  std::string ec_level;              // "L", "M", "Q", "H", or empty when unknown
  bool harder_pass = false;          // found only by the harder (or inverted) pass
  Engine engine = Engine::ZXing;     // who read it

  // Modules per side (17 + 4 * version), 0 when the version is unknown.
  int modules() const { return version > 0 ? 17 + 4 * version : 0; }
  // The axis-aligned box around the corners: left, top, right, bottom (right/bottom exclusive,
  // rounded outwards).
  std::array<int, 4> bounds() const;
};

// What each reader made of one picture.
struct Readings {
  std::array<Reading, 2> by{};     // indexed by Engine
  std::array<bool, 2> ran{};       // the reader looked at the picture (see ReadUntil)

  const Reading& of(Engine engine) const { return by[static_cast<int>(engine)]; }
  Reading& of(Engine engine) { return by[static_cast<int>(engine)]; }
  // True when a reader read `expected`, or, without one, anything.
  bool Reads(const std::optional<std::string>& expected = std::nullopt) const;
  // The first reading that reads `expected` (or anything), else the first found, else none.
  const Reading* Best(const std::optional<std::string>& expected = std::nullopt) const;
};

// True when the program was built with at least one reader.
bool Available();

// The libraries that read and make codes and read GIF files back, as (name, version): ZXing-C++,
// zbar ("not in this build" when absent), giflib; in the browser build zxing-wasm ("2.2.4
// (ZXing-C++ 2.3)"), zbar-wasm ("not loaded" when it could not be), giflib.
std::vector<std::pair<std::string, std::string>> LibraryVersions();

// True when the program was built with this reader.
bool Available(Engine engine);

// Which passes the readers run. A verdict on whether a code scans is given as ZXingReader and
// zbarimg would give it (Plain); finding a code to import also tries it inverted.
enum class Passes { Plain, WithInverted };

// Reads a picture of width x height pixels with one reader (inverted too); stride is the distance
// between rows in pixels (0: width). Sizes of 0 or below, or a null pointer, find nothing.
Reading ReadWith(Engine engine, const std::uint32_t* pixels, int width, int height, int stride = 0);

// Reads a picture with every reader.
Readings ReadEach(const std::uint32_t* pixels, int width, int height, int stride = 0,
                  Passes passes = Passes::Plain);

// Reads a picture with the readers in turn until one reads `expected` (or, without it, any code):
// a verdict needs one reader that reads, and the second is asked only when the first does not.
Readings ReadUntil(const std::uint32_t* pixels, int width, int height, int stride,
                   const std::optional<std::string>& expected, Passes passes = Passes::Plain);

// Reads a picture with the readers in turn (inverted too) and gives the first code found (ZXing
// first: it tells the symbol's orientation, version and error correction level).
Reading Read(const std::uint32_t* pixels, int width, int height, int stride = 0);

// Reads the part left, top, width x height of a picture (clipped to it).
Reading ReadRegion(const std::uint32_t* pixels, int picture_width, int picture_height, int left,
                   int top, int width, int height);

// The same part, with every reader.
Readings ReadEachInRegion(const std::uint32_t* pixels, int picture_width, int picture_height, int left,
                          int top, int width, int height, Passes passes = Passes::Plain);

// The picture at half its size, each pixel the average of a 2 x 2 block (as a chat program's
// thumbnail is made by area averaging); an odd last row or column averages what it has. Alpha is
// laid onto white first. Empty for an empty picture.
std::vector<std::uint32_t> HalfSize(const std::uint32_t* pixels, int width, int height, int stride,
                                    int* half_width, int* half_height);

}  // namespace veldrin::qr
