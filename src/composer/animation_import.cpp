/*
 * Brings a user's animation in as a style. ReadUserAnimation tells a folder, an animated file and
 * a still picture apart by content, sets cost limits from the bytes involved, and passes each
 * decoded frame through IntoImport to AnimationImport::Add. Add lays each frame on white, scales
 * it to the kept size, feeds it to the ChangeMap, and writes it as a PNG into the incoming scratch
 * folder. A failure is sticky: once failure_ is set, or once Keep has succeeded, both Add and Keep
 * refuse. Keep checks the chosen square, writes and commits the style, and only then releases the
 * folder.
 */
#include "composer/animation_import.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The first frame sets the size and the block means. Each later frame of that size raises every
// block's change_ to the largest channel difference from the previous frame's means, so change_ is
// a running maximum over consecutive pairs.
void ChangeMap::Add(const std::uint32_t* pixels, int width, int height) {
  if (width <= 0 || height <= 0) return;
  // A frame of another size is dropped whole, and means_ keeps the last matching frame.
  if (!means_.empty() && (width != width_ || height != height_)) return;
  // This is ceiling division, so a part-block at the edge counts: a width of 10 gives (10+3)/4 = 3
  // blocks, the last one 2 pixels wide.
  const int bw = (width + kBlock - 1) / kBlock, bh = (height + kBlock - 1) / kBlock;
  const std::size_t blocks = static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
  // Each block's mean of each channel, times 16 (whole numbers, finer than a level).
  std::vector<std::uint32_t> sums(blocks * 3, 0), counts(blocks, 0);
  for (int y = 0; y < height; ++y) {
    // Rows are tightly packed, one row every `width` pixels.
    const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * width;
    const std::size_t base = static_cast<std::size_t>(y / kBlock) * bw;
    for (int x = 0; x < width; ++x) {
      const std::size_t b = base + static_cast<std::size_t>(x / kBlock);
      sums[3 * b] += (row[x] >> 16) & 0xFF;
      sums[3 * b + 1] += (row[x] >> 8) & 0xFF;
      sums[3 * b + 2] += row[x] & 0xFF;
      ++counts[b];
    }
  }
  std::vector<std::uint32_t> means(blocks * 3);
  // Means are kept in sixteenths and rounded. For example, 16 pixels summing to 1000 give
  // (16000+8)/16 = 1000, that is 62.5 levels. counts[b] is never zero, because ceiling division
  // gives every block at least one pixel.
  for (std::size_t b = 0; b < blocks; ++b)
    for (int c = 0; c < 3; ++c) means[3 * b + c] = (sums[3 * b + c] * 16 + counts[b] / 2) / counts[b];
  // The first frame has nothing to compare against, so every block starts at zero change.
  if (means_.empty()) {
    width_ = width;
    height_ = height;
    blocks_w_ = bw;
    blocks_h_ = bh;
    change_.assign(blocks, 0);
  } else {
    for (std::size_t b = 0; b < blocks; ++b) {
      int most = 0;
      for (int c = 0; c < 3; ++c)
        most = std::max(most, std::abs(static_cast<int>(means[3 * b + c]) - static_cast<int>(means_[3 * b + c])));
      change_[b] = std::max(change_[b], static_cast<std::uint16_t>(std::min(most, 0xFFFF)));
    }
  }
  // Each frame is compared with the one just before it, not with the first.
  means_ = std::move(means);
}

