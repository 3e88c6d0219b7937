// Reading QR codes in pictures that are already decoded.
//
// The reader works on our own 32-bit pixels (0xAARRGGBB, top row first, as RenderPicture and the
// canvas give them); a file is never decoded a second time for it. Partly transparent pixels are
// read as laid onto white. Only QR codes are looked for. A normal pass runs first; the harder
// pass (slower search, and the picture read inverted, light modules on dark) runs only when the
// normal pass finds nothing.
//
// When the program is built without the reader library, Available() is false and Read() never
// finds anything; callers then skip their checks and say so.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veldrin::qr {

struct Point {
  double x = 0;
  double y = 0;
};

struct Reading {
  bool found = false;
  std::string text;                  // the content as UTF-8
  std::vector<std::uint8_t> bytes;   // the content as stored in the symbol
  // Corners of the symbol (without its quiet zone) in picture coordinates, in the symbol's own
  // order: top-left, top-right, bottom-right, bottom-left.
  std::array<Point, 4> corners{};
  int version = 0;                   // 1..40, 0 when it could not be measured
  std::string ec_level;              // "L", "M", "Q", "H", or empty when unknown
  bool harder_pass = false;          // found only by the harder pass

  // Modules per side (17 + 4 * version), 0 when the version is unknown.
  int modules() const { return version > 0 ? 17 + 4 * version : 0; }
  // The axis-aligned box around the corners: left, top, right, bottom (right/bottom exclusive,
  // rounded outwards).
  std::array<int, 4> bounds() const;
};

// True when the program was built with the reader library.
bool Available();

// Reads a picture of width x height pixels; stride is the distance between rows in pixels
// (0: width). Sizes of 0 or below, or a null pointer, find nothing.
Reading Read(const std::uint32_t* pixels, int width, int height, int stride = 0);

// Reads the part left, top, width x height of a picture (clipped to it).
Reading ReadRegion(const std::uint32_t* pixels, int picture_width, int picture_height, int left,
                   int top, int width, int height);

}  // namespace veldrin::qr
