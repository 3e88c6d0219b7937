// zbar on its own: its C++ headers and ZXing-C++'s do not mix in one file. Natively zbar_scan.cpp
// (libzbar), in the browser zbar_scan_web.cpp (zbar-wasm).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qr/qr_reader.h"

namespace veldrin::qr {

// Scans width x height grey levels (top row first) for a QR code; fills `out` (found, engine,
// text, corners in the picture's order, top-left first) and returns true when one is read.
// Throws std::bad_alloc when zbar cannot get memory.
bool ScanWithZbar(const std::vector<std::uint8_t>& lum, int width, int height, Reading* out);

// zbar's outline of a QR code (four points in no fixed order) put in the picture's order around
// its middle: top-left first, then clockwise as the picture shows them.
inline std::array<Point, 4> InPictureOrder(std::array<Point, 4> p) {
  double cx = 0, cy = 0;
  for (const Point& q : p) {
    cx += q.x / 4;
    cy += q.y / 4;
  }
  std::sort(p.begin(), p.end(), [&](const Point& a, const Point& b) {
    return std::atan2(a.y - cy, a.x - cx) < std::atan2(b.y - cy, b.x - cx);
  });
  // Angles run from -pi: the first point is the top-left one for a code that is not turned
  // by 45 degrees or more; start from the one nearest the picture's top-left.
  int first = 0;
  for (int i = 1; i < 4; ++i)
    if (p[i].x + p[i].y < p[first].x + p[first].y) first = i;
  std::array<Point, 4> out;
  for (int i = 0; i < 4; ++i) out[i] = p[(first + i) % 4];
  return out;
}

}  // namespace veldrin::qr
