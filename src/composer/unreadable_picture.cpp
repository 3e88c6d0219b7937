#include "composer/unreadable_picture.h"

#include <filesystem>
#include <system_error>
#include <variant>

#include "pictures/file_bytes.h"

namespace veldrin {

UnreadablePicture diagnose_unreadable_picture(const std::string& path) {
  namespace fs = std::filesystem;
  using Why = UnreadablePicture::Why;
  if (path.empty()) return {Why::NoName};
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {Why::Directory};
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return {Why::Missing};
  if (fs::is_regular_file(status) && fs::file_size(path, ec) > pictures::kMaxFileBytes && !ec)
    return {Why::TooLarge};
  const auto bytes = pictures::ReadWholeFile(path);
  if (!bytes) return {Why::CannotRead};
  if (bytes->size() < 8) return {Why::TooShort};
  const pictures::DecodeResult result = pictures::Decode(*bytes);
  if (const auto* e = std::get_if<pictures::DecodeError>(&result)) return {Why::Decode, *e};
  return {Why::Unknown};
}

std::string reason_in_chinese(const UnreadablePicture& problem) {
  using Why = UnreadablePicture::Why;
  using pictures::DecodeError;
  switch (problem.why) {
    case Why::NoName: return "没有给出文件名";
    case Why::Directory: return "这是一个文件夹";
    case Why::Missing: return "文件不存在";
    case Why::CannotRead: return "文件无法打开或读取";
    case Why::TooLarge: return "文件太大，不是能读取的图片";
    case Why::TooShort: return "文件太短，不是图片";
    case Why::Unknown: return "读取时出错";
    case Why::Decode:
      switch (problem.error) {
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
  return "读取时出错";
}

std::string reason_in_english(const UnreadablePicture& problem) {
  using Why = UnreadablePicture::Why;
  switch (problem.why) {
    case Why::NoName: return "no file name";
    case Why::Directory: return "is a directory";
    case Why::Missing: return "no such file";
    case Why::CannotRead: return "cannot be opened or read";
    case Why::TooLarge: return "larger than any picture file";
    case Why::TooShort: return "too short to be a picture";
    case Why::Unknown: return "not loadable";
    case Why::Decode: return pictures::DescribeError(problem.error);
  }
  return "not loadable";
}

std::string unreadable_picture_message(const UnreadablePicture& problem) {
  return "无法读取这个图片：" + reason_in_chinese(problem);
}

}  // namespace veldrin
