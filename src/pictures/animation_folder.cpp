// A folder of still pictures as an animation: its files in natural name order, each loaded and
// drawn on opaque white.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pictures/animation_internal.h"

namespace veldrin::pictures {
namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// -1, 0 or 1 as a is before, equal to or after b with runs of digits taken as numbers.
int NaturalCompare(std::string_view a, std::string_view b) {
  // Bytes are compared one by one, except where both sides are at a digit: the whole run of digits
  // is then compared as a number, so "img9" sorts before "img10" (a run of one digit against a run
  // of two gives -1).
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (IsDigit(ca) && IsDigit(cb)) {
      // The numbers' digits without leading zeros: more digits is larger, else digit by digit.
      std::size_t ia = i, jb = j;
      while (ia < a.size() && a[ia] == '0') ++ia;
      while (jb < b.size() && b[jb] == '0') ++jb;
      std::size_t ea = ia, eb = jb;
      while (ea < a.size() && IsDigit(static_cast<unsigned char>(a[ea]))) ++ea;
      while (eb < b.size() && IsDigit(static_cast<unsigned char>(b[eb]))) ++eb;
      // With leading zeros gone, a longer run is a larger number whatever its digits.
      if (ea - ia != eb - jb) return ea - ia < eb - jb ? -1 : 1;
      // Runs of equal length compare as numbers when compared as strings, e.g. "12" against "09".
      if (const int c = a.substr(ia, ea - ia).compare(b.substr(jb, eb - jb)); c != 0) return c < 0 ? -1 : 1;
      // Each side moves past its own run, so "a007" and "a7" stay in step and both reach their end
      // together.
      i = ea;
      j = eb;
      continue;
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // When one name is a prefix of the other, the shorter sorts first: "img" before "img1".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  // Names whose numbers are equal, such as "a007" and "a7", fall back to plain byte order ("a007"
  // first, as '0' < '7'), so std::sort gets a strict order with no ties between different names.
  if (const int c = NaturalCompare(a, b); c != 0) return c < 0;
  // std::string_view compares as unsigned bytes (char_traits<char>::lt does).
  return a < b;
}

std::optional<std::vector<std::string>> ListFolderFrames(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  // Errors come through ec rather than exceptions; a folder that cannot be opened or read gives
  // nullopt.
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = it->path().filename().string();
    // Names starting with a dot are skipped.
    if (name.empty() || name[0] == '.') continue;
    std::error_code type_ec;
    // An entry whose type cannot be read is skipped, and type_ec is not checked, so it never fails
    // the listing.
    if (!it->is_regular_file(type_ec)) continue;
    names.push_back(std::move(name));
  }
  if (ec) return std::nullopt;
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
  return names;
}

AnimationError ReadAnimationFolder(const std::string& folder, const AnimationLimits& limits,
                                   const FrameCallback& on_frame, AnimationInfo* info) {
  AnimationInfo local;
  // With a null info the results go to a local, so the code below writes to out either way.
  AnimationInfo& out = info ? *info : local;
  out = AnimationInfo{};
  out.kind = AnimationKind::Folder;
  const auto names = ListFolderFrames(folder);
  if (!names) return AnimationError::FolderUnreadable;
  // The count is set before the empty and limit checks, so a caller sees it even when those refuse
  // the folder; it is capped at INT32_MAX.
  out.frame_count = static_cast<int>(std::min<std::size_t>(names->size(), INT32_MAX));
  if (names->empty()) return AnimationError::NoFrames;
  // A negative max_frames counts as 0, so any folder with files is then refused.
  if (names->size() > static_cast<std::size_t>(std::max(limits.max_frames, 0))) return AnimationError::TooManyFrames;

  Limits picture_limits;
  picture_limits.max_side = limits.max_side;
  picture_limits.max_pixels = limits.max_pixels;
  std::vector<std::uint8_t> rgba;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    const std::string path = (std::filesystem::path(folder) / name).string();
    LoadedPicture loaded = LoadPicture(path, picture_limits);
    if (!loaded) {
      out.file = name;
      const LoadError error = loaded.error();
      if (const auto* e = std::get_if<DecodeError>(&error); e && *e == DecodeError::TooLarge) {
        // Only the first file's refused size is reported, as it is the one that sets the canvas
        // size.
        if (i == 0) out.width = static_cast<int>(loaded.refused_width()), out.height = static_cast<int>(loaded.refused_height());
        return AnimationError::CanvasTooLarge;
      }
      return AnimationError::FrameUnreadable;
    }
    if (i == 0) {
      const Picture& first = *loaded.get();
      if (auto e = animation::CheckCanvas(first.width, first.height, limits, out); e != AnimationError::None) {
        out.file = name;
        return e;
      }
      const std::uint64_t pixels = static_cast<std::uint64_t>(first.width) * first.height;
      // The work is estimated as if every file had the first file's size; the size check on later
      // files holds them to it.
      if (auto e = animation::CheckWork(names->size(), pixels, pixels * names->size(), limits);
          e != AnimationError::None)
        return e;
    } else if (loaded.get()->width != out.width || loaded.get()->height != out.height) {
      out.file = name;
      return AnimationError::FrameSizeMismatch;
    }
    const auto rendered = RenderPicture(*loaded.get(), 0xFFFFFF);
    // The decoded picture is released before conversion, so only the rendered copy stays in
    // memory.
    loaded.reset();
    if (!rendered) {
      out.file = name;
      return AnimationError::OutOfMemory;
    }
    if (!animation::Resize(rgba, rendered->pixels.size() * 4)) return AnimationError::OutOfMemory;
    // 0xAARRGGBB to R, G, B, 255; an icon's transparency is laid onto white here.
    for (std::size_t p = 0; p < rendered->pixels.size(); ++p) {
      const std::uint32_t v = rendered->pixels[p];
      const auto a = static_cast<std::uint8_t>(v >> 24);
      std::uint8_t* o = rgba.data() + 4 * p;
      for (int c = 0; c < 3; ++c) {
        // Shifts of 16, 8 and 0 take red, green and blue from 0xAARRGGBB.
        const auto x = static_cast<std::uint8_t>(v >> (16 - 8 * c));
        o[c] = a == 255 ? x : BlendChannel(x, 255, a);
      }
      o[3] = 255;
    }
    out.frames_read = static_cast<int>(i + 1);
    // A callback returning false stops the read early with no error; frames_read holds how many
    // frames were delivered.
    if (!on_frame(animation::Frame(out.width, out.height, rgba, i))) return AnimationError::None;
  }
  return AnimationError::None;
}

}  // namespace veldrin::pictures
