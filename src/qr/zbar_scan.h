// zbar on its own: its C++ headers and ZXing-C++'s do not mix in one file.
#pragma once

#include <cstdint>
#include <vector>

#include "qr/qr_reader.h"

namespace veldrin::qr {

// Scans width x height grey levels (top row first) for a QR code; fills `out` (found, engine,
// text, corners in the picture's order, top-left first) and returns true when one is read.
// Throws std::bad_alloc when zbar cannot get memory.
bool ScanWithZbar(const std::vector<std::uint8_t>& lum, int width, int height, Reading* out);

}  // namespace veldrin::qr
