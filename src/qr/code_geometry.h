// Where a QR code's square lies on the picture's own pixels.
//
// A reader's corner estimates are good to about a pixel and differ between reader versions; a
// crop taken from them is a pixel too large or too small. Here the module grid is measured from
// the pixels themselves: every dark/light transition inside the symbol lies on a module boundary,
// so fitting boundary = start + index * pitch over all of them (rows for x, columns for y) gives
// the symbol's edges and module pitch to a small fraction of a pixel, also when the code was
// scaled by a non-integer factor or went through a lossy encoder.
//
// The square is taken to be whole pixels at a whole pixel (a code image with its quiet zone,
// scaled onto the picture): of the sizes near the fitted one, the one whose grid lines all come
// within half a pixel of the measured ones wins. That makes it exact for codes scaled by nearest
// neighbour (each pixel taking the module under its centre) as well as by area averaging.
//
// Only codes standing upright (or turned by a multiple of 90 degrees) are measured; a turn that
// makes the grid lines drift by a good share of a module across the symbol (for a version 2 code,
// about a degree) gives nullopt and the caller keeps the reader's corners.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qr/qr_reader.h"

namespace veldrin::qr {

struct CodeSquare {
  // The code plus a four-module quiet zone, in picture coordinates; may reach past the picture.
  int left = 0, top = 0, size = 0;
  double module_px = 0;   // the measured module pitch: size / (modules + 8)
  int modules = 0;        // modules per side of the symbol (without quiet zone)
  // The light quiet zone the picture itself has around the code: pixels of the square outside
  // [light_left, light_right) x [light_top, light_bottom) do not belong to it (a dark card, a
  // neighbouring picture, the picture's edge) and will be drawn white by the caller. The bounds
  // lie within both the square and the picture, and every pixel inside them outside the symbol
  // is light (when something dark covers a corner of the quiet zone, both sides next to it give
  // way).
  int light_left = 0, light_top = 0, light_right = 0, light_bottom = 0;
};

// pixels: 0xAARRGGBB, top row first, stride = width (partly transparent pixels laid onto white).
// seed: the corners a reader reported (top-left, top-right, bottom-right, bottom-left of the
// symbol without quiet zone, in the symbol's own order, so for a code turned 90/180/270 degrees
// they are rotated), roughly right (within about half a module, maybe a pixel or two worse).
// modules: 17 + 4 * version when known, 0 when not (then it is measured).
// nullopt when the code is not axis-aligned (turned by an angle that is not a multiple of 90
// degrees, beyond a small tolerance), when the measured module count disagrees with `modules`
// or is not a QR size, when the code is inverted (light modules on a dark quiet zone), or when
// the measurement is otherwise not trustworthy; the caller then falls back to the seed.
std::optional<CodeSquare> MeasureCodeSquare(const std::uint32_t* pixels, int width, int height,
                                            const std::array<Point, 4>& seed, int modules);

}  // namespace veldrin::qr
