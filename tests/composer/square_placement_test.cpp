// Placing the code's square on a user's animation: dragging, resizing from a corner, the arrow
// keys, and the interval box as styles change.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "composer/interval_default.h"
#include "composer/square_placement.h"

namespace veldrin {
namespace {

using Grip = SquarePlacement::Grip;

void ExpectSquare(const QrRect& got, const QrRect& want) {
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.top, want.top);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
}

TEST(SquarePlacement, DragsMoveAndResizeWithinTheFrame) {
  // A 200 x 120 frame, the square at 50,30 of side 40 (right edge 90, bottom edge 70).
  struct Case {
    const char* name;
    Grip grip;
    int from_x, from_y, to_x, to_y;
    QrRect want;
  };
  const Case cases[] = {
      {"move", Grip::Move, 60, 40, 75, 35, {65, 25, 40, 40}},
      {"move stops at the left and top edges", Grip::Move, 60, 40, -100, -100, {0, 0, 40, 40}},
      {"move stops at the right and bottom edges", Grip::Move, 60, 40, 500, 500, {160, 80, 40, 40}},
      {"bottom-right grows with the top-left fixed", Grip::BottomRight, 90, 70, 100, 75, {50, 30, 50, 50}},
      {"bottom-right follows the farther axis", Grip::BottomRight, 90, 70, 92, 90, {50, 30, 60, 60}},
      {"bottom-right stops at the frame's bottom", Grip::BottomRight, 90, 70, 300, 300, {50, 30, 90, 90}},
      {"bottom-right shrinks to the smallest side", Grip::BottomRight, 90, 70, 0, 0, {50, 30, 21, 21}},
      {"top-left grows with the bottom-right fixed", Grip::TopLeft, 50, 30, 40, 25, {40, 20, 50, 50}},
      {"top-left stops at the frame's top", Grip::TopLeft, 50, 30, -50, -50, {20, 0, 70, 70}},
      {"top-left shrinks with the bottom-right fixed", Grip::TopLeft, 50, 30, 80, 80, {69, 49, 21, 21}},
      {"top-right keeps the bottom-left", Grip::TopRight, 90, 30, 110, 30, {50, 10, 60, 60}},
      {"top-right stops at the top", Grip::TopRight, 90, 30, 190, 30, {50, 0, 70, 70}},
      {"bottom-left keeps the top-right", Grip::BottomLeft, 50, 70, 45, 72, {45, 30, 45, 45}},
      {"bottom-left stops at the bottom", Grip::BottomLeft, 50, 70, 0, 200, {0, 30, 90, 90}},
      {"a press off the square moves nothing", Grip::None, 5, 5, 100, 100, {50, 30, 40, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SquarePlacement placing(200, 120, {50, 30, 40, 40});
    placing.Begin(c.grip, c.from_x, c.from_y);
    // Through a point far away first: the result depends on where the drag ends only.
    placing.DragTo(c.from_x - 300, c.from_y + 300);
    placing.DragTo(c.to_x, c.to_y);
    placing.End();
    ExpectSquare(placing.square(), c.want);
    const QrRect& s = placing.square();
    EXPECT_GE(s.left, 0);
    EXPECT_GE(s.top, 0);
    EXPECT_LE(s.left + s.width, 200);
    EXPECT_LE(s.top + s.height, 120);
  }
}

TEST(SquarePlacement, GripsAreTheNearestCornerThenTheInside) {
  SquarePlacement placing(200, 120, {50, 30, 40, 40});
  const struct {
    int x, y;
    Grip want;
  } cases[] = {
      {50, 30, Grip::TopLeft},     {46, 26, Grip::TopLeft},     {45, 30, Grip::None},
      {90, 30, Grip::TopRight},    {52, 70, Grip::BottomLeft},  {93, 73, Grip::BottomRight},
      {70, 50, Grip::Move},        {89, 50, Grip::Move},        {90, 50, Grip::None},
      {20, 20, Grip::None},
  };
  for (const auto& c : cases) EXPECT_EQ(placing.GripAt(c.x, c.y, 4), c.want) << c.x << "," << c.y;
  // A square smaller than two reaches: the nearer corner still wins over the other.
  SquarePlacement small(100, 100, {10, 10, 5, 5}, 5);
  EXPECT_EQ(small.GripAt(11, 11, 4), Grip::TopLeft);
  EXPECT_EQ(small.GripAt(14, 14, 4), Grip::BottomRight);
}

TEST(SquarePlacement, ArrowKeysAndTheStartSquareStayInside) {
  SquarePlacement placing(100, 80, {10, 10, 30, 30});
  placing.MoveBy(-1, 0);
  ExpectSquare(placing.square(), {9, 10, 30, 30});
  placing.MoveBy(-10, -10);
  ExpectSquare(placing.square(), {0, 0, 30, 30});
  placing.MoveBy(100, 100);
  ExpectSquare(placing.square(), {70, 50, 30, 30});
  EXPECT_EQ(placing.SizeText(), "30 X 30");

  // A start square outside the frame, too large or too small is brought into it.
  ExpectSquare(SquarePlacement(100, 80, {90, 70, 30, 30}).square(), {70, 50, 30, 30});
  ExpectSquare(SquarePlacement(100, 80, {0, 0, 200, 200}).square(), {0, 0, 80, 80});
  ExpectSquare(SquarePlacement(100, 80, {5, 5, 3, 3}).square(), {5, 5, 21, 21});
  // A frame smaller than the smallest side: the square is the frame's shorter side.
  SquarePlacement tiny(16, 12, {2, 2, 8, 8});
  ExpectSquare(tiny.square(), {2, 0, 12, 12});
  tiny.Begin(Grip::BottomRight, 14, 12);
  tiny.DragTo(0, 0);
  ExpectSquare(tiny.square(), {2, 0, 12, 12});
}

// The squares a square given in numbers (veldrin-cli's --square) may be: those placing could
// leave, whatever the numbers, with no sum past int's range.
TEST(SquarePlacement, AGivenSquareFitsOnlyWherePlacingCouldLeaveIt) {
  struct Case {
    QrRect square;
    int frame_width, frame_height;
    bool fits;
  };
  const Case cases[] = {
      {{0, 0, 21, 21}, 300, 240, true},       // the smallest side
      {{0, 0, 20, 20}, 300, 240, false},
      {{279, 219, 21, 21}, 300, 240, true},   // touching the right and bottom edges
      {{280, 219, 21, 21}, 300, 240, false},
      {{279, 220, 21, 21}, 300, 240, false},
      {{60, 0, 240, 240}, 300, 240, true},    // the whole height
      {{0, 0, 241, 241}, 300, 240, false},
      {{-1, 0, 30, 30}, 300, 240, false},
      {{0, 0, 30, 31}, 300, 240, false},      // not a square
      {{0, 0, 0, 0}, 300, 240, false},
      {{0, 0, -5, -5}, 300, 240, false},
      {{INT_MAX, 0, 1, 1}, 300, 240, false},  // sums that overflow int
      {{0, INT_MAX, 30, 30}, 300, 240, false},
      {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, 300, 240, false},
      {{1, 1, INT_MAX, INT_MAX}, INT_MAX, INT_MAX, false},
      {{0, 0, 15, 15}, 15, 40, true},         // a frame narrower than 21: its shorter side
      {{0, 0, 14, 14}, 15, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.square.left << "," << c.square.top << "," << c.square.width << "x"
                                      << c.square.height << " on " << c.frame_width << "x" << c.frame_height);
    EXPECT_EQ(SquareFitsFrame(c.square, c.frame_width, c.frame_height), c.fits);
    // What placing makes of any start fits.
    const SquarePlacement placed(c.frame_width, c.frame_height, c.square);
    EXPECT_TRUE(SquareFitsFrame(placed.square(), c.frame_width, c.frame_height));
  }
}

TEST(IntervalDefault, OnlyTheProgramsTextMakesWayForTheAnimationsDelays) {
  struct Step {
    bool own;
    std::string text;
    bool typed;
    std::optional<std::string> want;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"own empties the program's text, built-in puts it back",
       {{false, "8", false, std::nullopt}, {true, "8", false, ""}, {true, "", false, std::nullopt},
        {false, "", false, "8"}, {false, "8", false, std::nullopt}}},
      {"a typed interval stays", {{true, "12", true, std::nullopt}, {false, "12", true, std::nullopt}}},
      {"typed after emptying: the box is the user's",
       {{true, "8", false, ""}, {true, "5", true, std::nullopt}, {false, "5", true, std::nullopt},
        {true, "5", true, std::nullopt}}},
      {"cleared by the user after emptying stays empty",
       {{true, "8", false, ""}, {false, "", true, std::nullopt}}},
      {"text the program did not put there stays", {{true, "20", false, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalDefault box;
    for (const Step& step : c.steps) EXPECT_EQ(box.StyleChosen(step.own, step.text, step.typed), step.want);
  }
}

}  // namespace
}  // namespace veldrin
