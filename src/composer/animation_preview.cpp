/*
 * Start checks that a style is chosen, lists its frames and loads the imported QR picture and its
 * cropped square. It builds a FrameComposer over them and copies the canvas pixels. ShowNext
 * cycles through the frames, composing each and converting its delay. Stop clears the canvas and
 * redraws the copied pixels.
 */
#include "composer/animation_preview.h"

#include <algorithm>
#include <utility>

#include "composer/qr_import.h"

namespace veldrin {

std::unique_ptr<AnimationPreview> AnimationPreview::Start(const SharedState& state, Controls& controls) {
  try {
    if (!CheckStyleChosen(state, controls)) return nullptr;
    std::unique_ptr<AnimationPreview> preview(new AnimationPreview);
    // Events run inside the listing; a style chosen meanwhile is played as it is now.
    std::string listing_failure;
    if (!state.styles->List(controls, controls.style_index(), preview->frames_, &listing_failure)) {
      controls.ShowInformation(listing_failure);
      return nullptr;
    }
    // An empty list yields nullptr, so ShowNext's modulo never divides by zero.
    if (preview->frames_.empty()) return nullptr;
    preview->styles_ = state.styles;
    preview->interval_text_ = controls.interval_text();
    preview->qr_ = LoadImportedQr(state);
    preview->cropped_ = CroppedQrPicture(preview->qr_.get(), state.qr_info);
    // The composer keeps a pointer to qr_ and a reference to cropped_, so both are filled first;
    // the heap-held preview keeps them in place.
    preview->composer_ = std::make_unique<FrameComposer>(preview->qr_.get(), preview->cropped_);
    const Canvas& canvas = controls.canvas();
    pictures::Rendered& before = preview->before_;
    before.width = canvas.stored_width();
    before.height = canvas.stored_height();
    const std::uint32_t* pixels = canvas.pixels();
    // The product is taken in size_t so a large surface does not overflow int.
    before.pixels.assign(pixels, pixels + std::size_t(before.width) * std::size_t(before.height));
    return preview;
  } catch (const WindowGone&) {
    return nullptr;
  }
}

int AnimationPreview::ShowNext(Controls& controls) {
  // shown_ keeps counting and the modulo wraps it: with 3 frames, calls 0 to 4 show frames 0, 1,
  // 2, 0, 1.
  const std::size_t i = shown_++ % frames_.size();
  const pictures::LoadedPicture frame = styles_->Load(frames_[i]);
  composer_->Compose(controls.canvas(), frame.get(), CurrentStyleRect(*styles_, controls));
  // As the GIF stores it: the low 16 bits, in hundredths of a second.
  const int stored = static_cast<int>(static_cast<std::uint32_t>(FrameDelayFor(*styles_, frames_[i], interval_text_)) & 0xFFFFu);
  // Example: a delay of 5 shows 50 ms; 0 or 1 shows 100 ms; 70000 keeps 4464, so 44640 ms.
  return stored < 2 ? kShortDelayMs : stored * 10;
}

void AnimationPreview::Stop(Controls& controls) {
  Canvas& canvas = controls.canvas();
  canvas.Clear();
  // A zero-sized copy leaves the canvas cleared.
  if (before_.width > 0 && before_.height > 0) canvas.DrawRendered(before_, 0, 0);
}

}  // namespace veldrin
