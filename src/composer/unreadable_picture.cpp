/*
 * Turns a picture load's error, a variant holding either a file error or a decode error, into a
 * reason: in Chinese for the user, in English for the command line. The import's message is built
 * around the Chinese reason. A decode refused as too large with known dimensions reports those
 * dimensions and, when a limit is known, the largest square taken.
 */
#include "composer/unreadable_picture.h"

#include <variant>

namespace veldrin {

using pictures::DecodeError;
using pictures::FileError;

std::string ReasonInChinese(const pictures::LoadError& why) {
  if (const auto* file = std::get_if<FileError>(&why)) {
    switch (*file) {
      case FileError::NoName: return "没有给出文件名";
      case FileError::Directory: return "这是一个文件夹";
      case FileError::Missing: return "文件不存在";
      // A non-regular file and an unreadable one share a reason.
      case FileError::NotRegular:
      case FileError::Unreadable: return "文件无法打开或读取";
      case FileError::TooLarge: return "文件太大，不是能读取的图片";
      case FileError::TooShort: return "文件太短，不是图片";
    }
    // Reached only by a value outside the listed cases.
    return "读取时出错";
  }
  // Anything not a FileError is taken to be a DecodeError.
  switch (std::get<DecodeError>(why)) {
    case DecodeError::Truncated: return "文件不完整，数据没有写完就结束了";
    case DecodeError::Corrupt: return "文件已损坏";
    case DecodeError::Unsupported: return "不支持这种格式的变体";
    case DecodeError::TooLarge: return "图片的尺寸太大";
    case DecodeError::Unrecognised: return "不是能识别的图片格式";
    case DecodeError::OutOfMemory: return "内存不足";
    case DecodeError::OverBudget: return "读取它所需的计算量或内存远超这种尺寸的图片应有的量";
  }
  return "文件已损坏";
}

std::string ReasonInEnglish(const pictures::LoadError& why) {
  if (const auto* file = std::get_if<FileError>(&why)) {
    switch (*file) {
      case FileError::NoName: return "no file name";
      case FileError::Directory: return "is a directory";
      case FileError::Missing: return "no such file";
      case FileError::NotRegular:
      case FileError::Unreadable: return "cannot be opened or read";
      case FileError::TooLarge: return "larger than any picture file";
      case FileError::TooShort: return "too short to be a picture";
    }
    return "not loadable";
  }
  // English decode reasons come from pictures::DescribeError, not from this file.
  return pictures::DescribeError(std::get<DecodeError>(why));
}

std::string UnreadablePictureMessage(const pictures::LoadError& why) {
  return "无法读取这个图片：" + ReasonInChinese(why);
}

std::string UnreadablePictureMessage(const pictures::LoadedPicture& failed) {
  const pictures::LoadError why = failed.error();
  if (const auto* decode = std::get_if<DecodeError>(&why);
      decode != nullptr && *decode == DecodeError::TooLarge && failed.refused_width() > 0 && failed.refused_height() > 0)
  {
    std::string text = "无法读取这个图片：图片太大（" + std::to_string(failed.refused_width()) + " × " +
                       std::to_string(failed.refused_height()) + " 像素";
    // One limit serves both sides, and a limit of zero or less leaves the maximum out.
    if (const std::int64_t limit = failed.refused_limit(); limit > 0)
      text += "，最大 " + std::to_string(limit) + " × " + std::to_string(limit);
    return text + "）";
  }
  return UnreadablePictureMessage(why);
}

}  // namespace veldrin