// Rounds sixteenths to the nearest level: 100 gives (100+8)/16 = 6. It returns 0 before any frame
// has been added and outside the frame.
int ChangeMap::ChangeAt(int x, int y) const {
  if (change_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return (change_[static_cast<std::size_t>(y / kBlock) * blocks_w_ + static_cast<std::size_t>(x / kBlock)] + 8) / 16;
}

// Uses the largest-square recurrence over blocks. A still block extends the smallest of the
// squares ending above it, above-left of it and left of it. The vectors are shifted by one so that
// index 0 is a permanent zero for the leftmost column.
QrRect ChangeMap::SuggestSquare() const {
  const int shorter = std::min(width_, height_);
  // With no frame added yet, an empty rectangle comes back.
  if (shorter <= 0) return QrRect{0, 0, 0, 0};
  // side[x] for the row of blocks being scanned: the side (in blocks) of the largest still
  // square whose bottom-right block is (x, y). A square of blocks that reaches the frame's right
  // or bottom edge may hold part-blocks: its side in pixels is what fits.
  std::vector<int> above(static_cast<std::size_t>(blocks_w_) + 1, 0), row(static_cast<std::size_t>(blocks_w_) + 1, 0);
  int best = 0;
  QrRect found{};
  // Twice the centre, so that distances stay whole numbers.
  const long long cx2 = width_, cy2 = height_;
  long long best_distance = 0;
  for (int by = 0; by < blocks_h_; ++by) {
    row[0] = 0;
    for (int bx = 0; bx < blocks_w_; ++bx) {
      // A block counts as still when its change is at most kStillTolerance levels, which is 96
      // sixteenths.
      const bool still = change_[static_cast<std::size_t>(by) * blocks_w_ + bx] <= kStillTolerance * 16;
      const int blocks = still ? 1 + std::min({above[bx], above[bx + 1], row[bx]}) : 0;
      row[bx + 1] = blocks;
      if (blocks == 0) continue;
      const int left = (bx - blocks + 1) * kBlock, top = (by - blocks + 1) * kBlock;
      // The side is clipped to the frame. For a width of 10 with bx = 2 and blocks = 1, left is 8
      // and the side is min(4, 2, …) = 2.
      const int side = std::min({blocks * kBlock, width_ - left, height_ - top});
      // Smaller squares are skipped; a square of equal side competes only on its distance to the
      // centre.
      if (side < best) continue;
      const long long dx = 2LL * left + side - cx2, dy = 2LL * top + side - cy2;
      const long long distance = dx * dx + dy * dy;
      // The first hit always wins because best starts at 0. After that, a larger side wins, or an
      // equal side strictly nearer the centre; on an exact tie the earlier scan position stays.
      if (side > best || distance < best_distance) {
        best = side;
        best_distance = distance;
        found = QrRect{left, top, side, side};
      }
    }
    // The current row becomes the row above. Its leading entry is reset at the start of the next
    // row and the rest is overwritten there.
    std::swap(above, row);
  }
  // Take 300x200: the shorter side is 200, and a still square of side 68 is kept since 204 ≥ 200.
  // Otherwise the fallback has side lround(120) = 120 at (90, 40).
  if (best * 3 >= shorter) return found;
  const int side = std::max(1, static_cast<int>(std::lround(shorter * 0.6)));
  return QrRect{(width_ - side) / 2, (height_ - side) / 2, side, side};
}

// Rounds to the nearest hundredth: 85 ms gives 9. A negative delay gives 0, and 700000 ms is
// capped at 65535.
std::int32_t DelayHundredths(int delay_ms) {
  const long long cs = (static_cast<long long>(std::max(delay_ms, 0)) + 5) / 10;
  return static_cast<std::int32_t>(std::min<long long>(cs, 0xFFFF));
}

// Frames within kOwnStyleMaxSide stay as they are. Otherwise each side is scaled by
// kOwnStyleMaxSide/larger, rounded, so the larger side becomes exactly kOwnStyleMaxSide and a very
// thin side stays at least 1 pixel.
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

// root_ is declared before folder_, so it copies styles_root before the move. Reordering those
// members would leave root_ with a moved-from string.
AnimationImport::AnimationImport(std::string styles_root, std::string name)
    : root_(styles_root), folder_(files::ScratchFolder::MadeIn(std::move(styles_root), kIncomingPrefix)) {
  style_.name = std::move(name);
}

AnimationImport::~AnimationImport() = default;

// Refuses every frame after a failure or after Keep. frame_count only grows once a frame has been
// written, so the limit check counts stored frames.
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
  // The first frame fixes the source size, the kept size and scaled_. A create_directories error
  // is ignored here, because the folder check or the write reports it.
  if (frame_count() == 0) {
    source_width_ = frame.width;
    source_height_ = frame.height;
    KeptSize(frame.width, frame.height, &style_.width, &style_.height);
    scaled_ = style_.width != frame.width || style_.height != frame.height;
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);  // a failure shows when the frame is written
    if (std::string problem = OwnStylesFolderProblem(root_); !problem.empty()) {
      failure_ = std::move(problem);
      return false;
    }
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
  // Straight alpha composited over white, rounded, with the result made opaque. Channel 0 at alpha
  // 128 gives (0 + 255·127 + 127)/255 = 127. The shifts 0, 8 and 16 cover blue, green and red.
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
    // A result of a different size would break the ChangeMap and the PNG size, so it is refused.
    if (!small || small->width != style_.width || small->height != style_.height) {
      failure_ = "动图无法缩小";
      return false;
    }
    kept = small->pixels;
  } else {
    kept = std::move(flat.pixels);
  }
  // Blocks are measured at the kept size, so the suggested square is in the same coordinates that
  // Keep checks against.
  changes_.Add(kept.data(), style_.width, style_.height);

  // Stored as RGB without alpha, since every pixel is opaque after flattening.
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
  // The name comes from the frame's index before the push, so the first frame gets index 0.
  const std::string path = folder_.Write(OwnFrameName(static_cast<std::size_t>(frame_count())), png, &error);
  if (path.empty()) {
    failure_ = "无法保存动图的帧（" + error + "）";
    return false;
  }
  if (frame_count() == 0) {
    first_ = std::move(kept);
    // The trailing '/' makes the path name the folder itself.
    style_.folder = folder_.path() + "/";
  }
  // The delay is pushed last: it is what frame_count counts.
  style_.frames.push_back(path);
  style_.delays.push_back(DelayHundredths(frame.delay_ms));
  return true;
}

