/*
 * Makes a QR code picture from text, encodes it as PNG and writes it into a scratch folder. It
 * returns the file's path, its bytes, and the code's size, version and module pixels, or which
 * step failed. The reference overload wraps its folder in a callback so both share one path.
 */
#include "composer/text_code.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace veldrin {

MadeCode MakeTextCode(const std::string& text, qr::EcLevel level, const QrRect& rect, files::ScratchFolder& scratch,
                      const std::string& file_name) {
  return MakeTextCode(text, level, rect, [&scratch]() -> files::ScratchFolder& { return scratch; }, file_name);
}

MadeCode MakeTextCode(const std::string& text, qr::EcLevel level, const QrRect& rect,
                      const std::function<files::ScratchFolder&()>& scratch_folder, const std::string& file_name) {
  MadeCode out;
  const qr::CodeResult made = qr::MakeCode(text, level, rect.width, rect.height);
  if (made.error != qr::CodeError::None) {
    out.failure = MadeCode::Failure::Code;
    out.message = qr::CodeErrorMessage(made, text, level, rect.width, rect.height);
    return out;
  }
  std::vector<std::uint8_t> png = qr::EncodePng(*made.picture);
  // An empty PNG is the only sign of failure here, and message stays empty.
  if (png.empty()) {
    out.failure = MadeCode::Failure::Picture;
    return out;
  }
  files::ScratchFolder& scratch = scratch_folder();
  if (!scratch.Make(&out.message)) {
    out.failure = MadeCode::Failure::Folder;
    return out;
  }
  out.path = scratch.Write(file_name, png, &out.message);
  if (out.path.empty()) {
    out.failure = MadeCode::Failure::File;
    return out;
  }
  // Cleared on success so that message only ever carries a failure's reason.
  out.message.clear();
  // The very bytes written to the file are kept for the import.
  out.held = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
  const qr::CodePicture& picture = *made.picture;
  out.width = picture.width;
  out.height = picture.height;
  out.version = picture.symbol.version();
  out.module_px = picture.module_px;
  return out;
}

}  // namespace veldrin
