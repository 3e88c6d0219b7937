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

struct Limits {
  int max_side = 32767;                             // logical screen, per side
  std::uint64_t max_pixels = 64ull * 1024 * 1024;   // logical screen width * height
};

struct Frame {
  int index = 0;                       // 0-based
  int delay = 0;                       // hundredths of a second, as stored
  int width = 0;                       // the logical screen
  int height = 0;
  // width * height pixels 0xAARRGGBB, top row first; alpha 0 where nothing has been drawn
  // (or it was cleared to the background by a disposal), 255 elsewhere.
  const std::uint32_t* pixels = nullptr;
};

enum class Status {
  Ok,
  NotGif,     // not a GIF signature at its start, not a regular file, or it could not be opened
  Corrupt,    // a damaged or truncated file; the frames before the damage were delivered
  TooLarge,   // the logical screen is beyond Limits
  Stopped,    // the callback asked to stop
};

struct Result {
  Status status = Status::Ok;
  int frames = 0;          // frames delivered
  std::string error;       // what went wrong, for people
};

// Calls on_frame for every frame in order; on_frame returns false to stop reading.
Result ReadFrames(const std::string& path, const std::function<bool(const Frame&)>& on_frame,
                  const Limits& limits = {});

}  // namespace veldrin::gifread
