// The animation preview: the chosen style's frames with the imported QR picture, played on the
// canvas at the frame interval, composed exactly as generation composes them (FrameComposer).
// Nothing of the program's state changes; when it stops, the canvas shows again what it showed
// before. The front end drives it: Start, then ShowNext on a timer for as long as it plays,
// then Stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "composer/controls.h"
#include "composer/frame_composer.h"
#include "composer/handlers.h"

namespace veldrin {

class AnimationPreview {
 public:
  // How long a frame shows when the interval is 0 or 1 hundredth: browsers and image viewers
  // show such GIF frames for a tenth of a second, and so will most who open the file.
  static constexpr int kShortDelayMs = 100;

  // Reads the style's frame list, the imported QR picture and the interval. Shows "没有选择样式"
  // and returns nullptr when no usable style is chosen; nullptr as well when the style has no
  // frame or the window went away meanwhile.
  static std::unique_ptr<AnimationPreview> Start(const SharedState& state, Controls& controls);
  AnimationPreview(const AnimationPreview&) = delete;
  AnimationPreview& operator=(const AnimationPreview&) = delete;

  // Composes the next frame (after the last, the first again) onto the canvas and returns how
  // long it is to show, in milliseconds.
  int ShowNext(Controls& controls);
  // Puts back what the canvas showed when Start was called.
  void Stop(Controls& controls);

  std::size_t frame_count() const { return frames_.size(); }
  std::size_t shown() const { return shown_; }  // frames composed so far

 private:
  AnimationPreview() = default;

  std::shared_ptr<const StyleFrames> styles_;
  FrameList frames_;
  pictures::LoadedPicture qr_;
  std::optional<pictures::Rendered> cropped_;
  std::unique_ptr<FrameComposer> composer_;  // draws qr_ / cropped_, declared after them
  std::string interval_text_;  // the interval box's text at Start
  std::size_t shown_ = 0;
  pictures::Rendered before_;  // the canvas's surface at Start
};

}  // namespace veldrin
