// The frame-interval box as the styles change. A user's own animation brings its own delays,
// which generation uses when the box is empty: so when such a style is chosen and the box still
// holds the text the program put there, the box is emptied; when a built-in style is chosen again
// and the box is still as the program emptied it, the program's text comes back. Whatever the
// user typed is never changed.
#pragma once

#include <optional>
#include <string>

namespace veldrin {

// The text the program puts into the interval box.
inline constexpr const char* kDefaultIntervalText = "8";
// Shown in the emptied box.
inline constexpr const char* kOwnDelaysPlaceholder = "动图自带的帧间隔";

class IntervalDefault {
 public:
  explicit IntervalDefault(std::string program_text = kDefaultIntervalText) : program_text_(std::move(program_text)) {}

  // A style was chosen: `own` whether it is a user's own animation, `text` what the box holds,
  // `typed` whether the user has changed the box since the program last wrote it. Returns the
  // text the box is to hold now, or nothing when it stays as it is.
  std::optional<std::string> StyleChosen(bool own, const std::string& text, bool typed);

  // Whether the box is empty because the program emptied it.
  bool emptied() const { return emptied_; }

 private:
  std::string program_text_;
  bool emptied_ = false;
};

}  // namespace veldrin
