/*
 * Turns text into a QR symbol, draws it into a picture and writes that picture as PNG bytes.
 * Encode rejects empty and malformed text, then asks whichever writer the build has (the browser
 * module through veldrin_zxing_encode, ZXing's MultiFormatWriter, or none) for a square grid of
 * dark modules. DrawCode sizes the modules with ModulePixels and paints the grid centred on white.
 * MakeCode chains the two and leaves any failure in CodeResult::error, which CodeErrorMessage
 * turns into a message for the user. EncodePng then stores a finished picture as greyscale.
 */
#include "qr/qr_writer.h"

#include <algorithm>
#include <exception>
#include <new>

#include <png.h>

#if VELDRIN_HAVE_ZXING && defined(__EMSCRIPTEN__)
#include <cstdlib>
#include <memory>

#include "qr/web_readers.h"
#elif VELDRIN_HAVE_ZXING
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>
#endif

namespace veldrin::qr {
namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

[[maybe_unused]] bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// past U+10FFFF.
bool IsUtf8(const std::string& text) {
  // Lead bytes C0, C1 and F5 to FF fall to the final else, since any sequence they start is
  // overlong or beyond U+10FFFF. After decoding, E0 80 80 gives cp 0 (< 0x800, overlong), ED A0 80
  // gives 0xD800 (a surrogate) and F4 90 80 80 gives 0x110000; all three are rejected.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    std::size_t len;
    std::uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before any continuation byte past the
    // end is read.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The most bytes a version 40 code holds at each level in byte mode (ISO/IEC 18004 table 7).
int ByteCapacity(EcLevel level) {
  // Used only to word the TooLong message; the writer itself decides whether the text fits.
  switch (level) {
    case EcLevel::L: return 2953;
    case EcLevel::M: return 2331;
    case EcLevel::Q: return 1663;
    case EcLevel::H: break;
  }
  return 1273;
}

}  // namespace

const char* EcLevelName(EcLevel level) {
  switch (level) {
    case EcLevel::L: return "L";
    case EcLevel::M: return "M";
    case EcLevel::Q: return "Q";
    case EcLevel::H: break;
  }
  return "H";
}

std::optional<EcLevel> ParseEcLevel(std::string_view text) {
  if (text == "L" || text == "l") return EcLevel::L;
  if (text == "M" || text == "m") return EcLevel::M;
  if (text == "Q" || text == "q") return EcLevel::Q;
  if (text == "H" || text == "h") return EcLevel::H;
  return std::nullopt;
}

#if VELDRIN_HAVE_ZXING && defined(__EMSCRIPTEN__)

// zxing-wasm's writer (ZXing-C++ over zint), through web/readers.js; available once it is loaded.
bool WriterAvailable() { return veldrin_web_reader_ready(0) != 0; }

// `error` must point somewhere: it is written before anything else, including on success.
std::optional<Symbol> Encode(const std::string& text, EcLevel level, CodeError* error) {
  *error = CodeError::None;
  if (!WriterAvailable()) {
    *error = CodeError::Unavailable;
    return std::nullopt;
  }
  if (text.empty()) {
    *error = CodeError::Empty;
    return std::nullopt;
  }
  if (!IsUtf8(text)) {
    *error = CodeError::NotUtf8;
    return std::nullopt;
  }
  int modules = 0;
  // The returned buffer is freed with free() and holds modules × modules bytes, nonzero for dark;
  // on failure `modules` carries the reason instead.
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> dark(
      veldrin_zxing_encode(text.data(), static_cast<int>(text.size()), EcLevelName(level)[0], &modules), &std::free);
  if (!dark) {
    // -2 reports an allocation failure and is rethrown as bad_alloc, so running out of memory is
    // not reported as text that is too long; -1 means the writer is not loaded, and anything else
    // means TooLong.
    if (modules == -2) throw std::bad_alloc();
    *error = modules == -1 ? CodeError::Unavailable : CodeError::TooLong;
    return std::nullopt;
  }
  Symbol symbol;
  symbol.modules = modules;
  symbol.dark.resize(static_cast<std::size_t>(modules) * modules);
  for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = dark.get()[i] != 0;
  return symbol;
}

#elif VELDRIN_HAVE_ZXING

bool WriterAvailable() { return true; }

std::optional<Symbol> Encode(const std::string& text, EcLevel level, CodeError* error) {
  *error = CodeError::None;
  if (text.empty()) {
    *error = CodeError::Empty;
    return std::nullopt;
  }
  if (!IsUtf8(text)) {
    *error = CodeError::NotUtf8;
    return std::nullopt;
  }
  // The writer's levels run 0..8; these values select L, M, Q and H.
  int ecc = 8;
  switch (level) {
    case EcLevel::L: ecc = 1; break;
    case EcLevel::M: ecc = 4; break;
    case EcLevel::Q: ecc = 6; break;
    case EcLevel::H: ecc = 8; break;
  }
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  writer.setMargin(0).setEccLevel(ecc);
  // Left unset, the writer stores ISO-8859-1 without an ECI marker: the same bytes as ASCII.
  if (!IsAscii(text)) writer.setEncoding(ZXing::CharacterSet::UTF8);
  try {
    const ZXing::BitMatrix matrix = writer.encode(text, 0, 0);  // one pixel per module
    Symbol symbol;
    symbol.modules = matrix.width();
    // A matrix that is narrower than version 1's 21 modules, or not square, is not a usable symbol
    // and is reported as TooLong.
    if (symbol.modules < 21 || matrix.height() != symbol.modules) {
      *error = CodeError::TooLong;
      return std::nullopt;
    }
    symbol.dark.resize(static_cast<std::size_t>(symbol.modules) * symbol.modules);
    for (int y = 0; y < symbol.modules; ++y)
      for (int x = 0; x < symbol.modules; ++x)
        symbol.dark[static_cast<std::size_t>(y) * symbol.modules + x] = matrix.get(x, y);
    return symbol;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // The writer refuses text that no version holds at this level.
    *error = CodeError::TooLong;
    return std::nullopt;
  }
}

#else  // built without the writer library

bool WriterAvailable() { return false; }

std::optional<Symbol> Encode(const std::string&, EcLevel, CodeError* error) {
  *error = CodeError::Unavailable;
  return std::nullopt;
}

#endif

// The symbol plus four quiet modules on each side must fit the shorter side. For example, 25
// modules in 300 × 200 gives 200 / (25 + 8) = 6 pixels per module.
int ModulePixels(int modules, int width, int height) {
  if (modules <= 0 || width <= 0 || height <= 0) return 0;
  return std::min(width, height) / (modules + 2 * kQuietModules);
}

// The symbol is taken by value and moved into the picture, so callers can pass an rvalue without a
// copy.
CodeResult DrawCode(Symbol symbol, int width, int height) {
  CodeResult result;
  result.modules = symbol.modules;
  const int px = ModulePixels(symbol.modules, width, height);
  // A size of 0 or 1 pixel is refused; result.modules is already set, so the message can still
  // quote the symbol's size.
  if (px < kMinModulePx) {
    result.error = CodeError::TooDense;
    return result;
  }
  CodePicture picture;
  picture.width = width;
  picture.height = height;
  picture.module_px = px;
  const int side = symbol.modules * px;
  // With 25 modules at 6 px in 300 × 200, side is 150, left is 75 and top is 25. Odd leftovers
  // round towards the top-left, and the quiet zone is always at least four modules because
  // ModulePixels reserved it.
  picture.left = (width - side) / 2;
  picture.top = (height - side) / 2;
  picture.pixels.assign(static_cast<std::size_t>(width) * height, kWhite);
  for (int y = 0; y < side; ++y) {
    std::uint32_t* row = picture.pixels.data() + static_cast<std::size_t>(picture.top + y) * width + picture.left;
    for (int x = 0; x < side; ++x)
      if (symbol.at(x / px, y / px)) row[x] = kBlack;
  }
  picture.symbol = std::move(symbol);
  result.picture = std::move(picture);
  return result;
}

CodeResult MakeCode(const std::string& text, EcLevel level, int width, int height) {
  CodeResult result;
  // Encode writes its error straight into the result, so a failure is returned as it is, with
  // modules left at 0.
  std::optional<Symbol> symbol = Encode(text, level, &result.error);
  if (!symbol) return result;
  return DrawCode(std::move(*symbol), width, height);
}

std::string CodeErrorMessage(const CodeResult& result, const std::string& text, EcLevel level, int width,
                             int height) {
  const std::string name = EcLevelName(level);
  switch (result.error) {
    case CodeError::None: return {};
    case CodeError::Unavailable:
      return "本程序构建时没有二维码库（ZXing-C++），不能由文字生成二维码。";
    case CodeError::Empty: return "请输入要做成二维码的文字。";
    case CodeError::NotUtf8: return "文字不是有效的 UTF-8 编码。";
    case CodeError::TooLong:
      return "文字太长，纠错等级 " + name + " 的二维码放不下：这段文字有 " + std::to_string(text.size()) +
             " 字节（UTF-8），最多约 " + std::to_string(ByteCapacity(level)) +
             " 字节。请缩短文字或选用较低的纠错等级。";
    case CodeError::TooDense: {
      const std::string n = std::to_string(result.modules);
      return "文字太长：二维码有 " + n + "×" + n + " 个模块，放入 " + std::to_string(width) + "×" +
             std::to_string(height) + " 区域后每个模块不足 " + std::to_string(kMinModulePx) +
             " 像素，可能无法扫码。请缩短文字或选用较低的纠错等级。";
    }
  }
  // Reached only for a value outside the enumeration.
  return {};
}

std::vector<std::uint8_t> EncodePng(const CodePicture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return {};
  std::vector<std::uint8_t> grey(picture.pixels.size());
  // Only the low (blue) byte is kept: in a code picture every pixel is pure black or pure white,
  // so that byte already equals the grey level.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(picture.pixels[i] & 0xFF);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only measures the size the PNG needs; the second call
  // writes it, and `size` is then trimmed to what was actually written.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, grey.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, grey.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  out.resize(size);
  return out;
}

}  // namespace veldrin::qr
