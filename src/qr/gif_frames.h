// Reads every frame of a GIF file as a viewer shows it: each image laid onto the logical screen
// with its own or the global palette, transparent pixels leaving what is below, and the previous
// frame's disposal (leave, restore to background, restore to previous) applied first.
//
// The file is opened once and every byte is read through that one descriptor: the frames are
// those of the file that was opened, whatever is done to its name meanwhile. Only a regular file
// is read (a FIFO or a device is NotGif). Frames are handed out one by one, so a long animation
// needs one screen of memory, not one per frame. Sizes are checked before anything is allocated;
// a damaged file ends with an error after the frames that were complete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace veldrin::gifread {

// What one file may cost, whatever its size in bytes: a few bytes can declare a huge screen
// around a tiny image, a million tiny frames or images far larger than the screen.
struct Limits {
  int max_side = 32767;                             // logical screen, per side
  std::uint64_t max_pixels = 64ull * 1024 * 1024;   // logical screen width * height
  // The picture decoder's rule (pictures::kGifFreeScreenPixels, kGifScreenPerImagePixel): a
  // screen larger than free_screen_pixels may hold at most screen_per_image_pixel times the
  // pixels of its first image.
  std::uint64_t free_screen_pixels = 4ull * 1024 * 1024;
  std::uint64_t screen_per_image_pixel = 16;
  // The work of the whole file, in pixels: every image row decoded, every pixel a disposal
  // clears, saves or restores, and kFrameWork for each frame. A file beyond it is refused
  // (OverBudget) once it is reached; rows of an image below the screen are never decoded.
  std::uint64_t max_work = 1ull << 29;
};

// The least work a frame counts for, however small its image.
inline constexpr std::uint64_t kFrameWork = 256;

struct Frame {
  int index = 0;                       // 0-based
  int delay = 0;                       // hundredths of a second, as stored
  int width = 0;                       // the logical screen
  int height = 0;
  // width * height pixels 0xAARRGGBB, top row first; alpha 0 where nothing has been drawn
  // (or it was cleared to the background by a disposal), 255 elsewhere.
  const std::uint32_t* pixels = nullptr;
  // The part of the screen that may differ from the previous frame (the whole screen for the
  // first): the previous frame's disposal and this frame's image, within the screen. Outside
  // it every pixel is as the previous frame left it.
  int changed_left = 0, changed_top = 0, changed_width = 0, changed_height = 0;
};

enum class Status {
  Ok,
  NotGif,     // not a GIF signature at its start, not a regular file, or it could not be opened
  Corrupt,    // a damaged or truncated file; the frames before the damage were delivered
  TooLarge,   // the logical screen is beyond Limits, or too large for its first image
  Stopped,    // the callback asked to stop
  OverBudget, // the file's work reached Limits::max_work (or a reader's budget: frame_check.h)
};

struct Result {
  Status status = Status::Ok;
  int frames = 0;          // frames delivered
  std::string error;       // what went wrong, for people
};

// Calls on_frame for every frame in order; on_frame returns false to stop reading.
Result ReadFrames(const std::string& path, const std::function<bool(const Frame&)>& on_frame,
                  const Limits& limits = {});
// The same on a file the caller has open: `fd` is read with pread alone (its offset is left as
// it is) and stays open. The frames are those of the file `fd` is, whatever its name now names.
Result ReadFrames(int fd, const std::function<bool(const Frame&)>& on_frame, const Limits& limits = {});

}  // namespace veldrin::gifread
