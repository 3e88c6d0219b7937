// Why a file does not load as a picture, in words for the user (Chinese) and for the
// command-line tool's messages (English). Both come from the reason the load itself gave.
#pragma once

#include <string>

#include "pictures/pictures.h"

namespace veldrin {

// The reason in Chinese words, without a full stop ("文件已损坏").
std::string ReasonInChinese(const pictures::LoadError& why);
// The reason in English words, without a full stop ("the file is corrupt").
std::string ReasonInEnglish(const pictures::LoadError& why);

// The message shown when an imported file cannot be read as a picture:
// "无法读取这个图片：" followed by the reason.
std::string UnreadablePictureMessage(const pictures::LoadError& why);
// The same for a failed load; a picture refused as too large says its size and, where its limits
// are a square's, the largest size taken ("无法读取这个图片：图片太大（8193 × 8193 像素，最大 8192 × 8192）").
std::string UnreadablePictureMessage(const pictures::LoadedPicture& failed);

}  // namespace veldrin
