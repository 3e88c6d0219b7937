/*
 * Draws an adjustable square over the canvas and turns mouse drags and arrow keys into calls on a
 * SquarePlacement, which holds the square and does all the geometry. Pointer positions go through
 * ToFrame before the placement sees them, and the square is drawn back through ToWidget. A press
 * starts a drag with the grip under the pointer, moves continue it, and a release ends it. The
 * changed() signal is emitted after a drag step that alters the square, and after each arrow key.
 */
#include "app/square_placer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace veldrin::app {

SquarePlacer::SquarePlacer(SquarePlacement& placement, QWidget* canvas)
    : QWidget(canvas), placement_(placement) {
  setObjectName(QStringLiteral("二维码方框"));
  setGeometry(0, 0, placement_.frame_width() + 2, placement_.frame_height() + 2);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // the pointer's shape says what a press would take
  // The canvas's menu offers nothing while the square is placed.
  setContextMenuPolicy(Qt::PreventContextMenu);
}

void SquarePlacer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QrRect& s = placement_.square();
  const QRect square(ToWidget(s.left, s.top), QSize(s.width, s.height));
  // A light wash over the square and an outline that shows on dark and light frames alike: a
  // white line around a blue one.
  const QColor blue(0, 100, 200);
  p.fillRect(square, QColor(0, 100, 200, 40));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, 1));
  // The blue lines are the square's two outermost pixel rings, and the white ones sit just outside
  // and just inside them. For a square 100 pixels wide at x 10, the blue runs at x 10 and 109 and
  // at 11 and 108, and the white at 9 and 110 and at 12 and 107.
  p.drawRect(square.adjusted(-1, -1, 0, 0));
  p.drawRect(square.adjusted(2, 2, -3, -3));
  p.setPen(QPen(blue, 1));
  p.drawRect(square.adjusted(0, 0, -1, -1));
  p.drawRect(square.adjusted(1, 1, -2, -2));
  // Adding the width lands one past the last pixel, so each handle is centred on the outer edge of
  // the outline.
  const QPoint corners[] = {square.topLeft(), QPoint(square.left() + s.width, square.top()),
                            QPoint(square.left(), square.top() + s.height),
                            QPoint(square.left() + s.width, square.top() + s.height)};
  p.setPen(QPen(Qt::white, 1));
  p.setBrush(blue);
  for (const QPoint& c : corners) p.drawRect(QRect(c - QPoint(kHandle / 2, kHandle / 2), QSize(kHandle, kHandle)));
}

void SquarePlacer::ShowCursorFor(SquarePlacement::Grip grip) {
  using Grip = SquarePlacement::Grip;
  switch (grip) {
    case Grip::TopLeft:
    case Grip::BottomRight:
      setCursor(Qt::SizeFDiagCursor);
      break;
    case Grip::TopRight:
    case Grip::BottomLeft:
      setCursor(Qt::SizeBDiagCursor);
      break;
    case Grip::Move:
      setCursor(Qt::SizeAllCursor);
      break;
    case Grip::None:
      unsetCursor();
      break;
  }
}

void SquarePlacer::mousePressEvent(QMouseEvent* event) {
  // Focus is taken on any button, so arrow keys then reach this widget.
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = ToFrame(event->position().toPoint());
  // The grip is searched within kReach of the pointer, and the press point is the drag's origin.
  placement_.Begin(placement_.GripAt(at.x(), at.y(), kReach), at.x(), at.y());
}

void SquarePlacer::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = ToFrame(event->position().toPoint());
  if (placement_.dragging() == SquarePlacement::Grip::None) {
    ShowCursorFor(placement_.GripAt(at.x(), at.y(), kReach));
    return;
  }
  const QrRect before = placement_.square();
  placement_.DragTo(at.x(), at.y());
  const QrRect& after = placement_.square();
  // A drag step that leaves the square unchanged repaints nothing and emits nothing.
  if (before.left != after.left || before.top != after.top || before.width != after.width) {
    update();
    emit changed();
  }
}

void SquarePlacer::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) placement_.End();
}

void SquarePlacer::keyPressEvent(QKeyEvent* event) {
  // Shift multiplies the step, so Shift+Left gives dx -10.
  const int step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
  int dx = 0, dy = 0;
  switch (event->key()) {
    case Qt::Key_Left: dx = -step; break;
    case Qt::Key_Right: dx = step; break;
    case Qt::Key_Up: dy = -step; break;
    case Qt::Key_Down: dy = step; break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  placement_.MoveBy(dx, dy);
  update();
  // This is emitted for every arrow key, even when MoveBy leaves the square in place.
  emit changed();
}

}  // namespace veldrin::app
