// Telling an animation's kind, the reasons given for a refusal and the checks every reader shares.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pictures/animation_internal.h"

namespace veldrin::pictures {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

// Whether an acTL chunk comes before the first IDAT. Only the chunk lengths are followed here;
// the reader checks the rest.
bool HasAnimationControl(std::span<const std::uint8_t> file) {
  // Chunks start after the 8-byte signature. Each is a 4-byte length, a 4-byte type, the data and
  // a 4-byte CRC, hence the step of 12 bytes plus the length; the loop needs the length and type
  // present.
  std::size_t pos = 8;
  while (pos + 8 <= file.size()) {
    // Widened to 64 bits so pos + 12 + length cannot wrap. A length of 0xFFFFFFFF simply lands
    // past the end and ends the scan with false.
    const std::uint64_t length = Be32(file, pos);
    const char* type = reinterpret_cast<const char*>(file.data() + pos + 4);
    if (std::memcmp(type, "acTL", 4) == 0) return true;
    // Image data or the end chunk reached before any acTL means a still PNG.
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
    const std::uint64_t next = pos + 12 + length;
    // A chunk that runs past the bytes given ends the scan, so a cut-off prefix is taken as a
    // plain Png.
    if (next > file.size()) return false;
    pos = static_cast<std::size_t>(next);
  }
  return false;
}

}  // namespace

std::optional<AnimationKind> SniffAnimation(std::span<const std::uint8_t> file) {
  if (file.size() >= 6 && (std::memcmp(file.data(), "GIF87a", 6) == 0 || std::memcmp(file.data(), "GIF89a", 6) == 0))
    return AnimationKind::Gif;
  if (file.size() >= 8 && std::memcmp(file.data(), kPngSignature, 8) == 0)
    return HasAnimationControl(file) ? AnimationKind::Apng : AnimationKind::Png;
  // A WebP's RIFF header has "RIFF", a 4-byte size, then "WEBP" at offset 8. A VP8X chunk's type
  // sits at 12 and its size at 16, so its first flags byte is byte 20.
  if (file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 && std::memcmp(file.data() + 8, "WEBP", 4) == 0) {
    // An extended header (VP8X) carries the animation flag in its first byte.
    const bool animated = file.size() >= 21 && std::memcmp(file.data() + 12, "VP8X", 4) == 0 && (file[20] & 0x02) != 0;
    return animated ? AnimationKind::AnimatedWebp : AnimationKind::StillWebp;
  }
  return std::nullopt;
}

std::string DescribeAnimationError(AnimationError e, const AnimationLimits& limits, const std::string& file) {
  std::string reason;
  switch (e) {
    case AnimationError::None: reason = "成功"; break;
    case AnimationError::Unrecognised: reason = "不是动图"; break;
    case AnimationError::Truncated: reason = "文件不完整"; break;
    case AnimationError::Corrupt: reason = "文件已损坏"; break;
    case AnimationError::Unsupported: reason = "不支持的动图格式"; break;
    case AnimationError::NoFrames: reason = "动图中没有图像"; break;
    case AnimationError::TooManyFrames: reason = "帧数超过 " + std::to_string(limits.max_frames); break;
    case AnimationError::CanvasTooLarge: reason = "动图画面太大"; break;
    case AnimationError::OverBudget: reason = "动图太复杂"; break;
    case AnimationError::FileTooLarge: reason = "文件太大"; break;
    case AnimationError::OutOfMemory: reason = "内存不足"; break;
    case AnimationError::FolderUnreadable: reason = "无法读取文件夹"; break;
    case AnimationError::FrameUnreadable: reason = "无法读取图片"; break;
    case AnimationError::FrameSizeMismatch: reason = "图片大小与第一帧不同"; break;
  }
  // A name, when given, follows the reason after a full-width colon.
  if (!file.empty()) reason += "：" + file;
  return reason;
}

namespace animation {

AnimationError CheckCanvas(std::int64_t width, std::int64_t height, const AnimationLimits& limits,
                           AnimationInfo& info) {
  // The sides are stored before any check, clamped to INT32_MAX, so info holds the canvas even
  // when it is refused.
  info.width = static_cast<int>(std::min<std::int64_t>(width, INT32_MAX));
  info.height = static_cast<int>(std::min<std::int64_t>(height, INT32_MAX));
  if (width <= 0 || height <= 0) return AnimationError::Corrupt;
  // Both sides have passed the max_side check, so each is below 2^32 and the 64-bit product cannot
  // overflow.
  if (width > limits.max_side || height > limits.max_side ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limits.max_pixels)
    return AnimationError::CanvasTooLarge;
  return AnimationError::None;
}

AnimationError CheckWork(std::uint64_t frames, std::uint64_t canvas_pixels, std::uint64_t rect_pixels,
                         const AnimationLimits& limits) {
  if (frames == 0) return AnimationError::NoFrames;
  // A negative max_frames counts as 0, so every frame count is then too many.
  if (frames > static_cast<std::uint64_t>(std::max(limits.max_frames, 0))) return AnimationError::TooManyFrames;
  // frames <= max_frames (an int) and canvas_pixels <= max_pixels: the product fits when the
  // canvas check came first; saturate anyway.
  const std::uint64_t canvases =
      canvas_pixels != 0 && frames > UINT64_MAX / canvas_pixels ? UINT64_MAX : frames * canvas_pixels;
  // Rectangles are compared with the budget left after the canvases instead of being added to
  // them, so the sum cannot overflow. The subtraction is reached only when canvases <=
  // max_work_pixels. Example: 300 frames of 1000 by 1000 use the whole default budget, so any
  // decoded rectangle pixel is OverBudget.
  if (canvases > limits.max_work_pixels || rect_pixels > limits.max_work_pixels - canvases)
    return AnimationError::OverBudget;
  return AnimationError::None;
}

int DelayMs(std::uint32_t num, std::uint32_t den) {
  // A denominator of 0 means 100, as APNG defines. Example: 7/0 gives 70 ms; 1/3 gives 333.33,
  // rounded to 333.
  if (den == 0) den = 100;
  const double ms = std::round(1000.0 * num / den);
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

}  // namespace animation

AnimationError ReadAnimation(std::span<const std::uint8_t> file, const AnimationLimits& limits,
                             const FrameCallback& on_frame, AnimationInfo* info) {
  AnimationInfo local;
  AnimationInfo& out = info ? *info : local;
  // Reset first so nothing from an earlier read remains; `local` lets callers pass null.
  out = AnimationInfo{};
  const auto kind = SniffAnimation(file);
  if (!kind) return AnimationError::Unrecognised;
  out.kind = *kind;
  // The kind is recorded before the size check, so a file that is too large still reports what it
  // is.
  if (file.size() > limits.max_file_bytes) return AnimationError::FileTooLarge;
  switch (*kind) {
    case AnimationKind::Gif: return animation::ReadGif(file, limits, on_frame, out);
    case AnimationKind::Apng:
    case AnimationKind::Png: return animation::ReadPng(file, limits, on_frame, out);
    case AnimationKind::AnimatedWebp:
    case AnimationKind::StillWebp: return animation::ReadWebp(file, limits, on_frame, out);
    // SniffAnimation never answers Folder, so this only falls through to Unrecognised.
    case AnimationKind::Folder: break;
  }
  return AnimationError::Unrecognised;
}

}  // namespace veldrin::pictures
