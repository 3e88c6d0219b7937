#include "composer/animation_import.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "canvas/canvas.h"
#include "composer/unreadable_picture.h"
#include "pictures/animation.h"
#include "pictures/file_bytes.h"
#include "pictures/pictures.h"

namespace veldrin {

void ChangeMap::Add(const std::uint32_t* pixels, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (previous_.empty()) {
    width_ = width;
    height_ = height;
    change_.assign(n, 0);
    previous_.assign(pixels, pixels + n);
    return;
  }
  if (width != width_ || height != height_) return;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t a = previous_[i], b = pixels[i];
    if (((a ^ b) & 0xFFFFFFu) == 0) continue;
    int most = 0;
    for (int shift = 0; shift <= 16; shift += 8)
      most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    change_[i] = static_cast<std::uint8_t>(std::max<int>(change_[i], most));
    previous_[i] = b;
  }
}

QrRect ChangeMap::SuggestSquare() const {
  const int shorter = std::min(width_, height_);
  if (shorter <= 0) return QrRect{0, 0, 0, 0};
  // side[x] for the row being scanned: the side of the largest still square whose bottom-right
  // corner is (x, y).
  std::vector<int> above(static_cast<std::size_t>(width_) + 1, 0), row(static_cast<std::size_t>(width_) + 1, 0);
  int best = 0;
  QrRect found{};
  // Twice the centre, so that distances stay whole numbers.
  const long long cx2 = width_, cy2 = height_;
  long long best_distance = 0;
  for (int y = 0; y < height_; ++y) {
    row[0] = 0;
    for (int x = 0; x < width_; ++x) {
      const bool still = change_[static_cast<std::size_t>(y) * width_ + x] <= kStillTolerance;
      const int side = still ? 1 + std::min({above[x], above[x + 1], row[x]}) : 0;
      row[x + 1] = side;
      if (side == 0 || side < best) continue;
      // Of the squares of this side ending here, the one at (x, y) bottom-right.
      const int left = x - side + 1, top = y - side + 1;
      const long long dx = 2LL * left + side - cx2, dy = 2LL * top + side - cy2;
      const long long distance = dx * dx + dy * dy;
      if (side > best || distance < best_distance) {
        best = side;
        best_distance = distance;
        found = QrRect{left, top, side, side};
      }
    }
    std::swap(above, row);
  }
  if (best * 3 >= shorter) return found;
  const int side = std::max(1, static_cast<int>(std::lround(shorter * 0.6)));
  return QrRect{(width_ - side) / 2, (height_ - side) / 2, side, side};
}

std::int32_t DelayHundredths(int delay_ms) {
  const long long cs = (static_cast<long long>(std::max(delay_ms, 0)) + 5) / 10;
  return static_cast<std::int32_t>(std::min<long long>(cs, 0xFFFF));
}

void KeptSize(int width, int height, int* kept_width, int* kept_height) {
  const int larger = std::max(width, height);
  if (larger <= kOwnStyleMaxSide) {
    *kept_width = width;
    *kept_height = height;
    return;
  }
  const auto scaled = [&](int side) {
    return std::max(1, static_cast<int>((static_cast<long long>(side) * kOwnStyleMaxSide + larger / 2) / larger));
  };
  *kept_width = scaled(width);
  *kept_height = scaled(height);
}

AnimationImport::AnimationImport(std::string styles_root, std::string name)
    : root_(styles_root), folder_(files::ScratchFolder::MadeIn(std::move(styles_root), kIncomingPrefix)) {
  style_.name = std::move(name);
}

AnimationImport::~AnimationImport() = default;

bool AnimationImport::Add(const IncomingFrame& frame) {
  if (kept_ || !failure_.empty()) return false;
  if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0) {
    failure_ = "动图的帧无法读取";
    return false;
  }
  if (frame_count() >= kOwnStyleMaxFrames) {
    failure_ = "帧数超过 " + std::to_string(kOwnStyleMaxFrames);
    return false;
  }
  if (frame_count() == 0) {
    source_width_ = frame.width;
    source_height_ = frame.height;
    KeptSize(frame.width, frame.height, &style_.width, &style_.height);
    scaled_ = style_.width != frame.width || style_.height != frame.height;
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);  // a failure shows when the frame is written
  } else if (frame.width != source_width_ || frame.height != source_height_) {
    failure_ = "第 " + std::to_string(frame_count() + 1) + " 帧的尺寸与第一帧不同";
    return false;
  }

  // On white, as the GIF shows it; then down to the kept size with the canvas's averaging.
  pictures::Rendered flat;
  flat.width = frame.width;
  flat.height = frame.height;
  const std::size_t n = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
  flat.pixels.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t p = frame.pixels[i];
    const std::uint32_t a = p >> 24;
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
      const std::uint32_t c = (p >> shift) & 0xFF;
      const std::uint32_t on_white = (c * a + 255u * (255u - a) + 127u) / 255u;
      out |= on_white << shift;
    }
    flat.pixels[i] = out;
  }
  std::vector<std::uint32_t> kept;
  if (scaled_) {
    const std::optional<PreparedPicture> small = Canvas::PrepareRendered(flat, style_.width, style_.height);
    if (!small || small->width != style_.width || small->height != style_.height) {
      failure_ = "动图无法缩小";
      return false;
    }
    kept = small->pixels;
  } else {
    kept = std::move(flat.pixels);
  }
  changes_.Add(kept.data(), style_.width, style_.height);

  std::vector<std::uint8_t> rgb(kept.size() * 3);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    rgb[3 * i] = static_cast<std::uint8_t>(kept[i] >> 16);
    rgb[3 * i + 1] = static_cast<std::uint8_t>(kept[i] >> 8);
    rgb[3 * i + 2] = static_cast<std::uint8_t>(kept[i]);
  }
  const std::vector<std::uint8_t> png = pictures::EncodePngRgb(style_.width, style_.height, rgb);
  if (png.empty()) {
    failure_ = "无法保存动图的帧";
    return false;
  }
  std::string error;
  const std::string path = folder_.Write(OwnFrameName(static_cast<std::size_t>(frame_count())), png, &error);
  if (path.empty()) {
    failure_ = "无法保存动图的帧（" + error + "）";
    return false;
  }
  if (frame_count() == 0) {
    first_ = std::move(kept);
    style_.folder = folder_.path() + "/";
  }
  style_.frames.push_back(path);
  style_.delays.push_back(DelayHundredths(frame.delay_ms));
  return true;
}

