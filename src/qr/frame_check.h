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
  int ok_frames() const { return ok; }
  // True when the file was read whole, has frames and every frame is ok.
  bool AllOk() const;
  // 1-based numbers of the frames that are not ok.
  const std::vector<int>& failed_frames() const { return failed; }
};

// What looking for codes in one file may cost, beyond reading its frames (gifread::Limits):
// the pixels handed to the readers, and the pixels of the rectangles copied and compared with
// those read before. A frame that changes nothing in the rectangle is neither; a file that
// reaches either budget is refused there (file.status OverBudget, file.error says which).
inline constexpr std::uint64_t kMaxReadPixels = 20ull << 20;
inline constexpr std::uint64_t kMaxComparedPixels = 256ull << 20;

// Each frame's check, in frame order, as soon as it is known.
using FrameChecked = std::function<void(const FrameCheck&)>;

// Without `on_checked` every frame's check is kept in GifCheck::frames; with it, none is (the
// counts and the failed frames are). `fd`: a file the caller has open (gifread::ReadFrames).
// Every reader reads every frame (`all_readers`), or, for a verdict alone, the second reader
// only the frames the first does not read.
GifCheck CheckGif(const std::string& path, const std::optional<Region>& region = {},
                  const std::optional<std::string>& expected_text = {}, const FrameChecked& on_checked = {},
                  bool all_readers = true);
GifCheck CheckGif(int fd, const std::optional<Region>& region = {},
                  const std::optional<std::string>& expected_text = {}, const FrameChecked& on_checked = {},
                  bool all_readers = true);

}  // namespace veldrin::qr
