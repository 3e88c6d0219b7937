#include "composer/interval_default.h"

namespace veldrin {

std::optional<std::string> IntervalDefault::StyleChosen(bool own, const std::string& text, bool typed) {
  if (typed) {
    // The box is the user's now, whatever it holds.
    emptied_ = false;
    return std::nullopt;
  }
  if (own) {
    if (emptied_ || text != program_text_) return std::nullopt;
    emptied_ = true;
    return std::string();
  }
  if (!emptied_) return std::nullopt;
  emptied_ = false;
  return program_text_;
}

}  // namespace veldrin
