// The three fingerprint styles: frame directories, recommended QR sizes and QR rectangles.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veldrin {

struct QrRect {
  int left, top, width, height;
};

struct StyleRow {
  int style;               // 1..3
  const char* size_text;   // "240 X 240"
  QrRect rect;
};

// Rows for styles 1..3; lookups give nullopt / nullptr outside 1..3.
const StyleRow* FindStyleRow(int style);
std::optional<QrRect> StyleRect(int style);
const char* StyleSizeText(int style);   // "0 X 0" outside 1..3
inline constexpr const char* kNoStyleSizeText = "0 X 0";

class Controls;

// The program directory as the state keeps it: no trailing separator, so that a program in the
// root directory has the empty text and its style directories are /ImgRes/<n>/.
std::string ProgramDirectoryText(std::string dir);
// The program directory itself is files::ExecutableDirectory (files/executable_directory.h).

// Style directory text: program directory + "/ImgRes/" + style in decimal + "/".
std::string StyleDirectory(const std::string& program_dir, int style);

using FrameList = std::vector<std::string>;
// Fills `frames` (emptied first) with the full path of every non-directory entry of the style
// directory, ascending by the bytes of the name, read afresh each call. Lets pending events run
// once (through `controls`) before listing. A directory without such entries gives an empty
// list; false (and an empty list) when the directory cannot be read, *failure (when given) then
// being the message that says which and why.
bool list_style_frames(Controls& controls, const std::string& program_dir, int style, FrameList& frames,
                       std::string* failure = nullptr);

}  // namespace veldrin
