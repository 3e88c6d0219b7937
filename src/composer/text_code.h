// A QR code made from text for the import: the picture made at a whole number of pixels per
// module for a style's QR rectangle (qr/qr_writer.h), encoded as PNG and written as a new file
// into a scratch folder, so that it goes through the import as any picture file does. The
// window's text dialog and `veldrin-cli generate --text` both make their codes here.
#pragma once

#include <functional>
#include <string>

#include "composer/handlers.h"
#include "composer/style_catalogue.h"
#include "files/scratch_folder.h"
#include "qr/qr_writer.h"

namespace veldrin {

struct MadeCode {
  enum class Failure {
    None,
    Code,     // the text makes no code for the rectangle: `message` says why, for the user
    Picture,  // the PNG could not be made
    Folder,   // the scratch folder could not be made: `message` gives the reason
    File,     // the file could not be written: `message` gives the reason
  };
  Failure failure = Failure::None;
  std::string message;
  std::string path;   // the PNG file in the scratch folder
  HeldPicture held;   // its bytes, for the import to read instead of the file
  int width = 0, height = 0, version = 0, module_px = 0;
};

// Makes the code for `text` at `level` the size of `rect` and writes it into `scratch` as
// `file_name` (see ScratchFolder::Write for "XXXXXX" in it).
MadeCode MakeTextCode(const std::string& text, qr::EcLevel level, const QrRect& rect, files::ScratchFolder& scratch,
                      const std::string& file_name);
// The same, with the folder asked for only once the picture is made: a text that makes no code
// touches no folder.
MadeCode MakeTextCode(const std::string& text, qr::EcLevel level, const QrRect& rect,
                      const std::function<files::ScratchFolder&()>& scratch, const std::string& file_name);

}  // namespace veldrin
