// How a frame of the animation is composed: the style's frame drawn whole, then the imported QR
// picture (or the square cropped from it) stretched into the style's QR rectangle. Generation
// and the animation preview both compose through FrameComposer, so what the preview plays is
// what the GIF holds.
#pragma once

#include <optional>

#include "canvas/canvas.h"
#include "composer/controls.h"
#include "composer/style_catalogue.h"
#include "composer/style_frames.h"
#include "pictures/pictures.h"

namespace veldrin {

// The QR rectangle of the style the drop-down list shows now (kept: index-afresh): a built-in
// style's from the table, a user's own animation's square; nothing for any other index.
std::optional<QrRect> CurrentStyleRect(const StyleFrames& styles, Controls& controls);

class FrameComposer {
 public:
  // `qr` and `cropped` (nothing, or the square cropped at import) must outlive the composer.
  FrameComposer(const pictures::Picture* qr, const std::optional<pictures::Rendered>& cropped)
      : qr_(qr), cropped_(cropped) {}
  FrameComposer(const FrameComposer&) = delete;
  FrameComposer& operator=(const FrameComposer&) = delete;

  // Clears `canvas`, draws `frame` at its top left and the QR picture into `rect` (none: no QR
  // picture is drawn). The QR picture is stretched once per rectangle size, not once per frame:
  // every frame gets the same pixels.
  void Compose(Canvas& canvas, const pictures::Picture* frame, const std::optional<QrRect>& rect);

 private:
  void DrawQr(Canvas& canvas, const QrRect& rect);

  const pictures::Picture* qr_;
  const std::optional<pictures::Rendered>& cropped_;
  bool made_ = false;
  int width_ = 0;
  int height_ = 0;
  std::optional<PreparedPicture> prepared_;
};

}  // namespace veldrin
