// Why a file does not load as a picture, in words for the user (Chinese) and for the
// command-line tool's messages (English). One diagnosis serves both.
#pragma once

#include <optional>
#include <string>

#include "pictures/pictures.h"

namespace veldrin {

struct UnreadablePicture {
  enum class Why {
    NoName,      // the empty name
    Directory,   // a folder of that name
    Missing,     // nothing of that name
    CannotRead,  // it exists but cannot be opened or read
    TooLarge,    // larger than any picture file
    TooShort,    // fewer than 8 bytes
    Decode,      // the decoder refused it: see `error`
    Unknown,     // it decodes now (the file changed, or memory was short when it was loaded)
  };
  Why why = Why::Unknown;
  pictures::DecodeError error = pictures::DecodeError::Corrupt;
};

// Reads the file again and finds out why LoadPicture gave 0 for it. Call it only after a load
// failed: it decodes the whole file once more.
UnreadablePicture diagnose_unreadable_picture(const std::string& path);

// The reason in Chinese words, without a full stop ("文件已损坏").
std::string reason_in_chinese(const UnreadablePicture& problem);
// The reason in English words, without a full stop ("the file is corrupt").
std::string reason_in_english(const UnreadablePicture& problem);

// The message shown when an imported file cannot be read as a picture:
// "无法读取这个图片：" followed by the reason.
std::string unreadable_picture_message(const UnreadablePicture& problem);

}  // namespace veldrin
