#include "composer/style_catalogue.h"

#include "composer/controls.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace veldrin {
namespace {

constexpr StyleRow kStyles[] = {
    {1, "240 X 240", {10, 15, 240, 240}},
    {2, "282 X 282", {10, 95, 282, 282}},
    {3, "205 X 205", {23, 30, 205, 205}},
};

}  // namespace

const StyleRow* FindStyleRow(int style) {
  for (const auto& row : kStyles)
    if (row.style == style) return &row;
  return nullptr;
}

std::optional<QrRect> StyleRect(int style) {
  if (const StyleRow* row = FindStyleRow(style)) return row->rect;
  return std::nullopt;
}

const char* StyleSizeText(int style) {
  if (const StyleRow* row = FindStyleRow(style)) return row->size_text;
  return kNoStyleSizeText;
}

std::string ProgramDirectoryText(std::string dir) {
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string StyleDirectory(const std::string& program_dir, int style) {
  return program_dir + "/ImgRes/" + std::to_string(style) + "/";
}

namespace {

// Why a folder could not be listed, in the user's words.
std::string ListingFailureReason(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return "文件夹不存在";
  if (ec == std::errc::not_a_directory) return "路径中有一部分不是文件夹";
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    return "没有读取该文件夹的权限";
  return "读取文件夹时出错（" + ec.message() + "）";
}

}  // namespace

bool list_style_frames(Controls& controls, const std::string& program_dir, int style, FrameList& frames,
                       std::string* failure) {
  frames.clear();
  const std::string dir = StyleDirectory(program_dir, style);
  controls.ProcessPendingEvents();

  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;  // symlinks to directories count as directories
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    // Nothing of a folder that could not be read in full is listed: a generation from part of
    // the frames would look complete.
    if (failure) *failure = "无法读取样式的帧：" + dir + "\n原因：" + ListingFailureReason(ec) + "。";
    return false;
  }
  std::sort(names.begin(), names.end());  // ascending by the bytes of the name
  frames.reserve(names.size());
  for (auto& name : names) frames.push_back(dir + name);
  return true;
}

}  // namespace veldrin
