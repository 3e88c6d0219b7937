// Bringing a user's own animation in as a style: its frames, fully composed by the animation
// readers, are laid on white, scaled down when larger than kOwnStyleMaxSide (the canvas's
// averaging stretch) and written as PNG files into an incoming folder under the styles folder,
// while a map of where the pixels change is kept. The square for the code is then suggested from
// that map; once the user confirms one, the folder becomes a kept style (own_styles.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "composer/own_styles.h"
#include "files/scratch_folder.h"
#include "pictures/pictures.h"
#include "pictures/animation.h"

namespace veldrin {

// Where the frames change: for each block of kBlock x kBlock pixels, the largest change of its
// mean colour (of any channel) from one frame to the next. Means, not pixels: a lossy encoding's
// noise and the dithering of a GIF's palette change single pixels from frame to frame, which
// averages out in a block, while anything that moves changes whole blocks.
class ChangeMap {
 public:
  static constexpr int kBlock = 4;
  // A change of a block's mean this small or smaller is noise, not movement.
  static constexpr int kStillTolerance = 6;

  // Takes the next frame: width x height pixels 0x..RRGGBB, top row first (the first frame sets
  // the size; a frame of another size is ignored).
  void Add(const std::uint32_t* pixels, int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // The largest change of the mean of the block holding (x, y), in levels.
  int ChangeAt(int x, int y) const;

  // The suggested square: the largest square of still blocks (nearest the centre among equals)
  // when its side is at least a third of the shorter side; otherwise the centred square of 60 % of
  // the shorter side.
  QrRect SuggestSquare() const;

 private:
  int width_ = 0, height_ = 0;
  int blocks_w_ = 0, blocks_h_ = 0;
  std::vector<std::uint16_t> change_;  // per block, in sixteenths of a level
  std::vector<std::uint32_t> means_;   // the last frame's block means, three per block
};

// A frame from an animation reader: width x height pixels 0xAARRGGBB (straight alpha), top row
// first, and its delay in milliseconds.
struct IncomingFrame {
  const std::uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  int delay_ms = 0;
};

// The animation being brought in, frame by frame.
class AnimationImport {
 public:
  // Frames go into a new incoming folder under `styles_root` (made on the first frame).
  explicit AnimationImport(std::string styles_root, std::string name);
  AnimationImport(const AnimationImport&) = delete;
  AnimationImport& operator=(const AnimationImport&) = delete;
  ~AnimationImport();  // an import that was not kept leaves nothing behind

  // Takes the next frame. False, with failure() saying why, when it cannot be kept (too many
  // frames, a frame of another size, the folder or the file cannot be written).
  bool Add(const IncomingFrame& frame);

  const std::string& failure() const { return failure_; }
  int frame_count() const { return static_cast<int>(style_.delays.size()); }
  int width() const { return style_.width; }    // as kept (after scaling)
  int height() const { return style_.height; }
  int source_width() const { return source_width_; }
  int source_height() const { return source_height_; }
  bool scaled() const { return scaled_; }
  // The first frame as kept: width() x height() pixels 0xFFRRGGBB.
  const std::vector<std::uint32_t>& first_frame() const { return first_; }
  const ChangeMap& changes() const { return changes_; }

  // Makes the style a kept one with its code's square `square` (inside the frames; kept square,
  // whole pixels). Returns it, or nothing with failure() saying why. The import is done then.
  std::optional<OwnStyle> Keep(const QrRect& square);

 private:
  std::string root_;
  files::ScratchFolder folder_;
  std::string failure_;
  OwnStyle style_;
  int source_width_ = 0, source_height_ = 0;
  bool scaled_ = false;
  bool kept_ = false;
  std::vector<std::uint32_t> first_;
  ChangeMap changes_;
};

// What bringing an animation in may cost, all of it checked before anything is decoded (the
// readers check the canvas, each frame's rectangle and the frame count against these at the
// file's headers). The canvas (a folder's first picture) may hold at most kOwnStyleMaxSourcePixels:
// a larger one is refused with its size, not decoded and then scaled down. Composing frames costs
// time in proportion to their pixels (every frame's canvas and its own rectangle): a file may
// ask for kComposedPixelsPerByte of them per byte of it, at least kComposedPixelsFloor, so that
// a few kilobytes cannot declare hundreds of full frames; an animation of real pictures is far
// larger than that for its pixels.
inline constexpr std::uint64_t kOwnStyleMaxSourcePixels = 2048ull * 2048;
inline constexpr std::uint64_t kComposedPixelsFloor = 16ull * 1000 * 1000;
inline constexpr std::uint64_t kComposedPixelsPerByte = 1024;
// The limits for an animation file (or a folder's files) of `bytes` bytes in all.
pictures::AnimationLimits OwnAnimationLimits(std::uint64_t bytes);

// Reads the animation at `path` into `import`, frame by frame: an animated GIF, APNG or WebP
// file, or a folder of still pictures (any kind the picture readers take, in natural name
// order, each shown for 8 hundredths of a second). A still picture is the folder it is in when
// `still_means_folder` (the window's dialog picks files only), else an animation of one frame;
// either way a chosen file that is not a readable picture is refused with NotAPictureReason.
// False with the reason in *failure (in the user's words) when it cannot be read or kept;
// `import` holds the frames then only up to the failure.
bool ReadUserAnimation(const std::string& path, AnimationImport& import, std::string* failure,
                       bool still_means_folder = true);

// Why the chosen file `name` cannot stand for an animation, its load having failed: "所选的文件
// 不是能读取的图片（<reason>）：<name>", or for a picture larger than an animation may be, the
// animation readers' own "动图画面太大：<name>".
std::string NotAPictureReason(const std::string& name, const pictures::LoadedPicture& failed);

// A GIF delay in hundredths of a second from a delay in milliseconds: to the nearest hundredth,
// within what the GIF stores.
std::int32_t DelayHundredths(int delay_ms);

// The side the kept frames get for a source side, when the other side is `other`: both scaled by
// the same factor so that neither exceeds kOwnStyleMaxSide.
void KeptSize(int width, int height, int* kept_width, int* kept_height);

}  // namespace veldrin
