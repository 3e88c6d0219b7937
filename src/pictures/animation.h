// A user's animation read into fully composed frames: an animated GIF, an APNG (or a plain PNG, one
// frame), a WebP (animated or still, one frame), or a folder of still pictures.
//
// Reading streams: one composed canvas (two while a frame whose disposal restores the previous
// canvas is drawn) is held whatever the frame count, and each frame is handed to a callback
// before the next is drawn. Everything a file declares (canvas size, frame count, frame
// rectangles) is checked against AnimationLimits before anything is allocated or decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/pictures.h"

namespace veldrin::pictures {

enum class AnimationKind {
  Gif,           // GIF87a / GIF89a, one frame per image
  Apng,          // a PNG with an animation control chunk before its image data
  Png,           // a PNG without one: one frame
  AnimatedWebp,  // a WebP with an animation flag
  StillWebp,     // any other WebP: one frame
  Folder,        // a folder of still pictures, one frame per file
};

// Which kind of animation a file is, from its bytes (the whole file, or at least its first few
// kilobytes for an APNG, whose animation control chunk follows the header chunks); nullopt for
// anything else, including every other picture kind.
std::optional<AnimationKind> SniffAnimation(std::span<const std::uint8_t> file);

enum class AnimationError {
  None,           // read to the end, or stopped by the callback
  Unrecognised,   // not a GIF, PNG or WebP file
  Truncated,      // the file ends inside the data it announces
  Corrupt,        // inconsistent headers, bad checksums, bad compressed data
  Unsupported,    // a valid file of a variant that is not read
  NoFrames,       // a file or folder without a single frame
  TooManyFrames,  // more frames than AnimationLimits::max_frames
  CanvasTooLarge, // the canvas is larger than max_side or max_pixels
  OverBudget,     // composing every frame would cost more than max_work_pixels
  FileTooLarge,   // the file is larger than max_file_bytes
  OutOfMemory,    // an allocation failed; nothing is kept
  // Folders only. The file is named by AnimationInfo::file.
  FolderUnreadable,  // the folder cannot be listed
  FrameUnreadable,   // a file of the folder is not a picture that loads
  FrameSizeMismatch, // a file of the folder differs in size from the first
};

struct AnimationLimits {
  int max_frames = 300;
  std::uint32_t max_side = 16384;                  // canvas width and height
  std::uint64_t max_pixels = Limits{}.max_pixels;  // canvas width * height
  // Composed pixels over the whole animation: every frame's canvas plus every frame's own
  // rectangle decoded. A few bytes can declare hundreds of full-canvas frames; this caps the work.
  std::uint64_t max_work_pixels = 300ull * 1000 * 1000;
  std::uint64_t max_file_bytes = 300ull * 1024 * 1024;
};

// A short reason for the user, in Chinese. The frame limit is said with its number ("帧数超过 300");
// file, when not empty, is named after the reason (the folder reader's bad file).
std::string DescribeAnimationError(AnimationError e, const AnimationLimits& limits = {},
                                   const std::string& file = {});

// One composed frame as it is shown. The canvas is the animation's whole screen; pixels are
// R, G, B, A bytes, straight (not premultiplied) alpha, top row first, 4 * width bytes per row,
// the byte layout libpng writes as RGBA. A fully transparent pixel is always 0, 0, 0, 0. The
// span is valid only during the callback.
struct AnimationFrame {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
  int index = 0;
  // The delay after this frame as stored: delay_num / delay_den seconds (GIF: centiseconds / 100;
  // APNG: its fraction, a denominator of 0 meaning 100; WebP: milliseconds / 1000; a still
  // picture or a folder's file: 0 / 1). delay_ms is that rounded to milliseconds.
  int delay_ms = 0;
  std::uint32_t delay_num = 0;
  std::uint32_t delay_den = 1;
};

struct AnimationInfo {
  AnimationKind kind = AnimationKind::Gif;
  int width = 0;   // the canvas; set as soon as it is known, also when it is refused
  int height = 0;
  int frame_count = 0;  // frames the file declares (counted ahead for a GIF and a folder)
  int frames_read = 0;  // frames handed to the callback
  int loop_count = 0;   // 0: forever (also when the file does not say)
  std::string file;     // folders: the file an error is about
};

// Returns false to stop reading; ReadAnimation then returns AnimationError::None.
using FrameCallback = std::function<bool(const AnimationFrame&)>;

// Reads a GIF, APNG/PNG or WebP held in memory and hands every composed frame to on_frame.
// What is checked before the first frame: the kind, the file size, the canvas size, the frame
// count and the total work. A file damaged after some frames have been handed over still gives
// its error at the end. info (may be null) is filled as far as the file was read.
//
// What the frames show:
//  GIF  : as ImageMagick's -coalesce shows them, with one choice of ours: the screen is
//         transparent before the first image, also on later frames (as browsers and libwebp's
//         gif2webp show it; ImageMagick 6 shows what the first image leaves uncovered in the
//         background colour once an image without transparency follows). Each image is drawn
//         at its offset, clipped to the screen, its transparent index leaving what was there;
//         then its disposal: none (also no method given and the undefined values 4-7) keeps
//         it, background clears its rectangle to transparent, previous restores the rectangle
//         as it was before the image was drawn. A file whose data ends after a whole image
//         (without its trailer) ends there. A colour index beyond the table takes the table's
//         first colour, as ImageMagick does; without any table the image is black.
//  APNG : dispose_op and blend_op as the APNG format defines them (the canvas starts
//         transparent; OVER is alpha compositing of straight alpha; a first frame's PREVIOUS
//         is BACKGROUND); a default image outside the animation is not a frame.
//  WebP : as libwebp's animation decoder composes them.
AnimationError ReadAnimation(std::span<const std::uint8_t> file, const AnimationLimits& limits,
                             const FrameCallback& on_frame, AnimationInfo* info = nullptr);

// --- Folders --------------------------------------------------------------------------------
// The order of a folder's file names: runs of digits compare as numbers (frame2 before frame10),
// everything else byte by byte; names equal that way (frame01, frame1) fall back to plain byte
// order, so the order is total.
bool NaturalLess(std::string_view a, std::string_view b);

// The regular files of a folder (not its sub-folders, not names starting with '.'), as names in
// NaturalLess order; nullopt when the folder cannot be listed.
std::optional<std::vector<std::string>> ListFolderFrames(const std::string& folder);

// Reads every file of ListFolderFrames with LoadPicture and hands each over as a frame drawn on
// opaque white (RenderPicture; icons' transparency too), in name order, with a delay of 0. The
// first file's size is the canvas; a file of another size, or one that does not load, stops the
// reading with its error and its name in info->file. The frame count is checked before the first
// file is read, the work as soon as the first file gives the size.
AnimationError ReadAnimationFolder(const std::string& folder, const AnimationLimits& limits,
                                   const FrameCallback& on_frame, AnimationInfo* info = nullptr);

}  // namespace veldrin::pictures
