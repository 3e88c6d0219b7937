#include "composer/style_catalogue.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace veldrin {
namespace {

constexpr StyleRow kStyles[] = {
    {1, "240 X 240", {10, 15, 240, 240}},
    {2, "282 X 282", {10, 95, 282, 282}},
    {3, "205 X 205", {23, 30, 205, 205}},
};

std::string& program_dir_storage() {
  static std::string dir;
  return dir;
}

std::function<void()>& pump_storage() {
  static std::function<void()> pump;
  return pump;
}

}  // namespace

const StyleRow* style_row(int style) {
  for (const auto& row : kStyles)
    if (row.style == style) return &row;
  return nullptr;
}

std::optional<QrRect> style_rect(int style) {
  if (const StyleRow* row = style_row(style)) return row->rect;
  return std::nullopt;
}

const char* style_size_text(int style) {
  if (const StyleRow* row = style_row(style)) return row->size_text;
  return kNoStyleSizeText;
}

void set_program_directory(std::string dir) {
  // No trailing separator: a program in the root directory has the empty text, so that its
  // style directories are /ImgRes/<n>/ with exactly one separator between the parts.
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  program_dir_storage() = std::move(dir);
}

const std::string& program_directory() { return program_dir_storage(); }

std::optional<std::string> executable_directory_from(const std::string& self_link) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(self_link, ec);
  if (ec || !exe.is_absolute()) return std::nullopt;
  const std::string s = exe.string();
  const auto slash = s.rfind('/');
  return slash == 0 ? std::string("/") : s.substr(0, slash);
}

std::optional<std::string> executable_directory() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  const std::u8string dir = std::filesystem::path(buffer).parent_path().u8string();
  return std::string(dir.begin(), dir.end());  // UTF-8 inside the program
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  std::error_code ec;
  const auto exe = std::filesystem::canonical(buffer.c_str(), ec);
  if (ec) return std::nullopt;
  return exe.parent_path().string();
#else
  return executable_directory_from("/proc/self/exe");
#endif
}

std::string style_directory(int style) {
  return program_directory() + "/ImgRes/" + std::to_string(style) + "/";
}

void set_event_pump(std::function<void()> pump) { pump_storage() = std::move(pump); }

void process_pending_events() {
  if (pump_storage()) pump_storage()();
}

bool list_style_frames(int style, FrameList& frames) {
  frames.clear();
  const std::string dir = style_directory(style);
  process_pending_events();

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
