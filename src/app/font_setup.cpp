#include "app/font_setup.h"

#include <system_error>

#if VELDRIN_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace veldrin::app {

FontSetUp::FontSetUp() {
#if VELDRIN_HAVE_FONTCONFIG
  try {
    // The configuration becomes fontconfig's current one, which Qt's font database then uses.
    thread_ = std::thread([] { FcInit(); });
  } catch (const std::system_error&) {
    // No thread: Qt sets fontconfig up itself when it first needs it.
  }
#endif
}

FontSetUp::~FontSetUp() { Wait(); }

void FontSetUp::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace veldrin::app
