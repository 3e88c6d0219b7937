// The canvas: an off-screen surface of 32-bit pixels that every picture is composed on.
//
// Sizes follow the canvas control: width()/height() are the outer size with a 1-pixel border,
// the drawing area is (width-2) x (height-2). Everything drawn goes to the surface and
// GetPicture exports exactly what was drawn. A widget may show the surface; it never owns it.
//
// Memory: outer sizes up to kMaxOuter x kMaxOuter are legal, but the surface never stores more
// than a pixel budget (kPixelBudget unless the constructor is given another). It keeps whole
// rows of the drawing area from the top down as far as the budget reaches; drawing below them
// is dropped and those pixels read as the background colour, like parts of a real canvas that
// lie off the screen. GetPicture gives an empty byte set when the BMP file it would make is
// larger than kMaxPictureBytes. Neither case allocates first and fails afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "formats/button_face.h"

namespace veldrin {

namespace pictures {
struct Picture;
struct Rendered;
}

// A picture rendered and stretched once to a target size, for drawing many times at that size
// without rendering and stretching it again (see Canvas::Prepare). Drawing it gives exactly the
// pixels that DrawPicture of the same picture at that size gives.
struct PreparedPicture {
  enum class Blend {
    Copy,         // opaque pixels replace the canvas's
    Straight,     // straight alpha over the canvas (an icon in its own size)
    Premultiplied // premultiplied alpha over the canvas (a stretched icon)
  };
  int width = 0;
  int height = 0;
  Blend blend = Blend::Copy;
  std::vector<std::uint32_t> pixels;  // width x height, 0xAARRGGBB, top row first
};

class Canvas {
 public:
  static constexpr int kMaxOuter = 32627;
  static constexpr std::uint32_t kButtonFace = veldrin::kButtonFace;  // the background
  static constexpr std::uint32_t kBrush = 0xFFFFFF;
  static constexpr std::uint64_t kPixelBudget = 64ull * 1024 * 1024;       // 256 MiB of surface
  static constexpr std::uint64_t kMaxPictureBytes = 256ull * 1024 * 1024;  // largest GetPicture

  Canvas(int outer_width = 720, int outer_height = 416);
  Canvas(int outer_width, int outer_height, std::uint64_t pixel_budget);

  int width() const { return width_; }
  int height() const { return height_; }
  // Clamped to 0..kMaxOuter. A change of size gives a fresh surface of the background colour
  // (nothing is kept, scaled or moved) and marks the canvas for repaint (see RepaintPending);
  // writing the size it already has changes nothing.
  void set_width(int w);
  void set_height(int h);
  int area_width() const;
  int area_height() const;

  // Fills a rectangle with the background colour: the whole drawing area, with a given left/top
  // replacing its left/top edge and a given width/height setting the right/bottom edge to
  // left + width / top + height. Edges in the wrong order are swapped; an empty rectangle fills
  // nothing. The current position moves to the rectangle's top-left corner either way.
  void Clear(std::optional<int> left = {}, std::optional<int> top = {},
             std::optional<int> w = {}, std::optional<int> h = {});
  // Draws a picture (rendered onto white) into the rectangle at (left, top); nullptr (no picture)
  // draws nothing. Width and height omitted or -1 mean the picture's own, other values of 0 or
  // below draw nothing.
  // Mode: omitted/1 copy, 2 inverse, 3 xor, 4 or, 5 and, -k copy except pixels of colour k
  // (0xBBGGRR); any other mode copies. Icons and cursors blend with their own alpha instead.
  void DrawPicture(const pictures::Picture* picture, int left, int top, std::optional<int> w = {},
                   std::optional<int> h = {}, std::optional<int> mode = {});
  // Renders a picture (onto white) and stretches it to w x h, as DrawPicture with that width and
  // height and the mode omitted would; nullopt when DrawPicture would draw nothing.
  static std::optional<PreparedPicture> Prepare(const pictures::Picture* picture, int w, int h);
  // The same for a picture that is already rendered, as DrawRendered would draw it.
  static std::optional<PreparedPicture> PrepareRendered(const pictures::Rendered& picture, int w, int h);
  // Draws a prepared picture in its own size at (left, top).
  void DrawPrepared(const PreparedPicture& picture, int left, int top);
  // The drawing half of DrawPicture, for a picture that is already rendered.
  void DrawRendered(const pictures::Rendered& picture, int left, int top,
                    std::optional<int> w = {}, std::optional<int> h = {},
                    std::optional<int> mode = {});
  // A complete 24-bit BMP file (54-byte headers, bottom row first, rows padded with zeros to a
  // multiple of 4 bytes) of the drawing area, resampled by the averaging stretch when another
  // size is wanted. Each of w, h: omitted or 0 the area's, positive that many pixels, -p the
  // area's times max(p, 10) / 100 rounded half up. Empty when the drawing area is empty, a
  // wanted side is 0 or less, or the file would exceed kMaxPictureBytes.
  std::vector<std::uint8_t> GetPicture(std::optional<int> w = {}, std::optional<int> h = {}) const;
  // The same file written into `out` after its first `headroom` bytes (left to the caller),
  // reusing out's memory: for a picture made again and again. Returns false, `out` then
  // holding the headroom alone, where GetPicture gives an empty byte set.
  bool GetPictureInto(std::vector<std::uint8_t>& out, std::size_t headroom, std::optional<int> w = {},
                      std::optional<int> h = {}) const;

  // Repaint: the platform asked the canvas to redraw itself. Fills with the background colour.
  // A resize sets RepaintPending(); whoever processes events calls Repaint() then.
  bool RepaintPending() const { return repaint_pending_; }
  void Repaint();

  int current_x() const { return cur_x_; }
  int current_y() const { return cur_y_; }

  // The surface: area_width() x area_height() pixels 0xFFRRGGBB, top row first, or fewer rows
  // and columns when the area is larger than the storage budget (see stored_width()).
  const std::uint32_t* pixels() const {
    TakeSurface();
    return pixels_.data();
  }
  // True while the whole surface is the background colour because nothing has been drawn since
  // the canvas was made or resized: the surface's memory is taken only when something is drawn
  // (or pixels() is asked for), so a canvas that only shows its background costs none.
  bool blank() const { return blank_; }
  int stored_width() const { return stored_w_; }
  int stored_height() const { return stored_h_; }
  std::uint32_t pixel(int x, int y) const;  // 0x00RRGGBB; background colour outside storage

  // Called after every change of pixels or size, so that a widget can schedule an update.
  std::function<void()> on_changed;

 private:
  void Resize(int outer_width, int outer_height);
  void Reallocate();
  void TakeSurface() const;  // gives a blank canvas its memory, filled with the background
  void Fill(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);
  void Changed() const;

  std::uint64_t pixel_budget_ = kPixelBudget;
  int width_;
  int height_;
  int stored_w_ = 0;
  int stored_h_ = 0;
  int cur_x_ = 0;
  int cur_y_ = 0;
  bool repaint_pending_ = false;
  // Empty while blank_; stored_w_ x stored_h_ pixels otherwise.
  mutable bool blank_ = true;
  mutable std::vector<std::uint32_t> pixels_;
};

// The area-weighted averaging stretch (exposed for tests and for the encoder's checks).
// src/dst are 0xAARRGGBB pixels, rows packed. Every target pixel is the average of the source
// area that maps onto it, each source pixel weighted by the part of it that lies inside, all
// four channels, rounded to nearest; equal sizes copy exactly. Sizes of 0 or below do nothing.
void StretchAverage(const std::uint32_t* src, int sw, int sh, std::uint32_t* dst, int dw, int dh);

}  // namespace veldrin
