// A user's own animations kept as styles: each in a folder of its own under the styles folder
// ($XDG_DATA_HOME/veldrin/styles, else ~/.local/share/veldrin/styles), holding its frames as PNG
// files (frame0001.png, frame0002.png, ...) and a small text file, style.txt:
//
//   veldrin-style 1
//   name <the animation's file name, as shown in the list>
//   size <width> <height>
//   square <left> <top> <side>
//   delays <hundredths of a second for each frame, in order>
//
// The folder is made under a hidden name while an animation is brought in and takes its kept
// name ("style-XXXXXX") only once its square is confirmed, so that a folder of that name is
// always complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "composer/style_catalogue.h"

namespace veldrin {

// The largest animation side kept: larger animations are scaled down to fit.
inline constexpr int kOwnStyleMaxSide = 1000;
// The most frames an animation of one's own may have.
inline constexpr int kOwnStyleMaxFrames = 300;
// The prefix of a folder whose animation is still being brought in.
inline constexpr const char* kIncomingPrefix = ".incoming-";

struct OwnStyle {
  std::string folder;                // full path, ending in '/'
  std::string name;                  // shown after "自定义："
  int width = 0, height = 0;         // every frame's size
  QrRect square{};                   // where the code goes: left, top, side (width == height)
  std::vector<std::int32_t> delays;  // hundredths of a second, one per frame
  std::vector<std::string> frames;   // full paths, in order
};

// The styles folder: $XDG_DATA_HOME/veldrin/styles when XDG_DATA_HOME is an absolute path,
// else $HOME/.local/share/veldrin/styles; empty when neither is known.
std::string OwnStylesFolder();

// Reads the kept style in `folder`; nothing, with the reason in *failure, when it is damaged
// (style.txt missing or malformed, a frame file missing or a symbolic link, the square outside
// the frames).
std::optional<OwnStyle> ReadOwnStyle(const std::string& folder, std::string* failure);

// The file name of frame `index` (from 0) in a kept style's folder.
std::string OwnFrameName(std::size_t index);

// Writes style.txt for `style` into its folder (the frames are there already). False with the
// reason when it cannot be written whole.
bool WriteOwnStyleFile(const OwnStyle& style, std::string* failure);

// Why the styles folder `root` is not to be used, as a sentence that names it; empty when it may
// be: it does not exist yet, or it is a folder (not a link) of this user's own that no one else
// may write to. Another user's folder, or one that others may write to, could hold frames and
// names that someone else put there, and its entries are not this user's to remove.
std::string OwnStylesFolderProblem(const std::string& root);

// The kept styles under `root`, in the order they were kept (oldest first). Folders that are not
// kept styles are passed over; damaged ones are skipped and named in *skipped (the folder's
// name and why), their full paths in *damaged_folders when given. An incoming folder older than a
// day (an import that never finished) is removed. A folder that is not to be used
// (OwnStylesFolderProblem) lists nothing and nothing in it is removed; the reason is in *refused.
std::vector<OwnStyle> LoadOwnStyles(const std::string& root, std::vector<std::string>* skipped,
                                    std::string* refused = nullptr,
                                    std::vector<std::string>* damaged_folders = nullptr);

// Removes the folder of a damaged kept style, as LoadOwnStyles named it: only a folder of a kept
// style's name that is still a folder of its own (not a link). False with the reason otherwise.
bool RemoveDamagedOwnStyle(const std::string& folder, std::string* failure);

// Gives the complete folder `incoming` (frames and style.txt written) its kept name under the
// same parent; the style's folder and frame paths follow. False with the reason otherwise.
bool CommitOwnStyle(OwnStyle& style, std::string* failure);

// Removes a kept style's folder and everything in it. False with the reason when something of it
// is left.
bool RemoveOwnStyle(const OwnStyle& style, std::string* failure);

}  // namespace veldrin
