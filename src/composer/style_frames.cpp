/*
 * Supplies the built-in styles' frame lists and pictures from one of two sources. One source is
 * the style folders on disk, listed through list_style_frames under the program directory. The
 * other is picture files held in memory, keyed by "<style>/<name>". The base class gives a style's
 * shape from the built-in table and gives no frame delay of its own.
 */
#include "composer/style_frames.h"

#include <span>
#include <utility>

#include "composer/controls.h"

namespace veldrin {

std::optional<StyleShape> StyleFrames::Shape(int style) const {
  const StyleRow* row = FindStyleRow(style);
  if (!row) return std::nullopt;
  // Built-in rows never keep their frames' size.
  return StyleShape{row->rect, row->size_text, false};
}

std::optional<std::int32_t> StyleFrames::FrameDelay(const std::string&) const { return std::nullopt; }

bool StyleFolders::List(Controls& controls, int style, FrameList& frames, std::string* failure) const {
  return list_style_frames(controls, program_dir_, style, frames, failure);
}

pictures::LoadedPicture StyleFolders::Load(const std::string& frame) const { return pictures::LoadPicture(frame); }

pictures::SizedPicture StyleFolders::LoadSized(const std::string& frame) const {
  return pictures::LoadSizedPicture(frame);
}

void StylesInMemory::Add(int style, const std::string& name, Bytes file) {
  const std::string key = std::to_string(style) + "/" + name;
  // Only a name's first Add appends it to the order, so re-adding replaces the bytes but keeps the
  // place: Add(1,"a"), Add(1,"b"), Add(1,"a") lists "1/a", "1/b".
  if (files_.find(key) == files_.end()) order_[style].push_back(key);
  files_[key] = std::move(file);
}

bool StylesInMemory::List(Controls& controls, int style, FrameList& frames, std::string*) const {
  frames.clear();
  // Listing never fails: a style never added gives an empty list and true.
  controls.ProcessPendingEvents();
  if (const auto it = order_.find(style); it != order_.end()) frames = it->second;
  return true;
}

pictures::LoadedPicture StylesInMemory::Load(const std::string& frame) const {
  const auto it = files_.find(frame);
  // A null byte pointer counts as a missing file, like an unknown name.
  if (it == files_.end() || !it->second) return pictures::LoadedPicture(pictures::FileError::Missing);
  return pictures::LoadPicture(std::span<const std::uint8_t>(*it->second));
}

pictures::SizedPicture StylesInMemory::LoadSized(const std::string& frame) const {
  const auto it = files_.find(frame);
  if (it == files_.end() || !it->second) {
    // Width and height stay at their defaults on failure.
    pictures::SizedPicture none;
    none.picture = pictures::LoadedPicture(pictures::FileError::Missing);
    return none;
  }
  return pictures::LoadSizedPicture(std::span<const std::uint8_t>(*it->second));
}

}  // namespace veldrin
