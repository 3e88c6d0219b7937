/*
 * Puts the built-in source and the user's own styles behind one StyleFrames. Indexes below
 * kFirstOwnStyle go to the built-in source, and higher ones go to own_ by position. A frame is
 * routed by name: one found in an own style's frame list is loaded here, under limits from that
 * style's width and height, and any other goes to the built-in source. LoadOwn replaces own_ and
 * records the damaged folders for OfferToRemoveDamaged. AddOwn and RemoveOwn change own_ in place.
 */
#include "composer/style_library.h"

#include <algorithm>
#include <cstdint>

#include "composer/controls.h"

namespace veldrin {

const OwnStyle* StyleLibrary::FindOwn(int style) const {
  if (style < kFirstOwnStyle) return nullptr;
  // Drop-down index 5 maps to own_[1], and is nullptr unless at least two own styles are held.
  const auto i = static_cast<std::size_t>(style - kFirstOwnStyle);
  return i < own_.size() ? &own_[i] : nullptr;
}

const OwnStyle* StyleLibrary::OwnerOf(const std::string& frame, std::size_t* index) const {
  for (const OwnStyle& style : own_) {
    // A prefix test skips styles whose folder does not begin the name; the first style whose frame
    // list holds the name wins.
    if (frame.rfind(style.folder, 0) != 0) continue;
    for (std::size_t i = 0; i < style.frames.size(); ++i) {
      if (style.frames[i] == frame) {
        if (index) *index = i;
        return &style;
      }
    }
  }
  return nullptr;
}

bool StyleLibrary::List(Controls& controls, int style, FrameList& frames, std::string* failure) const {
  if (style < kFirstOwnStyle) return builtin_->List(controls, style, frames, failure);
  // Cleared before events run, so an index with no own style left gives an empty list and true.
  frames.clear();
  controls.ProcessPendingEvents();
  // The list may have changed while events ran.
  if (const OwnStyle* own = FindOwn(style)) frames = own->frames;
  return true;
}

namespace {

// A kept style's frames are PNG files of the size its style.txt gives: a larger one (a file put
// there by hand) is refused at its header, before anything is decoded.
pictures::Limits OwnFrameLimits(const OwnStyle& style) {
  pictures::Limits limits;
  // A 240 × 240 style gives max_side 240 and max_pixels 57600.
  limits.max_side = static_cast<std::uint32_t>(std::max(style.width, style.height));
  limits.max_pixels = static_cast<std::uint64_t>(style.width) * static_cast<std::uint64_t>(style.height);
  return limits;
}

}  // namespace

pictures::LoadedPicture StyleLibrary::Load(const std::string& frame) const {
  if (const OwnStyle* own = OwnerOf(frame, nullptr)) return pictures::LoadPicture(frame, OwnFrameLimits(*own));
  return builtin_->Load(frame);
}

pictures::SizedPicture StyleLibrary::LoadSized(const std::string& frame) const {
  if (const OwnStyle* own = OwnerOf(frame, nullptr)) {
    pictures::SizedPicture sized;
    sized.picture = pictures::LoadPicture(frame, OwnFrameLimits(*own));
    // Own frames report their decoded size; on a failed load width and height keep their defaults.
    if (const pictures::Picture* picture = sized.picture.get()) {
      sized.width = picture->width;
      sized.height = picture->height;
    }
    return sized;
  }
  return builtin_->LoadSized(frame);
}

std::optional<StyleShape> StyleLibrary::Shape(int style) const {
  if (style < kFirstOwnStyle) return builtin_->Shape(style);
  const OwnStyle* own = FindOwn(style);
  if (!own) return std::nullopt;
  // The size text comes from the square's width alone: a square 200 wide gives "200 X 200".
  const std::string side = std::to_string(own->square.width);
  return StyleShape{own->square, side + " X " + side, true};
}

std::optional<std::int32_t> StyleLibrary::FrameDelay(const std::string& frame) const {
  std::size_t i = 0;
  // Reads the delay at the frame's position in its style, so delays needs an entry for each listed
  // frame.
  if (const OwnStyle* own = OwnerOf(frame, &i)) return own->delays[i];
  return builtin_->FrameDelay(frame);
}

std::string StyleLibrary::LoadOwn(const std::string& root) {
  std::vector<std::string> skipped;
  std::string refused;
  damaged_.clear();
  damaged_message_.clear();
  own_ = LoadOwnStyles(root, &skipped, &refused, &damaged_);
  // A refused folder takes precedence, and damaged_message_ then stays empty.
  if (!refused.empty()) return refused;
  if (skipped.empty()) return {};
  std::string message = "以下自定义样式已损坏，已跳过：";
  for (const std::string& s : skipped) message += "\n" + s;
  // Kept so that OfferToRemoveDamaged can repeat it before its question.
  damaged_message_ = message;
  return message;
}

void StyleLibrary::OfferToRemoveDamaged(Controls& controls) {
  if (damaged_.empty()) return;
  const std::string question = damaged_message_ + "\n\n" +
                               (damaged_.size() == 1 ? "要删除这个已损坏的样式吗？它的文件夹会被删除，不能恢复。"
                                                     : "要删除这些已损坏的样式吗？它们的文件夹会被删除，不能恢复。");
  if (!controls.AskQuestion(Controls::Question::RemoveDamagedStyles, question)) return;
  std::string failures;
  for (const std::string& folder : damaged_) {
    std::string why;
    if (!RemoveDamagedOwnStyle(folder, &why)) failures += "\n" + why;
  }
  // Cleared even when some removals failed, so the offer is not repeated in this run.
  damaged_.clear();
  if (!failures.empty()) controls.ShowInformation("无法删除已损坏的自定义样式：" + failures);
}

int StyleLibrary::AddOwn(OwnStyle style) {
  own_.push_back(std::move(style));
  // With two own styles already held, the new one gets index 6.
  return OwnIndex(own_.size() - 1);
}

bool StyleLibrary::RemoveOwn(int style, std::string* failure) {
  const OwnStyle* own = FindOwn(style);
  if (!own) return false;
  // The folder is removed first; on failure the list is left unchanged.
  if (!RemoveOwnStyle(*own, failure)) return false;
  // Every later own style moves down one drop-down index.
  own_.erase(own_.begin() + (style - kFirstOwnStyle));
  return true;
}

}  // namespace veldrin
