// What the composer does with the QR code it is given: reads it at import (is there a code, does
// it fill the picture), offers to use only the code's square, tells whether the code will read in
// the style's frames (composed as generation composes them) and in a chat program's half-size
// thumbnail of them, and reads every frame of a saved GIF back.
//
// Built without the reader library, nothing here asks or says anything: the import and the
// generation behave as they would without these checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "composer/controls.h"
#include "composer/style_catalogue.h"
#include "pictures/pictures.h"

namespace veldrin::qr {
struct GifCheck;
}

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
  // Of a cropped square: the part of the picture that is the code's own light quiet zone (and the
  // code). Pixels of the square outside it (a dark card around the code, a neighbouring picture)
  // are drawn white, as the parts past the picture's edges are.
  int light_left = 0, light_top = 0, light_right = 0, light_bottom = 0;
};

// The question asked when the code is only part of the picture.
inline constexpr const char* kCropQuestion = "图片中的二维码只占一部分。\n只使用二维码部分吗？";
inline constexpr const char* kNoCodeWarning = "未在图片中识别到二维码，生成的动图可能无法扫码。";
// Neither reader reads the code in the style's first frame.
inline constexpr const char* kUnreadableInStyleWarning = "二维码在这个样式中可能无法识别：模块太小或图片不清晰。";
// The code reads in the frame but not in the frame shrunk to half its size.
inline constexpr const char* kShrinkWarning =
    "二维码较密，动图在聊天软件中被缩小后可能无法识别。建议换用更大的样式或内容更短的二维码。";
// The canvas's tooltip after an import that found a code: this, then the code's text.
inline constexpr const char* kCodeContentToolTip = "二维码内容：";

// Reads the loaded QR picture (nullptr: none) and fills info. When the code with a
// four-module quiet zone covers less than about 80 % of the picture on a side, asks kCropQuestion
// with Yes by default, the canvas meanwhile showing the whole picture (fitted into the drawing
// area) with the square that Yes would use outlined (DrawCropPreview); the canvas is cleared to
// its background afterwards. Yes sets info->cropped. Without `offer_crop` the whole picture is
// used without asking.
void ExamineImportedQr(const pictures::Picture* picture, Controls& controls, QrImportInfo* info,
                         bool offer_crop = true);

// The colour of the outline around the square that the crop question offers.
inline constexpr std::uint32_t kCropOutline = 0xFFE02020;
inline constexpr int kCropOutlineWidth = 2;
// Clears the canvas and draws `picture` fitted into the drawing area (centred, never enlarged),
// with the square left, top, size (picture pixels) outlined in kCropOutline, kCropOutlineWidth
// pixels wide, on the inside of the square's edge as far as the picture reaches. Returns where
// the outline is on the drawing area (empty when nothing was drawn).
Controls::CanvasRegion DrawCropPreview(Canvas& canvas, const pictures::Rendered& picture, int left, int top, int size);

// The QR picture as it is drawn from now on: nullopt to draw the picture itself (not cropped),
// otherwise the cropped square, pixel for pixel, white past the picture's edges.
std::optional<pictures::Rendered> CroppedQrPicture(const pictures::Picture* picture, const QrImportInfo& info);

// Draws the QR picture into the style's rectangle: the cropped square when the import chose one,
// otherwise the picture itself.
void DrawQrPicture(Canvas& canvas, const pictures::Picture* qr, const std::optional<pictures::Rendered>& cropped,
                   const QrRect& rect);

// How the imported code fares in a style's frames.
enum class StyleVerdict {
  NotChecked,     // no code was found at import, or no reader in this build
  Reads,          // a reader reads it in the frame and in the frame at half size
  NotAtHalfSize,  // it reads in the frame, but neither reader reads the frame at half size
  DoesNotRead,    // neither reader reads it in the frame
};

// What generation would make of the style's first frame: the frame's picture (nullptr: none)
// drawn into a canvas of the given outer size with the QR picture in `rect`, exactly as
// generation composes it, and read whole, and whole at half size.
StyleVerdict ReadInStyle(const QrImportInfo& info, const pictures::Picture* frame, const pictures::Picture* qr,
                         const std::optional<pictures::Rendered>& cropped, const QrRect& rect,
                         int canvas_width, int canvas_height);

// The message for a verdict, "" when there is nothing to say. An unreadable code's message has a
// second line with the code's modules, the rectangle and the module width when they are known.
std::string StyleWarning(const QrImportInfo& info, StyleVerdict verdict, const QrRect& rect);

// After the import has drawn: the no-code warning, or the style verdict's warning.
void WarnAboutImportedQr(const QrImportInfo& info, Controls& controls, StyleVerdict verdict,
                         const std::optional<QrRect>& rect);

// The canvas's tooltip for what the import read: kCodeContentToolTip and the text (control
// characters escaped, a long text cut with "…"), "" when no code was read.
std::string CodeContentToolTip(const QrImportInfo& info);

// The read-back of a saved GIF.
struct SavedCheck {
  bool ran = false;
  int frames = 0;
  int checked = 0;               // frames looked at
  int read = 0;                  // frames that read the imported text
  std::vector<int> failed;       // 1-based frame numbers
  std::string text;              // the text expected
  double seconds = 0;
  // When a budget stopped the read-back: the first frame not checked (1-based) and
  // UncheckedNote's sentence; those frames are not failed. 0 and "" otherwise.
  int unchecked_from = 0;
  std::string unchecked_note;
};

// "第 N 帧起未检查：" and why, when a budget stopped `check` before its end; "" otherwise.
std::string UncheckedNote(const qr::GifCheck& check);

// Reads every frame of `file`, whole, when the import found a code and a style's rectangle
// (`rect`) holds it; returns what happened (ran false when there was nothing to check). Frames
// the file should hold (expected_frames) but that could not be read back count as failed, unless
// a budget stopped the check: those are unchecked.
// `written`, when not -1, is a descriptor of the file this save wrote (GifComponent::
// SaveKeepingFile): it is read instead of whatever `file` names now.
SavedCheck CheckSavedGif(const std::string& file, const QrImportInfo& info, const std::optional<QrRect>& rect,
                           int expected_frames, int written = -1);

// The paragraph appended to the completion message when frames failed or were not checked
// (the failed frames, then the unchecked note), "" otherwise.
std::string SavedCheckNote(const SavedCheck& check);

}  // namespace veldrin
