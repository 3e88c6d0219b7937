// zbar in the browser build: zbar-wasm, through web/readers.js.
#include <cstdlib>
#include <new>

#include "qr/web_readers.h"
#include "qr/zbar_scan.h"

namespace veldrin::qr {

// Reads through the zbar-wasm reader and copies its answer into `out`, throwing std::bad_alloc
// when that reader reports it ran out of memory.
bool ScanWithZbar(const std::vector<std::uint8_t>& lum, int width, int height, Reading* out) {
  std::int32_t points[8] = {};
  std::int32_t info[3] = {};
  const int found = veldrin_zbar_scan(lum.data(), width, height, points, info);
  if (found < 0) throw std::bad_alloc();
  if (found == 0) return false;
  // info[0] holds the text's address in this module's memory as an int32.
  char* text = reinterpret_cast<char*>(static_cast<std::uintptr_t>(info[0]));
  out->found = true;
  out->engine = Engine::Zbar;
  out->text.assign(text != nullptr ? text : "", text != nullptr ? static_cast<std::size_t>(info[1]) : 0);
  // The reader malloc'ed the text, so it is freed once copied; a null text leaves empty text.
  std::free(text);
  // info[2] counts the outline's points; the corners are set only for four.
  if (info[2] == 4) {
    std::array<Point, 4> p;
    for (int i = 0; i < 4; ++i) p[i] = Point{double(points[2 * i]), double(points[2 * i + 1])};
    out->corners = InPictureOrder(p);
  }
  return true;
}

}  // namespace veldrin::qr
