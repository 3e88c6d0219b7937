// What the composer does with the QR code it is given: reads it at import (is there a code, does
// it fill the picture, will its modules survive the style's rectangle), offers to use only the
// code's square, and reads every frame of a saved GIF back.
//
// Built without the reader library, nothing here asks or says anything: the import and the
// generation behave as they would without these checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "composer/controls.h"
#include "pictures/pictures.h"
#include "composer/style_catalogue.h"

namespace veldrin {

// What the last import learnt about its picture.
struct QrImportInfo {
  bool checked = false;      // the picture was read by the reader
  bool found = false;        // a QR code was found in it
  std::string text;          // its content (UTF-8)
  int modules = 0;           // modules per side, 0 when unknown
  double module_px = 0;      // width of one module in the picture's pixels
  // The part of the picture used as the QR picture: the whole picture, or (cropped) the code's
  // square with its quiet zone, which may reach past the picture's edges (white there).
  bool cropped = false;
  int left = 0, top = 0, width = 0, height = 0;
};

// The question asked when the code is only part of the picture.
inline constexpr const char* kCropQuestion = "图片中的二维码只占一部分。\n只使用二维码部分吗？";
inline constexpr const char* kNoCodeWarning = "未在图片中识别到二维码，生成的动图可能无法扫码。";

// Reads the loaded QR picture (nullptr: none) and fills info. When the code with a
// four-module quiet zone covers less than about 80 % of the picture on a side, asks kCropQuestion;
// Yes sets info->cropped. Without `offer_crop` the whole picture is used without asking.
void ExamineImportedQr(const pictures::Picture* picture, Controls& controls, QrImportInfo* info,
                         bool offer_crop = true);

// The QR picture as it is drawn from now on: nullopt to draw the picture itself (not cropped),
// otherwise the cropped square, pixel for pixel, white past the picture's edges.
std::optional<pictures::Rendered> CroppedQrPicture(const pictures::Picture* picture, const QrImportInfo& info);

// After the import has drawn: the no-code warning, or the too-dense warning for `rect`.
void WarnAboutImportedQr(const QrImportInfo& info, Controls& controls, const std::optional<QrRect>& rect);

// The too-dense message when the code's modules would be narrower than 2 pixels in `rect`,
// otherwise "".
std::string DensityWarning(const QrImportInfo& info, const QrRect& rect);

// The read-back of a saved GIF.
struct SavedCheck {
  bool ran = false;
  int frames = 0;
  int read = 0;                  // frames that read the imported text
  std::vector<int> failed;       // 1-based frame numbers
  std::string text;              // the text expected
  double seconds = 0;
};

// Reads every frame of `file` in `rect` (plus a small margin) when the import found a code;
// returns what happened (ran false when there was nothing to check). Frames the file should hold
// (expected_frames) but that could not be read back count as failed.
SavedCheck CheckSavedGif(const std::string& file, const QrImportInfo& info, const std::optional<QrRect>& rect,
                           int expected_frames);

// The paragraph appended to the completion message when frames failed, "" otherwise.
std::string SavedCheckNote(const SavedCheck& check);

}  // namespace veldrin
