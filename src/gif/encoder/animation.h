// One animation being built: frames arrive one at a time (AddFrame) and the file is written
// in one go (Save).
//
// AddFrame checks a frame's header, copies the bytes and returns; the frame is merged into the
// screen and counted on a thread of the animation's own, while the caller prepares the next one.
// Frames are taken in the order they came, so the result is the same as doing it at once; Save
// and frame_count wait for the frames in hand. The thread starts with the first frame and ends
// with Save (or the next Begin), so that none is left running between animations.
//
// Memory: AddFrame keeps one screen (the picture as it stands after the frames so far, 32 bits
// a pixel, no larger than the frames that were actually received), the colour statistics, and
// for each frame only the rectangle that changed, 24 bits a pixel. Save builds one palette for
// the whole animation, replays the frames on the screen and writes them out, so every frame is
// held once and the file is streamed to disk; the codes of only a few frames (two per thread)
// are in hand at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gif/encoder/bmp.h"
#include "gif/encoder/histogram.h"
#include "gif/encoder/types.h"

namespace veldrin::files {
class AtomicFile;
}

namespace veldrin::gif {


class Animation {
 public:
  Animation();
  ~Animation();
  Animation(const Animation&) = delete;
  Animation& operator=(const Animation&) = delete;

  // Starts a new animation of the declared size (the 16-bit values the program wrote).
  void Begin(int width, int height);
  // Adds one frame. `bmp` is a BMP file in the canvas picture format or empty. An empty byte
  // set repeats the previous picture for `delay`. A byte set that cannot be read, or an
  // animation size out of range, refuses the frame: false, and the animation stays as it was.
  // Running out of memory refuses the frame too; when it happens while an accepted frame is
  // merged (on the intake's thread), that frame's loss makes the next AddFrame and Save fail.
  // (The component's result is a yes or no; there is nobody to tell more.)
  bool AddFrame(std::span<const std::uint8_t> bmp, std::uint16_t delay);
  // Writes the GIF to `path` (replacing an existing file only on success).
  bool Save(const std::string& path);

  // How many threads Save codes frames on; 0 (the default): one per processor, at most 4,
  // or just the calling one for a small animation.
  // The file is the same for every number.
  void set_threads(int threads) { threads_ = threads; }

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t frame_count() const;

 private:
  struct Frame {
    std::uint16_t delay = 0;
    bool empty = true;        // no picture: the previous one stays for the delay
    Rect rect;                // changed pixels against the previous screen
    std::vector<std::uint8_t> rgb;  // rect.w * rect.h pixels, 3 bytes each
  };
  class Intake;
  bool SizeValid() const;
  // Merges a frame whose header was checked into the screen and the colour statistics. `owner`,
  // when given, is the vector that holds `bmp`: the frame may then stay as the picture shown,
  // and `owner` gets back the one held before (or nothing).
  void TakeFrame(std::span<const std::uint8_t> bmp, std::uint16_t delay,
                 std::vector<std::uint8_t>* owner = nullptr);
  // Returns once every frame handed to the intake is taken; false when one could not be.
  bool Settle() const;
  // Returns whether the screen's size changed.
  bool GrowScreen(int w, int h);
  // Counts the screen at `weight`; `changed` holds every pixel the last frame changed.
  void CountScreen(std::uint64_t weight, const Rect& changed);
  // Drives the stages of gif/encoder/stages.h over the frames, streaming the file to `out`.
  bool WriteGif(files::AtomicFile& out);

  int width_ = 0, height_ = 0;
  int threads_ = 0;
  int screen_w_ = 0, screen_h_ = 0;
  std::vector<std::uint32_t> screen_;
  // The picture blitted last, while nothing else has changed the screen since (empty else): the
  // next frame's bytes are compared with it before any pixel is unpacked.
  std::vector<std::uint8_t> shown_bytes_;
  BmpView shown_;
  std::vector<Frame> frames_;
  ColourHistogram histogram_;
  ScreenCounter counter_;
  // A frame was lost to a failed allocation: every later AddFrame and the Save fail, until the
  // next Begin.
  bool broken_ = false;
  std::unique_ptr<Intake> intake_;  // declared last: its thread stops before the rest goes
};

}  // namespace veldrin::gif
