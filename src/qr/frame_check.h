// Reading back a saved GIF: every frame is composed as a viewer shows it and both readers look
// at one rectangle of it or, as a phone's camera does, at the whole frame. Frames are read on worker threads while the file
// is still being decoded; a frame whose rectangle holds exactly the pixels of a frame read
// shortly before takes that frame's reading instead of being read again.
#pragma once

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
  std::vector<FrameCheck> frames;   // in frame order
  int ok_frames() const;
  // True when the file was read whole, has frames and every frame is ok.
  bool AllOk() const;
  // 1-based numbers of the frames that are not ok.
  std::vector<int> failed_frames() const;
};

// Every reader reads every frame (`all_readers`), or, for a verdict alone, the second reader
// only the frames the first does not read.
GifCheck CheckGif(const std::string& path, const std::optional<Region>& region = {},
                  const std::optional<std::string>& expected_text = {}, bool all_readers = true);

}  // namespace veldrin::qr
