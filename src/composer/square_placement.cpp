/*
 * Keeps the code's square on a frame through moves, arrow keys and corner drags, each ending on a
 * square inside the frame no smaller than the minimum side. Place is the one clamp for moves and
 * for the starting square. Corner drags work from the square that Begin saved, so each DragTo
 * measures the pointer's whole travel since the press. The opposite corner stays fixed during a
 * corner drag. GripAt decides what a press takes hold of.
 */
#include "composer/square_placement.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace veldrin {

int MinSquareSide(int frame_width, int frame_height) {
  // A 15 x 30 frame gives 15, and a 0 x 0 frame gives 1.
  return std::clamp(kMinSquareSide, 1, std::max(std::min(frame_width, frame_height), 1));
}

bool SquareFitsFrame(const QrRect& square, int frame_width, int frame_height) {
  if (square.width != square.height || square.width < MinSquareSide(frame_width, frame_height)) return false;
  if (square.left < 0 || square.top < 0) return false;
  // The sums are done in 64 bits, so a left near INT_MAX cannot wrap below the frame's width.
  return std::int64_t{square.left} + square.width <= frame_width &&
         std::int64_t{square.top} + square.height <= frame_height;
}

SquarePlacement::SquarePlacement(int frame_width, int frame_height, QrRect start, int min_side)
    : frame_width_(std::max(frame_width, 1)),
      frame_height_(std::max(frame_height, 1)),
      min_side_(std::clamp(min_side, 1, std::min(frame_width_, frame_height_))),
      square_{} {
  // A non-square start takes its longer side: {5, 5, 30, 40} on a 100 x 100 frame becomes a
  // 40-pixel square at (5, 5).
  Place(start.left, start.top, std::max(start.width, start.height));
}

void SquarePlacement::Place(int left, int top, int side) {
  // The side is clamped before the position because the position's bound, frame size minus side,
  // needs the final side. On a 240 x 240 frame, side 300 at left 50 becomes side 240 at left 0.
  side = std::clamp(side, min_side_, std::min(frame_width_, frame_height_));
  left = std::clamp(left, 0, frame_width_ - side);
  top = std::clamp(top, 0, frame_height_ - side);
  square_ = {left, top, side, side};
}

SquarePlacement::Grip SquarePlacement::GripAt(int x, int y, int reach) const {
  const int l = square_.left, t = square_.top, r = l + square_.width, b = t + square_.height;
  struct Corner {
    Grip grip;
    int cx, cy;
  };
  const Corner corners[] = {{Grip::TopLeft, l, t}, {Grip::TopRight, r, t}, {Grip::BottomLeft, l, b},
                            {Grip::BottomRight, r, b}};
  Grip best = Grip::None;
  // Starting at reach + 1 lets a corner exactly reach pixels away win. The strict comparison gives
  // ties to the earlier corner in the list. The distance is the larger axis difference, so each
  // grip zone is a square.
  int best_distance = reach + 1;
  for (const Corner& c : corners) {
    const int distance = std::max(std::abs(x - c.cx), std::abs(y - c.cy));
    if (distance < best_distance) {
      best = c.grip;
      best_distance = distance;
    }
  }
  if (best != Grip::None) return best;
  // The right and bottom edges are exclusive, matching the square's pixels.
  if (x >= l && x < r && y >= t && y < b) return Grip::Move;
  return Grip::None;
}

void SquarePlacement::Begin(Grip grip, int x, int y) {
  grip_ = grip;
  press_x_ = x;
  press_y_ = y;
  at_press_ = square_;
}

void SquarePlacement::DragTo(int x, int y) {
  const int dx = x - press_x_, dy = y - press_y_;
  const QrRect& s = at_press_;
  const int right = s.left + s.width, bottom = s.top + s.height;
  // The dragged corner goes where the pointer took it; the side is the larger of its distances
  // from the fixed corner, held to the room the frame leaves on that side of it.
  switch (grip_) {
    case Grip::None:
      return;
    case Grip::Move:
      Place(s.left + dx, s.top + dy, s.width);
      return;
    case Grip::BottomRight: {
      // The top-left corner is fixed here. A 50 square at (10, 10) dragged by (+30, +5) gives
      // max(80, 55) = 80 on a 240 frame.
      const int room = std::min(frame_width_ - s.left, frame_height_ - s.top);
      const int side = std::clamp(std::max(right + dx - s.left, bottom + dy - s.top), min_side_, room);
      square_ = {s.left, s.top, side, side};
      return;
    }
    case Grip::TopLeft: {
      // The bottom-right corner is fixed here, so the room is right and bottom themselves, their
      // distances from the frame's left and top edges.
      const int room = std::min(right, bottom);
      const int side = std::clamp(std::max(right - (s.left + dx), bottom - (s.top + dy)), min_side_, room);
      square_ = {right - side, bottom - side, side, side};
      return;
    }
    case Grip::TopRight: {
      const int room = std::min(frame_width_ - s.left, bottom);
      const int side = std::clamp(std::max(right + dx - s.left, bottom - (s.top + dy)), min_side_, room);
      square_ = {s.left, bottom - side, side, side};
      return;
    }
    case Grip::BottomLeft: {
      const int room = std::min(right, frame_height_ - s.top);
      const int side = std::clamp(std::max(right - (s.left + dx), bottom + dy - s.top), min_side_, room);
      square_ = {right - side, s.top, side, side};
      return;
    }
  }
}

void SquarePlacement::MoveBy(int dx, int dy) { Place(square_.left + dx, square_.top + dy, square_.width); }

std::string SquarePlacement::SizeText() const {
  const std::string side = std::to_string(square_.width);
  return side + " X " + side;
}

}  // namespace veldrin