namespace {

// A folder's frames carry no delay: they show for the program's usual interval.
constexpr int kFolderFrameDelayMs = 80;

// Hands the readers' frames (R, G, B, A bytes) to the import.
pictures::FrameCallback IntoImport(AnimationImport& import, std::vector<std::uint32_t>& argb, bool folder) {
  return [&import, &argb, folder](const pictures::AnimationFrame& frame) {
    const std::size_t n = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    argb.resize(n);
    const std::uint8_t* p = frame.rgba.data();
    for (std::size_t i = 0; i < n; ++i, p += 4)
      argb[i] = (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    return import.Add({argb.data(), frame.width, frame.height, folder ? kFolderFrameDelayMs : frame.delay_ms});
  };
}

}  // namespace

bool ReadUserAnimation(const std::string& path, AnimationImport& import, std::string* failure,
                       bool still_means_folder) {
  namespace fs = std::filesystem;
  const pictures::AnimationLimits limits;  // its frame limit is kOwnStyleMaxFrames
  std::vector<std::uint32_t> argb;
  pictures::AnimationInfo info;
  const auto finish = [&](pictures::AnimationError error) {
    // The import's own refusal (too many frames kept, a file it could not write) stopped the
    // reading; otherwise the reader's reason.
    if (!import.failure().empty()) {
      if (failure) *failure = import.failure();
      return false;
    }
    if (error != pictures::AnimationError::None) {
      if (failure) *failure = pictures::DescribeAnimationError(error, limits, info.file);
      return false;
    }
    if (import.frame_count() == 0) {
      if (failure) *failure = pictures::DescribeAnimationError(pictures::AnimationError::NoFrames, limits);
      return false;
    }
    return true;
  };
  const auto folder = [&](const std::string& dir) {
    return finish(pictures::ReadAnimationFolder(dir, limits, IntoImport(import, argb, true), &info));
  };

  std::error_code ec;
  if (fs::is_directory(path, ec)) return folder(path);
  const auto bytes = pictures::ReadWholeFile(path);
  if (const auto* error = std::get_if<pictures::FileError>(&bytes)) {
    if (failure) *failure = ReasonInChinese(*error);
    return false;
  }
  const std::vector<std::uint8_t>& file = std::get<std::vector<std::uint8_t>>(bytes);
  const std::optional<pictures::AnimationKind> kind = pictures::SniffAnimation(file);
  const bool animated = kind == pictures::AnimationKind::Gif || kind == pictures::AnimationKind::Apng ||
                        kind == pictures::AnimationKind::AnimatedWebp;
  if (!animated && still_means_folder) {
    // One still picture chosen stands for the folder of pictures it is in.
    const fs::path parent = fs::path(path).parent_path();
    return folder(parent.empty() ? std::string(".") : parent.string());
  }
  if (kind) return finish(pictures::ReadAnimation(file, limits, IntoImport(import, argb, false), &info));
  // Any other picture kind, as one frame.
  const pictures::LoadedPicture picture = pictures::LoadPicture(std::span<const std::uint8_t>(file));
  const std::optional<pictures::Rendered> rendered =
      picture ? pictures::RenderPicture(*picture.get(), 0xFFFFFF) : std::nullopt;
  if (!rendered) {
    if (failure) *failure = pictures::DescribeAnimationError(pictures::AnimationError::Unrecognised, limits);
    return false;
  }
  import.Add({rendered->pixels.data(), rendered->width, rendered->height, kFolderFrameDelayMs});
  return finish(pictures::AnimationError::None);
}

std::optional<OwnStyle> AnimationImport::Keep(const QrRect& square) {
  if (kept_ || !failure_.empty()) return std::nullopt;
  if (frame_count() == 0) {
    failure_ = "动图没有帧";
    return std::nullopt;
  }
  if (square.width < 1 || square.width != square.height || square.left < 0 || square.top < 0 ||
      square.left + square.width > style_.width || square.top + square.height > style_.height) {
    failure_ = "二维码区域不在动图之内";
    return std::nullopt;
  }
  style_.square = square;
  if (!WriteOwnStyleFile(style_, &failure_)) return std::nullopt;
  OwnStyle kept = style_;
  if (!CommitOwnStyle(kept, &failure_)) return std::nullopt;
  folder_.Release();  // the folder has its kept name now
  kept_ = true;
  return kept;
}

}  // namespace veldrin
