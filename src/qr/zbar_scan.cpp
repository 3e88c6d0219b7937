#include "qr/zbar_scan.h"

#include <zbar.h>

#include <memory>
#include <new>

namespace veldrin::qr {
namespace {

using namespace zbar;

struct ScannerCloser {
  void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct ImageCloser {
  void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

// The grey format zbar reads ("Y800": 8 bits a pixel, no chroma).
constexpr unsigned long kGreyFourcc = zbar_fourcc('Y', '8', '0', '0');

}  // namespace

bool ScanWithZbar(const std::vector<std::uint8_t>& lum, int width, int height, Reading* out) {
  const std::unique_ptr<zbar_image_scanner_t, ScannerCloser> scanner(zbar_image_scanner_create());
  if (!scanner) throw std::bad_alloc();
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  const std::unique_ptr<zbar_image_t, ImageCloser> image(zbar_image_create());
  if (!image) throw std::bad_alloc();
  zbar_image_set_format(image.get(), kGreyFourcc);
  zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
  // zbar reads the pixels in place and frees nothing (no clean-up handler is given).
  zbar_image_set_data(image.get(), lum.data(), lum.size(), nullptr);
  {
    // zbar does not check its allocations: short of memory it writes through a null pointer.
    // The scan needs a binarised copy of the picture and lists of the lines it finds, so room
    // for a few copies is asked for first and given back; without it the scan is out of memory
    // here, as a bad_alloc, before zbar starts.
    const std::size_t headroom = 4 * lum.size() + (16u << 20);
    std::unique_ptr<std::uint8_t[]> probe(new (std::nothrow) std::uint8_t[headroom]);
    if (!probe) throw std::bad_alloc();
  }
  if (zbar_scan_image(scanner.get(), image.get()) <= 0) return false;
  for (const zbar_symbol_t* s = zbar_image_first_symbol(image.get()); s != nullptr; s = zbar_symbol_next(s)) {
    if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
    out->found = true;
    out->engine = Engine::Zbar;
    out->text.assign(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    // The outline's points, put in the picture's order.
    if (zbar_symbol_get_loc_size(s) == 4) {
      std::array<Point, 4> p;
      for (unsigned i = 0; i < 4; ++i)
        p[i] = Point{double(zbar_symbol_get_loc_x(s, i)), double(zbar_symbol_get_loc_y(s, i))};
      out->corners = InPictureOrder(p);
    }
    return true;
  }
  return false;
}


}  // namespace veldrin::qr
