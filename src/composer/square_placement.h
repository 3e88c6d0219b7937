// Placing the code's square on the first frame of a user's animation: the square is moved by
// dragging it or with the arrow keys, and resized by dragging a corner while the opposite corner
// stays where it is. It always stays a square of whole pixels inside the frame and never gets
// smaller than kMinSquareSide (or the frame's shorter side, for a frame smaller than that).
// Coordinates are frame pixels; the window maps its mouse and keys to these calls.
#pragma once

#include <string>

#include "composer/style_catalogue.h"

namespace veldrin {

// The smallest square placed: a code of 21 modules at a pixel each.
inline constexpr int kMinSquareSide = 21;

// The smallest side placed on a frame of that size: kMinSquareSide, or the frame's shorter side
// when that is smaller.
int MinSquareSide(int frame_width, int frame_height);
// Whether `square` is one that placing could leave on a frame of that size: a square of whole
// pixels inside the frame, its side at least MinSquareSide. Any int values are taken (no sum
// overflows).
bool SquareFitsFrame(const QrRect& square, int frame_width, int frame_height);

class SquarePlacement {
 public:
  // What a press at a point takes hold of.
  enum class Grip { None, Move, TopLeft, TopRight, BottomLeft, BottomRight };

  // `start` is brought inside the frame (and to the smallest side) when it is not.
  SquarePlacement(int frame_width, int frame_height, QrRect start, int min_side = kMinSquareSide);

  const QrRect& square() const { return square_; }
  int frame_width() const { return frame_width_; }
  int frame_height() const { return frame_height_; }
  int min_side() const { return min_side_; }

  // What a press at (x, y) would take: a corner when the point is within `reach` pixels of it
  // (the nearest corner wins; corners before the inside, so that a small square can still be
  // resized), the square itself when inside it, else nothing.
  Grip GripAt(int x, int y, int reach) const;

  // A drag: Begin at the press, DragTo for every move (the square follows the pointer's travel
  // since the press), End at the release. Begin with Grip::None starts no drag.
  void Begin(Grip grip, int x, int y);
  void DragTo(int x, int y);
  void End() { grip_ = Grip::None; }
  Grip dragging() const { return grip_; }

  // Moves the square by (dx, dy), stopping at the frame's edges.
  void MoveBy(int dx, int dy);

  // "N X N", as the recommended size is shown.
  std::string SizeText() const;

 private:
  // Puts the square at (left, top) with `side`, clamped into the frame.
  void Place(int left, int top, int side);

  int frame_width_, frame_height_, min_side_;
  QrRect square_;
  Grip grip_ = Grip::None;
  int press_x_ = 0, press_y_ = 0;
  QrRect at_press_{};
};

}  // namespace veldrin
