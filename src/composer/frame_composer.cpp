/*
 * Finds the current style's QR rectangle and composes a frame by clearing, drawing the style frame
 * and then the QR picture. The stretched QR picture is prepared once and reused until the
 * rectangle's size changes. When no prepared copy exists, the QR picture is stretched while
 * drawing instead.
 */
#include "composer/frame_composer.h"

namespace veldrin {

std::optional<QrRect> CurrentStyleRect(const StyleFrames& styles, Controls& controls) {
  for (int style = 1; style <= 3; ++style)
    if (controls.style_index() == style) return StyleRect(style);
  // Own styles without a shape, and indices outside 1 to 3 and below kFirstOwnStyle, fall through
  // to nullopt.
  if (const int now = controls.style_index(); now >= kFirstOwnStyle) {
    if (const std::optional<StyleShape> shape = styles.Shape(now)) return shape->rect;
  }
  return std::nullopt;
}

void FrameComposer::Compose(Canvas& canvas, const pictures::Picture* frame, const std::optional<QrRect>& rect) {
  canvas.Clear();
  canvas.DrawPicture(frame, 0, 0);
  if (rect) DrawQr(canvas, *rect);
}

void FrameComposer::DrawQr(Canvas& canvas, const QrRect& rect) {
  // made_ forces the first preparation, since a 0x0 rectangle would otherwise match the initial
  // sizes. Example: 120x120 twice reuses the copy; 140x140 prepares again.
  if (!made_ || width_ != rect.width || height_ != rect.height) {
    prepared_ = cropped_ ? Canvas::PrepareRendered(*cropped_, rect.width, rect.height)
                         : Canvas::Prepare(qr_, rect.width, rect.height);
    made_ = true;
    width_ = rect.width;
    height_ = rect.height;
  }
  if (prepared_)
    canvas.DrawPrepared(*prepared_, rect.left, rect.top);
  else if (cropped_)  // a block too large to keep: stretched while drawing
    canvas.DrawRendered(*cropped_, rect.left, rect.top, rect.width, rect.height);
  else  // nothing to draw, or a block too large to keep: stretched while drawing
    canvas.DrawPicture(qr_, rect.left, rect.top, rect.width, rect.height);
}

}  // namespace veldrin
