// Reading back a saved GIF: every frame is composed as a viewer shows it and both readers look
// at one rectangle of it or, as a phone's camera does, at the whole frame. Frames are read on worker threads while the file
// is still being decoded; a frame whose rectangle holds exactly the pixels of a frame read
// shortly before takes that frame's reading instead of being read again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qr/gif_frames.h"
#include "qr/qr_reader.h"

namespace veldrin::qr {

struct Region {
  int left = 0, top = 0, width = 0, height = 0;
};

struct FrameCheck {
  int index = 0;      // 0-based
  Readings readings;  // each reader's, corners in frame coordinates
  Reading reading;    // the one shown: a reading of the expected text when a reader made one
  bool ok = false;    // a reader found a code, with the expected text when one was given
};

struct GifCheck {
  gifread::Result file;             // how reading the file went
  int width = 0, height = 0;        // logical screen
  // In frame order; empty when each frame was handed to a callback instead.
  std::vector<FrameCheck> frames;
  int checked = 0;                  // frames checked
  int ok = 0;                       // of which ok
  std::vector<int> failed;          // 1-based numbers of the frames that are not ok
  // A budget (CheckBudget, gifread::Limits::max_work) stopped the check: the 1-based number of
  // the first frame not checked, and which budget. Such frames are neither ok nor failed.
  int unchecked_from = 0;
  enum class Budget { None, Read, Compared, FileWork } unchecked_by = Budget::None;
  int ok_frames() const { return ok; }
  // True when the file was read whole, has frames and every frame is ok.
  bool AllOk() const;
  // 1-based numbers of the frames that are not ok.
  const std::vector<int>& failed_frames() const { return failed; }
};

// What looking for codes in one file may cost, beyond reading its frames (gifread::Limits):
// the pixels handed to the readers, and the pixels of the rectangles copied and compared with
// those read before. A frame that changes nothing in the rectangle is neither. The check stops
// at the frame that would reach either budget (file.status OverBudget, file.error says which,
// GifCheck::unchecked_from names the frame). Every GIF Veldrin writes (at most 300 frames of
// 1000 x 1000) is within both, read whole in a time proportional to its pixels; a screen larger
// than any Veldrin writes has its frames read up to a smaller budget (each such frame costs the
// readers seconds).
inline constexpr std::uint64_t kVeldrinScreenPixels = 1000ull * 1000;
inline constexpr std::uint64_t kMaxReadPixels = 300 * kVeldrinScreenPixels;
inline constexpr std::uint64_t kMaxReadPixelsLargeScreen = 20ull << 20;
inline constexpr std::uint64_t kMaxComparedPixels = kMaxReadPixels;

struct CheckBudget {
  std::uint64_t read_pixels = kMaxReadPixels;
  std::uint64_t read_pixels_large_screen = kMaxReadPixelsLargeScreen;  // screens over kVeldrinScreenPixels
  std::uint64_t compared_pixels = kMaxComparedPixels;
};

// Each frame's check, in frame order, as soon as it is known.
using FrameChecked = std::function<void(const FrameCheck&)>;

// Without `on_checked` every frame's check is kept in GifCheck::frames; with it, none is (the
// counts and the failed frames are). `fd`: a file the caller has open (gifread::ReadFrames).
// Every reader reads every frame (`all_readers`), or, for a verdict alone, the second reader
// only the frames the first does not read.
GifCheck CheckGif(const std::string& path, const std::optional<Region>& region = {},
                  const std::optional<std::string>& expected_text = {}, const FrameChecked& on_checked = {},
                  bool all_readers = true, const CheckBudget& budget = {});
GifCheck CheckGif(int fd, const std::optional<Region>& region = {},
                  const std::optional<std::string>& expected_text = {}, const FrameChecked& on_checked = {},
                  bool all_readers = true, const CheckBudget& budget = {});

}  // namespace veldrin::qr
