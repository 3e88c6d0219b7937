// Every style the drop-down list offers: the three built-in styles from their source (the style
// folders, or frames held in memory), then the user's own animations kept as styles, from index
// kFirstOwnStyle on, in the order they were kept.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composer/own_styles.h"
#include "composer/style_frames.h"

namespace veldrin {

class StyleLibrary final : public StyleFrames {
 public:
  explicit StyleLibrary(std::shared_ptr<const StyleFrames> builtin) : builtin_(std::move(builtin)) {}

  bool List(Controls& controls, int style, FrameList& frames, std::string* failure = nullptr) const override;
  pictures::LoadedPicture Load(const std::string& frame) const override;
  pictures::SizedPicture LoadSized(const std::string& frame) const override;
  std::optional<StyleShape> Shape(int style) const override;
  std::optional<std::int32_t> FrameDelay(const std::string& frame) const override;

  // The user's own styles.
  const std::vector<OwnStyle>& own() const { return own_; }
  // The own style at drop-down index `style`; nullptr for any other index.
  const OwnStyle* FindOwn(int style) const;
  // The drop-down index of own style `i`.
  static int OwnIndex(std::size_t i) { return kFirstOwnStyle + static_cast<int>(i); }
  // The entry the drop-down list shows for an own style.
  static std::string EntryText(const OwnStyle& style) { return "自定义：" + style.name; }

  // Reads the kept styles under `root` afresh (replacing those held). Returns the message for
  // the damaged ones that were skipped, or why the folder is not used (nothing is listed then),
  // "" when there is nothing to say.
  std::string LoadOwn(const std::string& root);
  // The folders of the damaged styles the last LoadOwn skipped.
  const std::vector<std::string>& damaged() const { return damaged_; }
  // Says which kept styles are damaged, as LoadOwn's message, and asks whether to remove them
  // (No by default, Question::RemoveDamagedStyles). Yes removes their folders and says what could
  // not be removed; No leaves them, to be said again at the next start. Nothing when none is.
  void OfferToRemoveDamaged(Controls& controls);
  // Adds a style that was kept (CommitOwnStyle); returns its drop-down index.
  int AddOwn(OwnStyle style);
  // Removes own style `style` (a drop-down index) from disk and from the list. False with the
  // reason when its folder could not be removed (it stays listed then).
  bool RemoveOwn(int style, std::string* failure);

 private:
  const StyleFrames& SourceOf(const std::string& frame) const;
  const OwnStyle* OwnerOf(const std::string& frame, std::size_t* index) const;

  std::shared_ptr<const StyleFrames> builtin_;
  std::vector<OwnStyle> own_;
  std::vector<std::string> damaged_;
  std::string damaged_message_;
};

}  // namespace veldrin
