// The versions of the libraries that read and make QR codes and read GIF files back.
#include <gif_lib.h>

#include "qr/qr_reader.h"

#ifndef VELDRIN_HAVE_ZXING
#define VELDRIN_HAVE_ZXING 0
#endif
#ifndef VELDRIN_HAVE_ZBAR
#define VELDRIN_HAVE_ZBAR 0
#endif
#if defined(__EMSCRIPTEN__)
#include "qr/web_readers.h"
#else
#if VELDRIN_HAVE_ZXING
#include <ZXing/ZXVersion.h>
#endif
#if VELDRIN_HAVE_ZBAR
#include <zbar.h>
#endif
#endif

namespace veldrin::qr {

std::vector<std::pair<std::string, std::string>> LibraryVersions() {
  std::vector<std::pair<std::string, std::string>> out;
#if defined(__EMSCRIPTEN__)
  // The npm packages' versions, as src/browser/package.json pins them (CMake passes them on),
  // and the ZXing-C++ release zxing-wasm is built from.
  const auto web = [](int engine, const char* version) {
    return veldrin_web_reader_ready(engine) != 0 ? std::string(version) : std::string("not loaded");
  };
  out.emplace_back("zxing-wasm", web(0, VELDRIN_ZXING_WASM_VERSION " (ZXing-C++ " VELDRIN_ZXING_WASM_CPP ")"));
  out.emplace_back("zbar-wasm", web(1, VELDRIN_ZBAR_WASM_VERSION));
#elif VELDRIN_HAVE_ZXING
  out.emplace_back("ZXing-C++", std::to_string(ZXING_VERSION_MAJOR) + "." + std::to_string(ZXING_VERSION_MINOR) +
                                    "." + std::to_string(ZXING_VERSION_PATCH));
#else
  out.emplace_back("ZXing-C++", "not in this build");
#endif
#if VELDRIN_HAVE_ZBAR && !defined(__EMSCRIPTEN__)
  unsigned major = 0, minor = 0, patch = 0;
  zbar::zbar_version(&major, &minor, &patch);
  out.emplace_back("zbar", std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch));
#elif !defined(__EMSCRIPTEN__)
  out.emplace_back("zbar", "not in this build");
#endif
  out.emplace_back("giflib", std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." +
                                 std::to_string(GIFLIB_RELEASE));
  return out;
}

}  // namespace veldrin::qr
