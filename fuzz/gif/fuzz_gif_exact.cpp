// Fuzzes the encoder for exactness: the input scripts a short animation of at most 256 colours
// (filled blocks, noise that fills the LZW dictionary, frames that change nothing, 24- and
// 32-bit pictures, either row order), which is added frame by frame and saved on one to three
// threads. Read back with giflib, every frame must be the picture that was added, pixel for
// pixel, with its delay: at 256 colours or fewer nothing may be approximated. Screens up to
// 250 x 64 span several of the colour count's tiles each way and fill the dictionary within a
// frame.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif/encoder/animation.h"
#include "gif_test_support.h"
#include "qr/gif_frames.h"

namespace {

using gif_test::Picture;
using gif_test::ToBmp;

constexpr int kMaxWidth = 250, kMaxHeight = 64;
constexpr int kMaxFrames = 10;
constexpr int kMargin = 3;  // frame pictures are this much larger than the animation, as the canvas's

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  int below(int n) { return next() % n; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

[[noreturn]] void Fail(const char* what, int frame) {
  std::fprintf(stderr, "fuzz_gif_exact: %s (frame %d)\n", what, frame);
  std::abort();
}

const std::string& OutputPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/fuzz-gif-exact-XXXXXX";
    const char* made = mkdtemp(dir);
    return std::string(made ? made : "/tmp") + "/out.gif";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script s(data, size);
  const int w = 1 + s.below(kMaxWidth), h = 1 + s.below(kMaxHeight);
  // The colours: black and white (the QR code's), and up to 254 more from the input.
  std::vector<std::uint32_t> colours = {0x000000, 0xFFFFFF};
  const int extra = s.below(255);
  for (int i = 0; i < extra; ++i) {
    const std::uint32_t c = std::uint32_t(s.next()) << 16 | std::uint32_t(s.next()) << 8 | s.next();
    colours.push_back(c);
  }
  const int threads = 1 + s.below(3);

  Picture picture(w + kMargin, h + kMargin, colours[std::size_t(s.below(int(colours.size())))]);
  veldrin::gif::Animation animation;
  animation.set_threads(threads);
  animation.Begin(w, h);
  std::vector<Picture> added;
  std::vector<int> delays;
  while (s.more() && int(added.size()) < kMaxFrames) {
    // A few changes, then the frame.
    const int changes = s.below(4);
    for (int k = 0; k < changes; ++k) {
      const int x0 = s.below(picture.w), y0 = s.below(picture.h);
      const int x1 = x0 + 1 + s.below(picture.w - x0), y1 = y0 + 1 + s.below(picture.h - y0);
      const int kind = s.below(3);
      const std::uint32_t seed = s.next() | std::uint32_t(s.next()) << 8;
      std::uint32_t state = seed * 2654435761u + 1;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          std::uint32_t c;
          if (kind == 0) {
            c = colours[seed % colours.size()];
          } else if (kind == 1) {  // noise over all the colours
            state = state * 1664525u + 1013904223u;
            c = colours[(state >> 8) % colours.size()];
          } else {  // stripes of two colours
            c = colours[((x + y) / (1 + seed % 7) % 2 + seed) % colours.size()];
          }
          picture.at(x, y) = c;
        }
    }
    const std::uint8_t form = s.next();
    const int bits = form & 1 ? 32 : 24;
    const bool top_down = form & 2;
    const std::uint16_t delay = std::uint16_t(form >> 2);
    const std::vector<std::uint8_t> bmp = ToBmp(picture, bits, top_down, s.next());
    if (!animation.AddFrame(bmp, delay)) Fail("a frame was refused", int(added.size()));
    added.push_back(picture.Crop(w, h));
    delays.push_back(delay);
  }
  if (added.empty()) return 0;
  const std::string& path = OutputPath();
  if (!animation.Save(path)) Fail("Save failed", -1);

  int frame = 0;
  const veldrin::gifread::Result read = veldrin::gifread::ReadFrames(path, [&](const veldrin::gifread::Frame& f) {
    if (frame >= int(added.size())) Fail("more frames than were added", frame);
    if (f.width != w || f.height != h) Fail("the screen is not the animation's size", frame);
    if (f.delay != delays[std::size_t(frame)]) Fail("a delay changed", frame);
    const Picture& want = added[std::size_t(frame)];
    for (std::size_t i = 0; i < want.px.size(); ++i)
      if (f.pixels[i] != (0xFF000000u | want.px[i])) Fail("a pixel differs", frame);
    ++frame;
    return true;
  });
  if (read.status != veldrin::gifread::Status::Ok) Fail("the file does not read back", frame);
  if (frame != int(added.size())) Fail("frames are missing", frame);
  return 0;
}