namespace {

// A folder's frames carry no delay: they show for the program's usual interval.
constexpr int kFolderFrameDelayMs = 80;

// Hands the readers' frames (R, G, B, A bytes) to the import.
pictures::FrameCallback IntoImport(AnimationImport& import, std::vector<std::uint32_t>& argb, bool folder) {
  // The callback holds import and argb by reference, so both must outlive it. argb is one buffer
  // reused for every frame. Bytes R, G, B, A become 0xAARRGGBB. Folder frames get 80 ms, which
  // becomes 8 hundredths, and Add's result goes back to the reader.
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

// A TooLarge decode error gets the animation readers' canvas-too-large wording; every other error
// gets the generic reason with the name.
std::string NotAPictureReason(const std::string& name, const pictures::LoadedPicture& failed) {
  const pictures::LoadError error = failed.error();
  if (const auto* e = std::get_if<pictures::DecodeError>(&error); e && *e == pictures::DecodeError::TooLarge)
    return pictures::DescribeAnimationError(pictures::AnimationError::CanvasTooLarge, {}, name);
  return "所选的文件不是能读取的图片（" + ReasonInChinese(error) + "）：" + name;
}

// Allows 1024 composed pixels per byte, guarded against overflow, then clamped: 10240 bytes give
// 10,485,760, which is raised to the 16,000,000 floor. std::clamp needs the default
// max_work_pixels to be at least the floor.
pictures::AnimationLimits OwnAnimationLimits(std::uint64_t bytes) {
  pictures::AnimationLimits limits;  // its frame limit is kOwnStyleMaxFrames
  limits.max_pixels = kOwnStyleMaxSourcePixels;
  const std::uint64_t allowed =
      bytes > UINT64_MAX / kComposedPixelsPerByte ? UINT64_MAX : bytes * kComposedPixelsPerByte;
  limits.max_work_pixels = std::clamp(allowed, kComposedPixelsFloor, limits.max_work_pixels);
  return limits;
}

namespace {

// The bytes of a folder's frame files together.
std::uint64_t FolderBytes(const std::string& dir) {
  // Files whose size cannot be read add nothing, and an unlistable folder gives 0, which is the
  // floor budget.
  std::uint64_t bytes = 0;
  if (const auto names = pictures::ListFolderFrames(dir)) {
    for (const std::string& name : *names) {
      std::error_code ec;
      const std::uintmax_t size = std::filesystem::file_size(std::filesystem::path(dir) / name, ec);
      if (!ec) bytes += size;
    }
  }
  return bytes;
}

}  // namespace

// Limits are set from the folder's or the file's bytes before anything is decoded. finish turns
// the reader's outcome, the import's failure, or no frames at all into the result.
bool ReadUserAnimation(const std::string& path, AnimationImport& import, std::string* failure,
                       bool still_means_folder) {
  namespace fs = std::filesystem;
  pictures::AnimationLimits limits = OwnAnimationLimits(0);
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
      if (failure) {
        *failure = pictures::DescribeAnimationError(error, limits, info.file);
        // A canvas too large is named with its size and the largest taken.
        if (error == pictures::AnimationError::CanvasTooLarge && info.width > 0 && info.height > 0)
          *failure += "（" + std::to_string(info.width) + " × " + std::to_string(info.height) + " 像素，最多 " +
                      std::to_string(limits.max_pixels) + " 像素）";
        // Too many composed pixels for the file's size: what it declares.
        if (error == pictures::AnimationError::OverBudget && info.frame_count > 0 && info.width > 0)
          *failure += "（" + std::to_string(info.frame_count) + " 帧，每帧 " + std::to_string(info.width) + " × " +
                      std::to_string(info.height) + " 像素）";
      }
      return false;
    }
    // A read that ended cleanly but yielded no frame is reported as NoFrames.
    if (import.frame_count() == 0) {
      if (failure) *failure = pictures::DescribeAnimationError(pictures::AnimationError::NoFrames, limits);
      return false;
    }
    return true;
  };
  const auto folder = [&](const std::string& dir) {
    limits = OwnAnimationLimits(FolderBytes(dir));
    return finish(pictures::ReadAnimationFolder(dir, limits, IntoImport(import, argb, true), &info));
  };

