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

bool list_style_frames(Controls& controls, const std::string& program_dir, int style, FrameList& frames) {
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
  std::sort(names.begin(), names.end());  // ascending by the bytes of the name
  frames.reserve(names.size());
  for (auto& name : names) frames.push_back(dir + name);
  return true;
}

}  // namespace veldrin