  std::error_code ec;
  // A failed directory check falls through, and ReadWholeFile then reports the problem.
  if (fs::is_directory(path, ec)) return folder(path);
  const auto bytes = pictures::ReadWholeFile(path);
  if (const auto* error = std::get_if<pictures::FileError>(&bytes)) {
    if (failure) *failure = ReasonInChinese(*error);
    return false;
  }
  const std::vector<std::uint8_t>& file = std::get<std::vector<std::uint8_t>>(bytes);
  // The kind is sniffed from the content, never from the name.
  const std::optional<pictures::AnimationKind> kind = pictures::SniffAnimation(file);
  const bool animated = kind == pictures::AnimationKind::Gif || kind == pictures::AnimationKind::Apng ||
                        kind == pictures::AnimationKind::AnimatedWebp;
  limits = OwnAnimationLimits(file.size());
  // Animated kinds are always read as animations. Another sniffed kind is read that way only when
  // a still picture should not stand for its folder, and anything else goes to the picture loader.
  if (animated || (kind && !still_means_folder))
    return finish(pictures::ReadAnimation(file, limits, IntoImport(import, argb, false), &info));
  // A still picture, within the limits a folder's frames have. Whichever way it is taken, the
  // chosen file must be a picture: one that is not is refused by its own name, before anything
  // else in its folder is looked at; one too large is refused with its size.
  pictures::Limits picture_limits;
  // A chosen still picture gets the same side and pixel limits as a folder's frames.
  picture_limits.max_side = limits.max_side;
  picture_limits.max_pixels = limits.max_pixels;
  const pictures::LoadedPicture picture = pictures::LoadPicture(std::span<const std::uint8_t>(file), picture_limits);
  // A size that was refused is reported as a canvas too large, clamped to int range for the
  // message.
  if (picture.refused_width() > 0 && picture.refused_height() > 0) {
    info.width = static_cast<int>(std::min<std::int64_t>(picture.refused_width(), INT32_MAX));
    info.height = static_cast<int>(std::min<std::int64_t>(picture.refused_height(), INT32_MAX));
    return finish(pictures::AnimationError::CanvasTooLarge);
  }
  if (!picture) {
    if (failure) *failure = NotAPictureReason(fs::path(path).filename().string(), picture);
    return false;
  }
  if (still_means_folder) {
    // One still picture chosen stands for the folder of pictures it is in.
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name has an empty parent, which becomes ".".
    return folder(parent.empty() ? std::string(".") : parent.string());
  }
  // As one frame.
  const std::optional<pictures::Rendered> rendered = pictures::RenderPicture(*picture.get(), 0xFFFFFF);
  if (!rendered) {
    if (failure) *failure = pictures::DescribeAnimationError(pictures::AnimationError::OutOfMemory, limits);
    return false;
  }
  import.Add({rendered->pixels.data(), rendered->width, rendered->height, kFolderFrameDelayMs});
  return finish(pictures::AnimationError::None);
}

// Keep succeeds once at most. The square must lie inside the kept frames and be square, with a
// side of at least 1.
std::optional<OwnStyle> AnimationImport::Keep(const QrRect& square) {
  if (kept_ || !failure_.empty()) return std::nullopt;
  if (frame_count() == 0) {
    failure_ = "动图没有帧";
    return std::nullopt;
  }
  // Compared in 64 bits: a square of any int values is refused, never summed past int's range.
  if (square.width < 1 || square.width != square.height || square.left < 0 || square.top < 0 ||
      std::int64_t{square.left} + square.width > style_.width ||
      std::int64_t{square.top} + square.height > style_.height) {
    failure_ = "二维码区域不在动图之内";
    return std::nullopt;
  }
  // The square is stored before the style file is written, so the file carries it.
  style_.square = square;
  // The style file is written first, then committed. A failure at either step sets failure_ and
  // leaves the folder unreleased, so the destructor removes it.
  if (!WriteOwnStyleFile(style_, &failure_)) return std::nullopt;
  OwnStyle kept = style_;
  if (!CommitOwnStyle(kept, &failure_)) return std::nullopt;
  // Released only after a successful commit, so the kept folder is not removed with the import.
  folder_.Release();  // the folder has its kept name now
  kept_ = true;
  return kept;
}

}  // namespace veldrin
